// Wireless queries over the board profile, the settings store and the host seam.
//
// Board profile keys (N is the radio index):
//   radios=COUNT             number of radios
//   radioN.driver=           nl80211 (the default) or legacy
//   radioN.chipset=          ath9k, ath10k, mt7603, mt7615, mt7915, mt7921, mt76x0, mt76x2, ...
//   radioN.phy=P             the radio is "phyP" (default N)
//   radioN.bands=            any of 2g 5g 6g
//   radioN.caps=             capability words:
//                              ht40 sgi ldpc stbc gf dsss_cck40   HT
//                              ac vht160 vht80p80                 VHT
//                              su_beamformer su_beamformee mu_beamformer mu_beamformee
//                              qam256 uapsd static_smps dynamic_smps beacon_limit
//                              airtime_fairness emp
//   radioN.tx_antenna=MASK   available transmit chains (bit mask)
//   radioN.rx_antenna=MASK   available receive chains
//   radioN.channels=         channel centre frequencies in MHz, blank-separated
//
// Settings read (wlanN is the radio's main interface; a virtual interface uses
// its radio's): wlanN_channel (control channel in MHz, 0 = automatic),
// wlanN_channelbw (20, 40, 2040, 80, 160, 80+80, 5, 10, 2), wlanN_nctrlsb (lower or upper: the side
// of a 2.4 GHz 40 MHz channel the control channel is on), wlanN_regdomain
// ("UNITED_STATES"), IF_multicast_to_unicast (0/1), wlanN_wpa_psk,
// wlanN_akm, wlanN_wdsS_{akm,wpa_psk,crypto}.
//
// Stations and surveys are nl80211 dumps through the seam (host::stations,
// host::channel_survey), antennas go through "iw phy PHY set antenna"; a
// simulated device answers both from its state files (sim_programs.cpp).
// Radios are switched by their interfaces' up flag, in both kinds of device.
#include "platform/wireless.h"
#include "platform/wireless_internal.h"
#include "platform/board.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <charconv>

// The radios and their interfaces, the chipset and capability predicates, and
// the helpers the library's other files share (wireless_internal.h):
//   wireless_channels.cpp    channel geometry, survey, autochannel, offsets
//   wireless_regulatory.cpp  regulatory domains
//   wireless_caps.cpp        antennas, HT/VHT capability texts
//   wireless_stations.cpp    stations, signal and noise, switches and settings

using namespace wl;

namespace wl {

// ---- small parsers ----

std::optional<int> plain_number(std::string_view s)
{
	if (s.empty() || s.size() > 6 || (s.size() > 1 && s[0] == '0'))
		return std::nullopt;
	int v = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return std::nullopt;
		v = v * 10 + (c - '0');
	}
	return v;
}

std::optional<long> whole_number(std::string_view s)
{
	long v = 0;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
	if (ec != std::errc() || end != s.data() + s.size())
		return std::nullopt;
	return v;
}

// ---- the radios in the profile ----

std::string radio_key(int radio, const char *name)
{
	return board_get(vx_sprintf("radio%d.%s", radio, name));
}

bool radio_word(int radio, const char *key, std::string_view word)
{
	return radio >= 0 && strhas(radio_key(radio, key), word);
}

bool radio_nl80211(int radio)
{
	if (radio < 0)
		return false;
	std::string driver = radio_key(radio, "driver");
	return driver.empty() || driver == "nl80211";
}

std::string main_iface(int radio)
{
	return vx_sprintf("wlan%d", radio);
}

int radio_of(std::string_view ifname)
{
	constexpr std::string_view prefix = "wlan";
	if (!ifname.starts_with(prefix))
		return -1;
	std::string_view rest = ifname.substr(prefix.size());
	size_t dot = rest.find('.');
	std::optional<int> n = plain_number(rest.substr(0, dot));
	if (!n || (dot != std::string_view::npos && !plain_number(rest.substr(dot + 1))))
		return -1;
	return *n < getdevicecount() ? *n : -1;
}

}  // namespace wl

namespace {

constexpr int max_radios = 16;

bool iface_cap(std::string_view ifname, std::string_view word)
{
	return radio_word(radio_of(ifname), "caps", word);
}

bool iface_band(std::string_view ifname, std::string_view band)
{
	return radio_word(radio_of(ifname), "bands", band);
}

bool iface_chipset(std::string_view ifname, std::string_view chipset)
{
	int radio = radio_of(ifname);
	return radio >= 0 && radio_key(radio, "chipset") == chipset;
}

}  // namespace

// ---- radios and interfaces ----

int getdevicecount()
{
	long n = board_geti("radios", 0);
	return n < 0 ? 0 : n > max_radios ? max_radios : int(n);
}

int get_wl_instance(std::string_view ifname)
{
	return radio_of(ifname);
}

int mac80211_get_phy_idx(int radio)
{
	if (radio < 0 || radio >= getdevicecount())
		return -1;
	std::string phy = radio_key(radio, "phy");
	if (phy.empty())
		return radio;
	std::optional<int> n = plain_number(phy);
	return n ? *n : -1;
}

std::string get_wdev()
{
	for (int radio = 0; radio < getdevicecount(); radio++) {
		std::string name = main_iface(radio);
		if (ifexists(name.c_str()))
			return name;
	}
	return "";
}

// ---- predicates ----

bool is_mac80211(std::string_view ifname)
{
	return radio_nl80211(radio_of(ifname));
}

bool is_ath9k(std::string_view ifname)
{
	return iface_chipset(ifname, "ath9k");
}

bool is_mt76(std::string_view ifname)
{
	int radio = radio_of(ifname);
	return radio >= 0 && radio_key(radio, "chipset").starts_with("mt7");
}

bool is_mt7603(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7603");
}

bool is_mt7615(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7615");
}

bool is_mt7915(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7915");
}

bool is_mt7921(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7921");
}

bool is_mt76x0(std::string_view ifname)
{
	return iface_chipset(ifname, "mt76x0");
}

bool is_mt76x2(std::string_view ifname)
{
	return iface_chipset(ifname, "mt76x2");
}

bool isEMP(std::string_view ifname)
{
	return iface_cap(ifname, "emp");
}

bool has_2ghz(std::string_view ifname)
{
	return iface_band(ifname, "2g");
}

bool has_5ghz(std::string_view ifname)
{
	return iface_band(ifname, "5g");
}

bool has_6ghz(std::string_view ifname)
{
	return iface_band(ifname, "6g");
}

bool has_ac(std::string_view ifname)
{
	return iface_cap(ifname, "ac");
}

bool has_qam256(std::string_view ifname)
{
	return iface_cap(ifname, "qam256");
}

bool has_uapsd(std::string_view ifname)
{
	return iface_cap(ifname, "uapsd");
}

bool has_static_smps(std::string_view ifname)
{
	return iface_cap(ifname, "static_smps");
}

bool has_dynamic_smps(std::string_view ifname)
{
	return iface_cap(ifname, "dynamic_smps");
}

bool has_beacon_limit(std::string_view ifname)
{
	return iface_cap(ifname, "beacon_limit");
}

bool has_airtime_fairness(std::string_view ifname)
{
	return iface_cap(ifname, "airtime_fairness");
}
