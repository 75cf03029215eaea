// Inside the wireless subsystem: what its files share. The radio
// configuration (radio.cpp) writes the daemons' files through the writers of
// hostapd_conf.cpp, supplicant_conf.cpp and security.cpp, and starts the
// daemons through daemons.cpp.
#pragma once

#include "platform/conf.h"

#include <string>
#include <string_view>
#include <vector>

// ---- an interface's settings ("%s_NAME" of interface S) ----

std::string wl_get(std::string_view s, const char *name);
// With the default stored when the setting is unset.
std::string wl_def(std::string_view s, const char *name, const char *def);
int wl_geti(std::string_view s, const char *name);
int wl_defi(std::string_view s, const char *name, long def);
bool wl_is(std::string_view s, const char *name, std::string_view value);
void wl_set(std::string_view s, const char *name, std::string_view value);
// A number setting (its default stored), or the default after a log line
// when it is no number: it must not add a line.
std::string wl_num(std::string_view s, const char *name, const char *def);
// A line of fmt (one %s) with that setting.
void wl_num_line(conf_file &c, std::string_view s, const char *fmt, const char *name, const char *def);
// A program run with the words of fmt (the first names it), each "%s" in a
// word replaced by the next value (const char *): a value never adds a word.
int wl_run(const char *fmt, ...);
// LED 30 or 31 of radio 0 or 1 (by the name's first five characters).
void wl_radio_led(std::string_view s, int led0, int action);

// ---- key management ("%s_akm" words) ----

enum : unsigned {
	AKM_PSK = 1u << 0,
	AKM_PSK2 = 1u << 1,
	AKM_PSK2_SHA256 = 1u << 2,
	AKM_PSK3 = 1u << 3,
	AKM_OWE = 1u << 4,
	AKM_WPA = 1u << 5,
	AKM_WPA2 = 1u << 6,
	AKM_WPA2_SHA256 = 1u << 7,
	AKM_WPA2_SHA384 = 1u << 8,
	AKM_WPA3 = 1u << 9,
	AKM_WPA3_128 = 1u << 10,
	AKM_WPA3_192 = 1u << 11,
	AKM_WEP = 1u << 12,
	AKM_RADIUS = 1u << 13,
	AKM_8021X = 1u << 14,  // "802.1x", a client's plain 802.1X
	AKM_LEAP = 1u << 15,
	AKM_PEAP = 1u << 16,
	AKM_TLS = 1u << 17,
	AKM_TTLS = 1u << 18,

	AKM_PERSONAL = AKM_PSK | AKM_PSK2,
	AKM_ENTERPRISE = AKM_WPA | AKM_WPA2 | AKM_WPA3,
	AKM_SAE_CLASS = AKM_OWE | AKM_PSK3 | AKM_WPA3,
	AKM_WPA3_CLASS = AKM_SAE_CLASS | AKM_WPA3_128 | AKM_WPA3_192,
	AKM_SHA_CLASS = AKM_WPA2_SHA256 | AKM_WPA2_SHA384 | AKM_PSK2_SHA256,
	AKM_MODERN = AKM_WPA3_CLASS | AKM_SHA_CLASS,
	AKM_LEGACY = AKM_PSK | AKM_PSK2 | AKM_WPA | AKM_WPA2,
	AKM_PSK_ANY = AKM_PSK | AKM_PSK2 | AKM_PSK2_SHA256 | AKM_PSK3,
	AKM_WPA_FAMILY = (AKM_WPA3_192 << 1) - 1,  // psk .. wpa3-192
	AKM_EAP_METHODS = AKM_LEAP | AKM_PEAP | AKM_TLS | AKM_TTLS,
};

// The words of S's "%s_akm" as bits.
unsigned akm_of(std::string_view s);
// "1" stored into "%s_WORD" for each word of mask that is present.
void store_akm_flags(std::string_view s, unsigned akm, unsigned mask);

