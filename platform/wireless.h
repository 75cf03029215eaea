// The wireless library: what each radio is and can do, answered from the
// board profile (radioN.* keys), and what it is doing, from iw on a router or
// from state files in a simulated device. wireless.cpp lists the keys.
//
// Radio N (0 .. getdevicecount() - 1) has the main interface "wlanN", virtual
// interfaces "wlanN.M" and the phy "phyP" (P from the profile, N by default).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- radios and interfaces ----

int getdevicecount();
// The radio of "wlanN" or "wlanN.M"; -1 for any other name or a radio the
// board does not have.
int get_wl_instance(std::string_view ifname);
// The P of the radio's "phyP"; -1 when there is no such radio.
int mac80211_get_phy_idx(int radio);
// The wireless interface a hotspot serves: the first radio's main interface
// that exists, "" when none does.
std::string get_wdev();

// ---- chipset and capability predicates (false for a name that is no radio's) ----

bool is_mac80211(std::string_view ifname);  // driven through nl80211; false selects the legacy path
bool is_ath9k(std::string_view ifname);
bool is_mt76(std::string_view ifname);  // any MediaTek mt7xxx / mt76x* chipset
bool is_mt7603(std::string_view ifname);
bool is_mt7615(std::string_view ifname);
bool is_mt7915(std::string_view ifname);
bool is_mt7921(std::string_view ifname);
bool is_mt76x0(std::string_view ifname);
bool is_mt76x2(std::string_view ifname);
bool isEMP(std::string_view ifname);
bool has_2ghz(std::string_view ifname);
bool has_5ghz(std::string_view ifname);
bool has_6ghz(std::string_view ifname);
bool has_ac(std::string_view ifname);
bool has_qam256(std::string_view ifname);
bool has_uapsd(std::string_view ifname);
bool has_static_smps(std::string_view ifname);
bool has_dynamic_smps(std::string_view ifname);
bool has_beacon_limit(std::string_view ifname);
bool has_airtime_fairness(std::string_view ifname);

// ---- antennas ----

// Bit masks of the chains the radio has; 0 when unknown.
int mac80211_get_avail_tx_antenna(std::string_view ifname);
int mac80211_get_avail_rx_antenna(std::string_view ifname);
// Select chains; both masks must be non-empty subsets of the available ones.
// 0 on success, -1 otherwise.
int mac80211_set_antennas(std::string_view ifname, int tx_mask, int rx_mask);

// ---- capability texts (hostapd ht_capab / vht_capab syntax) ----

// SMPS modes of mac80211_get_caps.
constexpr int SMPS_OFF = 0, SMPS_STATIC = 1, SMPS_DYNAMIC = 2;

// The HT flags the radio supports among those asked for. With ht40 the
// direction fits the configured channel ([HT40+] or [HT40-]); both when the
// channel is chosen automatically; none when the channel has no 40 MHz pair.
std::string mac80211_get_caps(std::string_view ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc,
                              int smps);
// The VHT flags; nullopt for a radio without 802.11ac.
std::optional<std::string> mac80211_get_vhtcaps(std::string_view ifname, bool shortgi, bool vht80, bool vht160,
                                                bool vht8080, bool su_beamformer, bool mu_beamformer);

// ---- channels ----

// Width codes of the channel queries (AC_WIDTH_160 also stands for 80+80).
constexpr int AC_WIDTH_20 = 0, AC_WIDTH_40 = 1, AC_WIDTH_80 = 2, AC_WIDTH_160 = 4;
// Bits of mac80211_ac::allowed.
constexpr unsigned char AC_SEC_BELOW = 1;  // 40 MHz with the secondary channel below (HT40-)
constexpr unsigned char AC_SEC_ABOVE = 2;  // 40 MHz with the secondary channel above (HT40+)
constexpr unsigned char AC_BLOCK80 = 4;    // the channel's whole 80 MHz block is usable
constexpr unsigned char AC_BLOCK160 = 8;   // the channel's whole 160 MHz block is usable

struct mac80211_ac {
	int freq;               // MHz
	unsigned char allowed;  // AC_* bits
	friend bool operator==(const mac80211_ac &, const mac80211_ac &) = default;
};

