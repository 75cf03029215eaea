// getmask and getipmask: a netmask's prefix length and an interface's
// address, for scripts.
#include "core/routines.h"
#include "platform/utils.h"

#include <cstdio>

int getmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <netmask>\n", argv[0]);
		return 1;
	}
	printf("%d", getmask(argv[1]));
	return 0;
}

int getipmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <ifname>\n", argv[0]);
		return 1;
	}
	fputs(get_ipfrominterface(argv[1]).c_str(), stdout);
	return 0;
}
