// The WAN live: the real udhcpc leases the router's WAN address from the ISP's
// DHCP server (Debian's dnsmasq) and calls back through /tmp/dhcpc, whose bound
// event brings the WAN up; then a LAN client reaches the ISP's service through
// NAT and the ISP reaches a LAN service through a port forward. The same with a
// static address. Hostile event input, fired by hand, runs nothing.
#include "platform/utils.h"
#include "tests/e2e/firewall_lab.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *isp_gw = isp_addr;  // the gateway serve_isp_dhcp hands out
constexpr const char *wan_static = "198.51.100.7";
constexpr int isp_port = 8080;   // the ISP's service, and the forward's outside port
constexpr int lan_port = 8081;

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

options wan_lab()
{
	options o;
	o.links = {{isp, "wan0", "isp0", std::string(isp_gw) + "/24"},
	           {client, "vlan1", "cl1", ""},
	           {client, "vlan2", "cl2", ""}};
	return o;
}

// Polls the router's setting until it holds want, for up to seconds.
bool wait_for(const lab &l, const std::string &key, const std::string &want, int seconds)
{
	for (int i = 0; i < seconds * 5; i++) {
		if (l.nvram_get(key) == want)
			return true;
		usleep(200 * 1000);
	}
	return false;
}

// The ISP's DHCP server; its TCP service answers with the address a
// connection comes from.
void start_isp(lab &l)
{
	serve_isp_dhcp(l);
	serve(l, isp, isp_port, "isp");
}

// A factory-fresh router with these WAN settings, its LAN and DNS and DHCP
// server up, a port forward to the client's service, the client on vlan1.
void bring_up_router(lab &l, const strings &wan)
{
	ASSERT_EQ(l.service({"defaults", "start"}).status, 0);
	ASSERT_NO_FATAL_FAILURE(set(l, {"wan_ifname=wan0", "wan_ifname2=wan0", "lan_ifname=br0",
	                                std::string("lan_ipaddr=") + lan_addr, "lan_netmask=255.255.255.0",
	                                "router_name=gw", "lan_domain=lab.lan",
	                                vx_sprintf("forward_spec=web:on:tcp:%d>%s:%d", isp_port, client_addr, lan_port)}));
	ASSERT_NO_FATAL_FAILURE(set(l, wan));
	ASSERT_NO_FATAL_FAILURE(quiet_module_tools(l));
	for (const strings &cmd : std::vector<strings>{{"ln", "-sf", "/tmp/hosts", "/etc/hosts"},
	                                               {"touch", "/etc/rfc6761.conf"},
	                                               {"service", "lan", "start"},
	                                               {"service", "dnsmasq", "start"}}) {
		run_result r = l.run(router, cmd, 60);
		ASSERT_EQ(r.status, 0) << cmd[1] << " " << cmd[2] << ": " << r.err;
	}
	for (const strings &cmd : std::vector<strings>{{"ip", "addr", "add", std::string(client_addr) + "/24", "dev", "cl1"},
	                                               {"ip", "route", "add", "default", "via", lan_addr}})
		ASSERT_EQ(l.run(client, cmd).status, 0) << cmd[1];
	serve(l, client, lan_port, "lan");
}

std::string routers_view(const lab &l)
{
	std::string out;
	for (const strings &cmd : std::vector<strings>{{"ip", "addr"}, {"ip", "route"}, {"nvram", "show"}})
		out += l.run(router, cmd).out;
	return out;
}