// The channel to use at that width, from the radio's channels that the
// configured regulatory domain allows; quietest by the radio's survey, then
// lowest noise, then lowest frequency. For a 40 MHz choice in 2.4 GHz exactly
// one secondary bit is set: the side chosen. nullopt when no channel fits.
std::optional<mac80211_ac> mac80211autochannel(std::string_view ifname, int width);
// The radio's channels usable at that width in that country (ISO code; ""
// applies no country rules), ascending. A plain vector: no end marker.
std::vector<mac80211_ac> mac80211_get_channels_simple(std::string_view ifname, std::string_view country, int width);
void free_mac80211_ac(std::optional<mac80211_ac> &ac);
void free_mac80211_ac(std::vector<mac80211_ac> &list);
// Forget the survey data autochannel choices were made from.
void mac80211autochannel_cleanup();
// Forget the computed channel lists.
void invalidate_channelcache();

// For the radio's configured control channel and width: "HT40+" or "HT40-",
// sign +1 or -1 for a centre above or below the control channel, and the
// distance to the centre in 5 MHz steps. "" with both 0 at 20 MHz, for an
// automatic channel, or when the channel has no 40 MHz pair.
std::string get_channeloffset(std::string_view ifname, int &sign, int &steps);
// The centre of the aligned 40, 80 or 160 MHz block (5 and 6 GHz) that holds
// the 20 MHz channel freq; -1 when it is in none.
int mac80211_block_centre(int freq, int width);
// A channel of the radio's survey: noise in dBm (-95 when not reported),
// active and busy time in ms (both 0 unless both are reported).
struct channel_survey {
	int freq, noise;
	long long active, busy;
};
std::vector<channel_survey> mac80211_survey(std::string_view ifname);
// The channel number of a frequency; 0 when it is none.
int ieee80211_mhz2ieee(std::string_view ifname, int freq);

// ---- regulatory ----

// "UNITED_STATES" -> "US"; "" for a name not known.
std::string getIsoName(std::string_view name);
// Apply the radio's configured regulatory domain. 0 when applied or none is
// configured, -1 otherwise.
int adjust_regulatory(int radio);
// The EAP-method text of an access point's hostapd file: lines hostapd accepts
// there (comments; the RADIUS server chooses the method).
std::string hostapd_eap_get_types();

// ---- stations ----

// The interface's hardware address; 0 on success, -1 on failure.
int wl_hwaddr(std::string_view ifname, std::array<unsigned char, 6> &hwaddr);
// The associated stations' MACs ("AA:BB:CC:DD:EE:FF"); the result is their
// number, -1 when the list cannot be read.
int getassoclist(std::string_view ifname, std::vector<std::string> &macs);
// Fields of getwifiinfo.
constexpr int WIFIINFO_SIGNAL = 1, WIFIINFO_NOISE = 2;
// A station's signal or noise in dBm; 0 when unknown.
int getwifiinfo(std::string_view ifname, std::string_view mac, int field);

// ---- switches and settings ----

// Switch a radio's transmitter (-1: every radio); 0 on success.
int radio_on(int radio);
int radio_off(int radio);
// A legacy driver's private request on the interface, data in and out (at
// most len bytes): the number of bytes the driver answered, -1 when it
// fails or has no such request.
int do80211priv(std::string_view ifname, int op, void *data, size_t len);
// The request that reads the legacy driver's scan table, and one network of
// that table.
constexpr int legacy_scan_request = 35321;
struct legacy_bss {
	std::string bssid;  // its six bytes
	int freq = 0, noise = 0, rssi = 0, beacon = 0, capability = 0;  // noise 0: none reported
	std::string ssid, ies;  // ssid: at most 32 bytes; ies: the elements as received
};
// The networks of a scan table: entries whose lengths do not fit are left
// out, one whose length runs past the table ends it.
std::vector<legacy_bss> legacy_scan_table(std::string_view table);
// Apply each bridged wireless interface's multicast-to-unicast setting; 0 when
// all were applied.
int sync_multicast_to_unicast();
// Give each radio without a passphrase a random one; the number set, -1 when
// no random bytes could be had.
int setWifiPass();
// Remove the security settings of WDS link slot (1..10) of a radio; 0 on success.
int del_wds_wsec(int radio, int slot);
