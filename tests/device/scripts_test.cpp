// Ending daemons and running the user's scripts, in a simulated device.
#include "tests/device/device.h"

#include <sys/stat.h>

// Keeps the journal entries that begin with "run ", in their order, without that prefix: "run
// /tmp/.rc_usb add" becomes "/tmp/.rc_usb add". Signals, logs and kernel operations drop out, so
// tests that care about those read the whole journal.
static std::vector<std::string> runs(const device &d)
{
	std::vector<std::string> out;
	for (const std::string &l : d.journal_lines())
		if (l.rfind("run ", 0) == 0)
			out.push_back(l.substr(4));
	return out;
}


// Each case seeds the process table with "pid name" lines, where "noterm" marks a daemon that
// outlives signal 15. The printed result is 0 when nothing was running and 1 after a stop. With
// console_debug set, the attempt is logged even when there is no such daemon.
TEST(stop_process, signals_until_the_daemon_is_gone)
{
	const struct {
		const char *procs, *name, *what;
		bool debug;
		const char *out;
		lines journal;
	} cases[] = {
		{"", "dnsmasq", "daemon", false, "0\n", {}},
		{"", "dnsmasq", "daemon", true, "0\n", {"log dnsmasq: daemon trying to stop"}},
		{"1500 dnsmasq\n", "dnsmasq", "daemon", false, "1\n",
		 {"signal 15 dnsmasq", "log dnsmasq: daemon successfully stopped"}},
		{"1500 stubbornd noterm\n", "stubbornd", "test daemon", false, "1\n",
		 {"signal 15 stubbornd", "log stubbornd: test daemon hanging, send SIGKILL", "signal 9 stubbornd",
		  "log stubbornd: test daemon successfully stopped"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.procs) + (c.debug ? " console_debug" : ""));
		device d;
		d.write("/sim/procs", c.procs);
		if (c.debug)
			d.set("console_debug", "1");
		EXPECT_EQ(d.run(probe({"stop_process", c.name, c.what})).out, c.out);
		// Only the signals and logs: the waits between them are virtual.
		lines j;
		for (const std::string &l : d.journal_lines())
			if (l.rfind("sleep ", 0) != 0)
				j.push_back(l);
		EXPECT_EQ(j, c.journal);
		// The table ends empty in all cases: stubbornd stays after signal 15 and goes with signal
		// 9.
		EXPECT_EQ(d.read("/sim/procs"), "");
	}
}

// The journal is compared after both calls, so the first one, which finds no radvd and gives -1,
// must leave no entry. The process keeps its pid because SIGHUP asks for a reload and not an end.
TEST(reload_process, sighup_to_a_running_daemon)
{
	device d;
	EXPECT_EQ(d.run(probe({"reload_process", "radvd"})).out, "-1\n");
	d.write("/sim/procs", "1600 radvd\n");
	EXPECT_EQ(d.run(probe({"reload_process", "radvd"})).out, "0\n");
	EXPECT_EQ(d.journal(), "signal 1 radvd\nlog radvd: config reloaded\n");
	EXPECT_EQ(d.read("/sim/procs"), "1600 radvd\n");
}

// Carriage returns are removed, and "#!/bin/sh" goes in front unless the value brings its own
// interpreter line. A bare "#!" does not count as one, so it gets the header too. A missing final
// newline stays missing, as "ls" shows.
TEST(create_rc_file, scripts_from_nvram)
{
	const struct {
		const char *value;
		const char *file;
	} cases[] = {
		{"echo hi\r\n", "#!/bin/sh\necho hi\n"},
		{"#!/bin/ash\necho own\n", "#!/bin/ash\necho own\n"},
		{"ls", "#!/bin/sh\nls"},
		{"#!", "#!/bin/sh\n#!"},
		{"a\r\nb\r\n\r\n", "#!/bin/sh\na\nb\n\n"},
	};
	for (const auto &c : cases) {
		device d;
		d.run(probe({"nvset", "rc_startup", c.value}));
		d.run(probe({"create_rc_file", "rc_startup"}));
		EXPECT_EQ(d.read("/tmp/.rc_startup"), c.file) << c.value;
		EXPECT_EQ(d.mode("/tmp/.rc_startup"), 0700u);
	}
}

