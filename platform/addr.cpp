// MAC and IPv4 address text. All arithmetic is on plain 32/48-bit values
// built from the octets, so the result does not depend on the host's byte
// order (the firmware runs on big-endian MIPS too).
#include "platform/utils.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

// One decimal octet, 0..255, without sign or leading zeros ("010" could be
// read as octal elsewhere, so it is refused rather than guessed).
static std::optional<unsigned> parse_octet(std::string_view text)
{
	std::optional<unsigned> v = plain_decimal(text, 3, false);
	return v && *v <= 255 ? v : std::nullopt;
}

// Splits dotted text into its octets; false unless there are between 1 and
// max parts, each a valid octet.
static bool parse_octets(std::string_view text, std::vector<unsigned> &octets, size_t max)
{
	octets.clear();
	for (;;) {
		size_t dot = text.find('.');
		std::optional<unsigned> o = parse_octet(text.substr(0, dot));
		if (!o || octets.size() == max)
			return false;
		octets.push_back(*o);
		if (dot == std::string_view::npos)
			return true;
		text = text.substr(dot + 1);
	}
}

// Without a vector: every rule the firewall writes checks its addresses.
std::optional<uint32_t> ipv4_value(std::string_view text)
{
	uint32_t a = 0;
	for (int i = 0; i < 4; i++) {
		size_t dot = i < 3 ? text.find('.') : std::string_view::npos;
		if (i < 3 && dot == std::string_view::npos)
			return std::nullopt;
		std::optional<unsigned> o = parse_octet(text.substr(0, dot));
		if (!o)
			return std::nullopt;
		a = a << 8 | *o;
		text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
	}
	return a;
}

std::optional<uint32_t> inet_aton_value(std::string_view text)
{
	static constexpr uint32_t last_max[] = {0xffffffff, 0xffffff, 0xffff, 0xff};
	const char *p = text.data(), *end = p + text.size();
	uint32_t addr = 0;
	uint64_t v = 0;
	int parts = 0;
	for (;;) {
		if (p == end || unsigned(*p - '0') > 9)
			return std::nullopt;
		v = 0;
		if (*p != '0') {
			// Decimal, the usual form, in a loop of its own.
			for (unsigned d; p != end && (d = unsigned(*p - '0')) <= 9; p++)
				if ((v = v * 10 + d) > 0xffffffff)
					return std::nullopt;
		} else {
			unsigned base = 8;
			if (end - p > 2 && (p[1] | 0x20) == 'x' && isxdigit((unsigned char)p[2])) {
				base = 16;
				p += 2;
			}
			for (; p != end; p++) {
				unsigned d = unsigned(*p - '0');
				if (d > 9)
					d = base == 16 && unsigned((*p | 0x20) - 'a') < 6
					            ? unsigned((*p | 0x20) - 'a' + 10)
					            : base;
				if (d >= base)
					break;
				if ((v = v * base + d) > 0xffffffff)
					return std::nullopt;
			}
		}
		if (p == end || *p != '.')
			break;
		if (parts == 3 || v > 0xff)
			return std::nullopt;
		addr |= uint32_t(v) << (24 - 8 * parts++);
		p++;
	}
	// A NUL or white space ends the text, as it ends the C string.
	if (p != end && !memchr(" \t\n\v\f\r", *p, 7))
		return std::nullopt;
	if (v > last_max[parts])
		return std::nullopt;
	return addr | uint32_t(v);
}

std::string ipv4_text(uint32_t a)
{
	std::string out(15, '.');  // the longest, "255.255.255.255", needs no heap
	char *p = out.data();
	for (int shift = 24; shift >= 0; shift -= 8) {
		unsigned o = (a >> shift) & 0xff;
		if (o >= 100)
			*p++ = char('0' + o / 100);
		if (o >= 10)
			*p++ = char('0' + o / 10 % 10);
		*p++ = char('0' + o % 10);
		p += shift != 0;  // over the dot
	}
	out.resize(size_t(p - out.data()));
	return out;
}

static int popcount32(uint32_t v)
{
	int n = 0;
	for (; v; v &= v - 1)
		n++;
	return n;
}

