// The service command, the links and the firmware commands, through the
// installed program in a simulated device: what the dispatcher prints and
// returns. Which routine runs for which command is tested over a table of
// recording rows (tests/unit/dispatch_test.cpp).
#include "tests/device/device.h"

#include <cstring>
#include <sstream>

static std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	std::stringstream s(text);
	for (std::string l; std::getline(s, l);)
		out.push_back(l);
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
	r = d.run({"service", "dnsmasq", "restart"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err, "call service for dnsmasq\ncall restart for dnsmasq\n");
	r = d.run({"service", "ipfmt", "main", "N", "10.0.0.0/8"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err, "call service for ipfmt\ncall main for ipfmt\n");
	r = d.run({"ipfmt", "N", "10.0.0.0/8"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(r.err, "call main for ipfmt\n");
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


TEST(dispatch_firmware_commands, call_back_into_the_dispatcher)
{
	device d;
	const struct {
		std::vector<std::string> argv;
		const char *debug;
	} cases[] = {
		{{"startservice", "sshd"}, "call service for sshd\ncall start for sshd\n"},
		{{"startservice_f", "sshd"}, "call service for sshd\ncall start for sshd\n"},
		{{"stopservice", "sshd"}, "call service for sshd\ncall stop for sshd\n"},
	};
	for (const auto &c : cases) {
		run_result r = d.run(c.argv, {"ORVANE_DEBUG=1"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err.substr(0, strlen(c.debug)), c.debug) << c.argv[0];
	}
	// With the keys unchanged and the daemon running, only a forced start runs.
	d.write("/sim/procs", "2000 dropbear\n");
	d.run({"startservice", "sshd"});
	EXPECT_EQ(d.run({"startservice", "sshd"}, {"ORVANE_DEBUG=1"}).err.find("trigger"), std::string::npos);
	EXPECT_EQ(d.run({"startservices"}).status, 0);
	EXPECT_EQ(d.run({"stopservices"}).status, 0);
	run_result r = d.run({"startservice"});
	EXPECT_NE(r.status, 0);
	EXPECT_EQ(r.err, "usage: startservice SERVICE [-f]\n");
}
