// An address range as the CIDR blocks that cover it exactly.
#include "firewall/firewall.h"
#include "platform/check.h"

#include <bit>
#include <cstdint>

namespace {

// Covers an inclusive address range with CIDR blocks in ascending order: split cuts the range at
// its highest differing bit and recurses until a piece is a whole block.
uint32_t mask_of(int len)
{
	// Shifting a 32-bit value by 32 is undefined, so length 0 is answered apart.
	return len == 0 ? 0 : ~uint32_t(0) << (32 - len);
}

void add_block(std::string &out, uint32_t a, int len)
{
	out += vx_sprintf("%u.%u.%u.%u/%d ", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, len);
}

void split(std::string &out, uint32_t s, uint32_t e)
{
	if (s == e) {
		add_block(out, s, 32);
		return;
	}
	int len = std::countl_zero(s ^ e);
	uint32_t m = mask_of(len);
	if ((s & m) == s && (s | ~m) == e) {
		add_block(out, s, len);
		return;
	}
	if (len == 31) {
		add_block(out, s, 31);
		return;
	}
	uint32_t half = mask_of(len + 1);
	uint32_t low_net = s & half, low_bcast = s | ~half;
	if (s == low_bcast)
		add_block(out, s, 32);
	else if (s == low_net)
		add_block(out, low_net, len + 1);
	else
		split(out, s, low_bcast);
	uint32_t high_net = e & half, high_bcast = e | ~half;
	if (e == high_net)
		add_block(out, e, 32);
	else if (e == high_bcast)
		add_block(out, high_net, len + 1);
	else
		split(out, high_net, e);
}

uint32_t address_value(std::string_view text)
{
	return ipv4_value(text).value_or(0);
}

}  // namespace

std::string ip_range_blocks(std::string_view start, std::string_view end)
{
	std::string out;
	if (!is_ipv4(start) || !is_ipv4(end))
		return out;
	uint32_t s = address_value(start), e = address_value(end);
	if (s <= e)
		split(out, s, e);
	return out;
}
