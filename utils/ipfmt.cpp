// ipfmt: an IPv4 address computed from an address and a netmask, for scripts.
#include "core/routines.h"
#include "platform/utils.h"

#include <arpa/inet.h>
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

bool dotted(const char *text, std::string &out)
{
	in_addr a;
	if (!inet_aton(text, &a))
		return false;
	out = inet_ntoa(a);
	return true;
}

// "a.b.c.d/n": the address and the netmask of the prefix.
bool parse_cidr(const char *text, std::string &addr, std::string &mask)
{
	const char *slash = strchr(text, '/');
	if (!slash || !slash[1])
		return false;
	char *end;
	long prefix = strtol(slash + 1, &end, 10);
	if (*end || prefix < 0 || prefix > 32)
		return false;
	if (!dotted(std::string(text, size_t(slash - text)).c_str(), addr))
		return false;
	mask = inet_cidr_to_addr(int(prefix));
	return true;
}

}  // namespace

int ipfmt_main(int argc, char **argv)
{
	if (argc < 3) {
		printf("%s\n", usage);
		return 0;
	}
	char option = argv[1][0];
	std::string addr, mask;
	if (argc == 3) {
		if (!parse_cidr(argv[2], addr, mask)) {
			fputs("invalid cidr string\n", stderr);
			return 1;
		}
	} else {
		if (!dotted(argv[2], addr)) {
			fputs("invalid address\n", stderr);
			return 1;
		}
		if (!dotted(argv[3], mask)) {
			fputs("invalid netmask\n", stderr);
			return 1;
		}
	}
	std::string out;
	switch (option) {
	case 'N':
		out = mask;
		break;
	case 'n':
		out = inet_netaddr_of(addr, mask);
		break;
	case 'b':
		out = inet_bcastaddr_of(addr, mask);
		break;
	case 'c':
		out = inet_addr_to_cidr(addr, mask);
		break;
	default:
		fprintf(stderr, "invalid option\n%s", usage);
		return 0;
	}
	printf("%s\n", out.c_str());
	return 0;
}
