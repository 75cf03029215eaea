// The access-restriction groups in a simulated device: the lan2wan jumps,
// "/tmp/.rule" and the cron schedule following the clock, the group chains
// and the values they refuse, and the run-time switches "filter add/del" and
// "filtersync" under the firewall lock.
#include "tests/device/device.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Sunday 2026-12-20 00:00 UTC; the device runs in UTC.
constexpr long sunday = 1797724800;
// Handed to the runs that read a schedule, so that the wall-clock hours in filter_tod mean the
// same hours that set_clock counts from a UTC midnight. The plain filter command runs without it,
// since its tests give it no schedule.
const std::vector<std::string> utc = {"TZ=UTC0"};

// Day 0 is Sunday, as in the day lists of filter_tod, so a case's wday can be compared with its
// schedule directly. The first number written is the time in seconds with six zeros appended: day
// 3 at 12:00 is 1797724800 + 259200 + 43200 = 1798027200, written as 1798027200000000. The second
// is fixed at one day before the reference Sunday, whatever the arguments.
void set_clock(const device &d, int wday, int hour, int minute)
{
	long t = sunday + wday * 86400L + hour * 3600L + minute * 60L;
	d.write("/sim/clock", std::to_string(t) + "000000 " + std::to_string(sunday - 86400) + "\n");
}

// The group lines a firewall start writes, as lines.
lines group_lines(const device &d)
{
	// Besides printing the lines, this run leaves the flags, the cron file and the log entries
	// that the tests look at afterwards, so it must come after the seeding and set_clock. A failed
	// status is reported with the error text, but the test goes on.
	run_result r = d.run(probe({"access_restrictions"}), utc);
	EXPECT_EQ(r.status, 0) << r.err;
	lines out;
	// Splits at newlines and drops them; empty output gives an empty list.
	for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
		end = r.out.find('\n', at);
		out.push_back(r.out.substr(at, end - at));
	}
	return out;
}

// Compares whole lines, so a search for the jump to grp_1 is not satisfied by one to grp_14.
bool has_line(const lines &l, const std::string &line)
{
	return std::find(l.begin(), l.end(), line) != l.end();
}

// The text of "/tmp/.rule" holds twenty entries, each followed by a comma, the last one too. The
// entry for group n is number n counted from 1, so a test with only group 1 differs in the first
// character alone.
const char *flags_of(bool group1)
{
	return group1 ? "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0," : "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
}

}  // namespace

