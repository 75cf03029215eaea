// The small supervision daemons, and the radios as a whole.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wireless/wireless.h"

void start_process_monitor()
{
	// This daemon is opt-out: it is skipped when the key matches 0, whereas start_notifier needs
	// its key to be 1.
	if (nvram_matchi("pmonitor_enable", 0))
		return;
	_log_evalpid({"process_monitor"}, nullptr, 0, nullptr);
}

void stop_process_monitor()
{
	stop_process("process_monitor", "daemon");
}

void start_notifier()
{
	if (nvram_match("warn_enabled", "1"))
		log_eval_va("notifier");
}

void stop_notifier()
{
	stop_process("notifier", "conntrack notifier");
}

void start_watchdog()
{
	// A process id of 1 or more means one is already running, so repeated calls do not start a
	// second watchdog.
	if (pidof("watchdog") < 1)
		log_eval_va("watchdog");
}

void stop_watchdog()
{
	stop_process("watchdog", "watchdog timer");
}

void start_ubus()
{
	eval_va("ubusd");
}

void stop_ubus()
{
	stop_process("ubusd", "daemon");
}

void start_configurewifi()
{
	// The work is in the wireless subsystem; this wrapper gives it the signature a registry row
	// needs.
	configure_wifi();
}

void start_deconfigurewifi()
{
	deconfigure_wifi();
}
