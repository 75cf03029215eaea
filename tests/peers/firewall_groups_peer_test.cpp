// The access-restriction groups' chains loaded for real in the filter table
// a firewall start wrote, and their cron schedule read by crontab, for the
// group configurations that shape them.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The baseline and the cases both start from these settings, so that a higher count of removed
// lines comes from what the case adds.
const settings wan_up = {{"wan_proto", "static"},       {"lan_ifname", "br0"},         {"lan_ipaddr", "192.168.1.1"},
                         {"wan_ifname", "eth1"},        {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
                         {"wan_gateway", "203.0.113.1"}};

settings plus(settings a, const settings &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Wednesday 2026-12-23 12:00 UTC.
constexpr const char *noon = "1798027200000000 1797900000\n";
// Given to the firewall start and to the probe alike, so that both read the clock as 12:00
// whatever the machine's time zone.
const std::vector<std::string> utc = {"TZ=UTC0"};

}  // namespace

// Each case is checked three ways: the group builder's output must be in the buffer the start
// wrote, that buffer must load, and a schedule file, if there is one, must pass crontab.
TEST(peer_groups, every_group_configuration_loads_with_the_filter_table)
{
	const settings logging = {{"log_enable", "1"}, {"log_level", "2"}, {"log_rejected", "1"}};
	const settings clients = {{"filter_mac_grp1", "00:11:22:33:44:55 02:AA:BB:CC:DD:EE"},
	                          {"filter_ip_grp1", "5-10 20 192.168.1.100-192.168.1.130"},
	                          {"filter_dport_grp1", "both:6000:6010 tcp:8080:8080"}};
	// These keys belong to group 2, so a case that adds them still needs a filter_rule1 of its own
	// for the jump to group 1.
	const settings refusals = {{"filter_rule2", "$STAT:2$NAME:refusals$$"},
	                           {"filter_ip_grp2", "30-40"},
	                           {"filter_port_grp2", "DNS<&nbsp;>Ping<&nbsp;>bittorrent<&nbsp;>windows-telemetry<&"
	                                                "nbsp;>ad-telemetry<&nbsp;>ubnt-telemetry"},
	                           {"filter_p2p_grp2", "1"},
	                           {"filter_web_host2", "ads.example<&nbsp;>https://tracker.example<&nbsp;>"},
	                           {"filter_web_url2", "casino<&nbsp;>poker"}};
	const struct {
		const char *what;
		settings s;
		bool firmware_only;  // lines of the firmware's own extensions expected
		bool jump;           // group 1 in force
	} cases[] = {
		{"always on, by MAC, address, range and ports",
	         plus({{"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "0:0 23:59 0-6"}}, clients), true, true},
		{"on two interfaces, logging on",
	         plus(plus({{"filter_rule1", "$STAT:1$IF:br0 wlan0$$"}}, clients), logging), true, true},
		{"scheduled, inside the window",
	         plus({{"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "8:00 17:00 1-5"}}, clients), true, true},
		{"scheduled, outside the window",
	         plus({{"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "22:00 6:00 0-6"}}, clients), true, false},
		{"services, peer-to-peer, hosts and URL words",
	         plus({{"filter_rule1", "$STAT:1$$"}, {"filter_ip_grp1", "9"}}, refusals), true, true},
		{"the same with logging on",
	         plus(plus({{"filter_rule1", "$STAT:1$$"}, {"filter_ip_grp1", "9"}}, refusals), logging), true, true},
		{"group 14 drops with status 2",
	         {{"filter_rule14", "$STAT:2$$"}, {"filter_ip_grp14", "50-60"}, {"filter_rule1", "$STAT:1$$"}},
	         false,
	         true},
	};
	// The firewall's own lines of firmware-only extensions, without groups.
	device plain;
	// Without groups the buffer already holds firmware-only lines, such as the trigger jumps, so a
	// case is compared with this count and not with zero.
	peer_run base = firewall_loaded(plain, wan_up);
	NEED_PEER(base);
	ASSERT_TRUE(accepted(base));
	for (const auto &c : cases) {
		device d;
		// Set before the start, which decides by the clock whether a group is in force: 12:00 lies
		// inside 8:00 to 17:00 but outside 22:00 to 6:00.
		d.write("/sim/clock", noon);
		d.seed(plus(wan_up, c.s));
		// Run directly because firewall_loaded has no way to pass the time zone.
		ASSERT_EQ(d.run({"service", "firewall", "start"}, utc).status, 0) << c.what;
		// Every line of the group builder is in the buffer the start wrote.
		std::string ipt = d.read("/tmp/.ipt");
		run_result groups = d.run(probe({"access_restrictions"}), utc);
		ASSERT_EQ(groups.status, 0) << groups.err;
		// The newline after grp_1 keeps a jump to grp_14 from counting as one to group 1.
		EXPECT_EQ(ipt.find("\n-A lan2wan -j grp_1\n") != std::string::npos, c.jump) << c.what;
		// Guards the loop below, which would find nothing missing in empty output. Outside its
		// window a group still has its rules; only the jump is absent.
		EXPECT_NE(groups.out.find("-A grp_"), std::string::npos) << c.what;
		std::string missing;
		for (size_t at = 0, end; missing.empty() && (end = groups.out.find('\n', at)) != std::string::npos;
		     at = end + 1) {
			std::string line = groups.out.substr(at, end + 1 - at);
			// The newlines on both sides make this a match of the whole line, so a rule that is
			// only part of a longer one does not pass. Order is not compared.
			if (ipt.find("\n" + line) == std::string::npos)
				missing = line;
		}
		EXPECT_EQ(missing, "") << c.what;
		peer_run r = run_peer("iptables-load", d, "/tmp/.ipt");
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << groups.out;
		EXPECT_EQ(r.stripped > base.stripped, c.firmware_only) << c.what;
		// A group without a schedule may leave nothing here for crontab to read.
		if (!d.read("/tmp/cron.d/access_restrictions").empty()) {
			EXPECT_TRUE(accepted(run_peer("cron", d, "/tmp/cron.d/access_restrictions"))) << c.what;
		}
	}
}
