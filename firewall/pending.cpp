// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "platform/nvram.h"

int filter_main(int, char **)
{
	return not_built("filter_main");
}

int filtersync_main(int, char **)
{
	return not_built("filtersync_main");
}

void start_firewall()
{
	not_built("start_firewall");
}

void stop_firewall()
{
	not_built("stop_firewall");
}

void start_vpn_modules()
{
	not_built("start_vpn_modules");
}

void stop_vpn_modules()
{
	not_built("stop_vpn_modules");
	nvram_delstates(vpn_modules_deps());
}
