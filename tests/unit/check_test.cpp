// Value checks by kind: what each kind takes and refuses, at its edges.
#include <gtest/gtest.h>

#include "platform/check.h"

#include <string>
#include <vector>

namespace {

// A value and whether the check must take it. It is a std::string so that a row can carry a NUL
// byte with more text after it.
struct verdict {
	std::string value;
	bool ok;
};

// The string converts to a string_view with its full length, so a check sees the bytes behind a
// NUL as well. EXPECT_EQ lets the loop go on, so one run reports each wrong row, with quotes that
// make blanks visible.
void expect_verdicts(bool (*valid)(std::string_view), const std::vector<verdict> &cases)
{
	for (const verdict &c : cases)
		EXPECT_EQ(valid(c.value), c.ok) << "'" << c.value << "'";
}

}  // namespace

TEST(check, ports_and_ranges)
{
	// Plain decimal from 1 to 65535, with no sign, blank or leading zero. 99999999999 does not fit
	// 32 bits and must be refused, not wrapped into the range.
	expect_verdicts(is_port, {{"1", true},      {"80", true},  {"65535", true}, {"0", false},  {"65536", false},
	                          {"01", false},    {"", false},   {"-1", false},   {"+1", false}, {" 80", false},
	                          {"80 ", false},   {"8a", false}, {"0x50", false}, {"99999999999", false}});
	// "-" and ":" both join a range; one port is a range of one.
	expect_verdicts(is_port_range, {{"1-2", true},    {"1:2", true},   {"5-5", true},    {"80", true},
	                                {"2-1", false},   {"1-", false},   {"-2", false},    {"1-2-3", false},
	                                {"1:2:3", false}, {"0-5", false},  {"1-65536", false}, {"01-2", false},
	                                {"1 - 2", false}, {"1,2", false},  {"", false}});
}

TEST(check, ipv4_addresses_and_networks)
{
	expect_verdicts(is_ipv4, {{"192.168.1.1", true}, {"0.0.0.0", true},  {"255.255.255.255", true},
	                          {"256.1.1.1", false},  {"1.2.3", false},   {"1.2.3.4.5", false},
	                          {"01.2.3.4", false},   {"1.2.3.04", false}, {"1..3.4", false},
	                          {"1.2.3.4 ", false},   {"", false},        {"1.2.3.4/24", false}});
	// Hosts only: not this network, the loopback, multicast or the reserved.
	for (const char *a : {"192.168.1.1", "1.0.0.0", "223.255.255.254"})
		EXPECT_TRUE(is_ipv4_unicast(a)) << a;
	for (const char *a : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "127.255.0.1", "224.0.0.1", "239.1.1.1", "240.0.0.1",
	                      "255.255.255.255", "1.2.3", ""})
		EXPECT_FALSE(is_ipv4_unicast(a)) << a;
	expect_verdicts(is_ipv4_network,
	                {{"192.168.1.0/24", true},       {"10.0.0.0/8", true},       {"0.0.0.0/0", true},
	                 {"1.2.3.4/32", true},           {"192.168.1.0/255.255.255.0", true},
	                 {"0.0.0.0/0.0.0.0", true},      {"1.2.3.4/255.255.255.255", true},
	                 {"1.2.3.0/33", false},          {"1.2.3.0/024", false},     {"1.2.3.0/", false},
	                 {"1.2.3.0", false},             {"1.2.3.0/-1", false},      {"256.1.1.0/24", false},
	                 {"1.2.3.0/255.0.255.0", false}, {"1.2.3.0/255.255.255.1", false},
	                 {"1.2.3.0/0.255.255.255", false}, {"1.2.3.0/255.255.256.0", false}, {"/24", false},
	                 {"1.2.3.0/24/8", false}});
	expect_verdicts(is_netmask, {{"255.255.255.0", true}, {"0.0.0.0", true},        {"255.255.255.255", true},
	                             {"255.0.255.0", false},  {"255.255.255.1", false}, {"24", false},
	                             {"255.255.255", false},  {"", false}});
}

TEST(check, vlan_ids_as_the_kernel_names_them)
{
	// The ID field is 12 bits wide and its top value, 4095, is reserved, so 4094 is the last one
	// taken. 0 is accepted. "0100" is refused for its leading zero although its value is in range.
	expect_verdicts(is_vlan_id, {{"0", true},     {"1", true},     {"4094", true}, {"4095", false}, {"0100", false},
	                             {"-1", false},   {"+1", false},   {"", false},    {"1 ", false},   {"40940", false},
	                             {"0x10", false}});
}

