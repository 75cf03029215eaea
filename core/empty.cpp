// Rows that accept a command and have nothing to do for it.
#include "core/routines.h"

void start_arch_defaults()
{
}

void start_devinit_arch()
{
}

void start_drivers()
{
}

void stop_drivers()
{
}

void start_drivers_net()
{
}

void start_hostapdwan()
{
}

void stop_modules()
{
}

void stop_run_rc_shutdown()
{
}

void stop_run_rc_startup()
{
}

void stop_run_rc_usb()
{
}

void start_wifi_drivers()
{
}

void start_wlconf()
{
}

void stop_wlconf()
{
}
