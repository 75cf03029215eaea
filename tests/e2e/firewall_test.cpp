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
