// Routines of this subsystem that are not built yet.
#include "core/routines.h"

// Placeholders that pass their own name to not_built and do no other work. The start and stop
// routines discard whatever it returns, while those ending in _main return it as their own result.
void start_bridgesif()
{
	// The name is written out by hand here and in the routines below, so renaming a routine means
	// changing its string too.
	not_built("start_bridgesif");
}

void stop_bridgesif()
{
	not_built("stop_bridgesif");
}

void start_bridging()
{
	not_built("start_bridging");
}

void stop_bridging()
{
	not_built("stop_bridging");
}

void start_config_vlan()
{
	not_built("start_config_vlan");
}

void start_duallink()
{
	not_built("start_duallink");
}

int getbridge_main(int, char **)
{
	// The parameters are unnamed because they are not read: the result is the same whatever
	// arguments are given.
	return not_built("getbridge_main");
}

int getipmask_main(int, char **)
{
	return not_built("getipmask_main");
}

int getmask_main(int, char **)
{
	return not_built("getmask_main");
}

int gpio_main(int, char **)
{
	return not_built("gpio_main");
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

void start_resetbutton()
{
	not_built("start_resetbutton");
}

void stop_resetbutton()
{
	not_built("stop_resetbutton");
}

int setportprio_main(int, char **)
{
	return not_built("setportprio_main");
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

void start_vlantagging()
{
	not_built("start_vlantagging");
}

void stop_vlantagging()
{
	not_built("stop_vlantagging");
}
