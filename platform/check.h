// Value checks by kind: whether a setting may go into a generated line, a
// command or a file. A value that fails its check skips what it would have
// produced, with one log line (check_value); it never adds anything.
#pragma once

#include <string>
#include <string_view>

// 1 to 65535, decimal, no sign or leading zero.
bool is_port(std::string_view v);
// A port, or two joined by "-" or ":" (the forms the settings and iptables
// use), the first not above the second.
bool is_port_range(std::string_view v);
// Dotted decimal, four octets without leading zeros.
bool is_ipv4(std::string_view v);
// An IPv4 address one host can hold: not in 0.0.0.0/8, the loopback
// 127.0.0.0/8, multicast 224.0.0.0/4 or the reserved 240.0.0.0/4 (which
// holds 255.255.255.255).
bool is_ipv4_unicast(std::string_view v);
// An IPv4 address with "/PREFIX" (0 to 32) or "/NETMASK" (contiguous ones).
bool is_ipv4_network(std::string_view v);
// Any IPv6 text form ("::", "fe80::1", "::ffff:1.2.3.4"), no zone or prefix.
bool is_ipv6(std::string_view v);
// An IPv6 address with "/PREFIX" (0 to 128).
bool is_ipv6_prefix(std::string_view v);
// What the kernel takes as an interface name: 1 to 15 bytes, not "." or "..",
// no "/", ":" or white space.
bool is_ifname(std::string_view v);
// A dotted IPv4 netmask of contiguous ones ("255.255.255.0").
bool is_netmask(std::string_view v);
// An 802.1Q id as the kernel names its interfaces: 0 to 4094 (4095 is
// reserved), plain decimal without sign or leading zero ("eth0.0100" would
// not be the name the kernel gives).
bool is_vlan_id(std::string_view v);
// Six pairs of hex digits joined by ":".
bool is_mac(std::string_view v);
// Bytes as pairs of hex digits, the pairs optionally joined by single ":"
// ("0100BEEF", "01:00:be:ef"): what udhcpc reads as a hex option value.
bool is_hex_bytes(std::string_view v);
// One label: 1 to 63 letters, digits or "-", not "-" at either end.
bool is_hostname(std::string_view v);
// Host name labels joined by ".", at most 253 bytes in all.
bool is_domain_name(std::string_view v);
// A client name as dnsmasq takes it in a static lease: a letter, digit or
// byte above ASCII first, then those, "-", "_" and "."; at most 63 bytes.
// dnsmasq refuses the whole file over one bad name.
bool is_dhcp_hostname(std::string_view v);
// A cron time field over low..high: "*", a number, or a range "N-M", each with
// an optional step "/S", in a list joined by ","; numbers only, no names.
bool is_cron_field(std::string_view v, int low, int high);
// Decimal (an optional "-" and digits) within low..high.
bool is_decimal(std::string_view v, int low, int high);
// No byte below 0x20 nor 0x7f: the value stays on its line.
bool no_control_chars(std::string_view v);
// Not empty, no blank and no control character: the value stays one word of
// its line.
bool is_word(std::string_view v);
// No double quote and no control character: the value stays inside the
// double quotes of a language without escapes (bird's, olsrd's).
bool is_plain_quoted(std::string_view v);

// A kind as check_value names it: with its article, "a port", "an IPv4 address".
struct value_kind {
	const char *name;
	bool (*valid)(std::string_view v);
};

namespace kind {
inline constexpr value_kind port{"a port", is_port};
inline constexpr value_kind port_range{"a port range", is_port_range};
inline constexpr value_kind ipv4{"an IPv4 address", is_ipv4};
inline constexpr value_kind ipv4_unicast{"a unicast IPv4 address", is_ipv4_unicast};
inline constexpr value_kind ipv4_network{"an IPv4 network", is_ipv4_network};
inline constexpr value_kind ipv6{"an IPv6 address", is_ipv6};
inline constexpr value_kind ipv6_prefix{"an IPv6 prefix", is_ipv6_prefix};
inline constexpr value_kind ifname{"an interface name", is_ifname};
inline constexpr value_kind mac{"a MAC address", is_mac};
inline constexpr value_kind hex_bytes{"hexadecimal bytes", is_hex_bytes};
inline constexpr value_kind hostname{"a host name", is_hostname};
inline constexpr value_kind domain_name{"a domain name", is_domain_name};
inline constexpr value_kind dhcp_hostname{"a DHCP client name", is_dhcp_hostname};
inline constexpr value_kind netmask{"a netmask", is_netmask};
inline constexpr value_kind vlan_id{"a VLAN id", is_vlan_id};
inline constexpr value_kind text_line{"a text without control characters", no_control_chars};
inline constexpr value_kind word{"a single word", is_word};
// Secrets and free text of files read line by line: only a line end would
// change what the reader sees.
inline constexpr value_kind no_line_end{"a text without a line end", [](std::string_view v) {
	return v.find_first_of("\r\n") == std::string_view::npos;
}};
inline constexpr value_kind host_or_address{"a host name or address", [](std::string_view v) {
	return is_domain_name(v) || is_ipv4(v) || is_ipv6(v);
}};
inline constexpr value_kind plain_quoted{"a text without double quotes or control characters", is_plain_quoted};
inline constexpr value_kind ip_address{"an IP address", [](std::string_view v) { return is_ipv4(v) || is_ipv6(v); }};
inline constexpr value_kind cron_minute{"a cron minute field",
					[](std::string_view v) { return is_cron_field(v, 0, 59); }};
inline constexpr value_kind cron_hour{"a cron hour field",
					[](std::string_view v) { return is_cron_field(v, 0, 23); }};
inline constexpr value_kind cron_day{"a cron day field",
					[](std::string_view v) { return is_cron_field(v, 1, 31); }};
inline constexpr value_kind cron_month{"a cron month field",
					[](std::string_view v) { return is_cron_field(v, 1, 12); }};
// 0 and 7 are both Sunday.
inline constexpr value_kind cron_weekday{"a cron weekday field",
					[](std::string_view v) { return is_cron_field(v, 0, 7); }};
}  // namespace kind

// True when value is of its kind; else false after the log line (tag routine)
// "<key> '<value>' is not <kind>; <skipped>", the value escaped by log_value.
// A kind of decimals is made with a lambda:
//   {"a percentage", [](std::string_view v) { return is_decimal(v, 0, 100); }}
bool check_value(const char *routine, const char *key, std::string_view value, const value_kind &kind,
		 const char *skipped);
// A value for one line of a configuration file, where a line end would start
// a line of its own: as it stands, or cut at its first control character
// after the log line of check_value.
std::string line_value(const char *routine, const char *key, std::string_view value);