TEST(create_rc_file, an_empty_value_leaves_the_old_file_and_links_are_not_followed)
{
	device d;
	d.write("/tmp/.rc_shutdown", "old", 0700);
	// Nothing has set rc_shutdown in this device, so the call has no text to write and must keep
	// the earlier script.
	d.run(probe({"create_rc_file", "rc_shutdown"}));
	EXPECT_EQ(d.read("/tmp/.rc_shutdown"), "old");
	// A link planted at the script's path is replaced, its target untouched.
	d.write("/tmp/victim", "safe");
	symlink(d.path("/tmp/victim").c_str(), d.path("/tmp/.rc_usb").c_str());
	d.set("rc_usb", "echo x");
	d.run(probe({"create_rc_file", "rc_usb"}));
	EXPECT_EQ(d.read("/tmp/victim"), "safe");
	EXPECT_EQ(d.read("/tmp/.rc_usb"), "#!/bin/sh\necho x");
}

TEST(run_scripts_in_dir, numbered_names_need_the_form_and_the_owners_execute_bit)
{
	device d;
	// Of these names just K10net fits "K**": K5x has one digit, Kill has none, K100a has a third
	// digit and S20foo starts with the wrong letter.
	for (const char *n : {"K10net", "K5x", "Kill", "K100a", "S20foo"})
		d.write(std::string("/jffs/etc/config/") + n, "#!/bin/sh\n", 0755);
	// Execute bits for the group or others alone do not make a script run.
	for (const auto &[n, mode] : {std::pair{"K20off", 0644}, {"K30group", 0654}, {"K40other", 0645}, {"K50both", 0655}})
		d.write(std::string("/jffs/etc/config/") + n, "#!/bin/sh\n", unsigned(mode));
	d.run(probe({"run_scripts", "/jffs/etc/config", "K**"}));
	EXPECT_EQ(runs(d), lines{"/jffs/etc/config/K10net"});
	d.clear_journal();
	d.run(probe({"run_scripts", "/jffs/etc/config", "S**"}));
	EXPECT_EQ(runs(d), lines{"/jffs/etc/config/S20foo"});
}

// The suffix must end the name, so net.startup.bak is left out although it is executable, while
// net.startup runs with mode 0644. The files are written out of alphabetical order to show that
// the runs are sorted.
TEST(run_scripts_in_dir, suffixes_match_the_end_of_the_name_without_a_mode_test)
{
	device d;
	d.write("/jffs/etc/config/net.startup", "#!/bin/sh\n", 0644);
	d.write("/jffs/etc/config/net.startup.bak", "#!/bin/sh\n", 0755);
	d.write("/jffs/etc/config/a.startup", "#!/bin/sh\n", 0755);
	d.run(probe({"run_scripts", "/jffs/etc/config", ".startup"}));
	EXPECT_EQ(runs(d), (lines{"/jffs/etc/config/a.startup", "/jffs/etc/config/net.startup"}));
	d.clear_journal();
	// A missing directory is no error: nothing is run and nothing is logged.
	d.run(probe({"run_scripts", "/no/such/dir", ".startup"}));
	EXPECT_EQ(d.journal(), "");
}

