// The IPv6 filter live: on the WAN link the router answers neighbour
// discovery and echo, but its services stay closed to link-local peers
// there, while the LAN reaches them.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

constexpr const char *service_port = "8000";

// A TCP connection to the router's service from a peer, through its end.
run_result connect_to(const lab &l, side from, const std::string &addr, const std::string &end)
{
	return l.run(from, {"socat", "-u", "OPEN:/dev/null",
	                    "TCP6:[" + addr + "%" + end + "]:" + service_port + ",connect-timeout=3"});
}

}  // namespace

TEST(e2e_firewall6, the_wan_link_gets_neighbour_discovery_but_not_the_routers_services)
{
	NEED_LAB("ip6tables", "iptables-restore", "socat", "ping");
	options o;
	o.nvram = {{"ipv6_enable", "1"},           {"wan_proto", "static"},          {"wan_ifname", "wan0"},
	           {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "198.51.100.1"},
	           {"lan_ifname", "lan0"},         {"lan_ipaddr", "192.168.1.1"}};
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;
	std::string wan = link_local(l, router, "wan0"), lan = link_local(l, router, "lan0");
	ASSERT_FALSE(wan.empty() || lan.empty() || link_local(l, isp, "isp0").empty() ||
	             link_local(l, client, "cl0").empty());
	int listener = l.start(router, {"socat", "-u", std::string("TCP6-LISTEN:") + service_port + ",reuseaddr,fork",
	                                "OPEN:/dev/null"});
	// Open before the filter: what closes it below is the filter.
	run_result before = connect_to(l, isp, wan, "isp0");
	for (int i = 0; i < 20 && before.status != 0; i++)
		before = connect_to(l, isp, wan, "isp0");
	ASSERT_EQ(before.status, 0) << before.err;

	run_result fw = l.service({"firewall", "start"}, 60);
	ASSERT_EQ(fw.status, 0) << fw.err;
	run_result rules = l.run(router, {"ip6tables", "-S", "INPUT"});
	ASSERT_NE(rules.out.find("-P INPUT DROP"), std::string::npos) << rules.out << rules.err;

	run_result from_wan = connect_to(l, isp, wan, "isp0");
	EXPECT_NE(from_wan.status, 0) << "the WAN link reached the router's service\n" << rules.out;
	run_result from_lan = connect_to(l, client, lan, "cl0");
	EXPECT_EQ(from_lan.status, 0) << from_lan.err << rules.out;
	// Neighbour discovery and echo still work on the WAN link.
	l.run(isp, {"ip", "-6", "neigh", "flush", "dev", "isp0"});
	run_result ping = l.run(isp, {"ping", "-6", "-c", "1", "-w", "3", wan + "%isp0"});
	EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
	l.stop(listener);
}
