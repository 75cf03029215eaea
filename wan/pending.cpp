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

int hb_connect_main(int, char **)
{
	return not_built("hb_connect_main");
}

int hb_disconnect_main(int, char **)
{
	return not_built("hb_disconnect_main");
}

void start_heartbeat_boot()
{
	not_built("start_heartbeat_boot");
}

void stop_heartbeat_boot()
{
	not_built("stop_heartbeat_boot");
}

void start_heartbeat_redial()
{
	not_built("start_heartbeat_redial");
}

void stop_heartbeat_redial()
{
	not_built("stop_heartbeat_redial");
}

void stop_heartbeat()
{
	not_built("stop_heartbeat");
}

void start_l2tp_boot()
{
	not_built("start_l2tp_boot");
}

void start_l2tp_redial()
{
	not_built("start_l2tp_redial");
}

void stop_l2tp()
{
	not_built("stop_l2tp");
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

void stop_pptp()
{
	not_built("stop_pptp");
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

void start_l2tp(int)
{
	not_built("start_l2tp");
}

void start_heartbeat(int)
{
	not_built("start_heartbeat");
}

void write_pptp_options(const char *, const char *)
{
	not_built("write_pptp_options");
}