// A key-management token and the words that give it.
struct akm_token {
	unsigned words;
	const char *token;  // with its trailing space
	bool ft;            // written only with fast transition on
};
std::string akm_tokens(const akm_token *table, size_t n, unsigned akm, bool ft);

// ---- security lines and shared helpers (security.cpp) ----

// The pairwise cipher list of S and, with group, the group list; mesh
// selects the mesh group rule.
void build_cipher_lists(std::string_view s, std::string &pairwise, std::string *group, bool mesh);
void load_crypto_modules(std::string_view s);
// Whether S's security settings can be written as hostapd reads them back;
// else false after a log line naming the setting (tag routine).
bool ap_security_ok(const char *routine, std::string_view s);
// The security lines of one access-point section (nothing for an open one).
void write_ap_section_security(conf_file &c, std::string_view s);

// ---- checks both daemons' values share ----

struct value_kind;
extern const value_kind wl_eapol_kind, wl_psk_kind;
// check_value of S's setting name ("KEY" of S) with what is skipped.
bool wl_setting_ok(const char *routine, std::string_view s, const char *name, const value_kind &kind,
                   const char *skipped);
// The WEP keys of S that are set are keys hostapd and wpa_supplicant take.
bool wep_keys_ok(const char *routine, std::string_view s, const char *skipped);

// ---- values in wpa_supplicant's and hostapd's forms ----

// A string value as wpa_supplicant reads it back: "quoted" when it holds no
// control character and no '"', else hex.
std::string supplicant_string(std::string_view v);
// A WEP key as hostapd and wpa_supplicant take it: 10, 26 or 32 hex digits as
// they stand, 5, 13 or 16 characters quoted; "" when it is neither.
std::string wep_key_value(std::string_view key);
// The default key index (0..3) from "%s_key" (1..4); key 1 when unset or out
// of range.
int wep_default_index(std::string_view s);

// ---- the daemons' files ----

// Rates by band, cell density and legacy rates: hw_mode, supported, basic
// (null: no rate lines). A mesh takes the 2.4 GHz rows for "b-only" too.
struct rate_row {
	char mode;
	const char *supported, *basic;
};
rate_row rates_for(const std::string &r, int f, bool mesh);
// The MAC access-control lines of S and its list file.
void setMacFilter(conf_file &c, const std::string &s);

// Writes the section of S = r (k 0) or "r.k"; false when nothing was written
// (the section is refused or its akm is "8021X").
bool write_hostapd_conf(const std::string &r, bool first, int k);
// legacy: the form of a wireless-extensions driver's station; ssid, when
// given, replaces "%s_ssid". The file's kind: 'P' (personal), 'E' (EAP),
// 'O' (open or WEP), 0 when none was written.
char write_supplicant_conf(const std::string &s, bool adhoc, bool legacy = false, const char *ssid = nullptr);
// Up with no address of its own, a port of its bridge.
void up_in_bridge(const std::string &ifname);
// An interface with an address of its own ("%s_ipaddr", "%s_netmask").
void wl_routed(const std::string &ifname);
// "NOHT", "HT20", "HT40+", "HT40-", "80MHz", "160MHz" or "80+80MHz".
std::string gethtmode(const std::string &ifname);
// The RTS threshold of an interface (iwconfig).
void setRTS(const std::string &ifname);

// ---- the daemons (daemons.cpp) ----

void launch_hostapd(const std::vector<std::string> &files, const std::string &s);
// The client daemon of ifname: form 'A' (main interface), 'C' (repeater,
// steering the access point ctrl) or 'D' (virtual interface).
void launch_supplicant(const std::string &ifname, char form, bool bridged, const std::string &ctrl = "");
const char *station_daemon_debug_flag(const std::string &main_if);

// ---- radios of a wireless-extensions driver (legacy.cpp) ----

void configure_legacy_radio(int n);
void deconfigure_legacy_radio(int n);
void start_legacy_supplicant(const std::string &s, const char *ssid);
