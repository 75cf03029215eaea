// Fuzzes the site survey's readers of over-the-air data: arbitrary scan
// results into a record, its bytes and its printed line, in two ways. The
// input as the elements of a probe answer and a beacon (parted by the first
// NUL of a two-byte marker); and the input as one nl80211 dump answer, whose
// attributes (and the network's elements in them) are decoded as a router's
// scan reader does, with the station and survey decoders over the same bytes.
#include "platform/nl80211.h"
#include "wireless/survey.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

static void check(bool ok)
{
	if (!ok)
		abort();
}

static void record(std::string_view probe, std::string_view beacon)
{
	survey_entry e;
	e.freq = 7115;
	survey_elements(e, probe);
	survey_elements(e, beacon);
	check(e.ssid.size() <= 32 && e.ap_name.size() <= 15 && e.enc.size() <= 127);
	// No token is cut: each is whole and there once.
	check(e.enc.empty() || (e.enc.front() != ' ' && e.enc.back() != ' ' && e.enc.find("  ") == std::string::npos));
	check(survey_record(e).size() == survey_record_size);
	std::string line = survey_line(0, e);
	check(!line.empty() && line.find('\n') == line.size() - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in(reinterpret_cast<const char *>(data), size), probe = in, beacon;
	size_t cut = in.find(std::string_view("\xff\x00", 2));
	if (cut != std::string_view::npos) {
		probe = in.substr(0, cut);
		beacon = in.substr(cut + 2);
	}
	record(probe, beacon);

	host::scan_bss b;
	if (host::nl80211::scan_answer(in, b)) {
		check(b.bssid.size() == 6 && b.ies.size() < size && b.beacon_ies.size() < size);
		record(b.ies, b.beacon_ies);
	}
	host::station_info st;
	check(!host::nl80211::station_answer(in, st) || st.mac.size() == 6);
	host::channel_info ch;
	host::nl80211::survey_answer(in, ch);
	return 0;
}
