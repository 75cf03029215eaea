// The simulated device: what it journals, what it runs, the state it keeps,
// and that it leaves the machine it runs on alone.
#include "tests/device/device.h"
#include "tests/need.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <fstream>
#include <set>
#include <sstream>

TEST(sim_journal, words_are_quoted_as_a_person_would_type_them)
{
	// args is what the probe is told to do and line is the entry expected for it. Kernel
	// operations appear as the command a person would type for the same effect, so defaults are
	// left out: metric 0 is not shown, and metric 2 is. The led rows are inverted: the value 0 is
	// journalled as on and 1 as off.
	const struct {
		std::vector<std::string> args;
		const char *line;
	} cases[] = {
		{{"run", "ip", "route", "add", "default", "via", "10.0.0.1"}, "run ip route add default via 10.0.0.1"},
		{{"run", "wl", "ssid", "my net"}, "run wl ssid 'my net'"},
		{{"run", "echo", ""}, "run echo ''"},
		{{"run", "echo", "it's"}, "run echo 'it'\\''s'"},
		{{"run", "echo", "say \"hi\""}, "run echo 'say \"hi\"'"},
		// A control character is escaped, so that an entry stays on one line.
		{{"run", "printf", "a\tb\n", "it's\n"}, "run printf $'a\\tb\\n' $'it\\'s\\n'"},
		{{"shell", "echo a\necho\tb"}, "shell $'echo a\\necho\\tb'"},
		{{"log", "x", "one\ntwo"}, "log $'x: one\\ntwo'"},
		{{"launch", "dnsmasq", "-C", "/tmp/dnsmasq.conf"}, "launch dnsmasq -C /tmp/dnsmasq.conf"},
		{{"shell", "echo >/proc/sys/kernel/hotplug"}, "shell echo >/proc/sys/kernel/hotplug"},
		{{"log", "dnsmasq", "daemon successfully started"}, "log dnsmasq: daemon successfully started"},
		{{"sleep", "60"}, "sleep 60"},
		{{"hostname", "myrouter"}, "kernel hostname myrouter"},
		{{"mknod", "/dev/nvram", "c", "229", "0"}, "kernel mknod /dev/nvram c 229 0"},
		{{"mount", "proc", "/proc", "proc", "0xC0ED0000"}, "kernel mount -t proc proc /proc"},
		{{"mount", "/dev/mtdblock/4", "/jffs", "jffs2", "0xC0ED0400"}, "kernel mount -t jffs2 -o noatime /dev/mtdblock/4 /jffs"},
		{{"ifconfig", "eth0", "4163", "10.0.0.2", "255.0.0.0"}, "kernel ifconfig eth0 up"},
		{{"ifconfig", "eth0", "0"}, "kernel ifconfig eth0 down"},
		{{"hwaddr", "eth0", "00:11:22:33:44:55"}, "kernel ifconfig eth0 hw ether 00:11:22:33:44:55"},
		{{"mtu", "eth0", "1492"}, "kernel ifconfig eth0 mtu 1492"},
		{{"txq", "eth0", "100"}, "kernel ifconfig eth0 txqueuelen 100"},
		{{"addbr", "br1"}, "kernel brctl addbr br1"},
		{{"route", "add", "eth1", "0", "-", "10.0.0.1", "-"}, "kernel route add default gw 10.0.0.1 dev eth1"},
		{{"route", "add", "eth1", "2", "10.1.0.0", "10.0.0.1", "255.255.0.0"},
		 "kernel route add -net 10.1.0.0 netmask 255.255.0.0 gw 10.0.0.1 metric 2 dev eth1"},
		{{"gpio", "7", "1"}, "kernel gpio 7 1"},
		{{"led", "4", "0"}, "kernel led 4 on"},
		{{"led", "4", "1"}, "kernel led 4 off"},
		{{"killall", "udhcpc", "10"}, "signal 10 udhcpc"},
	};
	// One device serves all the rows, so the effects of earlier ones remain; only the journal is
	// emptied in between.
	device d;
	for (const auto &c : cases) {
		d.clear_journal();
		d.run(probe(c.args));
		std::vector<std::string> lines = d.journal_lines();
		// The line may stand anywhere in the journal, because an operation can leave other entries
		// beside its own. It must match in full, not as a part of a longer one.
		EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line << "\nin:\n" << d.journal();
	}
}

