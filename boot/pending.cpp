// Routines of this subsystem that are not built yet.
#include "boot/boot.h"
#include "core/routines.h"
#include "nvram.h"

void start_benchmark()
{
	not_built("start_benchmark");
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

void start_jffs2()
{
	not_built("start_jffs2");
}

void stop_jffs2()
{
	not_built("stop_jffs2");
}

void start_overclocking()
{
	not_built("start_overclocking");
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


void tune_network()
{
	not_built("tune_network");
}