// Jump and flag are separate expectations because they differ for a group without a schedule,
// which has the jump but the flag 0. The end minute belongs to the window: 17:30 is still in force
// and 17:31 is not. A window of 0:0 to 23:59 counts as permanent, even at day 3 with only day 0
// listed, and needs no cron lines.
TEST(firewall_groups, the_jump_the_flag_and_the_schedule_follow_the_clock)
{
	// The column spacing is part of the expectation: minutes have two digits with a leading zero,
	// while hours are padded with a blank, hence the two spaces before 8.
	const char *on = "00  8 * * 1-5 root /sbin/filter add 1", *off = "30 17 * * 1-5 root /sbin/filter del 1";
	// The window crosses midnight, so the switch-off days are the switch-on days moved on by one:
	// 1-5 becomes 2-6. With 0-6 the moved list is again the whole week, and day 6 moves on to 0.
	const char *night_on = "00 22 * * 1-5 root /sbin/filter add 1",
		   *night_off = "00  6 * * 2-6 root /sbin/filter del 1";
	const struct {
		const char *tod;
		int wday, hour, minute;
		bool jump, flag;
		lines cron;
	} cases[] = {
		// No schedule: always in force, recorded as 0, so filtersync leaves it.
		{"", 3, 12, 0, true, false, {}},
		{"0:0 23:59 0-6", 3, 12, 0, true, true, {}},
		{"0:0 23:59 0-0", 3, 3, 0, true, true, {}},
		{"8:00 17:30 1-5", 3, 12, 0, true, true, {on, off}},
		{"8:00 17:30 1-5", 3, 8, 0, true, true, {on, off}},
		{"8:00 17:30 1-5", 3, 17, 30, true, true, {on, off}},
		{"8:00 17:30 1-5", 3, 17, 31, false, false, {on, off}},
		{"8:00 17:30 1-5", 6, 12, 0, false, false, {on, off}},
		// A night window ends on the next day: Friday's lasts into Saturday,
		// and Sunday's night is not listed.
		{"22:00 6:00 1-5", 5, 23, 0, true, true, {night_on, night_off}},
		{"22:00 6:00 1-5", 6, 3, 0, true, true, {night_on, night_off}},
		{"22:00 6:00 1-5", 1, 3, 0, false, false, {night_on, night_off}},
		{"22:00 6:00 1-5", 1, 21, 59, false, false, {night_on, night_off}},
		{"22:00 06:00 0-6",
	         2,
	         6,
	         0,
	         true,
	         true,
	         {"00 22 * * 0-6 root /sbin/filter add 1", "00  6 * * 0-6 root /sbin/filter del 1"}},
		{"22:00 06:00 0-6",
	         2,
	         6,
	         1,
	         false,
	         false,
	         {"00 22 * * 0-6 root /sbin/filter add 1", "00  6 * * 0-6 root /sbin/filter del 1"}},
		// Saturday's night ends on Sunday; day numbers above 6 are no day.
		{"23:30 0:15 6,9",
	         0,
	         0,
	         10,
	         true,
	         true,
	         {"30 23 * * 6 root /sbin/filter add 1", "15  0 * * 0 root /sbin/filter del 1"}},
		// Not a schedule: never in force, no cron line.
		{"25:00 6:00 1-5", 3, 12, 0, false, false, {}},
		{"8:00 17:00 1-5;reboot", 3, 12, 0, false, false, {}},
		{"8:00 17:00", 3, 12, 0, false, false, {}},
	};
	for (const auto &c : cases) {
		device d;
		d.seed({{"lan_ipaddr", "192.168.1.1"},
		        {"filter_rule1", "$STAT:1$NAME:kids$$"},
		        {"filter_tod1", c.tod}});
		// Must precede group_lines, which decides on the jump and the flag from the clock at that
		// moment. Each case has its own device, so no flag or cron file is carried over from the
		// case before.
		set_clock(d, c.wday, c.hour, c.minute);
		lines l = group_lines(d);
		std::string what = std::string(c.tod) + " at day " + std::to_string(c.wday) + " " +
		                   std::to_string(c.hour) + ":" + std::to_string(c.minute);
		EXPECT_EQ(has_line(l, "-A lan2wan -j grp_1"), c.jump) << what;
		EXPECT_EQ(d.read("/tmp/.rule"), flags_of(c.flag)) << what;
		EXPECT_TRUE(d.file_is("/tmp/cron.d/access_restrictions", c.cron)) << what;
	}
}

