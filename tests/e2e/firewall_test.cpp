// The firewall live: the rule buffer of a firewall start loaded into the
// router's own network, with a LAN client and an ISP-side host talking
// through it. What the tables say is proved by connections, not by reading
// the rules back.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// An ISP-side address inside the remote-management range, and one outside.
constexpr const char *admitted = "198.51.100.5", *outsider = "198.51.100.1";
// Under a PPP WAN: the router's port on the provider's access network, and
// another subscriber there.
constexpr const char *access_addr = "10.20.0.2", *neighbour = "10.20.0.77";

void run_ok(const lab &l, side s, const strings &argv)
{
	run_result r = l.run(s, argv);
	ASSERT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

}  // namespace

TEST(e2e_firewall, masquerades_forwards_and_keeps_management_from_the_wan)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(
		bring_up_firewall_lab(l, {std::string("forward_port=lanweb:on:tcp:8000:8000:") + client_addr}));
	// The ISP host also holds an address inside the remote-management range.
	run_result extra = l.run(isp, {"ip", "addr", "add", std::string(admitted) + "/24", "dev", "isp0"});
	ASSERT_EQ(extra.status, 0) << extra.err;

	serve(l, isp, 7000, "isp");
	serve(l, client, 8000, "lan-service");
	serve(l, client, 8001, "lan-private");
	// Stand-ins for the router's web, SSH and telnet servers.
	for (int port : {80, 22, 23})
		serve(l, router, port, "router-" + std::to_string(port));

	start_firewall(l);
	EXPECT_EQ(ask(l, client, isp_addr, 7000), std::string("isp ") + wan_addr + "\n") << "masqueraded";
	EXPECT_EQ(ask(l, isp, wan_addr, 8000), std::string("lan-service ") + isp_addr + "\n") << "forwarded";
	EXPECT_FALSE(ask(l, isp, client_addr, 8001)) << "a LAN service that is not forwarded";
	// The router's servers answer the LAN, and none of them the WAN.
	for (int port : {80, 22, 23}) {
		EXPECT_EQ(ask(l, client, lan_addr, port), "router-" + std::to_string(port) + " " + client_addr + "\n");
		EXPECT_FALSE(ask(l, isp, wan_addr, port)) << port;
	}
	EXPECT_FALSE(ask(l, isp, wan_addr, 8080)) << "remote management is off";

	set(l, {"remote_management=1"});
	start_firewall(l);
	EXPECT_EQ(ask(l, isp, wan_addr, 8080), std::string("router-80 ") + isp_addr + "\n") << "remote management on";
	EXPECT_FALSE(ask(l, isp, wan_addr, 22)) << "SSH stays closed";

	// Restricted to a range: only a source in it reaches the web interface,
	// and only through the WAN port, not by the route to the LAN address.
	set(l, {"remote_ip_any=0", std::string("remote_ip=") + admitted + " 6"});
	start_firewall(l);
	EXPECT_EQ(ask(l, isp, wan_addr, 8080, admitted), std::string("router-80 ") + admitted + "\n");
	EXPECT_FALSE(ask(l, isp, wan_addr, 8080, outsider)) << "a source outside the range";
	for (const char *from : {outsider, admitted})
		EXPECT_FALSE(ask(l, isp, lan_addr, 80, from)) << "to the LAN address directly from " << from;
	EXPECT_EQ(ask(l, isp, wan_addr, 8000), std::string("lan-service ") + isp_addr + "\n") << "forward kept";

	EXPECT_EQ(l.run(router, {"cat", "/proc/sys/net/ipv4/ip_forward"}).out, "1\n");
}

// PPPoE: the WAN is ppp0, and wan0 under it has an address on the provider's
// access network, where other subscribers are. A veth stands in for the PPP
// link (this machine has no PPP): what is tested is the rule set.
TEST(e2e_firewall, the_access_network_under_a_ppp_wan_reaches_neither_the_lan_nor_the_router)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save", "ip6tables");
	options o = firewall_lab_options();
	o.links[0] = {isp, "ppp0", "isp0", std::string(isp_addr) + "/24"};
	o.links.push_back({isp, "wan0", "acc0", std::string(neighbour) + "/24"});
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(
		bring_up_firewall_lab(l, {"wan_proto=pppoe", "pppd_pppifname=ppp0", "ipv6_enable=1"}, "ppp0"));
	ASSERT_NO_FATAL_FAILURE(
		run_ok(l, router, {"ip", "addr", "add", std::string(access_addr) + "/24", "dev", "wan0"}));
	// The neighbour routes the LAN through the router's port.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, isp, {"ip", "route", "replace", "192.168.1.0/24", "via", access_addr}));
	serve(l, isp, 7000, "isp");
	serve(l, client, 8001, "lan-private");
	serve(l, router, 22, "router-22");
	serve(l, router, 22, "router-22", true);
	std::string port_ll = link_local(l, router, "wan0") + "%acc0";
	ASSERT_FALSE(link_local(l, isp, "acc0").empty() || port_ll == "%acc0");
	// Open before the firewall: what closes it below is the firewall.
	std::optional<std::string> before = ask(l, isp, port_ll, 22);
	for (int i = 0; i < 20 && !before; i++)
		before = ask(l, isp, port_ll, 22);
	ASSERT_TRUE(before) << "the router's port does not answer over IPv6";

	start_firewall(l);
	EXPECT_EQ(ask(l, client, isp_addr, 7000), std::string("isp ") + wan_addr + "\n") << "over the PPP link";
	EXPECT_FALSE(ask(l, isp, client_addr, 8001, neighbour)) << "a LAN host from the access network";
	for (const char *to : {access_addr, lan_addr})
		EXPECT_FALSE(ask(l, isp, to, 22, neighbour))
			<< "the router's SSH at " << to << " from the access network";
	EXPECT_FALSE(ask(l, isp, port_ll, 22)) << "the router's SSH at its link-local address on the port";
	EXPECT_EQ(ask(l, client, lan_addr, 22), std::string("router-22 ") + client_addr + "\n") << "from the LAN";
}

