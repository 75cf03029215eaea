// The site survey's records and the reader of a network's information
// elements. Beacons and probe answers come from anyone in radio range: every
// element is checked against its length before a byte of it is read.
#pragma once

#include <string>
#include <string_view>

// One network as the survey file lays it out.
struct survey_entry {
	std::string ssid;      // at most 32 bytes, any byte; empty when hidden
	std::string bssid;     // "aa:bb:cc:dd:ee:ff"
	unsigned channel = 0;  // low byte: channel number, high byte: width flags
	unsigned freq = 0;
	int signal = 0, noise = 0;
	unsigned beacon = 0, capability = 0, features = 0;
	std::string enc;  // tokens, each once, at most 127 bytes
	int rate = 0, dtim = 0;
	unsigned long long active = 0, busy = 0;
	int numsta = -1;
	std::string ap_name;  // at most 15 bytes
};

constexpr size_t survey_records = 256, survey_record_size = 248;

// Walk a block of information elements into the entry.
void survey_elements(survey_entry &e, std::string_view ies);
// The entry as its 248 bytes of the survey file.
std::string survey_record(const survey_entry &e);
// The entry's line of the diagnostic print (the texts escaped).
std::string survey_line(int index, const survey_entry &e);
// The same in the legacy radios' print.
std::string survey_legacy_line(int index, const survey_entry &e);