static std::optional<unsigned> parse_hex_octet(std::string_view text)
{
	if (text.empty() || text.size() > 2)
		return std::nullopt;
	unsigned v = 0;
	for (char c : text) {
		unsigned d;
		if (c >= '0' && c <= '9')
			d = unsigned(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = unsigned(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = unsigned(c - 'A' + 10);
		else
			return std::nullopt;
		v = v * 16 + d;
	}
	return v;
}

bool ether_atoe(std::string_view text, unsigned char mac[6])
{
	unsigned char out[6];
	for (int i = 0; i < 6; i++) {
		size_t colon = text.find(':');
		if ((i < 5) != (colon != std::string_view::npos))
			return false;
		std::optional<unsigned> o = parse_hex_octet(text.substr(0, colon));
		if (!o)
			return false;
		out[i] = (unsigned char)*o;
		text = i < 5 ? text.substr(colon + 1) : std::string_view{};
	}
	// mac is only written once the whole text has proved valid.
	for (int i = 0; i < 6; i++)
		mac[i] = out[i];
	return true;
}

// Upper case: the form the NVRAM store keeps MACs in.
std::string ether_etoa(const unsigned char mac[6])
{
	return vx_sprintf("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

static void mac_step(std::string &mac, int delta)
{
	unsigned char m[6];
	if (!ether_atoe(mac, m))
		return;
	uint64_t v = 0;
	for (int i = 0; i < 6; i++)
		v = (v << 8) | m[i];
	v = (v + uint64_t(int64_t(delta))) & 0xffffffffffffULL;
	for (int i = 5; i >= 0; i--) {
		m[i] = (unsigned char)(v & 0xff);
		v >>= 8;
	}
	mac = ether_etoa(m);
}

void MAC_ADD(std::string &mac)
{
	mac_step(mac, 1);
}

void MAC_SUB(std::string &mac)
{
	mac_step(mac, -1);
}

int getmask(std::string_view netmask)
{
	std::optional<uint32_t> m = ipv4_value(netmask);
	// A non-contiguous mask is counted by all of its one bits, which for a
	// proper mask is the same as its leading ones.
	return m ? popcount32(*m) : 0;
}

std::string get_broadcast(std::string_view addr, std::string_view netmask)
{
	return inet_bcastaddr_of(addr, netmask);
}

int get_single_ip(std::string_view addr, int which)
{
	std::optional<uint32_t> a = ipv4_value(addr);
	if (!a || which < 0 || which > 3)
		return 0;
	return int((*a >> (8 * (3 - which))) & 0xff);
}

std::string get_complete_ip(std::string_view from, std::string_view to)
{
	// An empty value must stay empty: "192.168.1." would pass for an address
	// in a configuration line.
	if (to.empty())
		return "";
	if (sv_valid_ipaddr(to))
		return std::string(to);
	std::optional<unsigned> last = parse_octet(to);
	std::vector<unsigned> o;
	if (!last || !parse_octets(from, o, 4) || o.size() < 3)
		return "";
	return vx_sprintf("%u.%u.%u.%u", o[0], o[1], o[2], *last);
}

std::string inet_addr_to_cidr(std::string_view addr, std::string_view netmask)
{
	// The address as given, with the prefix length of the netmask.
	if (inet_netaddr_of(addr, netmask).empty())
		return "";
	return vx_sprintf("%.*s/%d", int(addr.size()), addr.data(), getmask(netmask));
}

std::string inet_cidr_to_addr(int prefix)
{
	if (prefix < 0)
		prefix = 0;
	if (prefix > 32)
		prefix = 32;
	// A shift by 32 is undefined, so the empty mask is spelled out.
	uint32_t m = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
	return ipv4_text(m);
}

std::string inet_netaddr_of(std::string_view addr, std::string_view netmask)
{
	std::optional<uint32_t> a = ipv4_value(addr), m = ipv4_value(netmask);
	if (!a || !m)
		return "";
	return ipv4_text(*a & *m);
}

std::string inet_bcastaddr_of(std::string_view addr, std::string_view netmask)
{
	std::optional<uint32_t> a = ipv4_value(addr), m = ipv4_value(netmask);
	if (!a || !m)
		return "";
	return ipv4_text((*a & *m) | ~*m);
}

bool sv_valid_ipaddr(std::string_view addr)
{
	return ipv4_value(addr).has_value();
}

bool sv_valid_range(std::string_view value, int low, int high)
{
	// from_chars takes digits with an optional leading minus and nothing
	// else: no blanks, no plus sign, no base prefix.
	if (value.empty())
		return false;
	long long v = 0;
	const char *end = value.data() + value.size();
	std::from_chars_result r = std::from_chars(value.data(), end, v);
	if (r.ec != std::errc() || r.ptr != end)
		return false;
	return v >= low && v <= high;
}
