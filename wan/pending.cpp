// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "wan/wan.h"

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

void stop_pptp()
{
	not_built("stop_pptp");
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