TEST(check, ipv6_addresses_and_prefixes)
{
	// The last row is five bytes long with a NUL after "::1". A check that passed it on as a C
	// string would see a valid address and miss the rest. A zone such as "%eth0" is not part of an
	// address here, and plain dotted IPv4 is refused while the "::ffff:" form is taken.
	expect_verdicts(is_ipv6, {{"::", true},
	                          {"::1", true},
	                          {"fe80::1", true},
	                          {"2001:db8::ff00:42:8329", true},
	                          {"::ffff:1.2.3.4", true},
	                          {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
	                          {"1::2::3", false},
	                          {":::", false},
	                          {"1:2:3:4:5:6:7:8:9", false},
	                          {"::ffff:256.2.3.4", false},
	                          {"fe80::1%eth0", false},
	                          {"12345::", false},
	                          {"g::", false},
	                          {"", false},
	                          {"1.2.3.4", false},
	                          {std::string("::1\0x", 5), false}});
	// The length is required and runs from 0 to 128. A leading zero, as in "064", is refused as it
	// is for IPv4.
	expect_verdicts(is_ipv6_prefix, {{"2001:db8::/32", true},
	                                 {"::/0", true},
	                                 {"::1/128", true},
	                                 {"2001:db8::/129", false},
	                                 {"2001:db8::/064", false},
	                                 {"2001:db8::", false},
	                                 {"2001:db8::/", false},
	                                 {"1::2::3/64", false}});
}

TEST(check, interface_names_as_the_kernel_takes_them)
{
	// IFNAMSIZ is 16 with the closing NUL, so 15 characters pass and 16 do not. "." and ".." are
	// refused because the kernel makes a sysfs directory of the name, while "..." is an ordinary
	// name. The kernel's isspace counts 0xa0 as a space. That literal is split in two because the
	// "b" would otherwise be read as one more hex digit of the escape.
	expect_verdicts(is_ifname, {{"eth0", true},
	                            {"br0.10", true},
	                            {"wlan0-1", true},
	                            {"a", true},
	                            {"123456789012345", true},
	                            {"1234567890123456", false},
	                            {"", false},
	                            {".", false},
	                            {"..", false},
	                            {"...", true},
	                            {"eth0:1", false},
	                            {"a/b", false},
	                            {"a b", false},
	                            {"a\tb", false},
	                            {"eth0\n", false},
	                            {"a\vb", false},
	                            {"a\xa0" "b", false},
	                            {std::string("a\0b", 3), false}});
}

TEST(check, mac_addresses)
{
	// Two digits per octet are required, so "0:1:2:3:4:5", which ether_atoe accepts, is refused
	// here. "000:A:BC:7F:80:FF" has the right length of 17 but a misplaced colon, so counting
	// characters is not enough.
	expect_verdicts(is_mac, {{"00:0A:bc:7F:80:ff", true},
	                         {"00:00:00:00:00:00", true},
	                         {"0:1:2:3:4:5", false},
	                         {"00:0A:BC:7F:80", false},
	                         {"00:0A:BC:7F:80:FF:11", false},
	                         {"00-0A-BC-7F-80-FF", false},
	                         {"00:0A:BC:7F:80:FG", false},
	                         {"000:A:BC:7F:80:FF", false},
	                         {"00:0A:BC:7F:80:FF ", false},
	                         {"", false}});
}

TEST(check, hex_bytes_as_udhcpc_reads_them)
{
	// Digits come in pairs, and a single colon may stand between two pairs but need not:
	// "0102:0304" leaves out some of them. A colon at either end, a doubled one or a lone digit is
	// refused.
	expect_verdicts(is_hex_bytes, {{"0100BEEF", true},
	                               {"01:00:be:ef", true},
	                               {"0102:0304", true},
	                               {"ab", true},
	                               {"", false},
	                               {"a", false},
	                               {"abc", false},
	                               {"01:", false},
	                               {":01", false},
	                               {"01::02", false},
	                               {"0x01", false},
	                               {"01 02", false},
	                               {"01-02", false},
	                               {"0g", false}});
}

TEST(check, host_and_domain_names)
{
	const std::string label63(63, 'a'), label64(64, 'a');
	// 4 labels of 63 and three dots: 255 bytes; one shorter by two: 253.
	const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
	// The last label grows from 61 to 62 bytes and stays within the limit of 63, so only the total
	// length can refuse this name.
	const std::string name254 = name253 + "b";
	// A host name is a single label of 1 to 63 letters, digits and inner hyphens. Dots,
	// underscores and bytes outside ASCII are refused.
	expect_verdicts(is_hostname, {{"router", true},   {"my-router", true}, {"R2D2", true},    {"1", true},
	                              {label63, true},    {label64, false},    {"-router", false}, {"router-", false},
	                              {"-", false},       {"", false},         {"my_router", false}, {"my router", false},
	                              {"a.b", false},     {"r\xc3\xa9", false}, {"a\n", false}});
	// Each label follows the host name rules, and one label alone is enough. A closing dot is
	// refused here, although dns_build_query accepts one. The row with the newline would add a
	// line of its own to a text file it was written to.
	expect_verdicts(is_domain_name, {{"example.net", true},   {"lan", true},           {"a.b-c.d", true},
	                                 {name253, true},         {name254, false},        {label64 + ".net", false},
	                                 {label63 + ".net", true}, {"-a.net", false},      {"a-.net", false},
	                                 {"a..net", false},       {".net", false},         {"example.net.", false},
	                                 {"", false},             {"a.net\n* * * * *", false}, {"a b.net", false}});
}

// What dnsmasq takes as a static lease's client name: it refuses the whole
// file over one it does not.
TEST(check, dhcp_client_names_as_dnsmasq_takes_them)
{
	// Looser than is_hostname in the middle and at the end: underscores, dots, a final hyphen and
	// bytes outside ASCII pass. The first character is held tighter, since a hyphen, underscore or
	// dot there is refused.
	expect_verdicts(is_dhcp_hostname,
	                {{"laptop", true},       {"my-pc_2", true},      {"pc.lan", true},      {"123", true},
	                 {"a-", true},           {"caf\xc3\xa9", true},  {std::string(63, 'a'), true},
	                 {std::string(64, 'a'), false}, {"-pc", false},  {"_pc", false},        {".pc", false},
	                 {"it's", false},        {"a#b", false},         {"a b", false},        {"a,b", false},
	                 {"a\nb", false},        {"a*b", false},         {"a/b", false},        {"", false}});
}

TEST(check, cron_fields)
{
	// One table serves two fields, so the syntax is tested apart from the limits: minutes end at
	// 59 and weekdays at 7, which makes "8" good for one and bad for the other. A step needs "*"
	// or a range before it, so "5/2" is refused, and so are a step of 0 and a falling range.
	// Leading zeros pass.
	const struct {
		const char *value;
		bool minute, weekday;
	} cases[] = {
		{"0", true, true},        {"59", true, false},     {"60", false, false},    {"7", true, true},
		{"8", true, false},       {"05", true, true},      {"*", true, true},       {"*/5", true, true},
		{"*/0", false, false},    {"1-5", true, true},     {"5-1", false, false},   {"1-5/2", true, true},
		{"1,2", true, true},      {"1,3,5-6", true, true}, {"1,", false, false},    {",1", false, false},
		{"1,,2", false, false},   {"a", false, false},     {"mon", false, false},   {"", false, false},
		{"-1", false, false},     {"1-", false, false},    {"5/2", false, false},   {"**", false, false},
		{"1 2", false, false},    {"100", false, false},   {"1\n* * * * * root x", false, false},
		{"1-5/", false, false},   {"*/5/2", false, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(kind::cron_minute.valid(c.value), c.minute) << "minute '" << c.value << "'";
		EXPECT_EQ(kind::cron_weekday.valid(c.value), c.weekday) << "weekday '" << c.value << "'";
	}
	// The remaining fields are tested at their limits: hours end at 23, days run from 1 to 31, and
	// 13 is no month.
	EXPECT_TRUE(kind::cron_hour.valid("23"));
	EXPECT_FALSE(kind::cron_hour.valid("24"));
	EXPECT_FALSE(kind::cron_day.valid("0"));
	EXPECT_TRUE(kind::cron_day.valid("31"));
	EXPECT_FALSE(kind::cron_month.valid("13"));
}

TEST(check, decimals_and_text_lines)
{
	const struct {
		const char *value;
		bool ok;
	} decimals[] = {{"0", true},    {"100", true}, {"-5", true},  {"101", false}, {"-6", false},
	                {"1.5", false}, {"", false},   {" 1", false}, {"+1", false},  {"0x10", false}};
	// The bounds are inclusive, so -5 and 100 pass while -6 and 101 fail.
	for (const auto &c : decimals)
		EXPECT_EQ(is_decimal(c.value, -5, 100), c.ok) << "'" << c.value << "'";
	// Empty text passes. Bytes from 0x80 up must pass too: where char is signed they are negative,
	// and a plain comparison with 0x20 would refuse the accented word. DEL, 0x7f, lies above the
	// printable range and is refused with the low controls.
	expect_verdicts(no_control_chars, {{"", true},
	                                   {"plain text, with 'quotes' and \\ and $", true},
	                                   {"caf\xc3\xa9", true},
	                                   {"a\nb", false},
	                                   {"a\tb", false},
	                                   {"a\rb", false},
	                                   {"a\x7f", false},
	                                   {"\x1b[0m", false},
	                                   {std::string("a\0b", 3), false}});
	// A word may not be empty and may hold no blank, but it is not limited to ASCII.
	expect_verdicts(is_word, {{"router.home.arpa", true},
	                          {"caf\xc3\xa9", true},
	                          {"", false},
	                          {"a b", false},
	                          {" a", false},
	                          {"a\tb", false},
	                          {"a\nb", false}});
	// Refuses the double quote on top of the control characters. Empty text, blanks, single
	// quotes, backslashes and dollar signs pass.
	expect_verdicts(
		is_plain_quoted,
		{{"", true}, {"two words, it's \\ $x", true}, {"a\"b", false}, {"a\nb", false}, {"a\x7f", false}});
}
