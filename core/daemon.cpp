// Ending and reloading daemons.
#include "core/daemon.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <csignal>

int stop_process(const char *name, const char *description)
{
	if (nvram_matchi("console_debug", 1))
		vx_loginfo(name, "%s trying to stop", description);
	if (pidof(name) <= 0)
		return 0;
	killall(name, SIGTERM);
	waitfordead(name, 4);
	// A process that ignored SIGTERM gets SIGKILL, which it cannot catch, and a second wait of the
	// same length.
	if (pidof(name) > 0) {
		vx_loginfo(name, "%s hanging, send SIGKILL", description);
		killall(name, SIGKILL);
		waitfordead(name, 4);
	}
	vx_loginfo(name, "%s successfully stopped", description);
	return 1;
}

int reload_process(const char *name)
{
	int pid = pidof(name);
	if (pid < 1)
		return -1;
	// One process id gets the signal here, whereas stop_process signals by name.
	vx_kill(pid, SIGHUP);
	vx_loginfo(name, "config reloaded");
	return 0;
}
