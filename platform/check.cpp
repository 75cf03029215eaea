// Value checks by kind, built on the address parsers of addr.cpp.
#include "platform/check.h"
#include "platform/quote.h"
#include "platform/utils.h"

#include <arpa/inet.h>
#include <cctype>
#include <optional>
#include <string>

namespace {

bool is_prefix_length(std::string_view v, unsigned max)
{
	std::optional<unsigned> n = plain_decimal(v, 3, false);
	return n && *n <= max;
}

// The address and what follows its "/"; false when there is no "/".
bool split_slash(std::string_view v, std::string_view &addr, std::string_view &rest)
{
	size_t slash = v.find('/');
	if (slash == std::string_view::npos)
		return false;
	addr = v.substr(0, slash);
	rest = v.substr(slash + 1);
	return true;
}

// The kernel's isspace: the ASCII white space and Latin-1's no-break space.
bool kernel_space(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xa0;
}

bool is_label_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_cron_number(std::string_view v, int low, int high)
{
	std::optional<unsigned> n = plain_decimal(v, 2, true);
	return n && int(*n) >= low && int(*n) <= high;
}

bool is_cron_item(std::string_view item, int low, int high)
{
	size_t slash = item.find('/');
	if (slash != std::string_view::npos) {
		std::optional<unsigned> step = plain_decimal(item.substr(slash + 1), 2, true);
		if (!step || *step < 1 || int(*step) > high - low + 1)
			return false;
		item = item.substr(0, slash);
	}
	if (item == "*")
		return true;
	size_t dash = item.find('-');
	// A step belongs to "*" or a range, not to one number.
	if (dash == std::string_view::npos)
		return slash == std::string_view::npos && is_cron_number(item, low, high);
	std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
	return is_cron_number(from, low, high) && is_cron_number(to, low, high) &&
	       *plain_decimal(from, 5, true) <= *plain_decimal(to, 5, true);
}

}  // namespace

bool is_netmask(std::string_view v)
{
	// Contiguous exactly when it is the mask of its own count of one bits.
	return sv_valid_ipaddr(v) && inet_cidr_to_addr(getmask(v)) == v;
}

bool is_vlan_id(std::string_view v)
{
	return plain_decimal(v, 4, false).value_or(4095) <= 4094;
}


bool is_port(std::string_view v)
{
	std::optional<unsigned> n = plain_decimal(v, 5, false);
	return n && *n >= 1 && *n <= 65535;
}

bool is_port_range(std::string_view v)
{
	size_t sep = v.find_first_of("-:");
	if (sep == std::string_view::npos)
		return is_port(v);
	std::string_view from = v.substr(0, sep), to = v.substr(sep + 1);
	return is_port(from) && is_port(to) && *plain_decimal(from, 5, false) <= *plain_decimal(to, 5, false);
}

bool is_ipv4(std::string_view v)
{
	return sv_valid_ipaddr(v);
}

bool is_ipv4_unicast(std::string_view v)
{
	std::optional<uint32_t> a = ipv4_value(v);
	if (!a)
		return false;
	uint32_t first = *a >> 24;
	return first != 0 && first != 127 && first < 224;
}

bool is_ipv4_network(std::string_view v)
{
	std::string_view addr, rest;
	if (!split_slash(v, addr, rest) || !sv_valid_ipaddr(addr))
		return false;
	return rest.find('.') != std::string_view::npos ? is_netmask(rest) : is_prefix_length(rest, 32);
}

bool is_ipv6(std::string_view v)
{
	// A NUL inside would end the text early for inet_pton.
	if (v.empty() || v.size() > 45 || v.find('\0') != std::string_view::npos)
		return false;
	unsigned char a[16];
	return inet_pton(AF_INET6, std::string(v).c_str(), a) == 1;
}

bool is_ipv6_prefix(std::string_view v)
{
	std::string_view addr, rest;
	return split_slash(v, addr, rest) && is_ipv6(addr) && is_prefix_length(rest, 128);
}

bool is_ifname(std::string_view v)
{
	if (v.empty() || v.size() > 15 || v == "." || v == "..")
		return false;
	for (unsigned char c : v)
		if (c == '/' || c == ':' || c == '\0' || kernel_space(c))
			return false;
	return true;
}

bool is_mac(std::string_view v)
{
	// Two hex digits in each of the six parts, the ":" between them (what
	// ether_atoe reads in 17 bytes), checked in place: a shaping start
	// checks hundreds.
	if (v.size() != 17)
		return false;
	auto hex = [](char c) { return (c >= '0' && c <= '9') || (char(c | 0x20) >= 'a' && char(c | 0x20) <= 'f'); };
	for (size_t i = 0; i < 17; i += 3)
		if (!hex(v[i]) || !hex(v[i + 1]) || (i < 15 && v[i + 2] != ':'))
			return false;
	return true;
}

bool is_hex_bytes(std::string_view v)
{
	// A half byte or a stray ":" has no byte value of its own.
	size_t i = 0;
	while (i + 1 < v.size() && isxdigit((unsigned char)v[i]) && isxdigit((unsigned char)v[i + 1])) {
		i += 2;
		if (i + 1 < v.size() && v[i] == ':')
			i++;
	}
	return !v.empty() && i == v.size();
}

bool is_hostname(std::string_view v)
{
	if (v.empty() || v.size() > 63 || v.front() == '-' || v.back() == '-')
		return false;
	for (char c : v)
		if (!is_label_char(c))
			return false;
	return true;
}

bool is_domain_name(std::string_view v)
{
	if (v.empty() || v.size() > 253)
		return false;
	for (;;) {
		size_t dot = v.find('.');
		if (!is_hostname(v.substr(0, dot)))
			return false;
		if (dot == std::string_view::npos)
			return true;
		v = v.substr(dot + 1);
	}
}

bool is_dhcp_hostname(std::string_view v)
{
	if (v.empty() || v.size() > 63)
		return false;
	for (size_t i = 0; i < v.size(); i++) {
		unsigned char c = v[i];
		bool base = c >= 0x80 || (is_label_char(char(c)) && c != '-');
		if (!base && (i == 0 || (c != '-' && c != '_' && c != '.')))
			return false;
	}
	return true;
}

bool is_cron_field(std::string_view v, int low, int high)
{
	for (;;) {
		size_t comma = v.find(',');
		if (!is_cron_item(v.substr(0, comma), low, high))
			return false;
		if (comma == std::string_view::npos)
			return true;
		v = v.substr(comma + 1);
	}
}

bool is_decimal(std::string_view v, int low, int high)
{
	return sv_valid_range(v, low, high);
}

bool no_control_chars(std::string_view v)
{
	// No early return: a loop without one is vectorised, and a valid value
	// is read whole anyway.
	unsigned char control = 0;
	for (unsigned char c : v)
		control |= (c < 0x20) | (c == 0x7f);
	return !control;
}

bool is_word(std::string_view v)
{
	return !v.empty() && no_control_chars(v) && v.find(' ') == std::string_view::npos;
}

bool is_plain_quoted(std::string_view v)
{
	return no_control_chars(v) && v.find('"') == std::string_view::npos;
}

bool check_value(const char *routine, const char *key, std::string_view value, const value_kind &kind,
		 const char *skipped)
{
	if (kind.valid(value))
		return true;
	vx_loginfo(routine, "%s '%s' is not %s; %s", key, log_value(value).c_str(), kind.name, skipped);
	return false;
}

std::string line_value(const char *routine, const char *key, std::string_view value)
{
	if (check_value(routine, key, value, kind::text_line, "it is cut at the first one"))
		return std::string(value);
	return std::string(cut_at_control(value));
}
