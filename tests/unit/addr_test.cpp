// MAC and IPv4 address text.
#include <gtest/gtest.h>

#include "platform/utils.h"

#include <arpa/inet.h>
#include <array>
#include <string>

using mac_bytes = std::array<unsigned char, 6>;

// One or two hex digits make an octet, and both widths and both cases may mix in one address:
// "0:a:F:10:fe:9" must give 00 0a 0f 10 fe 09.
TEST(EtherAtoe, ParsesHexOctetsOfEitherCase)
{
	struct Case {
		const char *text;
		mac_bytes mac;
	} cases[] = {
		{"aa:bb:cc:dd:ee:ff", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
		{"AA:BB:CC:DD:EE:FF", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
		{"00:1a:2B:3c:4D:5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
		{"0:1:2:3:4:5", {0, 1, 2, 3, 4, 5}},
		{"0:a:F:10:fe:9", {0x00, 0x0a, 0x0f, 0x10, 0xfe, 0x09}},
		{"00:00:00:00:00:00", {0, 0, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Zeroed for each row, so bytes left from the previous address cannot satisfy this one.
		// The all-zero row therefore shows that the text is accepted, not that anything was
		// written.
		mac_bytes m{};
		ASSERT_TRUE(ether_atoe(c.text, m.data()));
		EXPECT_EQ(m, c.mac);
	}
}

// The whole text must be six octets joined by single colons, with nothing before or after. Some
// rows are near misses by value: "0ff" equals ff but has three digits, and "+a" is a form strtoul
// would take in base 16.
TEST(EtherAtoe, RejectsMalformedTextAndLeavesTheBytes)
{
	const char *bad[] = {
		"",
		"aa:bb:cc:dd:ee",
		"aa:bb:cc:dd:ee:ff:00",
		"aa:bb:cc:dd:ee:",
		":aa:bb:cc:dd:ee",
		"aa::cc:dd:ee:ff",
		"aa:bb:cc:dd:ee:fg",
		"aa:bb:cc:dd:ee:100",
		"aa:bb:cc:dd:ee:0ff",
		"aa-bb-cc-dd-ee-ff",
		"aabbccddeeff",
		"aa:bb:cc:dd:ee:ff ",
		" aa:bb:cc:dd:ee:ff",
		"aa:bb:cc:dd:ee:ff\n",
		"+a:bb:cc:dd:ee:ff",
		"0x:bb:cc:dd:ee:ff",
	};
	for (const char *text : bad) {
		SCOPED_TRACE(testing::Message() << "\"" << text << "\"");
		// Six different non-zero values, so a parser that stores octets as it goes is caught: on
		// "aa:bb:cc:dd:ee:fg" it would leave aa bb cc dd ee behind before it failed at the last
		// octet.
		mac_bytes m{1, 2, 3, 4, 5, 6};
		EXPECT_FALSE(ether_atoe(text, m.data()));
		// The parentheses keep the preprocessor from splitting the braced list at its commas into
		// extra macro arguments.
		EXPECT_EQ(m, (mac_bytes{1, 2, 3, 4, 5, 6}));
	}
}

TEST(EtherEtoa, WritesUpperCaseTwoDigitOctetsAndRoundTrips)
{
	// 0x00 and 0x0a need a leading zero. 0x80 and 0xff would print as longer, sign-extended
	// numbers if an octet passed through a signed char.
	mac_bytes m{0x00, 0x0a, 0xbc, 0x7f, 0x80, 0xff};
	EXPECT_EQ(ether_etoa(m.data()), "00:0A:BC:7F:80:FF");

	const char *texts[] = {"0:a:bc:7f:80:ff", "00:0A:BC:7F:80:FF", "de:ad:be:ef:00:01"};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		mac_bytes a{}, b{};
		ASSERT_TRUE(ether_atoe(text, a.data()));
		std::string out = ether_etoa(a.data());
		ASSERT_TRUE(ether_atoe(out, b.data()));
		// The bytes must survive the trip, and the second printing must equal the first. The input
		// text is not compared, because "0:a:bc:7f:80:ff" comes back as "00:0A:BC:7F:80:FF".
		EXPECT_EQ(a, b);
		EXPECT_EQ(ether_etoa(b.data()), out);
	}
}

// Both calls rewrite their string in place and treat the six octets as one number: 44:ff plus one
// gives 45:00, and 45:00 less one gives 44:FF. The result is also put into upper case with two
// digits per octet, so "0:1:2:3:4:5" becomes "00:01:02:03:04:06".
TEST(MacStep, AddAndSubCarryAcrossOctets)
{
	struct Case {
		const char *mac, *plus, *minus;
	} cases[] = {
		{"00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:54"},
		{"00:11:22:33:44:ff", "00:11:22:33:45:00", "00:11:22:33:44:FE"},
		{"00:11:22:33:45:00", "00:11:22:33:45:01", "00:11:22:33:44:FF"},
		{"00:ff:ff:ff:ff:ff", "01:00:00:00:00:00", "00:FF:FF:FF:FF:FE"},
		{"01:00:00:00:00:00", "01:00:00:00:00:01", "00:FF:FF:FF:FF:FF"},
		// The whole 48 bits wrap around.
		{"ff:ff:ff:ff:ff:ff", "00:00:00:00:00:00", "FF:FF:FF:FF:FF:FE"},
		{"00:00:00:00:00:00", "00:00:00:00:00:01", "FF:FF:FF:FF:FF:FF"},
		{"0:1:2:3:4:5", "00:01:02:03:04:06", "00:01:02:03:04:04"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mac);
		// Two copies, since each step overwrites its argument.
		std::string up = c.mac, down = c.mac;
		MAC_ADD(up);
		MAC_SUB(down);
		EXPECT_EQ(up, c.plus);
		EXPECT_EQ(down, c.minus);
		// Stepping each result back must land both on the same address. They are compared with
		// each other and not with c.mac, which may be lower case or have one-digit octets.
		MAC_SUB(up);
		MAC_ADD(down);
		EXPECT_EQ(up, down);
	}
}

// Bad text must come back byte for byte, without even the change to upper case. The last row
// begins with a complete valid address, so accepting a good beginning is not enough.
TEST(MacStep, InvalidTextIsLeftUnchanged)
{
	const char *bad[] = {"", "aa:bb:cc:dd:ee", "zz:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff;reboot"};
	for (const char *text : bad) {
		SCOPED_TRACE(text);
		std::string up = text, down = text;
		MAC_ADD(up);
		MAC_SUB(down);
		EXPECT_EQ(up, text);
		EXPECT_EQ(down, text);
	}
}

TEST(Netmask, PrefixLengthAndBack)
{
	struct Case {
		const char *mask;
		int prefix;
	} cases[] = {
		{"255.255.255.255", 32}, {"255.255.255.254", 31}, {"255.255.255.0", 24}, {"255.255.254.0", 23},
		{"255.255.0.0", 16},     {"255.128.0.0", 9},      {"255.0.0.0", 8},      {"128.0.0.0", 1},
		{"0.0.0.0", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mask);
		EXPECT_EQ(getmask(c.mask), c.prefix);
		EXPECT_EQ(inet_cidr_to_addr(c.prefix), c.mask);
	}
}

TEST(Netmask, OddMasksAndClampedPrefixes)
{
	// Non-contiguous masks count every one bit; bad text counts none.
	EXPECT_EQ(getmask("255.0.255.0"), 16);
	// One bit counts as 1 wherever it stands, while prefix 1 maps to 128.0.0.0. The two functions
	// are inverses for contiguous masks only.
	EXPECT_EQ(getmask("0.0.0.1"), 1);
	EXPECT_EQ(getmask("255.255.255"), 0);
	EXPECT_EQ(getmask(""), 0);

	// Below 0 counts as 0 and above 32 counts as 32.
	EXPECT_EQ(inet_cidr_to_addr(-1), "0.0.0.0");
	EXPECT_EQ(inet_cidr_to_addr(33), "255.255.255.255");
	EXPECT_EQ(inet_cidr_to_addr(1000), "255.255.255.255");
}

TEST(Network, NetworkBroadcastAndCidrOfAnAddress)
{
	struct Case {
		const char *addr, *mask, *net, *bcast, *cidr;
	} cases[] = {
		{"192.168.1.1", "255.255.255.0", "192.168.1.0", "192.168.1.255", "192.168.1.1/24"},
		{"10.20.30.40", "255.0.0.0", "10.0.0.0", "10.255.255.255", "10.20.30.40/8"},
		{"172.16.5.130", "255.255.255.128", "172.16.5.128", "172.16.5.255", "172.16.5.130/25"},
		{"172.16.5.100", "255.255.255.128", "172.16.5.0", "172.16.5.127", "172.16.5.100/25"},
		{"192.168.3.77", "255.255.252.0", "192.168.0.0", "192.168.3.255", "192.168.3.77/22"},
		{"1.2.3.4", "255.255.255.255", "1.2.3.4", "1.2.3.4", "1.2.3.4/32"},
		{"1.2.3.4", "0.0.0.0", "0.0.0.0", "255.255.255.255", "1.2.3.4/0"},
		{"200.1.2.3", "240.0.0.0", "192.0.0.0", "207.255.255.255", "200.1.2.3/4"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.addr << "/" << c.mask);
		EXPECT_EQ(inet_netaddr_of(c.addr, c.mask), c.net);
		EXPECT_EQ(inet_bcastaddr_of(c.addr, c.mask), c.bcast);
		// Both broadcast functions must give the same answer for the same pair.
		EXPECT_EQ(get_broadcast(c.addr, c.mask), c.bcast);
		EXPECT_EQ(inet_addr_to_cidr(c.addr, c.mask), c.cidr);
	}
}

// Empty text is the failure result of all four functions, whichever argument was bad. One trailing
// space in the mask is enough to cause it.
TEST(Network, BadAddressOrMaskGivesEmptyText)
{
	struct Case {
		const char *addr, *mask;
	} cases[] = {
		{"", "255.255.255.0"},
		{"192.168.1.1", ""},
		{"192.168.1", "255.255.255.0"},
		{"192.168.1.1", "255.255.255.0 "},
		{"192.168.1.256", "255.255.255.0"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "\"" << c.addr << "\" \"" << c.mask << "\"");
		EXPECT_EQ(inet_netaddr_of(c.addr, c.mask), "");
		EXPECT_EQ(inet_bcastaddr_of(c.addr, c.mask), "");
		EXPECT_EQ(get_broadcast(c.addr, c.mask), "");
		EXPECT_EQ(inet_addr_to_cidr(c.addr, c.mask), "");
	}
}

// Whatever the C library's inet_aton takes, with the same value, on each target.
TEST(InetAtonValue, TakesWhatTheCLibraryTakes)
{
	const char *cases[] = {
		"10.1.2.3", "10.1", "10", "0", "00", "0x0a.1.2.3", "0XFF.0.0.1", "012.1.2.3", "08.1.2.3", "09", "0x",
		"0x.1", "0x1g", "1.2.3.4 junk", "1.2.3.4\t", "1.2.3.4x", "1.2.3.", "1..2", "1.2.3.4.5", "1.2.3.256",
		"1.2.65535", "1.2.65536", "1.16777215", "1.16777216", "4294967295", "4294967296", "0xffffffff",
		"0x100000000", "99999999999999999999", "", ".", "-1.2.3.4", "+1", " 1.2.3.4", "255.255.255.255",
		"0377.0377.0377.0377", "0400.1.1.1",
	};
	for (const char *c : cases) {
		in_addr a{};
		bool ok = inet_aton(c, &a) != 0;
		std::optional<uint32_t> v = inet_aton_value(c);
		EXPECT_EQ(v.has_value(), ok) << "'" << c << "'";
		// A failed EXPECT_EQ does not stop the loop, so this guard keeps *v from reading an empty
		// optional.
		if (v && ok) {
			EXPECT_EQ(*v, ntohl(a.s_addr)) << "'" << c << "'";
		}
	}
}

// The argument is in host order: 0x64c80a09 splits into 64, c8, 0a and 09, which print as
// 100.200.10.9.
TEST(Ipv4Text, DottedDecimalFirstOctetHighest)
{
	const struct {
		uint32_t addr;
		const char *text;
	} cases[] = {
		{0, "0.0.0.0"}, {0xffffffff, "255.255.255.255"}, {0x0a010203, "10.1.2.3"}, {0x64c80a09, "100.200.10.9"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ipv4_text(c.addr), c.text);
}

// The index counts from 0 at the left. An index outside 0 to 3 gives 0, and so does an address
// that is malformed anywhere, even when the octet asked for is readable. A 0 is therefore not
// proof of a real zero octet.
TEST(GetSingleIp, OctetByIndex)
{
	struct Case {
		const char *addr;
		int which, want;
	} cases[] = {
		{"192.168.1.254", 0, 192}, {"192.168.1.254", 1, 168}, {"192.168.1.254", 2, 1},
		{"192.168.1.254", 3, 254}, {"192.168.1.254", 4, 0},   {"192.168.1.254", -1, 0},
		{"192.168.1", 0, 0},       {"192.168.1.x", 0, 0},     {"", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.addr << " #" << c.which);
		EXPECT_EQ(get_single_ip(c.addr, c.which), c.want);
	}
}

// The first argument may be a full address or just its first three octets, and its own last octet
// is dropped. Empty text means refusal, so callers must check for it before they use the result.
TEST(GetCompleteIp, LastOctetOntoTheFirstThree)
{
	struct Case {
		const char *from, *to, *want;
	} cases[] = {
		{"192.168.1.1", "5", "192.168.1.5"},
		{"192.168.1", "77", "192.168.1.77"},
		{"10.0.0.254", "0", "10.0.0.0"},
		{"10.0.0.254", "255", "10.0.0.255"},
		// A full address stands on its own.
		{"192.168.1.1", "10.1.2.3", "10.1.2.3"},
		{"", "10.1.2.3", "10.1.2.3"},
		// An empty value must never turn into "192.168.1.".
		{"192.168.1.1", "", ""},
		{"192.168.1", "", ""},
		// Anything else is refused rather than pasted into an address.
		{"192.168.1.1", "256", ""},
		{"192.168.1.1", "-1", ""},
		{"192.168.1.1", "5 ", ""},
		{"192.168.1.1", "5;reboot", ""},
		{"192.168.1.1", "1.2", ""},
		{"192.168.1.1", "1.2.3.999", ""},
		{"192.168", "5", ""},
		{"192.168.1.1.1", "5", ""},
		{"192.168.x.1", "5", ""},
		{"", "5", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "\"" << c.from << "\" + \"" << c.to << "\"");
		EXPECT_EQ(get_complete_ip(c.from, c.to), c.want);
	}
}

// Stricter than inet_aton: exactly four decimal parts and no leading zero, since "01" would be
// octal to the C library.
TEST(Validation, StrictDottedQuad)
{
	struct Case {
		const char *addr;
		bool valid;
	} cases[] = {
		{"0.0.0.0", true},
		{"255.255.255.255", true},
		{"192.168.1.1", true},
		{"10.0.100.9", true},
		{"", false},
		{"192.168.1", false},
		{"192.168.1.1.1", false},
		{"192.168.1.", false},
		{".192.168.1", false},
		{"192..168.1", false},
		{"192.168.1.256", false},
		{"192.168.1.1000", false},
		{"192.168.01.1", false},
		{"192.168.1.-1", false},
		{"192.168.1.+1", false},
		{"192.168.1.1 ", false},
		{" 192.168.1.1", false},
		{"192.168.1.1\n", false},
		{"192.168.1.1;reboot", false},
		{"192.168.1.0x1", false},
		{"a.b.c.d", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "\"" << c.addr << "\"");
		EXPECT_EQ(sv_valid_ipaddr(c.addr), c.valid);
	}
}

TEST(Validation, DecimalWithinRange)
{
	// Both bounds are inclusive. Leading zeros and "-0" pass here, unlike in the port check.
	// 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. The lowest int is written as a
	// subtraction because 2147483648 does not fit an int before it is negated.
	struct Case {
		const char *value;
		int low, high;
		bool valid;
	} cases[] = {
		{"1", 1, 65535, true},
		{"65535", 1, 65535, true},
		{"0", 1, 65535, false},
		{"65536", 1, 65535, false},
		{"-5", -10, 10, true},
		{"-11", -10, 10, false},
		{"-0", 0, 0, true},
		{"007", 0, 10, true},
		{"", 0, 10, false},
		{"-", 0, 10, false},
		{"+5", 0, 10, false},
		{" 5", 0, 10, false},
		{"5 ", 0, 10, false},
		{"5a", 0, 10, false},
		{"0x5", 0, 10, false},
		{"1.5", 0, 10, false},
		{"--5", -10, 10, false},
		// Too large for any int must not wrap into the range.
		{"4294967297", 0, 10, false},
		{"99999999999999999999999", 0, 10, false},
		{"-99999999999999999999999", -10, 10, false},
		{"2147483647", 0, 2147483647, true},
		{"-2147483648", -2147483647 - 1, 0, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "\"" << c.value << "\" in [" << c.low << "," << c.high << "]");
		EXPECT_EQ(sv_valid_range(c.value, c.low, c.high), c.valid);
	}
}
