// The WAN live: the real udhcpc leases the router's WAN address from the ISP's
// DHCP server (Debian's dnsmasq) and calls back through /tmp/dhcpc, whose bound
// event brings the WAN up; then a LAN client reaches the ISP's service through
// NAT and the ISP reaches a LAN service through a port forward. The same with a
// static address. Hostile event input, fired by hand, runs nothing.
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace e2e;

namespace {

constexpr const char *isp_addr = "198.51.100.1";
constexpr const char *wan_static = "198.51.100.7";
constexpr const char *service_port = "8080";   // the ISP's, and the forward's outside port
constexpr const char *lan_service_port = "8081";
constexpr const char *lan_client = "192.168.1.100";

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

options wan_lab(const char *proto)
{
	options o;
	o.links = {{isp, "wan0", "isp0", std::string(isp_addr) + "/24"},
	           {client, "vlan1", "cl1", ""},
	           {client, "vlan2", "cl2", ""}};
	o.nvram = {{"wan_ifname2", "wan0"},      {"wan_ifname", "wan0"},
	           {"wan_proto", proto},         {"lan_ipaddr", "192.168.1.1"},
	           {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "0.0.0.0"},
	           {"router_name", "gw"},        {"lan_domain", "lab.lan"},
	           // One TCP forward of the outside port to the LAN service.
	           {"forward_spec", std::string("web:on:tcp:") + service_port + ">" + lan_client + ":" +
	                                lan_service_port}};
	if (std::string(proto) == "static")
		o.nvram.insert(o.nvram.end(), {{"wan_ipaddr", wan_static},
		                               {"wan_netmask", "255.255.255.0"},
		                               {"wan_gateway", isp_addr},
		                               {"wan_dns", isp_addr}});
	return o;
}

// Polls the router's setting until it holds want, for up to seconds.
bool wait_for(const lab &l, const std::string &key, const std::string &want, int seconds)
{
	for (int i = 0; i < seconds * 5; i++) {
		if (l.nvram_get(key) == want)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	return false;
}

// The ISP's side: its DHCP server and a TCP service that answers with the
// address the connection came from.
void start_isp(lab &l)
{
	l.start(isp, {"dnsmasq", "-k", "-C", "/dev/null", "--port=0", "--interface=isp0", "--bind-interfaces",
	              "--dhcp-range=198.51.100.50,198.51.100.59,255.255.255.0,10m",
	              std::string("--dhcp-option=option:router,") + isp_addr,
	              std::string("--dhcp-option=option:dns-server,") + isp_addr, "--dhcp-leasefile=/tmp/isp.leases",
	              "--pid-file="});
	l.start(isp, {"socat", std::string("TCP-LISTEN:") + service_port + ",reuseaddr,fork",
	              "SYSTEM:echo from $SOCAT_PEERADDR"});
}

// The router's LAN and DHCP server, the client on it with its address.
void bring_up_lan(lab &l)
{
	for (const strings &cmd : std::vector<strings>{{"ln", "-sf", "/tmp/hosts", "/etc/hosts"},
	                                               {"touch", "/etc/rfc6761.conf"},
	                                               {"service", "defaults", "start"},
	                                               {"service", "lan", "start"},
	                                               {"service", "dnsmasq", "start"}}) {
		run_result r = l.run(router, cmd);
		ASSERT_EQ(r.status, 0) << cmd[1] << " " << cmd[2] << ": " << r.err;
	}
	for (const strings &cmd : std::vector<strings>{{"ip", "addr", "add", std::string(lan_client) + "/24", "dev", "cl1"},
	                                               {"ip", "route", "add", "default", "via", "192.168.1.1"}}) {
		run_result r = l.run(client, cmd);
		ASSERT_EQ(r.status, 0) << r.err;
	}
	l.start(client, {"socat", std::string("TCP-LISTEN:") + lan_service_port + ",reuseaddr,fork",
	                 "SYSTEM:echo lan service"});
}

std::string fetch(const lab &l, side from, const std::string &addr, const char *port)
{
	run_result r = l.run(from, {"socat", "-T", "3", "-", "TCP:" + addr + ":" + port + ",connect-timeout=3"}, 10);
	return r.out + (r.status == 0 ? "" : "(status " + std::to_string(r.status) + ") " + r.err);
}

// What every kind of WAN shows once it is up: the default route, the keys,
// the loaded firewall, NAT both ways.
void expect_wan_up(const lab &l, const std::string &wan_addr)
{
	EXPECT_EQ(l.nvram_get("wanup"), "1");
	EXPECT_EQ(l.nvram_get("wan_gateway"), isp_addr);
	EXPECT_EQ(l.nvram_get("wan_iface"), "wan0");
	std::string routes = l.run(router, {"ip", "route", "show", "default"}).out;
	EXPECT_TRUE(has(routes, std::string("default via ") + isp_addr + " dev wan0")) << routes;
	std::string addr = l.run(router, {"ip", "-o", "-4", "addr", "show", "dev", "wan0"}).out;
	EXPECT_TRUE(has(addr, "inet " + wan_addr + "/24 ")) << addr;
	EXPECT_TRUE(l.read(router, "/tmp/.wanuptime")) << "the uptime stamp";
	std::string nat = l.run(router, {"iptables", "-t", "nat", "-S", "POSTROUTING"}).out;
	EXPECT_TRUE(has(nat, "-o wan0")) << nat;
	EXPECT_EQ(l.run(router, {"cat", "/proc/sys/net/ipv4/ip_forward"}).out, "1\n");

	EXPECT_EQ(fetch(l, client, isp_addr, service_port), "from " + wan_addr + "\n") << "the LAN leaves masqueraded";
	EXPECT_EQ(fetch(l, isp, wan_addr, service_port), "lan service\n") << "the port forward";
}

}  // namespace

TEST(e2e_wan, a_dhcp_lease_brings_the_wan_up)
{
	NEED_LAB("dnsmasq", "udhcpc", "socat", "iptables");
	lab l(wan_lab("dhcp"));
	ASSERT_TRUE(l.up()) << l.error;
	start_isp(l);
	bring_up_lan(l);
	run_result r = l.service({"wan_boot", "start"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	ASSERT_TRUE(wait_for(l, "dhcpc_done", "1", 20)) << l.run(router, {"logread"}).out;
	std::string wan_addr = l.nvram_get("wan_ipaddr");
	EXPECT_TRUE(wan_addr.starts_with("198.51.100.5")) << wan_addr;
	EXPECT_EQ(l.nvram_get("wan_netmask"), "255.255.255.0");
	EXPECT_EQ(l.nvram_get("wan_get_dns"), isp_addr);
	EXPECT_EQ(l.nvram_get("wan_lease"), "600");
	EXPECT_TRUE(l.read(router, "/tmp/udhcpc.expires"));
	expect_wan_up(l, wan_addr);

	// A renew of the same lease counts no change: no WAN-up sequence again.
	std::string stamp = l.read(router, "/tmp/.wanuptime").value_or("");
	EXPECT_EQ(l.run(router, {"sh", "-c", "kill -USR1 $(cat /var/run/udhcpc.pid)"}).status, 0);
	std::this_thread::sleep_for(std::chrono::seconds(2));
	EXPECT_EQ(l.nvram_get("dhcpc_done"), "") << "an unchanged renew leaves it absent";
	EXPECT_EQ(l.nvram_get("wan_ipaddr"), wan_addr);
	EXPECT_EQ(l.read(router, "/tmp/.wanuptime").value_or(""), stamp);

	// The lease released: deconfig empties the address.
	EXPECT_EQ(l.run(router, {"sh", "-c", "kill -USR2 $(cat /var/run/udhcpc.pid)"}).status, 0);
	EXPECT_TRUE(wait_for(l, "wan_ipaddr", "0.0.0.0", 10));
	EXPECT_EQ(l.nvram_get("wan_gateway"), "0.0.0.0");
	EXPECT_EQ(l.nvram_get("wan_get_dns"), "");
	EXPECT_EQ(l.nvram_get("wan_lease"), "0");
}

TEST(e2e_wan, a_static_address_brings_the_wan_up)
{
	NEED_LAB("socat", "iptables");
	lab l(wan_lab("static"));
	ASSERT_TRUE(l.up()) << l.error;
	start_isp(l);
	bring_up_lan(l);
	run_result r = l.service({"wan_boot", "start"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	ASSERT_TRUE(wait_for(l, "wanup", "1", 10)) << l.run(router, {"logread"}).out;
	expect_wan_up(l, wan_static);
}

// udhcpc itself refuses hostile domains, so the events are fired by hand with
// an environment full of shell syntax: nothing runs, nothing lands outside
// the router's files, and what is stored holds no control character.
TEST(e2e_wan, hostile_event_input_runs_nothing)
{
	NEED_LAB("socat", "iptables");
	lab l(wan_lab("dhcp"));
	ASSERT_TRUE(l.up()) << l.error;
	bring_up_lan(l);
	ASSERT_EQ(l.run(router, {"ln", "-sf", "/sbin/rc", "/tmp/dhcpc"}).status, 0);
	const std::string bad = "x;touch /tmp/pwned1;$(touch /tmp/pwned2)`touch /tmp/pwned3`\n/tmp/pwned4";
	for (const char *event : {"bound", "renew"}) {
		run_result r = l.run(router, {"/tmp/dhcpc", event}, 30,
		                     {"interface=wan0", "ip=198.51.100.9", "subnet=255.255.255.0", "router=" + bad,
		                      "dns=" + bad, "domain=" + bad, "lease=600"});
		EXPECT_NE(r.status, -1) << event;
		r = l.run(router, {"/tmp/dhcpc", event}, 30,
		          {"interface=" + bad, "ip=" + bad, "subnet=" + bad, "router=198.51.100.1", "lease=" + bad});
		EXPECT_NE(r.status, -1) << event;
	}
	run_result r = l.run(router, {"service", "ipup", "ppp0", "wan0"}, 30,
	                     {"IFNAME=" + bad, "IPLOCAL=" + bad, "IPREMOTE=" + bad, "DNS1=" + bad, "DNS2=" + bad,
	                      "AC_NAME=" + bad, "SRV_NAME=" + bad, "MTU=" + bad});
	EXPECT_NE(r.status, -1);
	for (const char *f : {"/tmp/pwned1", "/tmp/pwned2", "/tmp/pwned3", "/tmp/pwned4"})
		EXPECT_FALSE(l.read(router, f)) << f;
	for (const char *key : {"wan_gateway", "wan_get_dns", "wan_get_domain", "wan_ipaddr", "ppp_get_ac", "ppp_get_srv"}) {
		std::string v = l.nvram_get(key);
		for (char c : v)
			EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << key << " holds a control character";
	}
}
