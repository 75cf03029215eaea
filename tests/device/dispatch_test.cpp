// The service command, the links and the firmware commands, through the
// installed program in a simulated device. Routines not built yet leave a log
// line in the journal, which shows which routine the dispatcher reached.
#include "device.h"

#include <sstream>

static std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::stringstream s(text);
	for (std::string l; std::getline(s, l);)
		out.push_back(l);
	return out;
}

// The routines reached, in order, as the journal shows them.
static std::vector<std::string> reached(const device &d)
{
	std::vector<std::string> out;
	const std::string pre = "log service: ", post = ": not built yet";
	for (const std::string &l : d.journal_lines())
		if (l.rfind(pre, 0) == 0 && l.size() > pre.size() + post.size() &&
		    l.compare(l.size() - post.size(), post.size(), post) == 0)
			out.push_back(l.substr(pre.size(), l.size() - pre.size() - post.size()));
	return out;
}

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

TEST(dispatch_errors, unknown_names_and_commands)
{
	device d;
	run_result r = d.service({"nosuch", "stop"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, "method nosuch not found\n");
	EXPECT_EQ(r.out, "");

	r = d.service({"wan", "start"});  // the row has only stop
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, "");
	r = d.run({"service", "wan", "start"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err, "call service for wan\nfunction start_wan not found\n");
	r = d.run({"service", "nosuch", "frob"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err, "call service for nosuch\nfunction frob_nosuch not found\nmethod nosuch not found\n");
	EXPECT_EQ(d.service({"ipfmt", "start"}).status, 255);  // main-only row
	EXPECT_TRUE(reached(d).empty());

	d.write("/tmp/x", "");
	symlink("/sbin/service", d.path("/sbin/bogus").c_str());
	symlink(d.path("/sbin/service").c_str(), d.path("/sbin/bogus2").c_str());
	r = d.run({"bogus2", "a"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.err, "cannot find method bogus2\n");
}

TEST(dispatch_commands, stop_start_and_debug_lines)
{
	device d;
	run_result r = d.run({"service", "lan", "stop"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "call service for lan\ncall stop for lan\n");
	r = d.run({"service", "lan", "start"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "call service for lan\ncall start for lan\n");
	EXPECT_EQ(reached(d), (names{"stop_lan", "start_lan"}));
}

TEST(dispatch_commands, native_and_emulated_restart)
{
	const struct {
		names args;
		names routines;
	} cases[] = {
		{{"lan", "restart"}, {"stop_lan", "start_lan"}},
		{{"dnsmasq", "restart"}, {"restart_dnsmasq"}},
		{{"dnsmasq", "restart", "cold"}, {"stop_dnsmasq", "start_dnsmasq"}},
		{{"dnsmasq", "restart", "x", "cold"}, {"restart_dnsmasq"}},  // "cold" only as argument 3
		{{"sshd", "restart"}, {"stop_sshd", "start_sshd"}},          // no start protocol
	};
	for (const auto &c : cases) {
		device d;
		EXPECT_EQ(d.service(c.args).status, 0);
		EXPECT_EQ(reached(d), c.routines) << c.args[0] << " " << c.args.back();
	}
}

TEST(dispatch_start_protocol, deps_and_proc_decide_whether_to_start)
{
	device d;
	auto starts = [&](names args) {
		d.clear_journal();
		args.insert(args.begin(), "sshd");
		EXPECT_EQ(d.service(args).status, 0);
		return reached(d) == names{"start_sshd"};
	};
	d.write("/sim/procs", "2000 dropbear\n");
	EXPECT_TRUE(starts({"start"}));            // nothing recorded yet
	EXPECT_FALSE(starts({"start"}));           // keys unchanged, dropbear runs
	EXPECT_TRUE(starts({"start", "-f"}));      // forced
	EXPECT_FALSE(starts({"start", "x", "-f"}));  // "-f" only as argument 3
	d.set("sshd_port", "2222");
	EXPECT_TRUE(starts({"start"}));            // a listed key changed
	EXPECT_FALSE(starts({"start"}));
	d.write("/sim/procs", "");
	EXPECT_TRUE(starts({"start"}));            // the daemon died
	d.set("unlisted_key", "1");
	d.write("/sim/procs", "2001 dropbear\n");
	EXPECT_FALSE(starts({"start"}));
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

TEST(dispatch_start_protocol, stop_forgets_the_recorded_state)
{
	device d;
	d.write("/sim/procs", "2000 syslogd\n");
	d.service({"syslog", "start"});
	d.clear_journal();
	d.service({"syslog", "start"});
	EXPECT_TRUE(reached(d).empty());
	d.service({"syslog", "stop"});
	d.write("/sim/procs", "2000 syslogd\n");
	d.clear_journal();
	d.service({"syslog", "start"});
	EXPECT_EQ(reached(d), names{"start_syslog"});
	// vpn_modules has deps but no proc: unchanged keys mean no start.
	d.service({"vpn_modules", "start"});
	d.clear_journal();
	d.service({"vpn_modules", "start"});
	EXPECT_TRUE(reached(d).empty());
	// A row with neither always starts.
	d.service({"lan", "start"});
	d.service({"lan", "start"});
	EXPECT_EQ(reached(d), (names{"start_lan", "start_lan"}));
}

TEST(dispatch_shutdown, stops_every_row_then_the_six_last_in_order)
{
	for (const names &args : {names{"shutdown"}, names{"shutdown", "now"}}) {
		device d;
		EXPECT_EQ(d.service(args).status, 0);
		names r = reached(d);
		ASSERT_GE(r.size(), 6u);
		names last(r.end() - 6, r.end());
		EXPECT_EQ(last, (names{"stop_wan", "stop_vlantagging", "stop_bridgesif", "stop_bridging", "stop_syslog",
		                        "stop_lan"}));
		// Before them, the table order: a few rows as a sample.
		auto pos = [&](const char *n) { return std::find(r.begin(), r.end(), n) - r.begin(); };
		EXPECT_LT(pos("stop_chilli"), pos("stop_cron"));
		EXPECT_LT(pos("stop_cron"), pos("stop_zebra"));
		EXPECT_LT(pos("stop_zebra"), pos("stop_wan"));
		EXPECT_EQ(std::count(r.begin(), r.end(), "stop_lan"), 1);
	}
}

TEST(dispatch_firmware_commands, call_back_into_the_dispatcher)
{
	device d;
	d.write("/sim/procs", "2000 dropbear\n");
	d.run({"startservice", "sshd"});
	d.clear_journal();
	d.run({"startservice", "sshd"});
	EXPECT_TRUE(reached(d).empty());
	d.run({"startservice", "sshd", "-f"});
	d.run({"startservice_f", "sshd"});
	d.run({"stopservice", "sshd"});
	EXPECT_EQ(reached(d), (names{"start_sshd", "start_sshd", "stop_sshd"}));
	EXPECT_EQ(d.run({"startservices"}).status, 0);
	EXPECT_EQ(d.run({"stopservices"}).status, 0);
	EXPECT_NE(d.run({"startservice"}).status, 0);
}
