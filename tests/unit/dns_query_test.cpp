/*
 * Tests the building of DNS queries, the reading of answers and the lookups in hosts and resolver
 * text, all on strings in memory. The helpers assemble packets byte by byte, so one record can be
 * reused whole, cut short or under another header.
 */
#include "platform/dns_query.h"

#include <gtest/gtest.h>

namespace {

// Takes ints because a value such as 0xc0 may not fit a signed char and would be refused as
// narrowing in a braced list.
std::string bytes(std::initializer_list<int> b)
{
	std::string s;
	for (int c : b)
		s.push_back(char(c));
	return s;
}

// An answer to query id 0x1234 for "a.example": the question, then the
// given answer records.
std::string answer(const std::string &records, int count, int flags_low = 0x80)
{
	// The low four bits of flags_low are the response code, so 0x83 carries code 3. count goes
	// into a single byte and is not checked against the records given.
	std::string p = bytes({0x12, 0x34, 0x81, flags_low, 0, 1, 0, count, 0, 0, 0, 0});
	p += bytes({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1});
	return p + records;
}

// The name is a pointer to offset 12, where the question starts right after the header. Type 1 and
// class 1 follow, then a lifetime of 0x0e10 = 3600 seconds and four address bytes.
const std::string a_record = bytes({0xc0, 12, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 10, 20, 30, 40});
// "a.example CNAME b.example" (compressed), before the address of b.
const std::string cname_record = bytes({0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 1, 'b', 0xc0, 14});

}  // namespace

TEST(dns_query, the_query_for_a_name)
{
	EXPECT_EQ(dns_build_query("a.example", 0x1234),
	          bytes({0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1}));
	EXPECT_EQ(dns_build_query("a.example.", 0x1234), dns_build_query("a.example", 0x1234));
	// A label may have 63 bytes, so 64 fail, and so do empty labels and an overlong name. Failure
	// is an empty string.
	for (std::string bad : {std::string(""), std::string("a..b"), std::string(".a"), std::string(64, 'x') + ".com",
	                        std::string(254, 'x')})
		EXPECT_EQ(dns_build_query(bad, 1), "") << bad;
}

TEST(dns_query, answers_are_read_with_care)
{
	// The record cut to 14 of its 16 bytes still announces four address bytes but holds two, so
	// the parser must check lengths against the packet's end.
	const struct {
		std::string packet;
		unsigned id;
		const char *addr;  // null: no address
	} cases[] = {
		{answer(a_record, 1), 0x1234, "10.20.30.40"},
		{answer(cname_record + a_record, 2), 0x1234, "10.20.30.40"},
		{answer(a_record, 1), 0x4321, nullptr},        // another query's answer
		{answer(a_record, 1, 0x83), 0x1234, nullptr},  // NXDOMAIN
		{answer("", 0), 0x1234, nullptr},
		{answer(a_record.substr(0, 14), 1), 0x1234, nullptr},  // cut short
		{answer(bytes({0xc0}), 1), 0x1234, nullptr},
		{bytes({0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}), 0x1234, nullptr},  // a query, not an answer
		{"", 0x1234, nullptr},
	};
	for (const auto &c : cases) {
		std::optional<std::string> a = dns_parse_answer(c.packet, c.id);
		if (c.addr)
			EXPECT_EQ(a, std::optional<std::string>(c.addr));
		else
			EXPECT_EQ(a, std::nullopt) << c.packet.size();
	}
}

TEST(dns_query, hosts_and_resolver_files)
{
	// Names match in any case and aliases count. "box" stands only in a comment, and "gw" follows
	// something that is not an address, so neither is found.
	const std::string hosts = "# comment\n127.0.0.1 localhost\n192.168.1.1\tRouter router.lan # the box\nbad gw\n";
	EXPECT_EQ(hosts_lookup(hosts, "router"), std::optional<std::string>("192.168.1.1"));
	EXPECT_EQ(hosts_lookup(hosts, "ROUTER.lan"), std::optional<std::string>("192.168.1.1"));
	EXPECT_EQ(hosts_lookup(hosts, "gw"), std::nullopt);
	EXPECT_EQ(hosts_lookup(hosts, "box"), std::nullopt);
	// The IPv6 server and the malformed one are left out. Leading blanks, tabs and a carriage
	// return do no harm.
	EXPECT_EQ(resolv_servers("search lan\nnameserver 10.0.0.1\nnameserver ::1\n nameserver\t10.0.0.2\r\nnameserver x\n"),
	          "10.0.0.1 10.0.0.2");
}
