// What Debian's hostapd and wpa_supplicant 2.10 refuse of the router's
// files: settings of newer or patched builds, removed from a file before it
// is checked and counted (the rest must parse). bench/run may read the names
// between the braces too.
#pragma once

inline constexpr const char *hostapd_refused_keys[] = {
	"noscan",
	"dynamic_ht40",
	"frequency",
	"no_country_ie",
	"vht_oper_centr_freq_seg0_idx_freq",
	"vht_oper_centr_freq_seg1_idx_freq",
	"apup",
	"signal_connect",
	"signal_stay",
	"signal_poll_time",
	"signal_strikes",
	"ssid_protection",
};

inline constexpr const char *supplicant_refused_keys[] = {
	"smps",
	"noscan",
	"htmode",
	"ssid_protection",
};

// wpa_supplicant's option that steers a local access point (a repeater's
// client): not in 2.10.
inline constexpr const char *supplicant_refused_options[] = {"-H"};

// Key managements 2.10 cannot parse, so no case of the peer table uses them.
inline constexpr const char *unchecked_key_mgmt[] = {"WPA-EAP-SHA384"};
