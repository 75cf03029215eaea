// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/nvram.h"

void start_firewall6()
{
	not_built("start_firewall6");
}