// What every kind of WAN shows once it is up: the address and default route,
// the keys, the loaded firewall, NAT both ways.
void expect_wan_up(const lab &l, const std::string &wan)
{
	EXPECT_EQ(l.nvram_get("wanup"), "1");
	EXPECT_EQ(l.nvram_get("wan_gateway"), isp_gw);
	EXPECT_EQ(l.nvram_get("wan_iface"), "wan0");
	std::string routes = l.run(router, {"ip", "route", "show", "default"}).out;
	EXPECT_TRUE(has(routes, std::string("default via ") + isp_gw + " dev wan0")) << routes;
	std::string addr = l.run(router, {"ip", "-o", "-4", "addr", "show", "dev", "wan0"}).out;
	EXPECT_TRUE(has(addr, "inet " + wan + "/24 ")) << addr;
	EXPECT_TRUE(l.read(router, "/tmp/.wanuptime")) << "the uptime stamp";
	std::string nat = l.run(router, {"iptables", "-t", "nat", "-S"}).out;
	EXPECT_TRUE(has(nat, "-o wan0 -j SNAT --to-source " + wan + "\n")) << nat;
	EXPECT_EQ(l.run(router, {"cat", "/proc/sys/net/ipv4/ip_forward"}).out, "1\n");

	// The client leaves masqueraded; the ISP reaches its service through the forward.
	EXPECT_EQ(ask(l, client, isp_gw, isp_port), "isp " + wan + "\n");
	std::optional<std::string> forwarded = ask(l, isp, wan, isp_port);
	EXPECT_TRUE(forwarded && forwarded->starts_with("lan ")) << forwarded.value_or("no answer");
}

}  // namespace

TEST(e2e_wan, a_dhcp_lease_brings_the_wan_up)
{
	NEED_LAB("dnsmasq", "udhcpc", "socat", "iptables");
	lab l(wan_lab());
	ASSERT_TRUE(l.up()) << l.error;
	start_isp(l);
	ASSERT_NO_FATAL_FAILURE(bring_up_router(l, {"wan_proto=dhcp"}));
	run_result r = l.service({"wan_boot", "start"}, 60);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	ASSERT_TRUE(wait_for(l, "wanup", "1", 30)) << routers_view(l);
	std::string wan = l.nvram_get("wan_ipaddr");
	EXPECT_TRUE(wan.starts_with("198.51.100.5")) << wan;
	EXPECT_EQ(l.nvram_get("wan_netmask"), "255.255.255.0");
	EXPECT_EQ(l.nvram_get("wan_get_dns"), isp_gw);
	EXPECT_EQ(l.nvram_get("wan_lease"), "600");
	EXPECT_EQ(l.nvram_get("dhcpc_done"), "1");
	EXPECT_TRUE(l.read(router, "/tmp/udhcpc.expires"));
	expect_wan_up(l, wan);

	// A renew of the same lease counts no change: the WAN-up sequence does
	// not run again.
	std::string stamp = l.read(router, "/tmp/.wanuptime").value_or("");
	std::string keys = l.run(router, {"nvram", "show"}).out;
	ASSERT_EQ(l.run(router, {"sh", "-c", "kill -USR1 $(cat /var/run/udhcpc.pid)"}).status, 0);
	ASSERT_TRUE(wait_for(l, "dhcpc_done", "", 10)) << "a renew clears the flag";
	usleep(1000 * 1000);
	EXPECT_EQ(l.nvram_get("dhcpc_done"), "") << "an unchanged renew leaves it absent";
	EXPECT_EQ(l.read(router, "/tmp/.wanuptime").value_or(""), stamp);
	size_t flag = keys.find("\ndhcpc_done=1\n");
	ASSERT_NE(flag, std::string::npos);
	EXPECT_EQ(l.run(router, {"nvram", "show"}).out, keys.erase(flag + 1, std::string("dhcpc_done=1\n").size()));

	// The lease released: deconfig empties the address.
	ASSERT_EQ(l.run(router, {"sh", "-c", "kill -USR2 $(cat /var/run/udhcpc.pid)"}).status, 0);
	EXPECT_TRUE(wait_for(l, "wan_ipaddr", "0.0.0.0", 10));
	EXPECT_EQ(l.nvram_get("wan_netmask"), "0.0.0.0");
	EXPECT_EQ(l.nvram_get("wan_gateway"), "0.0.0.0");
	EXPECT_EQ(l.nvram_get("wan_get_dns"), "");
	EXPECT_EQ(l.nvram_get("wan_lease"), "0");
	std::string addr = l.run(router, {"ip", "-o", "-4", "addr", "show", "dev", "wan0"}).out;
	EXPECT_FALSE(has(addr, "inet " + wan + "/")) << addr;
}

