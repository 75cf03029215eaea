// The multi-call entry: the name the program was called by picks the door.
#include "core/service.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <cstring>
#include <string_view>

int main(int argc, char **argv, char **envp)
{
	airbag_init(argc, argv, envp);
	if (host::init())
		return 1;
	const char *base = strrchr(argv[0], '/');
	base = base ? base + 1 : argv[0];
	std::string_view name = base;
	if (name == "service" || name == rc_command)
		return service_main(argc, argv);
	int rc = firmware_command(base, argc, argv);
	if (rc != -2)
		return rc;
	return link_main(base, argc, argv);
}
