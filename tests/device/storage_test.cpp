// The flash partition on /jffs, the log daemons and the scheduled jobs.
#include "tests/device/device.h"

#include "gen/settings.h"

#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;


// Journal lines of the given kinds ("run ", "launch ", "kernel ", ...).
lines only(const device &d, std::initializer_list<const char *> kinds)
{
	// The journal's order is kept, and a kind matches only at the very start of a line. The kinds
	// passed in one call must not be prefixes of each other, or a line would be added twice.
	lines out;
	for (const std::string &l : d.journal_lines())
		for (const char *k : kinds)
			if (l.rfind(k, 0) == 0)
				out.push_back(l);
	return out;
}

// Adds 1 for each line that begins with the prefix, so the prefix further inside a line does not
// count.
int count_prefix(const lines &ls, const std::string &prefix)
{
	int n = 0;
	for (const std::string &l : ls)
		n += l.rfind(prefix, 0) == 0;
	return n;
}

// The order matters, because the tests compare whole journals line by line. A start that has to
// format loads this same list twice.
const lines jffs_modules = {"run insmod crc32",        "run insmod lzma_compress",   "run insmod lzma_decompress",
                            "run insmod lzo_compress", "run insmod lzo_decompress", "run insmod jffs2"};

// The first list is taken by value, so the shared constants stay unchanged and calls can be nested
// to build a longer journal.
lines cat(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A blank partition: nothing mounts until flash_erase has run.
void blank_flash(const device &d)
{
	// The two scripts share a marker file: flash_erase creates it, and the exit status of mount is
	// whether it exists. So the first mount fails and a mount after the erase succeeds. Without
	// the marker, the retry could not be told from the first try.
	d.standin("flash_erase", "#!/bin/sh\n: >\"$ORVANE_ROOT/sim/erased\"\n");
	d.standin("mount", "#!/bin/sh\ntest -e \"$ORVANE_ROOT/sim/erased\"\n");
}

}  // namespace

// ---- jffs2 ----