TEST(hooks, the_seven_directories_in_order_and_each_in_alphabetical_order)
{
	device d;
	const char *dirs[] = {"/opt/etc/init.d", "/sd/etc/config", "/usr/local/etc/config", "/tmp/etc/config",
	                      "/mmc/etc/config", "/jffs/etc/config", "/etc/config"};
	// b.wanup is created before a.wanup, so running in creation order would fail the test.
	for (const char *dir : dirs)
		for (const char *n : {"b.wanup", "a.wanup"})
			d.write(std::string(dir) + "/" + n, "", 0755);
	d.service({"wanup", "start"});
	lines expected;
	// The array lists the directories in reverse, so counting down gives the run order, from
	// /etc/config first to /opt/etc/init.d last.
	for (int i = 6; i >= 0; i--)
		for (const char *n : {"a.wanup", "b.wanup"})
			expected.push_back(std::string(dirs[i]) + "/" + n);
	EXPECT_EQ(runs(d), expected);
}

TEST(rows, startup_shutdown_and_usb_scripts)
{
	device d;
	d.set("rc_startup", "echo up");
	d.write("/opt/etc/init.d/S10svc", "", 0755);
	d.service({"run_rc_startup", "start"});
	EXPECT_EQ(runs(d), (lines{"/tmp/.rc_startup", "/opt/etc/init.d/S10svc"}));

	d.clear_journal();
	d.set("rc_shutdown", "echo down");
	d.write("/etc/config/K10net", "", 0755);
	d.service({"run_rc_shutdown", "start"});
	lines j = d.journal_lines();
	// The whole journal is compared to fix the order: the led, then the K scripts, then the user's
	// own script. Startup goes the other way, with the user's script before the S scripts.
	EXPECT_EQ(j, (lines{"kernel led 1 on", "run /etc/config/K10net", "run /tmp/.rc_shutdown"}));

	d.clear_journal();
	d.set("rc_usb", "echo usb");
	d.set("usb_reason", "add");
	// The space checks that the device name reaches the script as one argument, which the journal
	// shows in quotes.
	d.set("usb_dev", "sda 1");
	d.service({"run_rc_usb", "start"});
	EXPECT_EQ(runs(d), lines{"/tmp/.rc_usb add 'sda 1'"});
	// Both usb_ variables must be gone after the script ran. The name rc_usb does not contain
	// "usb_", so it may stay.
	EXPECT_EQ(d.run({"nvram", "show"}).out.find("usb_"), std::string::npos);
}

TEST(rows, end_of_boot_runs_rcs_hooks_custom_and_startup)
{
	device d;
	d.write("/jffs/etc/config/net.startup", "", 0644);
	d.set("rc_custom", "custom text");
	d.set("rc_startup", "#!/bin/sh\necho s");
	d.run({"startservice_f", "modules_wait"});
	EXPECT_EQ(runs(d), (lines{"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS",
	                          "/jffs/etc/config/net.startup", "/tmp/.rc_startup"}));
	// rc_custom is written as it stands, without an interpreter line, and does not appear among
	// the runs above.
	EXPECT_EQ(d.read("/tmp/.rc_custom"), "custom text");
	EXPECT_EQ(d.mode("/tmp/.rc_custom"), 0700u);
}

TEST(write_nvram_file, one_newline_at_the_end_and_private)
{
	const struct {
		const char *value;
		const char *file;
	} cases[] = {{"key data", "key data\n"}, {"line\n", "line\n"}, {"a\nb", "a\nb\n"}};
	for (const auto &c : cases) {
		device d;
		d.run(probe({"nvset", "openvpn_key", c.value}));
		EXPECT_EQ(d.run(probe({"write_nvram_file", "openvpn_key", "/tmp/key"})).status, 0);
		EXPECT_EQ(d.read("/tmp/key"), c.file);
		EXPECT_EQ(d.mode("/tmp/key"), 0600u);
	}
	// In this fresh device openvpn_key is unset, so the call must fail and leave the old file
	// alone.
	device d;
	d.write("/tmp/key", "old");
	EXPECT_NE(d.run(probe({"write_nvram_file", "openvpn_key", "/tmp/key"})).status, 0);
	EXPECT_EQ(d.read("/tmp/key"), "old");
}
