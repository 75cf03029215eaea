// Routines of this subsystem that are not built yet.
#include "core/routines.h"

void start_config_vlan()
{
	not_built("start_config_vlan");
}

void start_duallink()
{
	not_built("start_duallink");
}

void start_hotplug_net()
{
	not_built("start_hotplug_net");
}

void start_iptqueue()
{
	not_built("start_iptqueue");
}

void stop_iptqueue()
{
	not_built("stop_iptqueue");
}

void start_lan()
{
	not_built("start_lan");
}

void stop_lan()
{
	not_built("stop_lan");
}

void start_resetbutton()
{
	not_built("start_resetbutton");
}

void stop_resetbutton()
{
	not_built("stop_resetbutton");
}

void start_setup_vlans()
{
	not_built("start_setup_vlans");
}

void start_sfe()
{
	not_built("start_sfe");
}

void stop_sfe()
{
	not_built("stop_sfe");
}

void start_stabridge()
{
	not_built("start_stabridge");
}

void stop_stabridge()
{
	not_built("stop_stabridge");
}