// Router mode: no NAT, the LAN's own addresses are routed both ways, and a
// forward opens the LAN host's own port.
TEST(e2e_firewall, router_mode_routes_both_ways_what_the_rules_allow)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(
		l, {"wk_mode=router", std::string("forward_port=lanweb:on:tcp:8000:8000:") + client_addr}));
	serve(l, isp, 7000, "isp");
	serve(l, client, 8000, "lan-service");
	serve(l, client, 8001, "lan-private");

	start_firewall(l);
	EXPECT_EQ(ask(l, client, isp_addr, 7000), std::string("isp ") + client_addr + "\n")
		<< "routed, not masqueraded";
	EXPECT_EQ(ask(l, isp, client_addr, 8000), std::string("lan-service ") + isp_addr + "\n")
		<< "the forward's port";
	EXPECT_FALSE(ask(l, isp, client_addr, 8001)) << "a LAN port no rule opens";
}

// Without filtering, remote management limited to a source range still
// admits only that range, over IPv4, and no one over IPv6.
TEST(e2e_firewall, a_management_source_range_holds_with_the_filter_off)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save", "ip6tables");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l, {"filter=off", "ipv6_enable=1", "remote_management=1",
	                                                  "remote_mgt_ssh=1", "sshd_enable=1", "remote_ip_any=0",
	                                                  std::string("remote_ip=") + admitted + " 10"}));
	constexpr const char *inside = "198.51.100.7", *outside = "198.51.100.20";
	for (const char *a : {admitted, inside, outside})
		ASSERT_NO_FATAL_FAILURE(run_ok(l, isp, {"ip", "addr", "add", std::string(a) + "/24", "dev", "isp0"}));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, isp, {"ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "isp0", "nodad"}));
	ASSERT_NO_FATAL_FAILURE(
		run_ok(l, router, {"ip", "-6", "addr", "add", "2001:db8::2/64", "dev", "wan0", "nodad"}));
	for (bool v6 : {false, true})
		for (int port : {80, 22})
			serve(l, router, port, "router-" + std::to_string(port), v6);

	start_firewall(l);
	// The WAN ports of web (8080) and SSH (22) lead to the router's servers.
	EXPECT_EQ(ask(l, isp, wan_addr, 8080, inside), std::string("router-80 ") + inside + "\n");
	EXPECT_EQ(ask(l, isp, wan_addr, 22, inside), std::string("router-22 ") + inside + "\n");
	for (const char *to : {wan_addr, lan_addr, "2001:db8::2"})
		for (int port : {8080, 80, 22})
			EXPECT_FALSE(ask(l, isp, to, port, strchr(to, ':') ? "" : outside))
				<< "from outside the range to " << to << ":" << port;
}

// A forward admits what came through its DNAT, not a connection that an ISP
// host routing the LAN sends to the internal address and port directly.
TEST(e2e_firewall, a_port_forward_admits_only_what_its_dnat_sent)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(
		bring_up_firewall_lab(l, {std::string("forward_spec=web:on:tcp:8080>") + client_addr + ":8081",
	                                  std::string("forward_port=range:on:tcp:8000:8000:") + client_addr}));
	serve(l, client, 8081, "lan-target");
	serve(l, client, 8000, "lan-range");

	start_firewall(l);
	EXPECT_EQ(ask(l, isp, wan_addr, 8080), std::string("lan-target ") + isp_addr + "\n");
	EXPECT_EQ(ask(l, isp, wan_addr, 8000), std::string("lan-range ") + isp_addr + "\n");
	for (int port : {8081, 8000})
		EXPECT_FALSE(ask(l, isp, client_addr, port)) << "the LAN host's port " << port << " directly";
}
