// Stations: the associated stations and their signal and noise, from the
// radio's station and survey dumps; and the switches and settings: radios on and off,
// passphrases, multicast to unicast, WDS links.
#include "platform/wireless.h"
#include "platform/wireless_internal.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <algorithm>
#include <cerrno>
#include <net/if.h>
#include <sys/random.h>

using namespace wl;

namespace {

// ---- stations ----

std::optional<std::vector<host::station_info>> stations_of(std::string_view ifname)
{
	std::vector<host::station_info> list;
	// No value means the name is not a mac80211 radio interface or the dump failed; an empty list
	// means nobody is associated. getassoclist turns the first into -1 and the second into 0.
	if (radio_of(ifname) < 0 || !is_mac80211(ifname) || host::stations(std::string(ifname), list) < 0)
		return std::nullopt;
	return list;
}

// The noise floor is the channel's, from the survey of the channel in use.
int channel_noise(std::string_view ifname)
{
	// Surveys anew on each call. The result is 0, for unknown, when the survey fails or marks no
	// channel as in use.
	for (const survey_row &r : read_survey(ifname))
		if (r.in_use)
			return r.noise;
	return 0;
}

// A radio of -1 stands for all radios. Virtual interfaces (wlanN.M) are switched too, and one
// failure makes the result -1 without stopping the rest.
int switch_radio(int radio, bool on)
{
	if (radio < -1 || radio >= getdevicecount())
		return -1;
	int rc = 0;
	for (const host::iface &i : host::interfaces()) {
		int r = radio_of(i.name);
		if (r < 0 || (radio >= 0 && r != radio))
			continue;
		int flags = on ? i.flags | IFF_UP : i.flags & ~IFF_UP;
		if (flags != i.flags && host::set_flags(i.name, flags))
			rc = -1;
	}
	return rc;
}

// 16 characters of an alphabet of 32 without look-alikes: 80 random bits.
std::optional<std::string> random_passphrase()
{
	constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
	std::array<unsigned char, 16> bytes;
	size_t got = 0;
	while (got < bytes.size()) {
		// getrandom may deliver fewer bytes than asked, so the loop continues after those it has.
		// A signal only repeats the call.
		ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return std::nullopt;
		got += size_t(n);
	}
	std::string out;
	// 256 is a multiple of 32, so the remainder favours no character: byte 200 gives index 8, "J".
	for (unsigned char b : bytes)
		out += alphabet[b % alphabet.size()];
	return out;
}

}  // namespace

// ---- stations ----

int wl_hwaddr(std::string_view ifname, std::array<unsigned char, 6> &hwaddr)
{
	host::iface i;
	// Parsed into a local copy, so hwaddr keeps its old value on failure. An all-zero address
	// counts as failure.
	std::array<unsigned char, 6> mac;
	if (!host::find_iface(ifname, i) || !ether_atoe(i.mac, mac.data()))
		return -1;
	if (std::all_of(mac.begin(), mac.end(), [](unsigned char b) { return b == 0; }))
		return -1;
	hwaddr = mac;
	return 0;
}

int getassoclist(std::string_view ifname, std::vector<std::string> &macs)
{
	macs.clear();
	std::optional<std::vector<host::station_info>> list = stations_of(ifname);
	if (!list)
		return -1;
	for (const host::station_info &s : *list)
		macs.push_back(ether_etoa(reinterpret_cast<const unsigned char *>(s.mac.data())));
	return int(macs.size());
}

int getwifiinfo(std::string_view ifname, std::string_view mac, int field)
{
	unsigned char want[6];
	// The address is parsed first, so a malformed one costs no station dump. 0 also answers an
	// unknown station or field.
	std::optional<std::vector<host::station_info>> list =
		ether_atoe(mac, want) ? stations_of(ifname) : std::nullopt;
	if (!list)
		return 0;
	for (const host::station_info &s : *list) {
		if (s.mac != std::string_view(reinterpret_cast<const char *>(want), 6))
			continue;
		if (field == WIFIINFO_SIGNAL)
			return s.signal;
		if (field == WIFIINFO_NOISE)
			return channel_noise(ifname);
		return 0;
	}
	return 0;
}

// ---- switches and settings ----

int radio_on(int radio)
{
	return switch_radio(radio, true);
}

int radio_off(int radio)
{
	return switch_radio(radio, false);
}

int sync_multicast_to_unicast()
{
	int rc = 0;
	for (const host::iface &i : host::interfaces()) {
		// Only members of a bridge have this parameter; a setting other than "1" switches it off.
		if (radio_of(i.name) < 0 || i.master.empty())
			continue;
		long on = nvram_match(i.name + "_multicast_to_unicast", "1") ? 1 : 0;
		if (host::bridge_param(i.master, i.name, "multicast_to_unicast", on))
			rc = -1;
	}
	return rc;
}

int setWifiPass()
{
	int set = 0;
	for (int radio = 0; radio < getdevicecount(); radio++) {
		std::string prefix = main_iface(radio);
		// A radio that already has a passphrase keeps it, so repeated calls change nothing there.
		// The result counts the radios newly given one.
		if (!nvram_empty(prefix + "_wpa_psk"))
			continue;
		std::optional<std::string> pass = random_passphrase();
		if (!pass)
			return -1;
		nvram_set(prefix + "_wpa_psk", *pass);
		if (!nvram_exists(prefix + "_akm"))
			nvram_set(prefix + "_akm", "psk2");
		set++;
	}
	// A passphrase that changed at every boot would lock the owner out.
	if (set)
		nvram_commit();
	return set;
}

int del_wds_wsec(int radio, int slot)
{
	if (radio < 0 || radio >= getdevicecount() || slot < 1 || slot > 10)
		return -1;
	// Radio 0, slot 3 loses wlan0_wds3_akm, wlan0_wds3_wpa_psk and wlan0_wds3_crypto. Nothing is
	// committed here.
	for (const char *field : {"akm", "wpa_psk", "crypto"})
		nvram_unset(vx_sprintf("wlan%d_wds%d_%s", radio, slot, field));
	return 0;
}
