// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "wan/wan.h"

int disconnected_pppoe_main(int, char **)
{
	return not_built("disconnected_pppoe_main");
}

void start_force_to_dial()
{
	not_built("start_force_to_dial");
}

void start_pppmodules()
{
	not_built("start_pppmodules");
}

void stop_pppmodules()
{
	not_built("stop_pppmodules");
}

void start_pppoerelay()
{
	not_built("start_pppoerelay");
}

void stop_pppoerelay()
{
	not_built("stop_pppoerelay");
}

void stop_pppoe()
{
	not_built("stop_pppoe");
}

void stop_pppoe_dual()
{
	not_built("stop_pppoe_dual");
}

void start_redial()
{
	not_built("start_redial");
}

void stop_redial()
{
	not_built("stop_redial");
}

void start_pppoe_dual(int)
{
	not_built("start_pppoe_dual");
}
