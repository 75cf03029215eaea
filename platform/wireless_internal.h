// Inside the wireless library: the helpers its files (wireless*.cpp) share.
// Nothing outside the library includes this. Each group names the file that
// defines it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wl {

// ---- small parsers (wireless.cpp) ----

// A plain decimal number: digits only, no sign, no leading zero.
std::optional<int> plain_number(std::string_view s);
// A whole word as a signed integer.
std::optional<long> whole_number(std::string_view s);

// ---- the radios in the profile (wireless.cpp) ----

std::string radio_key(int radio, const char *name);
bool radio_word(int radio, const char *key, std::string_view word);
bool radio_nl80211(int radio);
std::string main_iface(int radio);
// "wlanN" or "wlanN.M" of a radio the board has.
int radio_of(std::string_view ifname);

// ---- regulatory domains (wireless_regulatory.cpp) ----

struct freq_range {
	int low, high;  // channel centres, MHz, inclusive
};

// The rules of a country (ISO code); the world rules for one not known.
std::span<const freq_range> rules_for(std::string_view iso);
bool allowed_by(std::span<const freq_range> rules, int f);
// The radio's configured country: "" when none is configured, "00" (world
// rules) when the configured name is not known.
std::string radio_country(int radio);

// ---- survey (wireless_channels.cpp) ----

struct survey_row {
	int freq = 0;
	int busy = -1;   // percent of the time, -1 when unknown
	int noise = 0;   // dBm, 0 when unknown
	long long active = -1, busy_time = -1;  // ms of channel time, -1 when unknown
	bool in_use = false;
};

// The survey of the interface's radio (host::channel_survey).
std::vector<survey_row> read_survey(std::string_view ifname);

// ---- the configured channel (wireless_channels.cpp) ----

// +1 for a secondary channel above f, -1 below, 0 when f has no 40 MHz pair.
int ht40_direction(int radio, int f);

}  // namespace wl
