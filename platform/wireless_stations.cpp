// Stations: the associated stations and their signal and noise, from iw's
// station and survey dumps; and the switches and settings: radios on and off,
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

struct station {
	std::string mac;  // ether_etoa form
	int signal = 0;
};

std::optional<std::string> canonical_mac(std::string_view text)
{
	unsigned char m[6];
	if (!ether_atoe(text, m))
		return std::nullopt;
	return ether_etoa(m);
}

// "iw dev IF station dump": a "Station MAC (on IF)" line opens each record.
std::vector<station> parse_iw_stations(std::string_view text)
{
	std::vector<station> out;
	for (std::string_view raw : foreach(text, "\n")) {
		std::string_view line = trim_left(raw);
		if (line.starts_with("Station ")) {
			std::vector<std::string_view> w = words_of(line);
			std::optional<std::string> mac = w.size() > 1 ? canonical_mac(w[1]) : std::nullopt;
			if (mac)
				out.push_back({*mac, 0});
		} else if (line.starts_with("signal:") && !out.empty()) {
			std::optional<long> n = leading_number(line.substr(7));
			if (n)
				out.back().signal = int(*n);
		}
	}
	return out;
}

std::optional<std::vector<station>> stations_of(std::string_view ifname)
{
	if (radio_of(ifname) < 0 || !is_mac80211(ifname))
		return std::nullopt;
	std::optional<std::string> text = run_capture({"iw", "dev", std::string(ifname), "station", "dump"}, "station_dump");
	if (!text)
		return std::nullopt;
	return parse_iw_stations(*text);
}

// The noise floor is the channel's, from the survey of the channel in use.
int channel_noise(std::string_view ifname)
{
	for (const survey_row &r : read_survey(ifname))
		if (r.in_use)
			return r.noise;
	return 0;
}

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
		ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return std::nullopt;
		got += size_t(n);
	}
	std::string out;
	for (unsigned char b : bytes)
		out += alphabet[b % alphabet.size()];
	return out;
}

}  // namespace

// ---- stations ----

int wl_hwaddr(std::string_view ifname, std::array<unsigned char, 6> &hwaddr)
{
	host::iface i;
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
	std::optional<std::vector<station>> list = stations_of(ifname);
	if (!list)
		return -1;
	for (station &s : *list)
		macs.push_back(std::move(s.mac));
	return int(macs.size());
}

int getwifiinfo(std::string_view ifname, std::string_view mac, int field)
{
	std::optional<std::string> want = canonical_mac(mac);
	std::optional<std::vector<station>> list = want ? stations_of(ifname) : std::nullopt;
	if (!list)
		return 0;
	for (const station &s : *list) {
		if (s.mac != *want)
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
	for (const char *field : {"akm", "wpa_psk", "crypto"})
		nvram_unset(vx_sprintf("wlan%d_wds%d_%s", radio, slot, field));
	return 0;
}