TEST(e2e_wan, a_static_address_brings_the_wan_up)
{
	NEED_LAB("socat", "iptables");
	lab l(wan_lab());
	ASSERT_TRUE(l.up()) << l.error;
	start_isp(l);
	ASSERT_NO_FATAL_FAILURE(bring_up_router(
		l, {"wan_proto=static", std::string("wan_ipaddr=") + wan_static, "wan_netmask=255.255.255.0",
	            std::string("wan_gateway=") + isp_gw, std::string("wan_dns=") + isp_gw}));
	run_result r = l.service({"wan_boot", "start"}, 60);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	ASSERT_TRUE(wait_for(l, "wanup", "1", 10)) << routers_view(l);
	expect_wan_up(l, wan_static);
}

// udhcpc itself turns hostile domains into "bad", so the events are fired by
// hand with an environment full of shell syntax: nothing runs, nothing lands
// outside the router's files, and what is stored holds no control character.
TEST(e2e_wan, hostile_event_input_runs_nothing)
{
	NEED_LAB("iptables");
	lab l(wan_lab());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_router(l, {"wan_proto=dhcp"}));
	for (const strings &cmd : std::vector<strings>{{"ln", "-sf", "/sbin/rc", "/tmp/dhcpc"}, {"mkdir", "-p", "/tmp/ppp"}})
		ASSERT_EQ(l.run(router, cmd).status, 0);
	const std::string bad = "x;touch /tmp/pwned1;$(touch /tmp/pwned2)`touch /tmp/pwned3`\n/tmp/pwned4 && touch /tmp/pwned5";
	for (const char *event : {"bound", "renew"}) {
		SCOPED_TRACE(event);
		run_result r = l.run(router, {"/tmp/dhcpc", event}, 60,
		                     {"interface=wan0", "ip=198.51.100.9", "subnet=255.255.255.0",
		                      "router=" + std::string(isp_gw), "dns=" + std::string(isp_gw), "domain=" + bad,
		                      "lease=600"});
		EXPECT_GE(r.status, 0) << r.err;
		// A router or name server that is no address refuses the whole lease.
		r = l.run(router, {"/tmp/dhcpc", event}, 60,
		          {"interface=wan0", "ip=198.51.100.10", "subnet=255.255.255.0", "router=" + bad, "dns=" + bad,
		           "domain=" + bad, "lease=600"});
		EXPECT_GE(r.status, 0) << r.err;
		r = l.run(router, {"/tmp/dhcpc", event}, 60,
		          {"interface=" + bad, "ip=" + bad, "subnet=" + bad, "router=" + std::string(isp_gw), "lease=" + bad});
		EXPECT_GE(r.status, 0) << r.err;
	}
	run_result r = l.run(router, {"/tmp/ppp/ip-up", "ppp0", "wan0"}, 60,
	                     {"IFNAME=" + bad, "IPLOCAL=" + bad, "IPREMOTE=" + bad, "DNS1=" + bad, "DNS2=" + bad,
	                      "AC_NAME=" + bad, "SRV_NAME=" + bad, "MTU=" + bad});
	r = l.run(router, {"service", "ipup", "ppp0", "wan0"}, 60,
	          {"IFNAME=ppp0", "IPLOCAL=" + bad, "IPREMOTE=" + bad, "DNS1=" + bad, "DNS2=" + bad, "AC_NAME=" + bad,
	           "SRV_NAME=" + bad, "MTU=" + bad});
	EXPECT_GE(r.status, 0) << r.err;
	std::string found = l.run(router, {"sh", "-c", "ls -d /tmp/pwned* /pwned* 2>/dev/null"}).out;
	EXPECT_EQ(found, "") << "a hostile value ran";
	for (const char *key : {"wan_ipaddr", "wan_netmask", "wan_gateway", "wan_get_dns", "wan_get_domain", "ppp_get_ac",
	                        "ppp_get_srv", "wan_run_mtu", "pppd_pppifname", "wan_iface"}) {
		std::string v = l.nvram_get(key);
		for (char c : v)
			EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << key << " holds a control character: " << v;
	}
	// The address of the well-formed lease is what stays.
	EXPECT_EQ(l.nvram_get("wan_ipaddr"), "198.51.100.9");
}

