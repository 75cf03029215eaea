// Two small daemons of their own: the reset-button watcher and the
// packet-queue daemon.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

void start_resetbutton()
{
	log_eval_va("resetbutton");
}

void stop_resetbutton()
{
	stop_process("resetbutton", "daemon");
}

void start_iptqueue()
{
	// Runs unless switched off: an unset switch (a fresh router) launches it.
	if (!nvram_matchi("iptqueue_enable", 0))
		log_eval_va("iptqueue");
}

void stop_iptqueue()
{
	stop_process("iptqueue", "daemon");
}
