// The radios' kernel interface on a router: nl80211 dump requests over
// generic netlink (libnl-genl), and the decoders of their answers. The live
// backend's scan, station and survey readers; a simulated device answers
// from its state files instead.
#pragma once

#include "platform/host.h"

#include <string>
#include <string_view>
#include <vector>

namespace host::nl80211 {

// The dumps of one interface: 0, or -1 with errno set (the kernel's error
// when it refused the request).
int scan_results(const std::string &ifname, std::vector<scan_bss> &out);
int stations(const std::string &ifname, std::vector<station_info> &out);
int channel_survey(const std::string &ifname, std::vector<channel_info> &out);

// One answer of a dump, its attributes as received (after the generic
// netlink header, 4-byte aligned): 1 when it gave a record, 0 when it is
// skipped. Radio answers are read from anyone in range (the elements of a
// scan), so every attribute's length is checked before it is read.
int scan_answer(std::string_view attrs, scan_bss &out);
int station_answer(std::string_view attrs, station_info &out);
int survey_answer(std::string_view attrs, channel_info &out);

}  // namespace host::nl80211
