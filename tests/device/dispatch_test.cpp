// The service command, the links and the firmware commands, through the
// installed program in a simulated device: what the dispatcher prints and
// returns. Which routine runs for which command is tested over a table of
// recording rows (tests/unit/dispatch_test.cpp).
#include "tests/device/device.h"

#include <cstring>
#include <sstream>

using names = std::vector<std::string>;

TEST(dispatch_usage, too_few_arguments_show_the_usage_with_status_255)
{
	device d;
	for (const names &args : {names{}, names{"lan"}}) {
		run_result r = d.service(args);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.err, "");
		std::vector<std::string> out = lines_of(r.out);
		ASSERT_GT(out.size(), 10u);
		EXPECT_EQ(out[0], d.path("/sbin/service") + " servicename start|stop|restart|shutdown|main args... [-f]");
		EXPECT_EQ(out[8], "-f : force start of service, no matter if neccessary");
	}
}

TEST(dispatch_usage, every_row_is_listed_with_its_flags_and_tabs)
{
	device d;
	std::string out = d.service({}).out;
	const char *expected[] = {
		"\twan\t\t\t[stop] \n",
		"\tdnsmasq\t\t\t[start] [stop] [restart] (native) \n",
		"\tbridging\t\t[start] [stop] [restart] (emulated) \n",
		"\tprocess_monitor\t\t[start] [stop] [restart] (emulated) \n",
		"\topenvpnserverwan\t[start] [stop] [restart] (emulated) \n",
		"\tdhcpc\t\t\t[stop] \n",
		"\tarch_defaults\t\t[start] \n",
		"\tnotifier\t\t[start] [stop] [restart] (emulated) \n",
		"\nList of main routines:\n",
		"\tdhcpc\t\t\t[main]\n",
		"\trestarthostapd_ifneeded\t[start] \n",
	};
	for (const char *e : expected)
		EXPECT_NE(out.find(e), std::string::npos) << e;
	std::vector<std::string> l = lines_of(out);
	size_t services = 0, mains = 0;
	bool in_mains = false;
	for (const std::string &line : l) {
		if (line == "List of main routines:")
			in_mains = true;
		else if (!line.empty() && line[0] == '\t')
			(in_mains ? mains : services)++;
	}
	EXPECT_EQ(services, 120u);  // rows with start or stop
	EXPECT_EQ(mains, 34u);      // rows with main
	EXPECT_EQ(out.find("\tipfmt\t\t\t[start]"), std::string::npos);  // main only: not among services
}

// What each command line answers: status, standard error, and the debug
// lines that say which way the dispatcher went.
TEST(dispatch_commands, statuses_errors_and_debug_lines)
{
	const struct {
		names argv;
		bool debug;
		int status;
		const char *err;
		bool more = false;  // the routine's own debug lines follow the dispatcher's
	} cases[] = {
		{{"service", "nosuch", "stop"}, false, 255, "method nosuch not found\n"},
		{{"service", "wan", "start"}, false, 255, ""},  // the row has only stop
		{{"service", "wan", "start"}, true, 255, "call service for wan\nfunction start_wan not found\n"},
		{{"service", "nosuch", "frob"}, true, 255,
		 "call service for nosuch\nfunction frob_nosuch not found\nmethod nosuch not found\n"},
		{{"service", "ipfmt", "start"}, false, 255, ""},  // main-only row
		{{"bogus", "a"}, false, 255, "cannot find method bogus\n"},
		{{"service", "lan", "stop"}, true, 0, "call service for lan\ncall stop for lan\n"},
		// the radios' own debug lines follow
		{{"service", "lan", "start"}, true, 0, "call service for lan\ncall start for lan\n", true},
		{{"service", "dnsmasq", "restart"}, true, 0, "call service for dnsmasq\ncall restart for dnsmasq\n"},
		{{"service", "ipfmt", "main", "N", "10.0.0.0/8"}, true, 0, "call service for ipfmt\ncall main for ipfmt\n"},
		{{"ipfmt", "N", "10.0.0.0/8"}, true, 0, "call main for ipfmt\n"},
		{{"startservice"}, false, 1, "usage: startservice SERVICE [-f]\n"},
	};
	device d;
	symlink(d.path("/sbin/service").c_str(), d.path("/sbin/bogus").c_str());
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.argv) + (c.debug ? " debugging" : ""));
		run_result r = d.run(c.argv, c.debug ? names{"ORVANE_DEBUG=1"} : names{});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(c.more ? r.err.substr(0, strlen(c.err)) : r.err, c.err);
		if (c.status != 0) {
			EXPECT_EQ(r.out, "");
		}
	}
}

TEST(dispatch_start_protocol, debug_lines_of_a_decision)
{
	device d;
	d.run({"service", "sshd", "start"});
	run_result r = d.run({"service", "sshd", "start"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err,
	          "call service for sshd\ncall start for sshd\n"
	          "sshd_deps exists, check nvram params sshd_enable http_username http_passwd sshd_ed25519_host_key "
	          "sshd_authorized_keys sshd_port sshd_rw sshd_passwd_auth sshd_forwarding\n"
	          "sshd_proc exists, check process\nprocess died or is not existing, trigger restart\n");
}

// SSH with its key and port: a start launches dropbear.
const std::vector<std::pair<std::string, std::string>> ssh_on = {
	{"sshd_port", "22"}, {"sshd_ed25519_host_key", "key\n"}, {"sshd_ed25519_pub_key", "ssh-ed25519 A\n"}};
const std::string dropbear = "launch dropbear -b /tmp/loginprompt -r /tmp/root/.ssh/ssh_host_ed25519_key -p 22 -s";

// With its settings unchanged and its daemon running, a service starts again
// only when the start is forced.
TEST(dispatch_firmware_commands, only_a_forced_start_runs_a_service_that_needs_none)
{
	const struct {
		names argv;
		bool starts;
	} cases[] = {
		{{"startservice", "sshd"}, false},
		{{"startservice_f", "sshd"}, true},
		{{"startservice", "sshd", "-f"}, true},
		{{"service", "sshd", "start"}, false},
		{{"service", "sshd", "start", "-f"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.argv));
		device d;
		d.seed(ssh_on);
		d.write("/sim/procs", "2000 dropbear\n");
		EXPECT_EQ(d.run({"startservice", "sshd"}).status, 0);
		EXPECT_TRUE(d.journal_has({"signal 15 dropbear", dropbear}));
		d.clear_journal();
		EXPECT_EQ(d.run(c.argv).status, 0);
		EXPECT_EQ(d.journal_find(dropbear) >= 0, c.starts) << d.journal();
	}
}

// startservices and stopservices bring the on-demand services up and down,
// each through its own start and stop.
TEST(dispatch_firmware_commands, start_and_stop_the_on_demand_services)
{
	device d;
	d.set("warn_enabled", "1");
	d.seed(ssh_on);
	d.seed({{"snmpd_enable", "1"}, {"ttraff_enable", "1"}, {"wan_proto", "dhcp"}, {"wol_enable", "1"}});
	EXPECT_EQ(d.run({"startservices"}).status, 0);
	EXPECT_TRUE(d.journal_has({dropbear, "launch telnetd", "launch snmpd -c /tmp/snmpd.conf", "launch ttraff",
	                           "launch wol", "launch notifier"}));
	d.clear_journal();
	EXPECT_EQ(d.run({"stopservices"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 dropbear", "signal 15 telnetd", "signal 15 snmpd", "signal 15 ttraff",
	                           "signal 15 wol", "signal 15 notifier"}));
	EXPECT_EQ(d.read("/sim/procs"), "");
}
