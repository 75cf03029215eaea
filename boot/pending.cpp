// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "nvram.h"

void start_benchmark()
{
	not_built("start_benchmark");
}

void start_check_bootfails()
{
	not_built("start_check_bootfails");
}

void start_configurewifi()
{
	not_built("start_configurewifi");
}

void start_conntrack()
{
	not_built("start_conntrack");
}

void start_cron()
{
	not_built("start_cron");
}

void stop_cron()
{
	not_built("stop_cron");
}

void start_deconfigurewifi()
{
	not_built("start_deconfigurewifi");
}

void start_defaults()
{
	not_built("start_defaults");
}

void start_hostname()
{
	not_built("start_hostname");
}

void start_init_restart()
{
	not_built("start_init_restart");
}

void start_init_start()
{
	not_built("start_init_start");
}

void start_init_stop()
{
	not_built("start_init_stop");
}

void start_jffs2()
{
	not_built("start_jffs2");
}

void stop_jffs2()
{
	not_built("stop_jffs2");
}

void start_mkfiles()
{
	not_built("start_mkfiles");
}

void start_notifier()
{
	not_built("start_notifier");
}

void stop_notifier()
{
	not_built("stop_notifier");
}

void start_nvram()
{
	not_built("start_nvram");
}

void start_overclocking()
{
	not_built("start_overclocking");
}

void start_post_sysinit()
{
	not_built("start_post_sysinit");
}

void start_process_monitor()
{
	not_built("start_process_monitor");
}

void stop_process_monitor()
{
	not_built("stop_process_monitor");
}

void start_reset_bootfails()
{
	not_built("start_reset_bootfails");
}

void start_restore_defaults()
{
	not_built("start_restore_defaults");
}

void start_syslog()
{
	not_built("start_syslog");
}

void stop_syslog()
{
	not_built("stop_syslog");
	nvram_delstates(syslog_deps());
}

void start_ubus()
{
	not_built("start_ubus");
}

void stop_ubus()
{
	not_built("stop_ubus");
}

void start_watchdog()
{
	not_built("start_watchdog");
}

void stop_watchdog()
{
	not_built("stop_watchdog");
}
