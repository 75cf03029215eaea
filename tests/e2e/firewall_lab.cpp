/*
 * Builds the network the live firewall tests share and gives them the means to probe it. The
 * options describe the links before the lab exists; once it is up, the bring-up stores settings in
 * nvram, starts the LAN and adds addresses and routes. Tests then start servers on any side, load
 * the rule set and judge it by whether a connection gets an answer. The helpers keep no state of
 * their own: everything lives in the lab passed in.
 */
#include "tests/e2e/firewall_lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace e2e {

options firewall_lab_options()
{
	options o;
	o.links = {{isp, "wan0", "isp0", std::string(isp_addr) + "/24"},
	           {client, "vlan1", "cl1", ""},
	           {client, "vlan2", "cl2", ""}};
	return o;
}

void bring_up_firewall_lab(const lab &l, const strings &settings)
{
	// A factory-fresh router given a static WAN address, which a WAN start
	// would have put on its port.
	ASSERT_EQ(l.service({"defaults", "start"}).status, 0);
	// A fatal assertion returns only from the function it stands in, so nested helpers are wrapped
	// to end the bring-up as well.
	ASSERT_NO_FATAL_FAILURE(set(
		l, {"wan_proto=static", "wan_ifname=wan0", "wan_ifname2=wan0", std::string("wan_ipaddr=") + wan_addr,
	            "wan_netmask=255.255.255.0", std::string("wan_gateway=") + isp_addr, "lan_ifname=br0",
	            std::string("lan_ipaddr=") + lan_addr, "lan_netmask=255.255.255.0", "router_name=gw"}));
	// These come second so that a caller's value replaces the lab's own: wan_proto=dhcp overrides
	// the static set above.
	ASSERT_NO_FATAL_FAILURE(set(l, settings));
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
	strings route = {"ip", "route", "add", "192.168.1.0/24", "via", wan_addr};
	ASSERT_EQ(l.run(isp, route).status, 0) << "route";
	ASSERT_NO_FATAL_FAILURE(quiet_module_tools(l));
}

void quiet_module_tools(const lab &l, side s)
{
	// In the router's own mounts they do nothing (loads would fail there:
	// its processes lack CAP_SYS_MODULE).
	run_result quiet = l.run(s, {"sh", "-c",
	                             "for t in insmod rmmod modprobe; do p=$(command -v $t) || continue;"
	                             " mount --bind /bin/true \"$p\" || exit 1; done"});
	ASSERT_EQ(quiet.status, 0) << quiet.err;
}

void set(const lab &l, const strings &settings)
{
	for (const std::string &s : settings)
		ASSERT_EQ(l.run(router, {"nvram", "set", s}).status, 0) << s;
}

// Data flows one way, from the peer to standard output, so the server must speak first. An empty
// answer on a connection that ended well is still a value, not nullopt.
std::optional<std::string> ask(const lab &l, side s, const std::string &to, int port, const std::string &from)
{
	std::string peer = "TCP:" + to + ":" + std::to_string(port) + ",connect-timeout=2";
	if (!from.empty())
		peer += ",bind=" + from;
	run_result r = l.run(s, {"socat", "-T", "3", "-u", peer, "STDOUT"}, 10);
	if (r.status != 0)
		return std::nullopt;
	return r.out;
}

// The name passes through a shell, so it has to be a plain word. Returning only once the port
// listens keeps a later refusal from being mistaken for a filtered connection; after 50 tries, 100
// ms apart, the test is marked failed but goes on.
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

void serve_isp_dhcp(lab &l)
{
	l.start(isp, {"dnsmasq", "-k", "-C", "/dev/null", "--port=0", "--interface=isp0", "--bind-interfaces",
	              "--dhcp-range=198.51.100.50,198.51.100.59,255.255.255.0,10m",
	              std::string("--dhcp-option=option:router,") + isp_addr,
	              std::string("--dhcp-option=option:dns-server,") + isp_addr, "--dhcp-leasefile=/tmp/isp.leases",
	              "--pid-file="});
}

int count(const std::string &text, const std::string &part)
{
	int n = 0;
	// Stepping by one character also counts overlapping matches: "aa" occurs twice in "aaa".
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

void start_firewall(const lab &l)
{
	run_result r = l.service({"firewall", "start"}, 60);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	std::string buffer = l.read(router, "/tmp/.ipt").value_or("");
	// Without a filter table find gives npos, which substr would throw on; the minimum turns that
	// into an empty string, and the count below then fails with the buffer printed.
	std::string filter = buffer.substr(std::min(buffer.find("*filter\n"), buffer.size()));
	run_result loaded = l.run(router, {"iptables-save", "-t", "filter"});
	EXPECT_EQ(count(filter, "-j TRIGGER"), 0) << "this kernel has no TRIGGER";
	// A floor, so that two empty tables can't pass as equal.
	ASSERT_GT(count(filter, "\n-A FORWARD "), 10) << buffer;
	ASSERT_EQ(count(loaded.out, "\n-A FORWARD "), count(filter, "\n-A FORWARD ")) << loaded.out << loaded.err;
}

}  // namespace e2e
