// The multi-call entry: the name the program was called by picks the door.
#include "core/service.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv, char **envp)
{
	airbag_init(argc, argv, envp);
	// Daemons run their hooks with an environment of their own making (the
	// DHCPv6 client's holds only what it learnt): the router's programs must
	// still be found.
	if (!host::own_setting("PATH"))
		setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
	if (host::init())
		return 1;
	const char *base = strrchr(argv[0], '/');
	base = base ? base + 1 : argv[0];
	if (!strcmp(base, "service") || !strcmp(base, rc_command))
		return service_main(argc, argv);
	int rc = firmware_command(base, argc, argv);
	if (rc != -2)
		return rc;
	return link_main(base, argc, argv);
}
