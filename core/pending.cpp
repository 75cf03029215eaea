// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "utils.h"

int not_built(const char *routine)
{
	vx_loginfo("service", "%s: not built yet", routine);
	return -1;
}

void start_modules()
{
	not_built("start_modules");
}

void start_modules_wait()
{
	not_built("start_modules_wait");
}

void start_run_rc_shutdown()
{
	not_built("start_run_rc_shutdown");
}

void start_run_rc_startup()
{
	not_built("start_run_rc_startup");
}

void start_run_rc_usb()
{
	not_built("start_run_rc_usb");
}

void start_wanup()
{
	not_built("start_wanup");
}
