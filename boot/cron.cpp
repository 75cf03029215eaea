// The scheduled jobs in /tmp/cron.d and the cron daemon.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "gen/settings.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <ctime>
#include <string>
#include <vector>

namespace {

// Copied in this order after the generated jobs, so a file here replaces a generated one of the
// same name, and a later directory wins over an earlier one.
constexpr const char *user_job_dirs[] = {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"};

// A job file made anew from its lines; none when it is not wanted.
void put_job(const char *path, bool wanted, std::string_view lines)
{
	// The old file goes first even when the job is not wanted: this is how a job that was switched
	// off leaves /tmp/cron.d.
	vx_unlink(path);
	if (wanted)
		buf_to_file(path, lines);
}

void write_reconnect_job()
{
	std::string minutes = nvram_safe_get("reconnect_minutes"), hours = nvram_safe_get("reconnect_hours");
	const char *skipped = "the reconnect job is skipped";
	// Both values land unquoted in a line that cron runs as root, so each must pass its check
	// first. The enable test stands in front, so the settings of a job that is off are not checked
	// at all.
	bool wanted = nvram_matchi("reconnect_enable", 1) &&
	              check_value("start_cron", "reconnect_minutes", minutes, kind::cron_minute, skipped) &&
	              check_value("start_cron", "reconnect_hours", hours, kind::cron_hour, skipped);
	put_job("/tmp/cron.d/pppoe_reconnect", wanted,
	        vx_sprintf("%s %s * * * root /sbin/service wan_redial start\n", minutes.c_str(), hours.c_str()));
}

void write_reboot_job()
{
	std::string minutes = nvram_safe_get("schedule_minutes"), hours = nvram_safe_get("schedule_hours");
	std::string days = nvram_safe_get("schedule_weekdays");
	const char *skipped = "the reboot job is skipped";
	// The same guard as for the reconnect job, with the weekday as a third field: "30", "4" and
	// "0" give "30 4 * * 0", half past four on Sundays.
	bool wanted = nvram_matchi("schedule_enable", 1) && nvram_matchi("schedule_hour_time", 2) &&
	              check_value("start_cron", "schedule_minutes", minutes, kind::cron_minute, skipped) &&
	              check_value("start_cron", "schedule_hours", hours, kind::cron_hour, skipped) &&
	              check_value("start_cron", "schedule_weekdays", days, kind::cron_weekday, skipped);
	put_job("/tmp/cron.d/check_schedules", wanted,
	        vx_sprintf("%s %s * * %s root /sbin/service run_rc_shutdown start; /sbin/reboot\n", minutes.c_str(),
	                   hours.c_str(), days.c_str()));
}

void write_peer_backup_job()
{
	// Each enabled server adds its own copy line, run at 00:01 and 12:01. Without a mounted /jffs
	// there is no place to copy to, and the job file is removed.
	bool pppoe = nvram_matchi("pppoeserver_enabled", 1), pptp = nvram_matchi("pptpd_enable", 1);
	std::string lines;
	if (pppoe)
		lines += "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n";
	if (pptp)
		lines += "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n";
	put_job("/tmp/cron.d/ppp_peer_backup", (pppoe || pptp) && jffs_mounted(), lines);
}

void write_user_jobs()
{
	std::string jobs = nvram_safe_get("cron_jobs");
	// The setting is written as it stands. The newline is added because cron implementations
	// commonly reject a last line that lacks one.
	put_job("/tmp/cron.d/cron_jobs", !jobs.empty(), jobs + "\n");
}

// The hotspot service learns hourly that this router is alive; the minute is
// taken from now so that routers do not all report at once.
void write_hotspot_job()
{
	if (!nvram_matchi("hotss_enable", 1)) {
		put_job("/tmp/cron.d/hotss_checkalive", false, "");
		return;
	}
	time_t now = time_t(host::now());
	tm local{};
	localtime_r(&now, &local);
	// Each part is encoded by itself, so a space or an ampersand in an identifier cannot break up
	// the query string.
	std::string nasid = url_query_encode(nvram_safe_get("hotss_operatorid")) + "_" +
	                    url_query_encode(nvram_safe_get("hotss_locationid"));
	// The backquoted parts run each time the job does, so uptime and address are current. The
	// backslash before each ampersand keeps the shell from ending the command there, and the
	// doubled percent signs come out of the formatting as single ones.
	std::string command = vx_sprintf("/usr/bin/wget http://%s/up.php"
	                                 "?mac=`nvram get wl0_hwaddr|sed s/:/-/g`"
	                                 "\\&nasid=%s"
	                                 "\\&os_date=`nvram get os_date|sed s/\\ /-/g`"
	                                 "\\&install=2"
	                                 "\\&uptime=`uptime|sed -e s/\\ /%%20/g -e s/:/%%3A/g -e s/,/%%2C/g`"
	                                 " -O /tmp/lastup.html",
	                                 ORVANE_HOTSPOT_STATUS_HOST, nasid.c_str());
	// Three minutes ahead, wrapped within the hour: minute 58 gives 61 % 60 = 1.
	put_job("/tmp/cron.d/hotss_checkalive", true,
	        vx_sprintf("%d * * * * root %s\n", (local.tm_min + 3) % 60, cron_command_quote(command).c_str()));
}

// What "cp -af DIR/* /tmp/cron.d/" copies, without a shell: the entries a
// glob would match (no dot files), in one cp; nothing when there are none.
void copy_user_jobs(const char *dir)
{
	std::vector<std::string> names;
	if (!vx_listdir(dir, names))
		return;
	std::vector<std::string> argv = {"cp", "-af"};
	for (const std::string &n : names)
		if (n[0] != '.')
			argv.push_back(vx_sprintf("%s/%s", dir, n.c_str()));
	// Only "cp" and "-af" are there, so no name qualified and cp would fail for want of a source.
	if (argv.size() == 2)
		return;
	argv.push_back("/tmp/cron.d/");
	_evalpid(argv, nullptr, 0, nullptr);
}

}  // namespace

void start_cron()
{
	if (nvram_matchi("cron_enable", 0))
		return;
	// The grep makes the append happen once, so repeated starts do not grow the file.
	sysprintf("grep -q crontabs /etc/passwd || "
	          "echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" >> /etc/passwd");
	stop_cron();
	update_timezone();
	if (!f_exists("/var/spool")) {
		vx_mkdir("/var/spool", 0700);
		vx_mkdir("/var/spool/cron", 0700);
	}
	// Has to exist before any of the job files below can be written.
	vx_mkdir("/tmp/cron.d", 0700);
	buf_to_file("/tmp/cron.d/check_ps", "*/2 * * * * root /sbin/check_ps\n");
	write_reconnect_job();
	write_reboot_job();
	write_peer_backup_job();
	write_user_jobs();
	write_hotspot_job();
	for (const char *dir : user_job_dirs)
		copy_user_jobs(dir);
	// Started last, so that the daemon finds the complete set of jobs.
	log_eval_va("cron");
}

void stop_cron()
{
	stop_process("cron", "daemon");
}
