// Routines of this subsystem that are not built yet.
#include "core/routines.h"

void start_bridgesif()
{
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

int getbridge_main(int, char **)
{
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

void start_lan()
{
	not_built("start_lan");
}

void stop_lan()
{
	not_built("stop_lan");
}

int setportprio_main(int, char **)
{
	return not_built("setportprio_main");
}

void start_vlantagging()
{
	not_built("start_vlantagging");
}

void stop_vlantagging()
{
	not_built("stop_vlantagging");
}
