// The site survey: the neighbouring networks one radio hears, as the file
// of 256 fixed records the user interface reads, and one line each on
// standard error.
#include "core/routines.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/survey.h"
#include "wireless/wifi.h"
#include "wireless/wireless.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char *survey_file = "/tmp/site_survey";

// The file and the print. Unused records are zero with an unknown station
// count, a legacy radio's all zero; its print ends at a record without a
// channel too.
void write_survey(const std::vector<survey_entry> &entries, bool legacy = false)
{
	survey_entry unused;
	if (legacy)
		unused.numsta = 0;
	std::string file;
	for (size_t i = 0; i < survey_records; i++)
		file += survey_record(i < entries.size() ? entries[i] : unused);
	buf_to_file(survey_file, file);
	for (size_t i = 0; i < entries.size() && entries[i].freq; i++) {
		if (legacy && (entries[i].channel & 0xff) == 0)
			break;
		fputs((legacy ? survey_legacy_line : survey_line)(int(i), entries[i]).c_str(), stderr);
	}
}

// The legacy driver's elements that name a token: the element, and the
// first bytes of a vendor element's body.
constexpr struct {
	int id;
	std::string_view head;
	const char *token;
} legacy_tokens[] = {
	{48, "", "WPA2"},
	{221, {"\x00\x50\xf2\x01", 4}, "WPA"},
	{221, {"\x00\x0f\xac\x01", 4}, "WPA2"},
	{221, {"\x00\x50\xf2\x02", 4}, "WME"},
	{221, {"\x00\x03\x7f\x01", 4}, "ATH"},
	{221, {"\x00\x0c\x42\x00", 4}, "MTIK"},
};

survey_entry legacy_entry(const std::string &ifname, const legacy_bss &b)
{
	survey_entry e;
	const auto *m = reinterpret_cast<const unsigned char *>(b.bssid.data());
	e.ssid = b.ssid;
	e.bssid = vx_sprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
	e.freq = unsigned(b.freq);
	e.channel = unsigned(ieee80211_mhz2ieee(ifname, b.freq)) & 0xff;
	e.noise = b.noise ? b.noise : -95;
	e.signal = e.noise + b.rssi;
	e.beacon = unsigned(b.beacon);
	e.capability = unsigned(b.capability);
	e.numsta = 0;
	std::string_view ies = b.ies;
	while (ies.size() >= 2 && size_t(static_cast<unsigned char>(ies[1])) + 2 <= ies.size()) {
		int id = static_cast<unsigned char>(ies[0]);
		std::string_view body = ies.substr(2, static_cast<unsigned char>(ies[1]));
		ies.remove_prefix(2 + body.size());
		for (const auto &t : legacy_tokens)
			if (t.id == id && body.starts_with(t.head) && !strhas(e.enc, t.token))
				e.enc += std::string(e.enc.empty() ? "" : " ") + t.token;
	}
	return e;
}

// The driver's scan table comes through its private request, which only
// the legacy driver answers.
int legacy_survey(const std::string &ifname)
{
	wl_run("iwlist %s scan", ifname.c_str());
	std::string table(0x6000, '\0');
	int n = do80211priv(ifname, legacy_scan_request, table.data(), table.size());
	if (n < 0) {
		fputs("unable to get scan results\n", stderr);
		return -1;
	}
	table.resize(size_t(n));
	std::vector<survey_entry> entries;
	for (const legacy_bss &b : legacy_scan_table(table)) {
		// More networks than records: the last record holds the last one.
		if (entries.size() == survey_records)
			entries.pop_back();
		entries.push_back(legacy_entry(ifname, b));
	}
	write_survey(entries, true);
	return 0;
}

}  // namespace

int site_survey_main(int argc, char **argv)
{
	std::string ifname = argc > 1 ? argv[1] : nvram_safe_get("wifi_display");
	if (get_wl_instance(ifname) < 0) {
		fprintf(stderr, "site_survey: %s is no radio's interface\n", ifname.c_str());
		return 1;
	}
	vx_unlink(survey_file);
	if (!is_mac80211(ifname))
		return legacy_survey(ifname);

	// A radio that beacons as an access point scans only when forced to.
	bool beaconing = strhas("ap apup wdsap wdsap_mtik", wl_def(ifname, "mode", "ap"));
	_evalpid(beaconing ? argv_of("iw dev %s scan ap-force", {ifname}) : argv_of("iw dev %s scan", {ifname}),
	         "/dev/null", 0, nullptr);
	std::vector<channel_survey> channels = mac80211_survey(ifname);
	std::vector<host::scan_bss> found;
	int rc = host::scan_results(ifname, found);
	if (rc < 0)
		fprintf(stderr, "site_survey: unable to get scan results of %s: %s\n", ifname.c_str(), strerror(errno));
	std::vector<survey_entry> entries;
	for (const host::scan_bss &b : found) {
		if (b.bssid.size() != 6)
			continue;
		survey_entry e;
		e.bssid = ether_etoa(reinterpret_cast<const unsigned char *>(b.bssid.data()));
		e.freq = unsigned(b.freq);
		e.beacon = unsigned(b.beacon);
		e.capability = unsigned(b.capability);
		e.signal = b.signal_mbm / 100;
		survey_elements(e, b.ies);
		survey_elements(e, b.beacon_ies);
		for (const channel_survey &c : channels)
			if (c.freq == b.freq) {
				e.noise = c.noise;
				e.active = (unsigned long long)c.active;
				e.busy = (unsigned long long)c.busy;
			}
		if ((e.channel & 0xff) == 0)
			e.channel |= unsigned(ieee80211_mhz2ieee(ifname, b.freq)) & 0xff;
		// More networks than records: the last record holds the last one.
		if (entries.size() < survey_records)
			entries.push_back(e);
		else
			entries.back() = e;
	}
	write_survey(entries);
	return rc < 0 ? 1 : 0;
}