TEST(firewall_groups, a_bad_schedule_is_refused_with_a_log_line)
{
	device d;
	d.seed({{"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "8:00 17:00 1-5;reboot"}});
	// Called for its log entry only; the lines are not needed. The value starts with a valid
	// schedule, so this shows that text after the day list refuses the whole value rather than
	// being cut off.
	group_lines(d);
	EXPECT_TRUE(d.journal_has({"log filter: filter_tod1 '8:00 17:00 1-5;reboot' is not a schedule H:M H:M DAYS; "
	                           "the group is not scheduled"}));
}

// Status 1 puts DROP into grp_N, status 2 sends the matches to advgrp_N, and another status writes
// nothing. A range is covered by aligned blocks: 5-10 becomes 5, 6-7, 8-9 and 10, as /32, /31, /31
// and /32. In filter_services the number before a text is its length, such as 004 for Game and 012
// for "80 -j ACCEPT", so changing a text means changing its count. Only web items followed by a
// separator get a string rule, so the last host in the list has none.
TEST(firewall_groups, the_chains_hold_the_groups_clients_and_refusals)
{
	const settings lan = {{"lan_ipaddr", "192.168.1.1"}};
	const struct {
		const char *what;
		settings s;
		lines expected;  // every line after the lan2wan jumps
	} cases[] = {
		{"MAC clients on two interfaces, a bad MAC and interface skipped",
	         {{"filter_rule1", "$STAT:1$IF:br0 bad/if wlan0$$"}, {"filter_mac_grp1", "00:11:22:33:44:55 zz"}},
	         {"-A grp_1 -i br0 -m mac --mac-source 00:11:22:33:44:55 -j DROP",
	          "-A grp_1 -i wlan0 -m mac --mac-source 00:11:22:33:44:55 -j DROP",
	          "-A grp_1 -i br0 -m mac --mac-destination 00:11:22:33:44:55 -j DROP",
	          "-A grp_1 -i wlan0 -m mac --mac-destination 00:11:22:33:44:55 -j DROP"}},
		{"a range of host numbers in four blocks; a host number; refused and unset entries",
	         {{"filter_rule2", "$STAT:1$IF:Any$$"},
	          {"filter_ip_grp2", "5-10 7 192.168.1.9 0 255 0-0 0.0.0.0-0.0.0.0 9-5"}},
	         {"-A grp_2 -s 192.168.1.5/32 -j DROP", "-A grp_2 -d 192.168.1.5/32 -j DROP",
	          "-A grp_2 -s 192.168.1.6/31 -j DROP", "-A grp_2 -d 192.168.1.6/31 -j DROP",
	          "-A grp_2 -s 192.168.1.8/31 -j DROP", "-A grp_2 -d 192.168.1.8/31 -j DROP",
	          "-A grp_2 -s 192.168.1.10/32 -j DROP", "-A grp_2 -d 192.168.1.10/32 -j DROP",
	          "-A grp_2 -s 192.168.1.7 -j DROP", "-A grp_2 -d 192.168.1.7 -j DROP"}},
		{"a range of full addresses; ports, a backward and a disabled entry",
	         {{"filter_rule3", "$STAT:2$$"},
	          {"filter_ip_grp3", "10.0.0.2-10.0.0.3"},
	          {"filter_dport_grp3", "both:5000:5010 tcp:90:80 disable:1:2 udp:53:53"}},
	         {"-A grp_3 -s 10.0.0.2/31 -j advgrp_3", "-A grp_3 -d 10.0.0.2/31 -j advgrp_3",
	          "-A grp_3 -p tcp --dport 5000:5010 -j advgrp_3", "-A grp_3 -p udp --dport 5000:5010 -j advgrp_3",
	          "-A grp_3 -p udp --dport 53:53 -j advgrp_3"}},
		{"group 14 with status 2 drops instead of its advanced chain",
	         {{"filter_rule14", "$STAT:2$$"}, {"filter_ip_grp14", "20"}},
	         {"-A grp_14 -s 192.168.1.20 -j DROP", "-A grp_14 -d 192.168.1.20 -j DROP"}},
		{"no rules for another status", {{"filter_rule4", "$STAT:3$$"}, {"filter_ip_grp4", "20"}}, {}},
		{"refused services by name; a name without a definition",
	         {{"filter_rule5", "$STAT:2$$"}, {"filter_port_grp5", "DNS<&nbsp;>Ping<&nbsp;>nothing<&nbsp;>kazaa"}},
	         {"-A advgrp_5 -p tcp --dport 53:53 -j REJECT --reject-with tcp-reset",
	          "-A advgrp_5 -p udp --dport 53:53 -j REJECT", "-A advgrp_5 -p icmp -j REJECT",
	          "-A advgrp_5 -m ipp2p --kazaa -j REJECT"}},
		{"a user's own service definitions; a port text and a name that would add options",
	         {{"filter_rule6", "$STAT:2$$"},
	          {"filter_services", "$NAME:004:Game$PROT:003:udp$PORT:009:7000:7100<&nbsp;>"
	                              "$NAME:003:Bad$PROT:003:tcp$PORT:012:80 -j ACCEPT<&nbsp;>"
	                              "$NAME:004:Skyp$PROT:002:l7$PORT:000:<&nbsp;>"
	                              "$NAME:006:x -j A$PROT:002:l7$PORT:000:"},
	          {"filter_port_grp6", "Game<&nbsp;>Bad<&nbsp;>Skyp<&nbsp;>x -j A"}},
	         {"-A advgrp_6 -p udp --dport 7000:7100 -j REJECT", "-A advgrp_6 -m layer7 --l7proto skyp -j REJECT"}},
		{"web hosts: the whole value, then the items a separator follows",
	         {{"filter_rule7", "$STAT:2$$"}, {"filter_web_host7", "a.example<&nbsp;>https://b.example"}},
	         {"-A advgrp_7 -p tcp -m webstr --host \"a.example<&nbsp;>https://b.example\" -j REJECT --reject-with "
	          "tcp-reset",
	          "-A advgrp_7 -p tcp -m string --string \"a.example\" --algo bm --from 1 --to 600 -j REJECT "
	          "--reject-with tcp-reset"}},
		{"URL words: https:// left out; a word with a quote and one too long for the string match",
	         {{"filter_rule8", "$STAT:2$$"},
	          {"filter_web_url8", "https://c.example/x<&nbsp;>ad\"s<&nbsp;>" + std::string(129, 'w') + "<&nbsp;>"}},
	         {"-A advgrp_8 -p tcp -m string --string \"c.example/x\" --algo bm --from 1 --to 600 -j REJECT "
	          "--reject-with tcp-reset"}},
	};
	for (const auto &c : cases) {
		device d;
		// The router's address comes first for every case because bare host numbers are completed
		// with its network part.
		d.seed(lan);
		d.seed(c.s);
		lines l = group_lines(d);
		lines chains;
		// The jumps have their own test and are dropped here by their prefix; rfind with position
		// 0 matches at the start of the line only.
		for (const std::string &line : l)
			if (line.rfind("-A lan2wan ", 0) != 0)
				chains.push_back(line);
		// Compares the complete lists, so an extra line, a missing one or a changed order fails as
		// well. This is how the silent skipping of refused entries is checked.
		EXPECT_EQ(chains, c.expected) << c.what;
	}
}

TEST(firewall_groups, refused_values_are_logged)
{
	device d;
	// Each value breaks a different rule: a slash in an interface name, a full address where a
	// host number belongs, a range whose end is above 254, and a quote inside a URL word.
	d.seed({{"lan_ipaddr", "192.168.1.1"},
	        {"filter_rule1", "$STAT:2$IF:bad/if$$"},
	        {"filter_rule2", "$STAT:2$$"},
	        {"filter_ip_grp2", "192.168.1.9 3-300"},
	        {"filter_web_url2", "ad\"s<&nbsp;>"}});
	lines l = group_lines(d);
	// An interface list with no valid name writes nothing for the group
	// rather than rules for every interface.
	EXPECT_FALSE(has_line(l, "-A grp_1 -j advgrp_1"));
	// In the last entry the journal shows a backslash before the quote, which the seeded value
	// does not have. The entry names the whole value with its separator, because the webstr rule
	// takes the list as one text.
	EXPECT_TRUE(d.journal_has(
		{"log write_access_restrictions: filter_rule1 'bad/if' is not an interface name; its rules for that "
	         "interface are skipped",
	         "log write_access_restrictions: filter_ip_grp2 '192.168.1.9' is not a host number 1 to 254; the "
	         "client is "
	         "skipped",
	         "log write_access_restrictions: filter_ip_grp2 '300' is not a host number 1 to 254; the range is "
	         "skipped",
	         "log write_access_restrictions: filter_web_url2 'ad\\\"s<&nbsp;>' is not a text without quotes; its "
	         "webstr rule is skipped"}));
}

TEST(firewall_groups, telemetry_services_are_refused_by_address_and_tell_the_dns_server)
{
	device d;
	// Two settings start at 1, so finding 0 later proves that the run wrote them;
	// dnsmasq_ubnt_telemetry starts unset, so its 1 must come from the run too.
	d.seed({{"filter_rule1", "$STAT:2$$"},
	        {"filter_port_grp1", "ubnt-telemetry<&nbsp;>ad-telemetry"},
	        {"dnsmasq_ms_telemetry", "1"},
	        {"dnsmasq_telemetry", "1"}});
	lines l = group_lines(d);
	EXPECT_TRUE(has_line(l, "-A advgrp_1 -d 54.202.181.132 -j REJECT"));
	EXPECT_TRUE(has_line(l, "-A advgrp_1 -d 185.235.84.0/22 -j REJECT"));
	EXPECT_EQ(d.get("dnsmasq_ubnt_telemetry"), "1");
	EXPECT_EQ(d.get("dnsmasq_ms_telemetry"), "0");
	EXPECT_EQ(d.get("dnsmasq_telemetry"), "0");
}

namespace {

// Groups 1 and 3 are in force. The insert positions expected below follow from this: one plus the
// number of lower groups that are on.
const std::string twenty_flags = "1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";

}  // namespace

TEST(filter_command, add_inserts_after_the_lower_groups_in_force_and_del_removes)
{
	device d;
	d.write("/tmp/.rule", twenty_flags);
	run_result r = d.run({"filter", "add", "4"});
	EXPECT_EQ(r.status, 0) << r.err;
	// Groups 1 and 3 lie below 4, so the jump goes to position 3. The delete comes first so that
	// adding a group already in force does not leave two jumps.
	EXPECT_TRUE(d.journal_has({"run iptables -D lan2wan -j grp_4", "run iptables -I lan2wan 3 -j grp_4"}));
	EXPECT_EQ(d.read("/tmp/.rule"), "1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
	// Without this the insert made by the add would still be found by the check that del inserts
	// nothing.
	d.clear_journal();
	EXPECT_EQ(d.run({"filter", "del", "1"}).status, 0);
	EXPECT_TRUE(d.journal_has({"run iptables -D lan2wan -j grp_1"}));
	EXPECT_EQ(d.journal_find("run iptables -I"), -1);
	EXPECT_EQ(d.read("/tmp/.rule"), "0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
	EXPECT_FALSE(d.exists("/tmp/.fw_lock"));
}

TEST(filter_command, an_insert_past_the_end_of_a_short_chain_appends)
{
	device d;
	d.write("/tmp/.rule", twenty_flags);
	// As after a failed load: lan2wan is empty, an insert at 3 is refused.
	d.standin("iptables",
	          "#!/bin/sh\necho \"$@\" >>\"$ORVANE_ROOT/tmp/iptables.args\"\n[ \"$1\" = -I ] && exit 1\nexit 0\n");
	EXPECT_EQ(d.run({"filter", "add", "5"}).status, 0);
	EXPECT_EQ(d.read("/tmp/iptables.args"), "-D lan2wan -j grp_5\n-I lan2wan 3 -j grp_5\n-A lan2wan -j grp_5\n");
	EXPECT_EQ(d.read("/tmp/.rule"), "1,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
}

TEST(filter_command, waits_for_the_firewall_lock_and_does_nothing_without_the_flags)
{
	device d;
	// Has to exist before the command starts and stay in scope while it runs, or there would be
	// nothing to wait for.
	flock_holder other_run(d, "/tmp/.fw_lock");
	d.write("/tmp/.rule", twenty_flags);
	EXPECT_EQ(d.run({"filter", "add", "2"}).status, 0);
	// Ten looks a second apart, then the lock is taken over and released.
	EXPECT_TRUE(d.journal_has({"sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 1", "sleep 1",
	                           "sleep 1", "sleep 1", "sleep 1", "run iptables -I lan2wan 2 -j grp_2"}));
	EXPECT_FALSE(d.exists("/tmp/.fw_lock"));

	// This device has no "/tmp/.rule". The command ends with status 0, makes no iptables call and
	// leaves no lock file behind.
	device fresh;
	EXPECT_EQ(fresh.run({"filter", "add", "2"}).status, 0);
	EXPECT_EQ(fresh.journal_find("run iptables"), -1);
	EXPECT_FALSE(fresh.exists("/tmp/.fw_lock"));
}

// Two kinds of bad input are told apart. A missing or unknown word, or a number above 20, gives
// the usage line and a failure status. A number below 1, or a text such as x, ends with status 0
// but switches nothing.
TEST(filter_command, checks_its_arguments)
{
	const char *usage = "usage: filter [add|del] number\n";
	const struct {
		std::vector<std::string> args;
		bool ok;  // status 0 and no usage line
		bool switched;
	} cases[] = {
		{{}, false, false},
		{{"add"}, false, false},
		{{"add", "21"}, false, false},
		{{"switch", "3"}, false, false},
		{{"add", "0"}, true, false},
		{{"add", "x"}, true, false},
		{{"del", "-3"}, true, false},
		{{"add", "20"}, true, true},
		{{"del", "1"}, true, true},
	};
	for (const auto &c : cases) {
		device d;
		d.write("/tmp/.rule", twenty_flags);
		std::vector<std::string> argv = {"filter"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		std::string what = argv.size() > 1 ? argv[1] + " " + (argv.size() > 2 ? argv[2] : "") : "no arguments";
		EXPECT_EQ(r.status == 0, c.ok) << what;
		EXPECT_EQ(r.err, c.ok ? "" : usage) << what;
		// Looking for the delete covers both commands, since add also deletes before it inserts.
		EXPECT_EQ(d.journal_find("run iptables -D lan2wan") != -1, c.switched) << what;
	}
}

TEST(filtersync, switches_the_groups_whose_state_the_clock_changed)
{
	device d;
	d.seed({{"filter_tod1", "8:00 17:00 0-6"},   // in force now, not yet switched on
	        {"filter_tod2", "18:00 20:00 0-6"},  // over, still switched on
	        {"tod2_enabled", "1"},
	        {"filter_tod3", "0:0 23:59 0-6"},  // always: left alone
	        {"tod3_enabled", "1"},
	        {"filter_tod4", "8:00 17:00 0-6"},  // in force and already on
	        {"tod4_enabled", "1"},
	        {"sfe", "1"}});
	// Agrees with the seeded todN_enabled values: groups 2, 3 and 4 are on and group 1 is off. At
	// 12:00 only groups 1 and 2 disagree with their schedules.
	d.write("/tmp/.rule", "0,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
	set_clock(d, 3, 12, 0);
	EXPECT_EQ(d.run({"filtersync"}, utc).status, 0);
	// No group below 1 is in force, so its jump goes to position 1. The sfe entry is expected
	// because the engine is enabled and there are rules to change.
	EXPECT_TRUE(d.journal_has({"log sfe: shortcut forwarding engine successfully stopped",
	                           "run iptables -I lan2wan 1 -j grp_1", "run iptables -D lan2wan -j grp_2"}));
	EXPECT_EQ(d.journal_find("run iptables -D lan2wan -j grp_3"), -1);
	EXPECT_EQ(d.journal_find("run iptables -D lan2wan -j grp_4"), -1);
	EXPECT_EQ(d.get("tod1_enabled"), "1");
	EXPECT_EQ(d.get("tod2_enabled"), "");
	EXPECT_EQ(d.read("/tmp/.rule"), "1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");

	// In line with the clock now: nothing to do, the fast path untouched.
	d.clear_journal();
	// The first run recorded the new state in tod1_enabled and tod2_enabled, so a second one at
	// the same clock finds no difference.
	EXPECT_EQ(d.run({"filtersync"}, utc).status, 0);
	EXPECT_EQ(d.journal_find("run iptables"), -1);
	EXPECT_EQ(d.journal_find("log sfe"), -1);
}

TEST(filtersync, does_nothing_before_the_firewall_built_the_groups)
{
	device d;
	// The window covers 12:00 and tod1_enabled is unset, so a switch would be due; only the absent
	// "/tmp/.rule" holds it back. The state must stay unset too, or the group would be recorded as
	// on without its jump.
	d.seed({{"filter_tod1", "0:00 23:00 0-6"}});
	set_clock(d, 3, 12, 0);
	EXPECT_EQ(d.run({"filtersync"}, utc).status, 0);
	EXPECT_EQ(d.journal_find("run iptables"), -1);
	EXPECT_EQ(d.get("tod1_enabled"), "");
}
