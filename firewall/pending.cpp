// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/nvram.h"

int filter_main(int, char **)
{
	return not_built("filter_main");
}

int filtersync_main(int, char **)
{
	return not_built("filtersync_main");
}

void write_forward_chain(const firewall_params &)
{
	not_built("write_forward_chain");
}

void write_access_restrictions(const firewall_params &)
{
	not_built("write_access_restrictions");
}

