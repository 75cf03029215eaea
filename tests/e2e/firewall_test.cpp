// The firewall live: the rule buffer of a firewall start loaded into the
// router's own network, with a LAN client and an ISP-side host talking
// through it. What the tables say is proved by connections, not by reading
// the rules back.
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *wan_addr = "10.64.0.2", *isp_addr = "10.64.0.1", *lan_addr = "192.168.1.1",
		     *client_addr = "192.168.1.100";
// An ISP-side address inside the remote-management range, and one outside.
constexpr const char *admitted = "10.64.0.5", *outsider = "10.64.0.1";

// What a TCP server at to:port answers, from the address from when given;
// nullopt when no connection is made within two seconds.
std::optional<std::string> ask(const lab &l, side s, const std::string &to, int port, const std::string &from = "")
{
	std::string peer = "TCP:" + to + ":" + std::to_string(port) + ",connect-timeout=2";
	if (!from.empty())
		peer += ",bind=" + from;
	run_result r = l.run(s, {"socat", "-T", "3", "-u", peer, "STDOUT"}, 10);
	if (r.status != 0)
		return std::nullopt;
	return r.out;
}

// A server on port that answers each connection with its name and the
// address it sees the connection come from.
void serve(lab &l, side s, int port, const std::string &name)
{
	l.start(s, {"socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
	            "SYSTEM:echo " + name + " $SOCAT_PEERADDR"});
	for (int i = 0; i < 50; i++) {
		run_result r = l.run(s, {"ss", "-Hltn", "sport = :" + std::to_string(port)});
		if (r.out.find("LISTEN") != std::string::npos)
			return;
		usleep(100 * 1000);
	}
	ADD_FAILURE() << name << " does not listen on " << port;
}

void set(const lab &l, const strings &settings)
{
	for (const std::string &s : settings)
		ASSERT_EQ(l.run(router, {"nvram", "set", s}).status, 0) << s;
}

int count(const std::string &text, const std::string &part)
{
	int n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

// The firewall started, and its filter table in the kernel whole: as many
// FORWARD rules as the buffer holds once the kernel-list check has left out
// what this kernel lacks.
void start_firewall(const lab &l)
{
	run_result r = l.service({"firewall", "start"}, 60);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	std::string buffer = l.read(router, "/tmp/.ipt").value_or("");
	std::string filter = buffer.substr(std::min(buffer.find("*filter\n"), buffer.size()));
	run_result loaded = l.run(router, {"iptables-save", "-t", "filter"});
	EXPECT_EQ(count(filter, "-j TRIGGER"), 0) << "this kernel has no TRIGGER";
	ASSERT_GT(count(filter, "\n-A FORWARD "), 10) << buffer;
	ASSERT_EQ(count(loaded.out, "\n-A FORWARD "), count(filter, "\n-A FORWARD ")) << loaded.out << loaded.err;
}

}  // namespace

TEST(e2e_firewall, masquerades_forwards_and_keeps_management_from_the_wan)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save");
	options o;
	o.links = {{isp, "wan0", "isp0", std::string(isp_addr) + "/24"},
	           {client, "vlan1", "cl1", ""},
	           {client, "vlan2", "cl2", ""}};
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;

	// A factory-fresh router given a static WAN address, which a WAN start
	// would have put on its port.
	ASSERT_EQ(l.service({"defaults", "start"}).status, 0);
	set(l, {"wan_proto=static", "wan_ifname=wan0", "wan_ifname2=wan0", std::string("wan_ipaddr=") + wan_addr,
	        "wan_netmask=255.255.255.0", std::string("wan_gateway=") + isp_addr, "lan_ifname=br0",
	        std::string("lan_ipaddr=") + lan_addr, "lan_netmask=255.255.255.0", "router_name=gw",
	        std::string("forward_port=lanweb:on:tcp:8000:8000:") + client_addr});
	for (const strings &cmd :
	     std::vector<strings>{{"ip", "addr", "add", std::string(wan_addr) + "/24", "dev", "wan0"},
	                          {"ip", "route", "add", "default", "via", isp_addr}})
		ASSERT_EQ(l.run(router, cmd).status, 0) << cmd[1] << " " << cmd[2];
	run_result lan = l.service({"lan", "start"}, 60);
	ASSERT_EQ(lan.status, 0) << lan.out << lan.err;
	for (const strings &cmd :
	     std::vector<strings>{{"ip", "addr", "add", std::string(client_addr) + "/24", "dev", "cl1"},
	                          {"ip", "route", "add", "default", "via", lan_addr}})
		ASSERT_EQ(l.run(client, cmd).status, 0) << cmd[1];
	// The ISP side also routes to the LAN itself, as a neighbour on the
	// provider's network could.
	for (const strings &cmd :
	     std::vector<strings>{{"ip", "addr", "add", std::string(admitted) + "/24", "dev", "isp0"},
	                          {"ip", "route", "add", "192.168.1.0/24", "via", wan_addr}})
		ASSERT_EQ(l.run(isp, cmd).status, 0) << cmd[1];
	// The module tools act on the machine's kernel, not on a namespace: in
	// the router's own mounts they do nothing.
	run_result quiet = l.run(router, {"sh", "-c",
	                                  "for t in insmod rmmod modprobe; do p=$(command -v $t) || continue;"
	                                  " mount --bind /bin/true \"$p\" || exit 1; done"});
	ASSERT_EQ(quiet.status, 0) << quiet.err;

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
