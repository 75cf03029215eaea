// The fast forwarding path, the client-bridge relay, dual-link routing and
// the two small watcher daemons.
#include "tests/device/device.h"

#include <chrono>
#include <thread>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The order matters: each insmod loads just the module it names, without pulling in what that
// module depends on. The engine therefore comes first, its IPv6 part next and the classifier last.
const lines load_sfe = {"run modprobe ipv6", "run insmod shortcut-fe", "run insmod shortcut-fe-ipv6",
                        "run insmod fast-classifier"};
// The three engine modules leave in the reverse of their loading order, since rmmod refuses a
// module another one still uses. The ipv6 module stays loaded.
const lines remove_sfe = {"run rmmod fast-classifier", "run rmmod shortcut-fe-ipv6", "run rmmod shortcut-fe"};

// The left operand is taken by value, so the constant lists are copied and can be reused from row
// to row.
lines operator+(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A device whose kernel has the classifier's directory, as once its module
// is in.
void with_classifier(const device &d)
{
	// The file starts at "0", so reading "1" after a start shows that the service wrote it.
	d.write("/sys/fast_classifier/skip_to_bridge_ingress", "0");
}

}  // namespace

TEST(sfe, each_mode_loads_or_removes_the_engine_and_switches_the_cut_through_path)
{
	const struct {
		const char *value;  // nullptr: unset
		lines journal;
		// Expected contents of /proc/ctf and of skip_to_bridge_ingress after the start. Among the
		// rows, ctf ends as "1" for mode 2 alone and skip as "1" for mode 1 alone.
		const char *ctf, *skip;
	} cases[] = {
		{"1", load_sfe + lines{"log sfe: shortcut (SFE) forwarding engine successfully started"}, "0", "1"},
		{"2", remove_sfe + lines{"log ctf: fast path (CTF) forwarding successfully started"}, "1", "0"},
		{"3", remove_sfe + lines{"log ecm-nss: Enhanced Connection Manager (ECM) forwarding engine successfully started"},
		 "0", "0"},
		{"4", remove_sfe + lines{"log ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started"}, "0", "0"},
		{"5",
		 remove_sfe +
		     lines{"log ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"},
		 "0", "0"},
		{"0", remove_sfe, "0", "0"},
		{"6", remove_sfe, "0", "0"},
		{"1 ", remove_sfe, "0", "0"},  // the whole value is the mode
		{"", remove_sfe, "0", "0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("sfe='") + c.value + "'");
		device d;
		with_classifier(d);
		// Starting from "1" makes a later "0" proof that the service switched the path off, not
		// that the file was untouched.
		d.write("/proc/ctf", "1");
		d.seed({{"sfe", c.value}});
		// Clearing after the setup leaves just the lines of the service call to compare.
		d.clear_journal();
		EXPECT_EQ(d.service({"sfe", "start"}).status, 0);
		EXPECT_TRUE(same_lines(d.journal(), c.journal));
		EXPECT_EQ(d.read("/proc/ctf"), c.ctf);
		EXPECT_EQ(d.read("/sys/fast_classifier/skip_to_bridge_ingress"), c.skip);
	}
}

TEST(sfe, stop_removes_the_engine_and_logs_whatever_the_mode)
{
	// Mode 2 is the one that turns /proc/ctf on and mode 0 starts no engine, yet stop has to give
	// the same journal and the same "0" for both.
	for (const char *mode : {"2", "0"}) {
		SCOPED_TRACE(mode);
		device d;
		d.write("/proc/ctf", "1");
		d.seed({{"sfe", mode}});
		d.clear_journal();
		EXPECT_EQ(d.service({"sfe", "stop"}).status, 0);
		EXPECT_TRUE(same_lines(d.journal(),
		                       remove_sfe + lines{"log sfe: shortcut forwarding engine successfully stopped"}));
		EXPECT_EQ(d.read("/proc/ctf"), "0");
	}
}

namespace {

// The generic board's wlan0 as client bridge, a port of br0.
void client_bridge(const device &d, const settings &s)
{
	// The ";" separates two commands for a single probe run. ASSERT_EQ returns from this helper
	// alone, which must be void for that; the calling test carries on after a failure here.
	ASSERT_EQ(d.run(probe({"addbr", "br0", ";", "addif", "br0", "wlan0"})).status, 0);
	settings all = {{"wlan0_mode", "wet"}, {"lan_ipaddr", "192.168.1.1"}};
	all.insert(all.end(), s.begin(), s.end());
	d.seed(all);
	d.clear_journal();
}

}  // namespace

TEST(stabridge, relay_arguments_follow_the_gateway_and_debug_settings)
{
	const std::string base = "launch relayd -I br0 -I wlan0";
	const struct {
		settings s;
		lines journal;
	} cases[] = {
		{{}, {base + " -L 192.168.1.1 -D -B"}},
		{{{"wlan0_relayd_gw_auto", "1"}, {"wlan0_relayd_gw_ipaddr", "192.168.0.1"}}, {base + " -L 192.168.1.1 -D -B"}},
		{{{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.0.1"}},
		 {base + " -G 192.168.0.1 -L 192.168.1.1 -D -B"}},
		{{{"wlan0_relayd_debug", "1"}}, {base + " -L 192.168.1.1 -D -B -dd | /usr/bin/logger"}},
		{{{"wlan0_relayd_debug", "2"}}, {base + " -L 192.168.1.1 -D -B"}},
		// A gateway that is no address, or that would read as an option,
		// leaves the gateway to relayd.
		{{{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "-d"}},
		 {"log stabridge: wlan0_relayd_gw_ipaddr '-d' is not an IPv4 address; relayd finds the gateway itself",
		  base + " -L 192.168.1.1 -D -B"}},
		{{{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", ""}},
		 {"log stabridge: wlan0_relayd_gw_ipaddr '' is not an IPv4 address; relayd finds the gateway itself",
		  base + " -L 192.168.1.1 -D -B"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.s));
		device d;
		client_bridge(d, c.s);
		EXPECT_EQ(d.service({"stabridge", "start"}).status, 0);
		EXPECT_TRUE(same_lines(d.journal(), c.journal));
	}
}

TEST(stabridge, runs_only_for_a_client_bridge_and_stops_the_relay)
{
	device d;
	d.seed({{"wlan0_mode", "sta"}});
	d.clear_journal();
	EXPECT_EQ(d.service({"stabridge", "start"}).status, 0);
	EXPECT_EQ(d.journal_find("launch"), -1) << d.journal();

	// The same device goes on, with wlan0 now in br0 and its mode changed from sta to wet, so the
	// start that launched nothing above must now launch the relay.
	client_bridge(d, {});
	EXPECT_EQ(d.service({"stabridge", "start"}).status, 0);
	// This also gives the stop below a live process to signal; without one, the relay's absence
	// afterwards would prove nothing.
	EXPECT_NE(d.read("/sim/procs").find(" relayd"), std::string::npos) << "left running in the background";
	EXPECT_EQ(d.service({"stabridge", "stop"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 relayd", "log relayd: Client Bridge Relay Daemon successfully stopped"}));
	EXPECT_EQ(d.read("/sim/procs").find(" relayd"), std::string::npos);
}

// In debug mode what the relay writes, on either stream, reaches the logger.
TEST(stabridge, debug_output_is_piped_into_the_logger)
{
	device d;
	client_bridge(d, {{"wlan0_relayd_debug", "1"}});
	d.standin("relayd", "#!/bin/sh\necho \"args $*\"\necho oops >&2\n");
	// The logger collects its input under a temporary name and renames it once the input ends. The
	// polling loop below therefore can't see /logged half written.
	d.standin("logger", "#!/bin/sh\ncat >\"$ORVANE_ROOT/logged.tmp\" && mv \"$ORVANE_ROOT/logged.tmp\" "
	                    "\"$ORVANE_ROOT/logged\"\n");
	run_result r = d.service({"stabridge", "start"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "") << "the relay's output escaped the pipe";
	// The logger is not waited for: it ends when the relay's output does.
	for (int i = 0; i < 500 && !d.exists("/logged"); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(d.read("/logged"), "args -I br0 -I wlan0 -L 192.168.1.1 -D -B -dd\noops\n");
}

namespace {

const settings dual_link = {
	{"wlan0_ipaddr", "192.168.5.1"},          {"wlan0_netmask", "255.255.255.0"},
	{"wlan0_duallink_parent", "192.168.5.254"}, {"wlan1_ipaddr", "10.20.30.40"},
	{"wlan1_netmask", "255.255.240.0"},       {"wlan1_duallink_parent", "10.20.16.1"},
};

// The full journal of one start. The wlan0 settings fill table 100 and the wlan1 settings table
// 200; marked names the table that the fwmark rule points to.
lines dual_link_journal(const char *marked)
{
	// Deleting and adding share this text because "ip rule del" has to describe the same rule that
	// was added.
	std::string rule = std::string(" fwmark 1 table ") + marked;
	return {"run ip route flush table 100",
	        "run ip route flush table 200",
	        "run ip rule del" + rule,
	        "run iptables -t mangle -F PREROUTING",
	        "run ip route add 192.168.5.0/24 dev wlan0 src 192.168.5.1 table 100",
	        "run ip route add default via 192.168.5.254 table 100",
	        "run ip route add 10.20.16.0/20 dev wlan0 src 10.20.30.40 table 200",
	        "run ip route add default via 10.20.16.1 table 200",
	        "run iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1",
	        "run ip rule add" + rule};
}

}  // namespace

TEST(duallink, the_role_picks_the_table_of_the_marked_traffic)
{
	const struct {
		const char *role;
		// Both roles fill both tables and differ just in the rule: master sends marked traffic to
		// table 200, slave to table 100. Any other role listed runs no command, not even the
		// flushes.
		lines journal;
	} cases[] = {
		{"master", dual_link_journal("200")},
		{"slave", dual_link_journal("100")},
		{"off", {}},
		{"", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.role);
		device d;
		settings s = dual_link;
		s.push_back({"duallink", c.role});
		d.seed(s);
		d.clear_journal();
		EXPECT_EQ(d.service({"duallink", "start"}).status, 0);
		EXPECT_TRUE(same_lines(d.journal(), c.journal));
	}
}

// Each start removes what the last one added before adding it again.
TEST(duallink, a_second_start_repeats_the_first)
{
	device d;
	settings s = dual_link;
	s.push_back({"duallink", "master"});
	d.seed(s);
	d.clear_journal();
	EXPECT_EQ(d.service({"duallink", "start"}).status, 0);
	EXPECT_EQ(d.service({"duallink", "start"}).status, 0);
	// The first start already expects the flushes and the rule deletion, so having nothing to
	// remove must not make it fail.
	EXPECT_TRUE(same_lines(d.journal(), dual_link_journal("200") + dual_link_journal("200")));
}

TEST(duallink, a_bad_address_leaves_out_only_its_route)
{
	const struct {
		settings bad;
		lines kept_out, logged;
	} cases[] = {
		{{{"wlan0_ipaddr", "192.168.5.1 table 200"}},
		 {"run ip route add 192.168.5.0/24 dev wlan0 src 192.168.5.1 table 100"},
		 {"log duallink: wlan0_ipaddr '192.168.5.1 table 200' is not an IPv4 address; its network route is left out"}},
		{{{"wlan1_netmask", "255.0.255.0"}},
		 {"run ip route add 10.20.16.0/20 dev wlan0 src 10.20.30.40 table 200"},
		 {"log duallink: wlan1_netmask '255.0.255.0' is not a netmask; its network route is left out"}},
		{{{"wlan1_netmask", "20"}},
		 {"run ip route add 10.20.16.0/20 dev wlan0 src 10.20.30.40 table 200"},
		 {"log duallink: wlan1_netmask '20' is not a netmask; its network route is left out"}},
		{{{"wlan0_duallink_parent", ""}},
		 {"run ip route add default via 192.168.5.254 table 100"},
		 {"log duallink: wlan0_duallink_parent '' is not an IPv4 address; its default route is left out"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.bad));
		device d;
		settings s = dual_link;
		s.push_back({"duallink", "master"});
		// The bad pair goes in last because a later pair for the same key replaces the earlier one
		// when seeded.
		s.insert(s.end(), c.bad.begin(), c.bad.end());
		d.seed(s);
		d.clear_journal();
		EXPECT_EQ(d.service({"duallink", "start"}).status, 0);
		lines want;
		// The expected commands are the whole master journal less the one route the bad setting
		// spoils, so the other route of that table must still be there.
		for (const std::string &l : dual_link_journal("200"))
			if (l != c.kept_out[0])
				want.push_back(l);
		// Log lines are set aside so that the commands can be compared exactly and in order; the
		// message is checked on its own below.
		lines got;
		for (const std::string &l : d.journal_lines())
			if (l.rfind("log ", 0) != 0)
				got.push_back(l);
		EXPECT_EQ(got, want);
		EXPECT_TRUE(d.journal_has(c.logged));
	}
}

TEST(watchers, reset_button_always_and_packet_queue_unless_disabled)
{
	const struct {
		// The row's name serves as service name, daemon name and log tag alike.
		const char *row, *enable;  // enable: "iptqueue_enable", nullptr unset
		bool launched;
	} cases[] = {
		{"resetbutton", nullptr, true},
		{"iptqueue", "1", true},
		{"iptqueue", nullptr, true},
		{"iptqueue", "0", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.row) + " " + (c.enable ? c.enable : "unset"));
		device d;
		// An unset key is a case of its own and must launch the daemon just as "1" does, so
		// nothing is seeded for it.
		if (c.enable)
			d.seed({{"iptqueue_enable", c.enable}});
		d.clear_journal();
		EXPECT_EQ(d.service({c.row, "start"}).status, 0);
		std::string launch = std::string("launch ") + c.row;
		EXPECT_EQ(d.journal_find(launch) >= 0, c.launched) << d.journal();
		// A disabled daemon was never started, so there is no stop to check.
		if (!c.launched)
			continue;
		EXPECT_TRUE(d.journal_has({std::string("log ") + c.row + ": launching " + c.row, launch}));
		EXPECT_EQ(d.service({c.row, "stop"}).status, 0);
		EXPECT_TRUE(d.journal_has({std::string("signal 15 ") + c.row, std::string("log ") + c.row +
		                                                                 ": daemon successfully stopped"}));
	}
}
