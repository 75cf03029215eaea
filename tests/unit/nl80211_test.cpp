// The decoders of nl80211's dump answers, over attribute blocks laid out by
// hand as the kernel sends them: what each takes, and what it skips when an
// attribute does not have the length of its kind.
#include <gtest/gtest.h>

#include "platform/nl80211.h"

#include <cstdint>
#include <initializer_list>
#include <linux/nl80211.h>
#include <string>

namespace {

using host::nl80211::scan_answer;
using host::nl80211::station_answer;
using host::nl80211::survey_answer;

// A number in the host's byte order, as netlink carries it.
template <class T> std::string value(T v)
{
	// Copies the object's bytes as they lie in memory, so the type chosen decides the payload
	// length the decoders see: value<uint32_t>(2437) makes four bytes, value<uint16_t>(2437) the
	// two that a frequency is refused for.
	return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// One attribute: length, type, payload, padding to four bytes.
std::string attr(int type, std::string_view payload)
{
	// The length field counts the four header bytes and the payload but not the padding: a
	// six-byte BSSID is stored as length 10 and takes 12 bytes.
	std::string a = value(uint16_t(4 + payload.size())) + value(uint16_t(type));
	a.append(payload);
	// The outer remainder turns a padding of four into none: a size of 10 gets two NULs, a size of
	// 8 gets none.
	a.append((4 - a.size() % 4) % 4, '\0');
	return a;
}

// The pieces come from attr() and so are already padded, which keeps each inner header on a
// four-byte boundary inside the body.
std::string nest(int type, std::initializer_list<std::string> inner)
{
	std::string body;
	for (const std::string &a : inner)
		body += a;
	return attr(type, body);
}

const std::string bssid = "\x02\x11\x22\x33\x44\x55";
// The first element starts with a NUL byte, so the lengths are given by hand; a plain literal
// would end there and leave the string empty. Each element is an id, a length and its data: id 0
// with the four bytes "home", id 3 with the one byte 6.
const std::string ies = std::string("\x00\x04home", 6), beacon_ies = std::string("\x03\x01\x06", 3);

std::string full_bss(std::initializer_list<std::string> extra = {})
{
	// The widths here are the ones the decoder accepts. The signal is signed and in hundredths of
	// a dBm, so -6100 is -61 dBm. The two element lists differ, so a decoder that mixed them up
	// would fail the test.
	std::string b = attr(NL80211_BSS_BSSID, bssid) + attr(NL80211_BSS_FREQUENCY, value<uint32_t>(2437)) +
	                attr(NL80211_BSS_BEACON_INTERVAL, value<uint16_t>(100)) +
	                attr(NL80211_BSS_CAPABILITY, value<uint16_t>(0x431)) +
	                attr(NL80211_BSS_SIGNAL_MBM, value<int32_t>(-6100)) +
	                attr(NL80211_BSS_INFORMATION_ELEMENTS, ies) + attr(NL80211_BSS_BEACON_IES, beacon_ies);
	for (const std::string &a : extra)
		b += a;
	return b;
}

}  // namespace

TEST(nl80211, a_scan_answer_gives_the_network_as_received)
{
	// Two unrelated attributes come before the BSS, so the decoder has to find it by type, not by
	// position.
	std::string answer = attr(NL80211_ATTR_GENERATION, value<uint32_t>(7)) +
	                     attr(NL80211_ATTR_IFINDEX, value<uint32_t>(3)) + attr(NL80211_ATTR_BSS, full_bss());
	host::scan_bss b;
	ASSERT_EQ(scan_answer(answer, b), 1);
	EXPECT_EQ(b.bssid, bssid);
	EXPECT_EQ(b.freq, 2437);
	EXPECT_EQ(b.beacon, 100);
	EXPECT_EQ(b.capability, 0x431);
	EXPECT_EQ(b.signal_mbm, -6100);
	EXPECT_EQ(b.ies, ies);
	EXPECT_EQ(b.beacon_ies, beacon_ies);
}

TEST(nl80211, scan_answers_that_do_not_fit_are_skipped_with_their_print)
{
	// Each case returns 0, and the print tells the reasons apart: no usable BSS attribute, a
	// nested attribute of the wrong length, or a well-formed BSS without a BSSID, which is skipped
	// silently. In the cut answer the outer header still claims 68 bytes while 40 are left.
	const struct {
		const char *what;
		std::string answer;
		const char *print;
	} cases[] = {
		{"no BSS attribute", attr(NL80211_ATTR_IFINDEX, value<uint32_t>(3)), "bss info missing!\n"},
		{"an empty answer", "", "bss info missing!\n"},
		{"a BSS attribute longer than the answer", attr(NL80211_ATTR_BSS, full_bss()).substr(0, 40),
	         "bss info missing!\n"},
		{"a BSSID of five bytes", nest(NL80211_ATTR_BSS, {attr(NL80211_BSS_BSSID, bssid.substr(0, 5))}),
	         "failed to parse nested attributes!\n"},
		{"a BSSID of seven bytes", nest(NL80211_ATTR_BSS, {attr(NL80211_BSS_BSSID, bssid + "x")}),
	         "failed to parse nested attributes!\n"},
		{"a frequency of two bytes",
	         nest(NL80211_ATTR_BSS,
	              {attr(NL80211_BSS_BSSID, bssid), attr(NL80211_BSS_FREQUENCY, value<uint16_t>(2437))}),
	         "failed to parse nested attributes!\n"},
		{"a signal of one byte",
	         nest(NL80211_ATTR_BSS, {attr(NL80211_BSS_BSSID, bssid), attr(NL80211_BSS_SIGNAL_MBM, "\x9c")}),
	         "failed to parse nested attributes!\n"},
		{"no BSSID", nest(NL80211_ATTR_BSS, {attr(NL80211_BSS_FREQUENCY, value<uint32_t>(2437))}), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh result for each case, so the last check shows that a refused answer leaves the
		// BSSID empty. In the frequency case a good BSSID comes before the bad attribute and must
		// still not be stored.
		host::scan_bss b;
		testing::internal::CaptureStderr();
		EXPECT_EQ(scan_answer(c.answer, b), 0);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.print);
		EXPECT_TRUE(b.bssid.empty());
	}
}

TEST(nl80211, station_answers)
{
	const std::string mac = "\x24\xa0\x74\x11\x22\x33";
	// A station counts once its MAC has six bytes. The signal is optional: when it is absent or
	// has the wrong length it reads 0, where a bad length in a scan or survey answer refuses the
	// whole answer. The average of -49 differs from the signal of -52, so taking the wrong one
	// would show.
	const struct {
		const char *what;
		std::string answer;
		int result, signal;
	} cases[] = {
		{"MAC and signal",
	         attr(NL80211_ATTR_MAC, mac) +
	                 nest(NL80211_ATTR_STA_INFO, {attr(NL80211_STA_INFO_INACTIVE_TIME, value<uint32_t>(1880)),
	                                              attr(NL80211_STA_INFO_SIGNAL, value<int8_t>(-52)),
	                                              attr(NL80211_STA_INFO_SIGNAL_AVG, value<int8_t>(-49))}),
	         1, -52},
		{"no counters", attr(NL80211_ATTR_MAC, mac), 1, 0},
		{"a signal of no bytes: still associated",
	         attr(NL80211_ATTR_MAC, mac) + nest(NL80211_ATTR_STA_INFO, {attr(NL80211_STA_INFO_SIGNAL, "")}), 1, 0},
		{"a MAC of five bytes", attr(NL80211_ATTR_MAC, mac.substr(0, 5)), 0, 0},
		{"no MAC", nest(NL80211_ATTR_STA_INFO, {attr(NL80211_STA_INFO_SIGNAL, value<int8_t>(-52))}), 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		host::station_info s;
		ASSERT_EQ(station_answer(c.answer, s), c.result);
		// For a refused answer just the return value is checked; what the result then holds is
		// left open.
		if (c.result) {
			EXPECT_EQ(s.mac, mac);
			EXPECT_EQ(s.signal, c.signal);
		}
	}
}

TEST(nl80211, survey_answers)
{
	auto survey = [](std::initializer_list<std::string> inner) {
		return attr(NL80211_ATTR_IFINDEX, value<uint32_t>(3)) + nest(NL80211_ATTR_SURVEY_INFO, inner);
	};
	const std::string freq = attr(NL80211_SURVEY_INFO_FREQUENCY, value<uint32_t>(5200));
	// The expected values are frequency, noise, active time, busy time and in use. Missing noise
	// reads 0, but missing times read -1, since 0 is a possible count. In use is a flag: its
	// presence counts, with no payload. Cut to 32 bits, 4294967296 would read 0 and 5000000000
	// would read 705032704, so the large case catches a narrow field.
	const struct {
		const char *what;
		std::string answer;
		int result;
		host::channel_info want;
	} cases[] = {
		{"the channel in use",
	         survey({freq, attr(NL80211_SURVEY_INFO_NOISE, value<int8_t>(-92)),
	                 attr(NL80211_SURVEY_INFO_IN_USE, ""), attr(NL80211_SURVEY_INFO_TIME, value<uint64_t>(2000)),
	                 attr(NL80211_SURVEY_INFO_TIME_BUSY, value<uint64_t>(500)),
	                 attr(NL80211_SURVEY_INFO_TIME_RX, value<uint64_t>(400))}),
	         1,
	         {5200, -92, 2000, 500, true}},
		{"neither noise nor times", survey({freq}), 1, {5200, 0, -1, -1, false}},
		// Channel times past 32 bits: a radio up for seven weeks.
		{"times of 64 bits",
	         survey({freq, attr(NL80211_SURVEY_INFO_TIME, value<uint64_t>(5000000000)),
	                 attr(NL80211_SURVEY_INFO_TIME_BUSY, value<uint64_t>(4294967296))}),
	         1,
	         {5200, 0, 5000000000, 4294967296, false}},
		{"no frequency", survey({attr(NL80211_SURVEY_INFO_NOISE, value<int8_t>(-92))}), 0, {}},
		{"a time of four bytes", survey({freq, attr(NL80211_SURVEY_INFO_TIME, value<uint32_t>(2000))}), 0, {}},
		{"no survey", attr(NL80211_ATTR_IFINDEX, value<uint32_t>(3)), 0, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		host::channel_info got;
		ASSERT_EQ(survey_answer(c.answer, got), c.result);
		// Refused cases carry an empty expectation that stands for nothing, so the comparison is
		// skipped.
		if (!c.result)
			continue;
		EXPECT_EQ(got.freq, c.want.freq);
		EXPECT_EQ(got.noise, c.want.noise);
		EXPECT_EQ(got.active, c.want.active);
		EXPECT_EQ(got.busy, c.want.busy);
		EXPECT_EQ(got.in_use, c.want.in_use);
	}
}