// PPTP over a DHCP lease: the bound event routes the tunnel's server (outside
// the lease's network) through the lease's gateway, in the kernel.
TEST(e2e_wan, a_pptp_underlay_lease_routes_to_the_server)
{
	NEED_LAB("iptables");
	lab l(wan_lab());
	ASSERT_TRUE(l.up()) << l.error;
	// As the WAN's start leaves them for the lease: the mask not yet known.
	ASSERT_NO_FATAL_FAILURE(bring_up_router(l, {"wan_proto=pptp", "pptp_use_dhcp=1", "pptp_server_name=203.0.113.7",
	                                            "wan_netmask=", "wan_gateway="}));
	ASSERT_EQ(l.run(router, {"ln", "-sf", "/sbin/rc", "/tmp/dhcpc"}).status, 0);
	run_result r = l.run(router, {"/tmp/dhcpc", "bound"}, 60,
	                     {"interface=wan0", "ip=198.51.100.9", "subnet=255.255.255.0",
	                      "router=" + std::string(isp_gw), "dns=" + std::string(isp_gw), "lease=600"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(l.nvram_get("pptp_server_ip"), "203.0.113.7");
	std::string routes = l.run(router, {"ip", "route", "show"}).out;
	EXPECT_TRUE(has(routes, "203.0.113.7 via " + std::string(isp_gw) + " dev wan0")) << routes;
	EXPECT_TRUE(has(routes, "default via " + std::string(isp_gw) + " dev wan0")) << routes;
}

// The WAN's lease reconfigures the router's DNS server: a LAN client asks the
// router for a name only the ISP's name server knows, and the lease's domain
// reaches the router's file.
TEST(e2e_wan, the_lan_resolves_through_the_isps_name_server)
{
	NEED_LAB("dnsmasq", "udhcpc", "busybox", "iptables");
	lab l(wan_lab());
	ASSERT_TRUE(l.up()) << l.error;
	// The ISP's DHCP and DNS server in one. The answer is an address that is
	// never reached: the router's rebind guard would drop a private or test
	// network's.
	l.start(isp,
	        {"dnsmasq", "-k", "-C", "/dev/null", "--interface=isp0", "--bind-interfaces", "--no-resolv",
	         "--no-hosts", "--address=/only.isp.example/1.2.3.4",
	         "--dhcp-range=198.51.100.50,198.51.100.59,255.255.255.0,10m",
	         std::string("--dhcp-option=option:router,") + isp_gw,
	         std::string("--dhcp-option=option:dns-server,") + isp_gw,
	         "--dhcp-option=option:domain-name,isp.example", "--dhcp-leasefile=/tmp/isp.leases", "--pid-file="});
	ASSERT_NO_FATAL_FAILURE(bring_up_router(l, {"wan_proto=dhcp"}));
	std::string before = l.run(router, {"pidof", "dnsmasq"}).out;
	run_result r = l.service({"wan_boot", "start"}, 60);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	ASSERT_TRUE(wait_for(l, "wanup", "1", 30)) << routers_view(l);
	std::string conf = l.read(router, "/tmp/dnsmasq.conf").value_or("");
	EXPECT_TRUE(has(conf, "\ndomain=isp.example\n")) << conf;
	std::string after = l.run(router, {"pidof", "dnsmasq"}).out;
	EXPECT_FALSE(after.empty());
	EXPECT_NE(after, before) << "dnsmasq was restarted";
	r = l.run(client, {"busybox", "nslookup", "-type=a", "only.isp.example", lan_addr}, 10);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_TRUE(has(r.out, "Address: 1.2.3.4\n")) << r.out << r.err;
}
