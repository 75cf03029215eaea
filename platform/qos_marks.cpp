// The packet marks of the QoS library: one field of the mark per service,
// each text VALUE/MASK so that setting one leaves the other fields alone.
#include "platform/qos.h"
#include "platform/utils.h"

#include <cstring>

namespace {

// Bit 0 is the dual-link mark and 0x100000 the firewall's priority mark:
// no field covers them.
constexpr struct {
	const char *service;
	unsigned shift;
	unsigned long max;
} mark_fields[] = {
	{"QOS", 8, qos_mark_max},
	{"FORWARD", 1, 0x3},
	{"HOTSPOT", 3, 0x1f},
};

}  // namespace

// "0xVALUE" appended, in lower-case hex (a start makes thousands).
static void append_hex(std::string &out, unsigned long v)
{
	size_t digits = 1;
	for (unsigned long rest = v >> 4; rest; rest >>= 4)
		digits++;
	out += "0x";
	out.resize(out.size() + digits);
	for (size_t at = out.size(); digits--; v >>= 4)
		out[--at] = "0123456789abcdef"[v & 15];
}

std::string get_NFServiceMark(const char *service, unsigned long x)
{
	std::string out;
	for (const auto &f : mark_fields)
		if (strcmp(service, f.service) == 0 && x <= f.max) {
			append_hex(out, x << f.shift);
			out += '/';
			append_hex(out, f.max << f.shift);
		}
	return out;
}

std::string qos_nfmark(unsigned long x)
{
	return get_NFServiceMark("QOS", x);
}

std::string get_tcfmark(unsigned long x, int part)
{
	if (x > qos_mark_max)
		return "";
	std::string out;
	append_hex(out, part == 2 ? qos_mark_mask : x << 8);
	return out;
}
