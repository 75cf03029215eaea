// Fuzzes the site survey's reader of information elements: arbitrary scan
// results (probe answer and beacon, parted by the first NUL of a two-byte
// marker) into a record, its bytes and its printed line.
#include "wireless/survey.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in(reinterpret_cast<const char *>(data), size), probe = in, beacon;
	size_t cut = in.find(std::string_view("\xff\x00", 2));
	if (cut != std::string_view::npos) {
		probe = in.substr(0, cut);
		beacon = in.substr(cut + 2);
	}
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
	return 0;
}