// What a start does with the flash partition, from the settings, the board's
// partitions and how the partition mounts. A partition that does not mount is
// formatted once and mounted again; the request to format is cleared (and
// committed) before the erase.
TEST(jffs2, start_mounts_formats_or_unmounts_the_partition)
{
	// The mount goes through the block device and flash_erase through the character device, both
	// with the same partition number. These lists hold for the cases with an empty board string,
	// where the partition is number 4.
	const lines mount4 = {"kernel mount -t jffs2 -o noatime /dev/mtdblock/4 /jffs"};
	const lines erase4 = {"run mtd erase orvane", "run flash_erase /dev/mtd4 0 0"};
	const lines umount = {"kernel umount -l /jffs"};
	enum flash { formatted, blank, broken };
	// Each journal is the complete expected one, so an extra command fails a case as surely as a
	// missing one. For "blank" it reads: modules, failed mount, unmount, modules again, erase,
	// second mount. With a format request the first mount is left out and the unmount comes first.
	// Where jffs2 is off, or there is no partition to format, clean_jffs2 keeps its "1", so the
	// request is still pending for a later start.
	const struct {
		const char *name, *board;
		settings s;
		flash partition;
		lines journal;
		const char *mounted, *clean;
	} cases[] = {
		{"unset", "", {{"jffs_mounted", "1"}, {"clean_jffs2", "1"}}, formatted, umount, "0", "1"},
		{"off", "", {{"enable_jffs2", "0"}, {"jffs_mounted", "1"}, {"clean_jffs2", "1"}}, formatted, umount, "0", "1"},
		{"2", "", {{"enable_jffs2", "2"}, {"jffs_mounted", "1"}, {"clean_jffs2", "1"}}, formatted, umount, "0", "1"},
		{"formatted", "", {{"enable_jffs2", "1"}}, formatted, cat(jffs_modules, mount4), "1", ""},
		{"blank", "", {{"enable_jffs2", "1"}}, blank,
		 cat(cat(cat(cat(jffs_modules, mount4), umount), jffs_modules), cat(erase4, mount4)), "1", "0"},
		{"broken", "", {{"enable_jffs2", "1"}}, broken,
		 cat(cat(cat(cat(jffs_modules, mount4), umount), jffs_modules), cat(erase4, mount4)), "0", "0"},
		{"format request", "", {{"enable_jffs2", "1"}, {"clean_jffs2", "1"}}, formatted,
		 cat(cat(umount, jffs_modules), cat(erase4, mount4)), "1", "0"},
		{"found by name", "mtd=boot 0\nmtd=linux 1\nmtd=jffs2 6\n", {{"enable_jffs2", "1"}}, formatted,
		 cat(jffs_modules, {"kernel mount -t jffs2 -o noatime /dev/mtdblock/6 /jffs"}), "1", ""},
		// No partition at all: no device "-1" is mounted or erased.
		{"no partition", "mtd=boot 0\nmtd=linux 1\n", {{"enable_jffs2", "1"}, {"clean_jffs2", "0"}, {"jffs_mounted", "1"}},
		 formatted, {}, "0", "0"},
		{"no partition, format request", "mtd=boot 0\nmtd=linux 1\n",
		 {{"enable_jffs2", "1"}, {"clean_jffs2", "1"}, {"jffs_mounted", "1"}}, formatted, umount, "0", "1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		device d(c.board);
		d.seed(c.s);
		if (c.partition == blank)
			blank_flash(d);
		// This mount fails even after the erase, so the case shows that formatting is tried once
		// and not in a loop, and that jffs_mounted ends as "0".
		if (c.partition == broken)
			d.standin("mount", "#!/bin/sh\nexit 1\n");
		EXPECT_EQ(d.service({"jffs2", "start"}).status, 0);
		EXPECT_EQ(d.journal_lines(), c.journal);
		EXPECT_EQ(d.get("jffs_mounted"), c.mounted);
		EXPECT_EQ(d.get("clean_jffs2"), c.clean);
		// The value read by get could be just the running one. Looking in the persistent file
		// shows that the cleared request was really committed, also when the second mount failed.
		if (c.partition != formatted) {
			EXPECT_NE(d.read(ORVANE_NVRAM_PERSIST).find("clean_jffs2=0"), std::string::npos);
		}
		// The name is turned into a string because comparing two char pointers would compare
		// addresses. The check hangs on this exact case name, so renaming the case would silently
		// drop it.
		if (std::string(c.name) == "formatted") {
			EXPECT_EQ(d.read("/proc/mounts"), "/dev/mtdblock/4 /jffs jffs2 noatime 0 0\n");
		}
	}
}

TEST(jffs2, stop_unmounts_where_a_flash_partition_exists)
{
	// Either partition name, jffs2 or rootfs_data, is enough for a stop to act. The last board
	// lists partitions but neither of these, so the stop must do nothing.
	const struct {
		const char *board;
		bool stops;
	} cases[] = {
		{"", true},
		{"mtd=jffs2 6\n", true},
		{"mtd=rootfs_data 5\n", true},
		{"mtd=boot 0\nmtd=linux 1\n", false},
	};
	for (const auto &c : cases) {
		device d(c.board);
		// Starting from "1" makes both outcomes visible: a stop that acts turns it into "0", and
		// one that does not leaves it alone.
		d.set("jffs_mounted", "1");
		EXPECT_EQ(d.service({"jffs2", "stop"}).status, 0);
		// Stays empty for a board without the partition, which then demands an empty journal.
		lines expected;
		if (c.stops)
			expected = {"kernel umount -l /jffs", "run rmmod jffs2"};
		EXPECT_EQ(d.journal_lines(), expected) << c.board;
		EXPECT_EQ(d.get("jffs_mounted"), c.stops ? "0" : "1") << c.board;
	}
}

// ---- syslog ----

TEST(syslog, daemons_from_the_settings)
{
	const lines memory = {"launch syslogd -t -Z -L", "launch klogd"};
	// The older copy has to move on first. In the opposite order messages.old would be overwritten
	// before it was saved, and two of the three files would hold the same log.
	const lines rotate = {"run cp -f /jffs/log/messages.old /jffs/log/messages.old.old",
	                      "run cp -f /jffs/log/messages /jffs/log/messages.old"};
	const struct {
		const char *name;
		settings s;
		// When set, the log file cannot be opened. The expected result is that the rotation still
		// runs and syslogd then falls back to the command line used for logging to memory.
		bool unwritable_log;
		lines expected;
	} cases[] = {
		{"defaults", {}, false, memory},
		{"off", {{"syslogd_enable", "0"}}, false, {}},
		{"on", {{"syslogd_enable", "1"}}, false, memory},
		{"remote",
		 {{"syslogd_rem_ip", "10.0.0.9"}},
		 false,
		 {"launch syslogd -t -Z -L -R 10.0.0.9", "launch klogd"}},
		{"no klogd", {{"klogd_enable", "0"}}, false, {"launch syslogd -t -Z -L"}},
		{"flash",
		 {{"syslogd_jffs2", "1"}},
		 false,
		 cat(rotate, {"launch syslogd -t -Z -b 5 -L -O /jffs/log/messages", "launch klogd"})},
		{"flash remote",
		 {{"syslogd_jffs2", "1"}, {"syslogd_rem_ip", "10.0.0.9"}},
		 false,
		 cat(rotate, {"launch syslogd -t -Z -b 5 -L -R 10.0.0.9 -O /jffs/log/messages", "launch klogd"})},
		{"flash busy", {{"syslogd_jffs2", "1"}, {"flash_active", "1"}}, false, memory},
		{"flash unwritable", {{"syslogd_jffs2", "1"}}, true, cat(rotate, memory)},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		// Writing a file below messages turns messages itself into a directory, so it cannot be
		// opened as a log file.
		if (c.unwritable_log)
			d.write("/jffs/log/messages/in-the-way", "");
		EXPECT_EQ(d.service({"syslog", "start"}).status, 0);
		EXPECT_EQ(only(d, {"launch ", "run "}), c.expected) << c.name;
		// The time zone file is expected exactly when some daemon is expected. Only the "off" case
		// has an empty list, and there the file must be absent.
		EXPECT_EQ(d.exists("/tmp/TZ"), !c.expected.empty()) << c.name;
	}
}

TEST(syslog, the_flash_log_is_started_empty)
{
	device d;
	d.set("syslogd_jffs2", "1");
	EXPECT_EQ(d.service({"syslog", "start"}).status, 0);
	EXPECT_EQ(d.mode("/jffs/log"), 0700u);
	EXPECT_TRUE(d.exists("/jffs/log/messages"));
	// Old content is planted so that the restart has something to remove; a log that was empty
	// anyway would prove nothing.
	d.write("/jffs/log/messages", "yesterday\n");
	EXPECT_EQ(d.service({"syslog", "restart"}).status, 0);
	EXPECT_TRUE(d.exists("/jffs/log/messages"));
	EXPECT_EQ(d.read("/jffs/log/messages"), "");
}

// A restart ends the running daemons; a stop forgets the recorded settings,
// so that the next start runs again even with the same settings.
TEST(syslog, stop_ends_the_daemons_and_forgets_the_settings)
{
	device d;
	// The simulated process table, with one "pid name" per line. Both daemons are listed as
	// running before the start, so the start has something to end.
	d.write("/sim/procs", "100 syslogd\n101 klogd\n");
	EXPECT_EQ(d.service({"syslog", "start"}).status, 0);
	lines j = d.journal_lines();
	// An ASSERT, because j[0] is read next and must exist.
	ASSERT_GE(j.size(), 2u);
	EXPECT_EQ(j[0], "signal 15 klogd");
	EXPECT_LT(d.journal_find("signal 15 syslogd"), d.journal_find("launch syslogd"));

	// Cleared so that the following check sees only what the second start does.
	d.clear_journal();
	EXPECT_EQ(d.service({"syslog", "start"}).status, 0);
	EXPECT_EQ(d.journal(), "");  // nothing changed and syslogd runs

	EXPECT_EQ(d.service({"syslog", "stop"}).status, 0);
	EXPECT_EQ(d.read("/sim/procs"), "");
	// The stop's own lines are dropped here, so the count below covers the last start alone. A
	// start that still remembered the old settings would launch nothing and give 0.
	d.clear_journal();
	EXPECT_EQ(d.service({"syslog", "start"}).status, 0);
	EXPECT_EQ(count_prefix(d.journal_lines(), "launch syslogd"), 1);
}

// ---- cron ----

TEST(cron, disabled_does_nothing)
{
	device d;
	d.set("cron_enable", "0");
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	EXPECT_EQ(d.journal(), "");
	EXPECT_FALSE(d.exists("/tmp/cron.d"));
}

TEST(cron, the_base_set_up)
{
	device d;
	// A cron that is already running, so the start has to end it before launching a new one.
	d.write("/sim/procs", "200 cron\n");
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	lines j = d.journal_lines();
	ASSERT_FALSE(j.empty());
	// The grep guards the append: the account line is added only if crontabs is not yet in the
	// file, so repeated starts do not pile up copies.
	EXPECT_EQ(j[0], "shell grep -q crontabs /etc/passwd || "
	                "echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" >> /etc/passwd");
	EXPECT_LT(d.journal_find("signal 15 cron"), d.journal_find("launch cron"));
	// The daemon is launched as the last step, when the job files are already in place.
	EXPECT_EQ(j.back(), "launch cron");
	EXPECT_EQ(d.mode("/tmp/cron.d"), 0700u);
	EXPECT_EQ(d.mode("/var/spool/cron"), 0700u);
	EXPECT_NE(d.read("/tmp/TZ"), "");
	EXPECT_TRUE(d.file_is("/tmp/cron.d/check_ps", {"*/2 * * * * root /sbin/check_ps"}));
	// Each of these jobs depends on settings that are not set here, so none of their files may
	// appear.
	for (const char *f : {"pppoe_reconnect", "check_schedules", "ppp_peer_backup", "cron_jobs", "hotss_checkalive"})
		EXPECT_FALSE(d.exists(std::string("/tmp/cron.d/") + f)) << f;
}

TEST(cron, jobs_from_the_settings)
{
	// A mount table that shows /jffs as mounted. The peer backup needs this as well as an enabled
	// server: with an empty table, or with no server enabled, no file is written.
	const char *jffs = "/dev/mtdblock/4 /jffs jffs2 rw 0 0\n";
	const struct {
		settings s;
		const char *mounts, *file, *content;  // null content: no file
		const char *refusal = nullptr;        // the log line of a refused setting
	} cases[] = {
		{{{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"}},
		 "",
		 "pppoe_reconnect",
		 "30 4 * * * root /sbin/service wan_redial start\n"},
		{{{"reconnect_enable", "0"}, {"reconnect_minutes", "30"}}, "", "pppoe_reconnect", nullptr},
		{{{"schedule_enable", "1"},
		  {"schedule_hour_time", "2"},
		  {"schedule_minutes", "15"},
		  {"schedule_hours", "3"},
		  {"schedule_weekdays", "1,3"}},
		 "",
		 "check_schedules",
		 "15 3 * * 1,3 root /sbin/service run_rc_shutdown start; /sbin/reboot\n"},
		{{{"schedule_enable", "1"}, {"schedule_hour_time", "1"}, {"schedule_minutes", "15"}},
		 "",
		 "check_schedules",
		 nullptr},
		{{{"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"}},
		 jffs,
		 "ppp_peer_backup",
		 "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n"
		 "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n"},
		{{{"pptpd_enable", "1"}},
		 jffs,
		 "ppp_peer_backup",
		 "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n"},
		{{{"pppoeserver_enabled", "1"}}, "", "ppp_peer_backup", nullptr},
		{{}, jffs, "ppp_peer_backup", nullptr},
		{{{"cron_jobs", "0 * * * * root /bin/true\n5 * * * * root /bin/false"}},
		 "",
		 "cron_jobs",
		 "0 * * * * root /bin/true\n5 * * * * root /bin/false\n"},
		// A setting cannot add a job of its own: only cron time fields pass.
		{{{"reconnect_enable", "1"}, {"reconnect_minutes", "30\n* * * * * root /bin/evil"}, {"reconnect_hours", "4"}},
		 "",
		 "pppoe_reconnect",
		 nullptr,
		 "log start_cron: reconnect_minutes '30\\n* * * * * root /bin/evil' is not a cron minute field; "
		 "the reconnect job is skipped"},
		{{{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "* * * root /bin/evil #"}},
		 "",
		 "pppoe_reconnect",
		 nullptr,
		 "log start_cron: reconnect_hours '* * * root /bin/evil #' is not a cron hour field; "
		 "the reconnect job is skipped"},
		{{{"reconnect_enable", "1"}, {"reconnect_minutes", "60"}, {"reconnect_hours", "4"}},
		 "",
		 "pppoe_reconnect",
		 nullptr,
		 "log start_cron: reconnect_minutes '60' is not a cron minute field; the reconnect job is skipped"},
		{{{"schedule_enable", "1"},
		  {"schedule_hour_time", "2"},
		  {"schedule_minutes", "*/15"},
		  {"schedule_hours", "1-5"},
		  {"schedule_weekdays", "*"}},
		 "",
		 "check_schedules",
		 "*/15 1-5 * * * root /sbin/service run_rc_shutdown start; /sbin/reboot\n"},
		{{{"schedule_enable", "1"},
		  {"schedule_hour_time", "2"},
		  {"schedule_minutes", "0"},
		  {"schedule_hours", "3"},
		  {"schedule_weekdays", "1\r\n* * * * * root /bin/evil"}},
		 "",
		 "check_schedules",
		 nullptr,
		 "log start_cron: schedule_weekdays '1\\r\\n* * * * * root /bin/evil' is not a cron weekday field; "
		 "the reboot job is skipped"},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		// Must be in place before the start, which decides on the peer backup from it.
		d.write("/proc/mounts", c.mounts);
		EXPECT_EQ(d.service({"cron", "start"}).status, 0);
		std::string path = std::string("/tmp/cron.d/") + c.file;
		// Names the failing case by its file and first setting, for example "pppoe_reconnect
		// reconnect_enable=1". One case has no settings, so the first element is read only when
		// the list is not empty.
		std::string label = c.file + std::string(" ") + (c.s.empty() ? "" : c.s[0].first + "=" + c.s[0].second);
		// The content is compared whole, including the final newline. The cron_jobs setting has
		// none at its end, yet the file must, so the start has to add it.
		if (c.content) {
			EXPECT_EQ(d.read(path), c.content) << label;
			EXPECT_EQ(d.mode(path), 0644u) << label;
		} else {
			EXPECT_FALSE(d.exists(path)) << label;
		}
		// A refusal skips that job and nothing else.
		if (c.refusal) {
			EXPECT_NE(d.journal_find(c.refusal), -1) << label << "\n" << d.journal();
		}
		EXPECT_EQ(d.read("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n") << label;
		EXPECT_NE(d.journal_find("launch cron"), -1) << label;
	}
}

TEST(cron, a_second_start_rebuilds_the_jobs)
{
	device d;
	d.seed({{"reconnect_enable", "1"},
	         {"reconnect_minutes", "30"},
	         {"reconnect_hours", "4"},
	         {"cron_jobs", "@daily root x"}});
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	// A file that no setting accounts for. It must survive the second start, so a rebuild may
	// remove its own stale job files but not empty the directory.
	d.write("/tmp/cron.d/from_elsewhere", "1 1 * * * root y\n");
	d.set("reconnect_enable", "0");
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	EXPECT_FALSE(d.exists("/tmp/cron.d/pppoe_reconnect"));
	EXPECT_EQ(d.read("/tmp/cron.d/cron_jobs"), "@daily root x\n");
	EXPECT_EQ(d.read("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n");
	EXPECT_EQ(d.read("/tmp/cron.d/from_elsewhere"), "1 1 * * * root y\n");
	// The journal is not cleared in between, so the two launches are one for each start. Cron is
	// launched again even though it was already started.
	EXPECT_EQ(count_prefix(d.journal_lines(), "launch cron"), 2);
}

// The user's job directories are copied entry by entry (as a shell's "*"
// would give them), before the daemon starts.
TEST(cron, the_users_job_directories_are_copied)
{
	device d;
	// cp with the device's paths, as the router's cp would copy them.
	d.standin("cp", "#!/bin/sh\no=$1; shift\nfor a; do set -- \"$@\" \"$ORVANE_ROOT$a\"; shift; done\n"
	                "exec /bin/cp \"$o\" \"$@\"\n");
	d.write("/tmp/mycron.d/backup", "0 3 * * * root /bin/backup\n");
	// A shell's "*" skips names that begin with a dot, so this file must not be copied.
	d.write("/tmp/mycron.d/.hidden", "x\n");
	d.write("/jffs/mycron.d/ntp", "0 * * * * root /bin/ntp\n");
	d.write("/jffs/mycron.d/poll", "*/5 * * * * root /bin/poll\n");
	// mkdir makes one level at a time, so the parent comes first.
	mkdir(d.path("/mmc").c_str(), 0755);
	mkdir(d.path("/mmc/mycron.d").c_str(), 0755);  // empty: nothing to copy
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	lines cps;
	for (const std::string &l : d.journal_lines())
		if (l.rfind("run cp ", 0) == 0)
			cps.push_back(l);
	// One cp per directory, with the entries in name order. The empty /mmc directory gives no cp
	// at all, not one with an unmatched "*".
	EXPECT_EQ(cps, (lines{"run cp -af /tmp/mycron.d/backup /tmp/cron.d/",
	                      "run cp -af /jffs/mycron.d/ntp /jffs/mycron.d/poll /tmp/cron.d/"}));
	EXPECT_LT(d.journal_find("run cp -af /jffs"), d.journal_find("launch cron"));
	EXPECT_TRUE(same_file(d.path("/tmp/cron.d/backup"), d.path("/tmp/mycron.d/backup")));
	EXPECT_TRUE(same_file(d.path("/tmp/cron.d/poll"), d.path("/jffs/mycron.d/poll")));
	EXPECT_FALSE(d.exists("/tmp/cron.d/.hidden"));
}

// The hourly report to the hotspot service, run as cron and a shell would
// run it: the query values are computed and encoded when the job runs.
TEST(cron, the_hotspot_report_job)
{
	device d;
	const long now = 1700000000;
	// The device's clock is set from the same value that the expected minute is computed from
	// below, so the test does not depend on the real time.
	d.write("/sim/clock", std::to_string(now) + "000000 1699990000\n");
	// The space, slash and ampersand would each break the query string if they were not encoded.
	d.seed({{"hotss_enable", "1"}, {"hotss_operatorid", "op 1"}, {"hotss_locationid", "loc/2&x"}});
	EXPECT_EQ(d.service({"cron", "start"}).status, 0);
	std::string job = d.read("/tmp/cron.d/hotss_checkalive");
	ASSERT_FALSE(job.empty());
	ASSERT_EQ(job.back(), '\n');
	// With the final newline taken off, the next check proves that the file holds exactly one job
	// line.
	job.pop_back();
	EXPECT_EQ(job.find('\n'), std::string::npos);

	time_t t = now;
	tm local{};
	localtime_r(&t, &local);
	// The job runs three minutes past the minute of the start, wrapped to the hour. This clock is
	// at minute 13 in a zone a whole number of hours from UTC, which gives 16; a start at minute
	// 58 would give 1.
	std::string head = std::to_string((local.tm_min + 3) % 60) + " * * * * root ";
	ASSERT_EQ(job.substr(0, head.size()), head);
	std::string command = job.substr(head.size());

	// cron: an unescaped "%" would end the command; "\%" is a "%".
	for (size_t i = command.find('%'); i != std::string::npos; i = command.find('%', i + 1))
		ASSERT_TRUE(i > 0 && command[i - 1] == '\\') << command;
	// Drops only the backslash, so "a\%20b" becomes "a%20b". Each turn removes one pair, so the
	// loop ends.
	for (size_t i; (i = command.find("\\%")) != std::string::npos;)
		command.erase(i, 1);
	// Also makes sure that the 13 characters replaced further down are exactly "/usr/bin/wget".
	ASSERT_EQ(command.rfind("/usr/bin/wget ", 0), 0u) << command;

	std::string bin = d.path("/sim/hostbin");
	// Answers by its second argument, the name of the value asked for. Other names print nothing.
	d.write("/sim/hostbin/nvram",
	        "#!/bin/sh\ncase $2 in wl0_hwaddr) echo 02:00:5e:10:00:03;; os_date) echo 'Dec 24 2026';; esac\n", 0755);
	d.write("/sim/hostbin/uptime", "#!/bin/sh\necho ' 10:01:02 up 3 min,  load average: 0.00'\n", 0755);
	// Writes one argument per line to a file named after the script's own path, which shows how
	// the shell split the command.
	d.write("/sim/hostbin/wget", "#!/bin/sh\nfor a; do echo \"$a\"; done >\"$0.args\"\n", 0755);
	command.replace(0, 13, bin + "/wget");
	// The temporary stream is closed at the end of this statement, so the script is complete on
	// disk before the shell reads it.
	std::ofstream(d.path("/sim/job")) << command << "\n";
	run_result r = d.run({"/bin/sh", d.path("/sim/job")}, {"PATH=" + bin + ":/usr/bin:/bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	// In the address and the date, colons and spaces become dashes. The two ids are joined by "_"
	// and encoded, so "op 1" and "loc/2&x" give op%201_loc%2F2%26x, and the "&" cannot start a new
	// parameter. The uptime keeps its leading and double spaces as %20. The whole address must
	// arrive as a single argument.
	EXPECT_EQ(d.read("/sim/hostbin/wget.args"),
	          std::string("http://") + ORVANE_HOTSPOT_STATUS_HOST +
	                  "/up.php?mac=02-00-5e-10-00-03&nasid=op%201_loc%2F2%26x&os_date=Dec-24-2026&install=2"
	                  "&uptime=%2010%3A01%3A02%20up%203%20min%2C%20%20load%20average%3A%200.00\n"
	                  "-O\n/tmp/lastup.html\n");
}
