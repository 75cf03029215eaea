// Routines of this subsystem that are not built yet.
#include "core/routines.h"

void start_chilli()
{
	not_built("start_chilli");
}

void stop_chilli()
{
	not_built("stop_chilli");
}

void restart_chilli()
{
	not_built("restart_chilli");
}

void start_splashd()
{
	not_built("start_splashd");
}

void stop_splashd()
{
	not_built("stop_splashd");
}

void start_wifidog()
{
	not_built("start_wifidog");
}

void stop_wifidog()
{
	not_built("stop_wifidog");
}
