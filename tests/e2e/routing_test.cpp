// OSPF live between two routers: each writes its routing file and starts
// Debian's bird through service zebra, with its firewall loaded; joined WAN
// to WAN, they learn each other's LAN network. The WAN takes OSPF only while
// the working mode opens it: with the firewall of a plain gateway (its WAN
// input closed) the neighbour is lost and its route goes.
#include "tests/e2e/firewall_lab.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e;

namespace {

template <class F> bool eventually(F f, int seconds)
{
	for (int i = 0; i < seconds * 2; i++) {
		if (f())
			return true;
		usleep(500 * 1000);
	}
	return false;
}

// The routers' WANs joined to each other; each LAN to a port of the client.
options two_routers()
{
	options o;
	o.second_router = true;
	o.links = {{router2, "wan0", "wan0", "", router},
	           {client, "lan0", "cl0", ""},
	           {client, "lan0", "cl1", "", router2}};
	return o;
}

// Router n (1 or 2): WAN 10.0.12.n/24, LAN 192.168.n.1/24, OSPF on both.
void bring_up(const lab &l, side s, int n)
{
	std::string i = std::to_string(n), wan = "10.0.12." + i, lan = "192.168." + i + ".1";
	ASSERT_EQ(l.service(s, {"defaults", "start"}).status, 0);
	for (const std::string &kv :
	     strings{"wan_proto=static", "wan_ifname=wan0", "wan_iface=wan0", "wan_ipaddr=" + wan,
	             "wan_netmask=255.255.255.0", "lan_ifname=lan0", "lan_ipaddr=" + lan, "lan_netmask=255.255.255.0",
	             "wk_mode=ospf", "dr_setting=3", "routing_ospf_passwd=lab-ospf"})
		ASSERT_EQ(l.run(s, {"nvram", "set", kv}).status, 0) << kv;
	for (const strings &cmd : std::vector<strings>{{"ip", "addr", "add", wan + "/24", "dev", "wan0"},
	                                               {"ip", "addr", "add", lan + "/24", "dev", "lan0"},
	                                               // Debian's bird keeps its control socket there.
	                                               {"mkdir", "-p", "/run/bird"}}) {
		run_result r = l.run(s, cmd);
		ASSERT_EQ(r.status, 0) << cmd[0] << " " << cmd[1] << ": " << r.err;
	}
	ASSERT_NO_FATAL_FAILURE(quiet_module_tools(l, s));
	run_result fw = l.service(s, {"firewall", "start"}, 60);
	ASSERT_EQ(fw.status, 0) << fw.out << fw.err;
	run_result z = l.service(s, {"zebra", "start"});
	ASSERT_EQ(z.status, 0) << z.out << z.err;
}

bool has_route(const lab &l, side s, const std::string &net)
{
	return l.run(s, {"ip", "route", "show", net}).out.find("proto bird") != std::string::npos;
}

std::string state(const lab &l, side s)
{
	return std::string(side_names[s]) + ":\n" + l.run(s, {"ip", "route"}).out +
	       l.run(s, {"birdc", "-s", "/run/bird/bird.ctl", "show", "ospf", "neighbors"}).out +
	       l.run(s, {"iptables", "-S", "INPUT"}).out;
}

}  // namespace

TEST(ospf_live, two_routers_learn_each_others_lan)
{
	NEED_LAB("bird", "birdc", "iptables-restore");
	lab l(two_routers());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up(l, router, 1));
	ASSERT_NO_FATAL_FAILURE(bring_up(l, router2, 2));
	std::string conf = l.read(router, "/tmp/bird/bird.conf").value_or("");
	EXPECT_NE(conf.find("interface \"wan0\" { cost 1; authentication simple; password \"lab-ospf\"; };"),
	          std::string::npos)
		<< conf;

	// OSPF waits 40 seconds on a shared network before it forms adjacencies.
	EXPECT_TRUE(eventually(
		[&] { return has_route(l, router, "192.168.2.0/24") && has_route(l, router2, "192.168.1.0/24"); }, 90))
		<< state(l, router) << state(l, router2);

	// The second router's firewall as a gateway's: its WAN drops OSPF, the
	// neighbour is dead after 40 seconds and the learnt route goes.
	ASSERT_EQ(l.run(router2, {"nvram", "set", "wk_mode=gateway"}).status, 0);
	ASSERT_EQ(l.service(router2, {"firewall", "start"}, 60).status, 0);
	EXPECT_TRUE(eventually([&] { return !has_route(l, router2, "192.168.1.0/24"); }, 60)) << state(l, router2);
	// bird itself kept running: the firewall alone parted them.
	EXPECT_EQ(l.run(router2, {"pidof", "bird"}).status, 0);
}
