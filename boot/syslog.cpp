// The system and kernel log daemons, the log kept in memory or on flash.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdio>
#include <string>

namespace {

// The current log and two older generations on flash; false when the new
// file cannot be made (then the log stays in memory).
bool rotate_flash_log()
{
	vx_mkdir("/jffs/log", 0700);
	eval_va("cp", "-f", "/jffs/log/messages.old", "/jffs/log/messages.old.old");
	eval_va("cp", "-f", "/jffs/log/messages", "/jffs/log/messages.old");
	return buf_to_file("/jffs/log/messages", "") == 0;
}

}  // namespace

void start_syslog()
{
	stop_syslog();
	if (nvram_matchi("syslogd_enable", 0))
		return;
	update_timezone();
	std::string remote = nvram_safe_get("syslogd_rem_ip");
	bool on_flash = nvram_matchi("syslogd_jffs2", 1) && !nvram_matchi("flash_active", 1) && rotate_flash_log();
	if (on_flash) {
		if (remote.empty())
			log_eval_va("syslogd", "-t", "-Z", "-b", "5", "-L", "-O", "/jffs/log/messages");
		else
			log_eval_va("syslogd", "-t", "-Z", "-b", "5", "-L", "-R", remote, "-O", "/jffs/log/messages");
	} else if (remote.empty()) {
		log_eval_va("syslogd", "-t", "-Z", "-L");
	} else {
		log_eval_va("syslogd", "-t", "-Z", "-L", "-R", remote);
	}
	if (!nvram_matchi("klogd_enable", 0))
		log_eval_va("klogd");
}

void stop_syslog()
{
	stop_process("klogd", "kernel log daemon");
	stop_process("syslogd", "syslog daemon");
	nvram_delstates(syslog_deps());
}
