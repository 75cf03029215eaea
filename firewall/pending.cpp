// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/nvram.h"

void write_forward_chain(const firewall_params &)
{
	not_built("write_forward_chain");
}

void start_firewall6()
{
	not_built("start_firewall6");
}
