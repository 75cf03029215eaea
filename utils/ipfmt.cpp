// ipfmt: an IPv4 address computed from an address and a netmask, for scripts.
#include "core/routines.h"
#include "platform/utils.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns an address and a mask, given as two dotted values or as one addr/prefix argument, into a
// single line on stdout. Both forms are first reduced to the same pair of dotted strings, so the
// option switch need not know which form was used. A bad address or mask ends with status 1.
constexpr char usage[] =
	"ipfmt <print option> <addr> <netmask>\n"
	"ipfmt <print option> <addr/cidr>\n\n"
	"print options:\n"
	"        b  : broadcast\n"
	"        n  : network\n"
	"        c  : cidr\n"
	"        N  : netmask\n\n";

// "a.b.c.d/n": the address and the netmask of the prefix.
bool parse_cidr(const char *text, uint32_t &addr, uint32_t &mask)
{
	const char *slash = strchr(text, '/');
	if (!slash || !slash[1])
		return false;
	char *end;
	long prefix = strtol(slash + 1, &end, 10);
	if (*end || prefix < 0 || prefix > 32)
		return false;
	std::optional<uint32_t> a = inet_aton_value(std::string_view(text, size_t(slash - text)));
	if (!a)
		return false;
	addr = *a;
	// A shift by 32 is undefined, so the empty mask is spelled out.
	mask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
	return true;
}

}  // namespace

// Computed on the numbers and written straight out: scripts run this for
// every address they build, on a slow CPU.
int ipfmt_main(int argc, char **argv)
{
	if (argc < 3) {
		printf("%s\n", usage);
		return 0;
	}
	char option = argv[1][0];
	uint32_t addr, mask;
	if (argc == 3) {
		if (!parse_cidr(argv[2], addr, mask)) {
			fputs("invalid cidr string\n", stderr);
			return 1;
		}
	} else {
		std::optional<uint32_t> a = inet_aton_value(argv[2]), m = inet_aton_value(argv[3]);
		if (!a || !m) {
			fputs(a ? "invalid netmask\n" : "invalid address\n", stderr);
			return 1;
		}
		addr = *a;
		mask = *m;
	}
	std::string out;
	switch (option) {
	case 'N':
		out = ipv4_text(mask);
		break;
	case 'n':
		out = ipv4_text(addr & mask);
		break;
	case 'b':
		out = ipv4_text((addr & mask) | ~mask);
		break;
	case 'c':
		// A non-contiguous mask counts by all of its one bits.
		out = ipv4_text(addr) + '/' + std::to_string(std::popcount(mask));
		break;
	default:
		fprintf(stderr, "invalid option\n%s", usage);
		return 0;
	}
	write_line(1, out);
	return 0;
}