TEST(sim_programs, foreign_programs_are_recorded_and_succeed)
{
	device d;
	run_result r = d.run(probe({"run", "iptables-restore", "/tmp/.ipt"}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(d.journal_lines(), std::vector<std::string>{"run iptables-restore /tmp/.ipt"});
}

TEST(sim_programs, stand_ins_decide_the_status_and_output)
{
	device d;
	// The script echoes its first argument and exits with 3, which shows that the arguments go in
	// and that the status comes back unchanged.
	d.standin("iptables-restore", "#!/bin/sh\necho \"rejected $1\"\nexit 3\n");
	EXPECT_EQ(d.run(probe({"run", "iptables-restore", "/tmp/.ipt"})).status, 3);
	d.run(probe({"capture", "/tmp/out", "iptables-restore", "x"}));
	EXPECT_EQ(d.read("/tmp/out"), "rejected x\n");
	// The stand-in runs inside the same device.
	d.standin("whereami", "#!/bin/sh\necho \"$ORVANE_ROOT\" >\"$ORVANE_ROOT/tmp/root\"\n");
	// The script writes the root it was given to a file under that root. Reading the file back
	// through the device proves that the variable was set and that it names this same device.
	d.run(probe({"run", "whereami"}));
	EXPECT_EQ(d.read("/tmp/root"), d.root + "\n");
}

// Programs of the project itself are executed, not merely recorded, and they are found by bare
// name as well as by full path. The proof is in their effects on the parent's device: a setting
// stored by the child, and the bridge that the LAN start creates.
TEST(sim_programs, own_programs_really_run_in_the_same_device)
{
	device d;
	d.run(probe({"run", "nvram", "set", "from_child=1"}));
	EXPECT_EQ(d.get("from_child"), "1");
	d.run(probe({"run", "/sbin/service", "lan", "start"}));
	EXPECT_GE(d.journal_find("kernel brctl addbr br0"), 0) << d.journal();
}

TEST(sim_programs, a_shell_line_is_recorded_not_run)
{
	device d;
	// The journal keeps the text as it was given, without quotes. The touch would leave a file
	// behind if the line were run, so its absence is the evidence.
	d.run(probe({"shell", "touch /tmp/should_not_exist; rm -rf /"}));
	EXPECT_FALSE(d.exists("/tmp/should_not_exist"));
	EXPECT_EQ(d.journal_lines()[0], "shell touch /tmp/should_not_exist; rm -rf /");
}

// Only a program started as a daemon, with launch or bg, enters the process table. pidof prints -1
// for a name that is not there.
TEST(sim_processes, daemons_appear_and_signals_end_them)
{
	device d;
	EXPECT_EQ(d.run(probe({"pidof", "dnsmasq"})).out, "-1\n");
	d.run(probe({"run", "dnsmasq", "--test"}));  // a plain run leaves nothing running
	EXPECT_EQ(d.run(probe({"pidof", "dnsmasq"})).out, "-1\n");
	d.run(probe({"launch", "dnsmasq", "-C", "/tmp/dnsmasq.conf"}));  // started as a daemon
	// bg prints the new pid in the same form as pidof, newline included, so the two outputs can be
	// compared as text further down.
	std::string pid = d.run(probe({"bg", "udhcpc", "-i", "eth1"})).out;
	EXPECT_NE(pid, "0\n");
	EXPECT_NE(d.run(probe({"pidof", "dnsmasq"})).out, "-1\n");
	EXPECT_EQ(d.run(probe({"pidof", "udhcpc"})).out, pid);
	// The number of SIGUSR1 differs between architectures, so it is taken from the header and not
	// written out.
	std::string usr1 = std::to_string(SIGUSR1);
	EXPECT_EQ(d.run(probe({"killall", "udhcpc", usr1})).status, 0);  // survives
	EXPECT_EQ(d.run(probe({"pidof", "udhcpc"})).out, pid);
	EXPECT_EQ(d.run(probe({"killall", "dnsmasq", "15"})).status, 0);
	EXPECT_EQ(d.run(probe({"pidof", "dnsmasq"})).out, "-1\n");
	EXPECT_NE(d.run(probe({"killall", "dnsmasq", "15"})).status, 0);  // none left to signal
}

TEST(sim_processes, a_daemon_that_ignores_sigterm_needs_sigkill)
{
	device d;
	// A table line holds the pid, the name and an optional flag; noterm makes the entry survive
	// signal 15.
	d.write("/sim/procs", "1234 stubborn noterm\n");
	// Both operations go into one run: the signal is sent first and the wait then finds the
	// process still there until its time is up.
	d.run(probe({"killall", "stubborn", "15", ";", "waitfordead", "stubborn", "4"}));
	EXPECT_EQ(d.run(probe({"pidof", "stubborn"})).out, "1234\n");
	// The wait ran out in virtual time: four seconds in all.
	double slept = 0;
	// The wait may be split into any number of naps, so their lengths are added up. "sleep " is
	// six characters long, and the rest of the entry is the number. The comparison allows for
	// rounding in the sum.
	for (const std::string &l : d.journal_lines())
		if (l.rfind("sleep ", 0) == 0)
			slept += std::stod(l.substr(6));
	EXPECT_NEAR(slept, 4.0, 1e-6);
	d.run(probe({"killall", "stubborn", "9"}));
	EXPECT_EQ(d.run(probe({"pidof", "stubborn"})).out, "-1\n");
}

TEST(sim_clock, sleeps_are_virtual_and_advance_the_clock)
{
	device d;
	d.write("/sim/clock", "1700000000000000 1699990000\n");  // else real time passes between runs
	// now prints two figures, the clock and the uptime, and both must move by the same amount.
	std::istringstream before(d.run(probe({"now"})).out);
	long t0, up0;
	before >> t0 >> up0;
	auto start = std::chrono::steady_clock::now();
	d.run(probe({"sleep", "60", ";", "sleep", "5"}));
	// Steady time on the machine shows that the 65 seconds were not really waited for: 60 and 5
	// are added to the virtual clock, while the run has to finish in under five.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	std::istringstream after(d.run(probe({"now"})).out);
	long t1, up1;
	after >> t1 >> up1;
	EXPECT_EQ(t1 - t0, 65);
	EXPECT_EQ(up1 - up0, 65);
}

TEST(sim_gpio, a_pin_can_be_scripted_over_virtual_time)
{
	device d;
	// Each line gives a time in seconds and the level from then on: 1 at the start, 0 from 10, 1
	// from 20. The sleeps below bring the clock to 12 and then to 22, one reading inside each
	// span.
	d.write("/sim/gpio/3", "0 1\n10 0\n20 1\n");
	auto pin = [&] { return d.run(probe({"gpio", "3"})).out; };
	EXPECT_EQ(pin(), "1\n");
	d.run(probe({"sleep", "12"}));
	EXPECT_EQ(pin(), "0\n");
	d.run(probe({"sleep", "10"}));
	EXPECT_EQ(pin(), "1\n");
}

// What the interface-making programs leave in the interface table.
TEST(sim_interfaces, programs_and_kernel_operations_change_the_table)
{
	// Every step is one probe run, and shown is the table entry afterwards: kind, hardware
	// address, address, netmask, bridge, MTU, queue length and state, with "-" for an empty field.
	// A VLAN takes the hardware address of its parent, and a bridge that of the port added to it.
	// The name type decides the VLAN's name: VLAN_PLUS_VID pads 7 to vlan0007, and the NO_PAD form
	// leaves 2 as vlan2.
	const struct {
		std::vector<std::vector<std::string>> steps;
		const char *name;
		const char *shown;  // ifshow output, "" when the interface must not exist
	} cases[] = {
		{{{"run", "vconfig", "add", "eth0", "5"}}, "eth0.5", "vlan 02:00:5e:10:00:01 - - - 1500 1000 down\n"},
		{{{"run", "vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"}, {"run", "vconfig", "add", "eth0", "2"}},
		 "vlan2", "vlan 02:00:5e:10:00:01 - - - 1500 1000 down\n"},
		{{{"run", "vconfig", "set_name_type", "VLAN_PLUS_VID"}, {"run", "vconfig", "add", "eth0", "7"}},
		 "vlan0007", "vlan 02:00:5e:10:00:01 - - - 1500 1000 down\n"},
		{{{"run", "vconfig", "set_name_type", "DEV_PLUS_VID"}, {"run", "vconfig", "add", "eth1", "3"}},
		 "eth1.0003", "vlan 02:00:5e:10:00:02 - - - 1500 1000 down\n"},
		{{{"run", "vconfig", "add", "eth0", "5"}, {"run", "vconfig", "rem", "eth0.5"}}, "eth0.5", ""},
		{{{"run", "ip", "link", "add", "link", "eth1", "name", "wan.9", "type", "vlan", "id", "9"}},
		 "wan.9", "vlan 02:00:5e:10:00:02 - - - 1500 1000 down\n"},
		{{{"run", "ip", "link", "add", "br5", "type", "bridge"}, {"run", "ip", "link", "set", "eth1", "master", "br5"}},
		 "eth1", "ether 02:00:5e:10:00:02 - - br5 1500 1000 down\n"},
		{{{"run", "ip", "link", "add", "br5", "type", "bridge"}, {"run", "ip", "link", "delete", "br5"}}, "br5", ""},
		{{{"run", "brctl", "addbr", "br2"}, {"run", "brctl", "addif", "br2", "eth1"}},
		 "br2", "bridge 02:00:5e:10:00:02 - - - 1500 1000 down\n"},
		{{{"run", "brctl", "addbr", "br2"}, {"run", "brctl", "addif", "br2", "eth1"}, {"run", "brctl", "delbr", "br2"}},
		 "eth1", "ether 02:00:5e:10:00:02 - - - 1500 1000 down\n"},
		{{{"run", "ifconfig", "eth1", "10.0.0.2", "netmask", "255.255.255.0", "mtu", "1480", "up"}},
		 "eth1", "ether 02:00:5e:10:00:02 10.0.0.2 255.255.255.0 - 1480 1000 up\n"},
		{{{"run", "ifconfig", "eth1", "hw", "ether", "aa:bb:cc:dd:ee:ff"}}, "eth1", "ether aa:bb:cc:dd:ee:ff - - - 1500 1000 down\n"},
		{{{"addbr", "br0"}, {"addif", "br0", "eth0"}, {"ifconfig", "br0", "4163", "192.168.1.1", "255.255.255.0"}},
		 "br0", "bridge 02:00:5e:10:00:01 192.168.1.1 255.255.255.0 - 1500 1000 up\n"},
		{{{"hwaddr", "eth0", "02:00:00:00:00:99"}, {"mtu", "eth0", "1400"}, {"txq", "eth0", "64"}},
		 "eth0", "ether 02:00:00:00:00:99 - - - 1400 64 down\n"},
	};
	for (const auto &c : cases) {
		// The VLAN name type set in one row must not carry over to the next, hence a new device
		// for each.
		device d;
		for (const auto &step : c.steps)
			d.run(probe(step));
		run_result r = d.run(probe({"ifshow", c.name}));
		EXPECT_EQ(r.out, c.shown) << c.name << " after " << c.steps.back()[1];
		// Checks existence separately: empty ifshow output alone could also come from a probe that
		// failed for another reason.
		EXPECT_EQ(d.run(probe({"ifexists", c.name})).status == 0, *c.shown != '\0') << c.name;
	}
}

TEST(sim_interfaces, board_profile_seeds_the_power_on_interfaces)
{
	// The profile leaves out eth1 on purpose. The list must come from the profile and not from a
	// fixed set of interfaces.
	device d("name=Test\niface=eth0 00:aa:00:00:00:01 ether\niface=eth2 00:aa:00:00:00:03 ether\n");
	EXPECT_EQ(d.run(probe({"iflist"})).out, "eth0 eth2\n");
	EXPECT_EQ(d.run(probe({"iflist", "eth2"})).out, "eth2\n");
}

// The steps build on one another. The second addbr fails because the first succeeded, and the
// second addif because eth0 is a port by then, so moving a line changes what the later ones mean.
TEST(sim_interfaces, bridge_operations_fail_as_the_kernel_would)
{
	device d;
	EXPECT_EQ(d.run(probe({"addbr", "br0"})).status, 0);
	EXPECT_NE(d.run(probe({"addbr", "br0"})).status, 0);          // exists
	EXPECT_NE(d.run(probe({"addif", "br0", "nosuch"})).status, 0);
	EXPECT_NE(d.run(probe({"delbr", "eth0"})).status, 0);         // not a bridge
	EXPECT_EQ(d.run(probe({"addif", "br0", "eth0"})).status, 0);
	EXPECT_NE(d.run(probe({"addif", "br0", "eth0"})).status, 0);  // already a port
	EXPECT_EQ(d.run(probe({"delif", "br0", "eth0"})).status, 0);
}

// Removing a default route without naming a gateway takes one route at a time. The routes have
// metrics 0 and 1, and both deletions pass 0, so that value does not protect the second route. The
// third call must fail, or a loop that deletes until an error would not end.
TEST(sim_routes, default_route_removal_ends_when_none_is_left)
{
	device d;
	d.run(probe({"route", "add", "eth1", "0", "-", "10.0.0.1", "-"}));
	d.run(probe({"route", "add", "eth1", "1", "-", "10.0.0.254", "-"}));
	EXPECT_EQ(d.run(probe({"route", "del", "eth1", "0", "-", "-", "-"})).status, 0);
	EXPECT_EQ(d.run(probe({"route", "del", "eth1", "0", "-", "-", "-"})).status, 0);
	EXPECT_NE(d.run(probe({"route", "del", "eth1", "0", "-", "-", "-"})).status, 0);
}

TEST(sim_mounts, mounts_show_in_the_device_mount_table)
{
	device d;
	d.run(probe({"mount", "/dev/mtdblock/4", "/jffs", "jffs2", "0xC0ED0400"}));
	EXPECT_EQ(d.read("/proc/mounts"), "/dev/mtdblock/4 /jffs jffs2 noatime 0 0\n");
	EXPECT_EQ(d.run(probe({"umount", "/jffs"})).status, 0);
	EXPECT_EQ(d.read("/proc/mounts"), "");
	// The entry is already gone, so a second umount has nothing to remove and has to report it.
	EXPECT_NE(d.run(probe({"umount", "/jffs"})).status, 0);
	// The mount point is made; nothing appears at the source.
	EXPECT_EQ(d.run(probe({"mount", "/dev/sda1", "/mnt/usb", "ext4", "0"})).status, 0);
	struct stat st;
	EXPECT_TRUE(stat(d.path("/mnt/usb").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
	EXPECT_FALSE(d.exists("/dev/sda1"));
	EXPECT_EQ(d.run(probe({"umount", "/mnt/usb"})).status, 0);
	// A stand-in mount can refuse, as a blank flash partition would.
	d.standin("mount", "#!/bin/sh\nexit 1\n");
	EXPECT_NE(d.run(probe({"mount", "/dev/mtdblock/4", "/jffs", "jffs2", "0"})).status, 0);
	EXPECT_EQ(d.read("/proc/mounts"), "");
}

TEST(sim_files, files_for_secrets_are_private_from_the_first_instant)
{
	device d;
	// A link planted at the path is replaced, not followed.
	d.write("/tmp/target", "untouched");
	// Both ends of the link are inside the device, so following it would overwrite /tmp/target
	// there and the next check would see it.
	symlink(d.path("/tmp/target").c_str(), d.path("/tmp/secret").c_str());
	EXPECT_EQ(d.run(probe({"create", "/tmp/secret", "600", "key"})).status, 0);
	EXPECT_EQ(d.read("/tmp/target"), "untouched");
	EXPECT_EQ(d.read("/tmp/secret"), "key");
	struct stat st;
	// lstat looks at the entry itself. stat would follow a link that was left in place and report
	// the regular file behind it.
	ASSERT_EQ(lstat(d.path("/tmp/secret").c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// A different mode from the first file's, so that 0600 cannot simply be a fixed value.
	d.run(probe({"create", "/tmp/script", "700", "#!/bin/sh\n"}));
	ASSERT_EQ(stat(d.path("/tmp/script").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(sim_diagnostics, a_crash_reports_the_last_tag_and_dies_with_the_signal)
{
	device d;
	// The numbers are the target's: these tests are built for it (SIGBUS is 10
	// on MIPS, 7 on x86).
	const struct {
		const char *name;
		int sig;
	} signals[] = {{"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE}, {"SIGBUS", SIGBUS}};
	for (const auto &[name, sig] : signals) {
		d.clear_journal();
		run_result r = d.run(probe({"crash", "start_lan", std::to_string(sig)}));
		// A process killed by a signal is reported as 128 plus its number, the shell's convention,
		// so SIGSEGV, number 11, gives 139. The program has to die of the signal after its report
		// and not exit normally.
		EXPECT_EQ(r.status, 128 + sig) << name;
		EXPECT_EQ(r.err, std::string("platform_probe: crashed with ") + name + " in start_lan\n");
		// The whole journal is compared, so the crash is logged once and nothing else is. This is
		// why it is emptied before each signal.
		EXPECT_EQ(d.journal(), std::string("log platform_probe: crashed with ") + name + " in start_lan\n");
	}
}

// Either the variable or the marker file turns the lines on, and the value 0 counts as off.
TEST(sim_diagnostics, debug_lines_only_when_debugging_is_on)
{
	device d;
	EXPECT_EQ(d.run(probe({"debug", "hello"})).err, "");
	EXPECT_EQ(d.run(probe({"debug", "hello"}), {"ORVANE_DEBUG=1"}).err, "hello\n");
	EXPECT_EQ(d.run(probe({"debug", "hello"}), {"ORVANE_DEBUG=0"}).err, "");
	// This comes last because the file stays in the device and would turn debugging on for the
	// runs above.
	d.write("/tmp/.orvane_debug", "");
	EXPECT_EQ(d.run(probe({"debug", "hello"})).err, "hello\n");
}

TEST(sim_entry, without_a_device_or_a_router_every_entry_point_refuses)
{
	// On a machine with a board profile these programs would take it for the router and really act
	// on it, so the test must not go on there.
	NEED(access("/etc/orvane/board.conf", F_OK) != 0, "this machine has a board profile, so it counts as a router");
	device d;  // only for the paths of the programs
	for (const char *prog : {"/sbin/service", "/usr/sbin/nvram", "/sbin/ipfmt", "/sbin/startservice"}) {
		std::string p = d.path(prog);
		// Both variables are removed from the environment, since a value inherited from the caller
		// would let the program start. Standard error goes to a file under the device, where
		// d.read finds it.
		std::string cmd = "env -u ORVANE_ROOT -u ORVANE_LIVE " + p + " lan start >/dev/null 2>" + d.path("/err");
		int st = system(cmd.c_str());
		EXPECT_NE(st, 0) << prog;
		std::string err = d.read("/err");
		// Exactly one line: the refusal has to come before any other work that could print
		// something.
		EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << prog << ": " << err;
		EXPECT_NE(err.find("ORVANE_ROOT"), std::string::npos) << err;
	}
}

// The host paths the operations below would reach if they escaped the device.
constexpr const char *escape_paths[] = {"/tmp/escaped", "/tmp/secret", "/tmp/orvane-mnt", "/tmp/dnsmasq.conf",
                                        "/tmp/nvram/nvram.db", "/dev/orvane-null", "/etc/nvram/nvram.db",
                                        "/tmp/.orvane_debug"};

// Collects the paths that exist now instead of demanding that none do, so files left by something
// else do not fail the test. lstat also counts a link whose target is missing.
static std::set<std::string> host_paths()
{
	std::set<std::string> present;
	struct stat st;
	for (const char *p : escape_paths)
		if (lstat(p, &st) == 0)
			present.insert(p);
	return present;
}

// Returns the command's standard output in full, read in blocks until none is left. If the pipe
// cannot be opened the result is empty, and the command's exit status is not looked at.
static std::string command_output(const std::string &command)
{
	std::string s;
	FILE *p = popen(command.c_str(), "r");
	char buf[4096];
	size_t n;
	while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
		s.append(buf, n);
	if (p)
		pclose(p);
	return s;
}

// What of the machine the operations below could change, and nothing else:
// tests running meanwhile add and remove namespaces, mounts and links of
// their own, which must not count.
static std::string host_state()
{
	std::string s;
	for (const char *f : {"/proc/sys/net/ipv4/ip_forward", "/proc/sys/kernel/hostname"}) {
		std::ifstream in(f);
		std::stringstream b;
		b << in.rdbuf();
		s += b.str();
	}
	// The mounts but the network namespaces that "ip netns" pins; the
	// interfaces of the names the device uses, addresses and routes of its
	// network.
	std::string mounts;
	std::istringstream table(command_output("cat /proc/mounts"));
	for (std::string line; std::getline(table, line);)
		if (line.find(" /run/netns") == std::string::npos && line.find(" nsfs ") == std::string::npos)
			mounts += line + "\n";
	return s + mounts +
	       command_output("for i in eth0 orvane0 orvane1; do ip -o link show dev $i; ip -o addr show dev $i; done "
	                      "2>/dev/null; ip route show 2>/dev/null | grep -F 10.99.");
}

// Every kind of operation, run in a simulated device, changes nothing of the
// machine it runs on.
TEST(sim_isolation, nothing_outside_the_device_changes)
{
	// Both snapshots are taken before the device exists, and compared after the block below has
	// ended and destroyed it, so that its creation and removal are covered too.
	std::set<std::string> paths_before = host_paths();
	std::string state_before = host_state();
	{
		device d;
		// Gives the killall in the list a target in the simulated process table.
		d.write("/sim/procs", "4321 sshd\n");
		const std::vector<std::vector<std::string>> ops = {
			{"run", "ip", "link", "add", "orvane0", "type", "bridge"},
			{"launch", "dnsmasq", "-C", "/tmp/dnsmasq.conf"},
			{"shell", "echo 1 >/proc/sys/net/ipv4/ip_forward; touch /tmp/escaped"},
			{"ifconfig", "eth0", "4163", "10.99.0.1", "255.255.255.0"},
			{"hwaddr", "eth0", "02:00:00:00:00:42"},
			{"mtu", "eth0", "1400"},
			{"addbr", "orvane1"},
			{"addif", "orvane1", "eth0"},
			{"stp", "orvane1", "1"},
			{"fd", "orvane1", "15"},
			{"portprio", "orvane1", "eth0", "10"},
			{"route", "add", "eth0", "0", "-", "10.99.0.254", "-"},
			{"mount", "tmpfs", "/tmp/orvane-mnt", "tmpfs", "0"},
			{"mknod", "/dev/orvane-null", "c", "1", "3"},
			{"hostname", "orvane-sim"},
			{"procsys", "ipv4/ip_forward", "1"},
			{"killall", "sshd", "9"},
			{"gpio", "5", "1"},
			{"led", "1", "0"},
			{"log", "test", "line"},
			{"sleep", "30"},
			{"create", "/tmp/secret", "600", "x"},
			{"nvset", "k", "v"},
		};
		// The statuses are not checked here: what counts is what the operations touch, not whether
		// each succeeds.
		for (const auto &op : ops)
			d.run(probe(op));
		d.run({"nvram", "commit"});
		d.service({"shutdown"});
		// Guards against a hollow pass. If the operations had done nothing, the machine would be
		// unchanged as well, so the journal must hold at least one line for each.
		EXPECT_GE(d.journal_lines().size(), ops.size());
	}
	EXPECT_EQ(host_paths(), paths_before);
	EXPECT_EQ(host_state(), state_before);
}

// Links and ".." in the device resolve inside it, as on the device: a tree
// copied from a router image (var -> /tmp/var), a link planted where a file
// is written, a path that climbs past the top.
TEST(sim_isolation, links_and_dots_lead_nowhere_outside_the_device)
{
	char tpl[] = "/tmp/orvane-outside-XXXXXX";
	ASSERT_NE(mkdtemp(tpl), nullptr);
	std::string outside = tpl;  // a directory of the machine, next to the device
	// The stream is a temporary, so the file is written and closed by the end of this statement,
	// before any operation can run.
	std::ofstream(outside + "/victim") << "untouched";
	{
		device d;
		// The device gets a directory with the same absolute name as the one outside. A link to
		// that name then has a valid target inside the device, and a write through it that
		// resolves properly succeeds there instead of failing.
		ASSERT_EQ(system(("rm -rf " + d.path("/var") + " && mkdir -p " + d.path(outside)).c_str()), 0);
		ASSERT_EQ(symlink(outside.c_str(), d.path("/var").c_str()), 0);
		ASSERT_EQ(symlink((outside + "/victim").c_str(), d.path("/tmp/resolv.conf").c_str()), 0);
		ASSERT_EQ(symlink(outside.c_str(), d.path("/tmp/ppp").c_str()), 0);
		// Has more ".." steps than the path is deep. Inside the device they must stop at its top,
		// and what follows is then looked up from there. Resolved by the machine, the same path
		// would end in the real directory.
		std::string climb = "/tmp/../../../../../../../../.." + outside + "/climbed";
		d.set("wan_dns", "192.0.2.53");
		d.service({"mkfiles", "start"});  // /var/spool, /var/log/messages, /tmp/resolv.conf
		EXPECT_EQ(d.run(probe({"create", "/tmp/ppp/options", "600", "x"})).status, 0);
		EXPECT_EQ(d.run(probe({"create", climb, "644", "x"})).status, 0);
		// All of it landed inside, where the device's links lead.
		EXPECT_EQ(d.read("/tmp/resolv.conf"), "nameserver 192.0.2.53\n");
		// The device's /var is now a link, so what mkfiles writes under /var/spool has to appear
		// under the link's target inside the device.
		EXPECT_TRUE(d.exists(outside + "/spool/cron/crontabs/root"));
		EXPECT_EQ(d.read(outside + "/options"), "x");
		EXPECT_EQ(d.read(outside + "/climbed"), "x");
	}
	std::ifstream in(outside + "/victim");
	std::stringstream victim;
	victim << in.rdbuf();
	EXPECT_EQ(victim.str(), "untouched");
	// The listing must be exactly the one name. Any file that got through a link or the climbing
	// path would be listed beside it and make the comparison fail.
	EXPECT_EQ(system(("[ \"$(ls -A " + outside + ")\" = victim ]").c_str()), 0) << "the machine's directory changed";
	EXPECT_EQ(system(("rm -rf " + outside).c_str()), 0);
}

// A device at the machine's own root would act on the machine without the
// interlock: every way of naming "/" is refused.
TEST(sim_entry, a_device_at_the_machines_root_is_refused)
{
	device d;
	symlink("/", d.path("/tmp/top").c_str());
	// Four ways to name the root: directly, with a doubled slash, through "..", and through a
	// link. A plain text comparison with "/" would catch only the first.
	for (const std::string &r : {std::string("/"), std::string("//"), std::string("/tmp/.."), d.path("/tmp/top")}) {
		// debug is a harmless choice for the operation: if the root were accepted, the run would
		// print hello to standard error and change nothing.
		run_result res = d.run(probe({"debug", "hello"}), {"ORVANE_ROOT=" + r, "ORVANE_DEBUG=1"});
		EXPECT_EQ(res.status, 1) << r;
		EXPECT_EQ(res.out, "") << r;
		EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << r << ": " << res.err;
		// The message repeats the name as it was given, not the resolved "/". The blank after it
		// makes sure that the full value was printed.
		EXPECT_NE(res.err.find("ORVANE_ROOT=" + r + " "), std::string::npos) << res.err;
	}
}

// A name that is no directory is refused with one line, however it is spelt.
TEST(sim_entry, a_device_that_is_no_directory_is_refused)
{
	device d;
	d.write("/tmp/file", "x");
	// The cases cover a missing entry, a missing parent, a plain file, the same file with a
	// trailing slash, and a path with ".." in it. Each must give the identical message with the
	// name unchanged.
	for (const std::string &r : {d.path("/missing"), d.path("/missing/deeper"), d.path("/tmp/file"),
	                             d.path("/tmp/file/"), d.path("/tmp/../missing")}) {
		run_result res = d.run({"nvram", "get", "lan_ipaddr"}, {"ORVANE_ROOT=" + r});
		EXPECT_EQ(res.status, 1) << r;
		EXPECT_EQ(res.err, "ORVANE_ROOT=" + r + " is not a directory\n") << r;
	}
}

// Every way of naming the device's directory (through a link, with a
// trailing slash, a "." or a ".." on the way) is the same device.
TEST(sim_entry, every_name_of_the_device_directory_is_the_same_device)
{
	device d;
	d.set("lan_ipaddr", "10.9.8.7");
	// The link sits beside the device's directory and not in it, so it needs its own removal at
	// the end.
	std::string link = d.root + ".link";
	ASSERT_EQ(symlink(d.root.c_str(), link.c_str()), 0);
	std::string base = d.root.substr(d.root.rfind('/') + 1);
	// The last form goes through the link and back up. The link and the directory have the same
	// parent, so adding the directory's own name leads to the device again.
	for (const std::string &r : {link, d.root + "/", d.root + "/.", d.root + "/tmp/..", link + "/../" + base}) {
		run_result res = d.run({"nvram", "get", "lan_ipaddr"}, {"ORVANE_ROOT=" + r});
		EXPECT_EQ(res.status, 0) << r << ": " << res.err;
		EXPECT_EQ(res.out, "10.9.8.7\n") << r;
	}
	unlink(link.c_str());
}

// Files and device nodes have the modes asked for, whatever the umask.
TEST(sim_files, device_nodes_have_the_mode_the_boot_asks_for)
{
	device d;
	// With this umask a node created with 0660 would end up as 0640, and so would one with 0644.
	// The full modes appear only if they are set regardless of the mask. The mask belongs to the
	// whole process, so the old one is put back right after the run.
	mode_t old = umask(027);
	d.service({"sysinit", "start"});
	umask(old);
	for (const auto &[node, mode] : {std::pair{"/dev/mmc", 0660u}, {"/dev/mmc3", 0660u}, {"/dev/gpio", 0644u}}) {
		struct stat st;
		ASSERT_EQ(lstat(d.path(node).c_str(), &st), 0) << node;
		EXPECT_EQ(st.st_mode & 07777, mode) << node;
	}
}

TEST(sim_names, a_stand_in_answers_name_lookups)
{
	device d;
	EXPECT_EQ(d.run(probe({"resolve", "vpn.example.net"})).out, "0.0.0.0\n");
	EXPECT_TRUE(d.journal_find("run getIPFromName vpn.example.net") >= 0) << d.journal();
	d.standin("getIPFromName", "#!/bin/sh\n[ \"$1\" = vpn.example.net ] && echo 198.51.100.7\n");
	EXPECT_EQ(d.run(probe({"resolve", "vpn.example.net"})).out, "198.51.100.7\n");
	EXPECT_EQ(d.run(probe({"resolve", "other.example.net"})).out, "0.0.0.0\n");
	EXPECT_EQ(d.run(probe({"resolve", "10.9.8.7"})).out, "10.9.8.7\n");  // no lookup for an address
}
