// Guest isolation live: an isolated interface beside the LAN bridge keeps
// the WAN and the router's DNS, and is kept from the LAN and the router's
// other services, over IPv4 and IPv6 alike.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// One row holds the addresses for one IP version, so the same checks run for both. router_lan and
// router_guest are two addresses of the same router.
struct family {
	const char *name;
	const char *router_lan, *lan_host, *router_guest, *guest_host, *isp_host;
};
// The guest-side and IPv6 literals must match the addresses the test assigns with ip below.
constexpr family families[] = {
	{"IPv4", lan_addr, client_addr, "192.168.2.1", "192.168.2.100", isp_addr},
	{"IPv6", "fd00:1::1", "fd00:1::100", "fd00:2::1", "fd00:2::100", "2001:db8::1"},
};

// With -e the shell ends at the first failing command, so a line of several fails as a whole. The
// ASSERT returns only from this function, hence the ASSERT_NO_FATAL_FAILURE around its calls.
void run_ok(const lab &l, side s, const std::string &line)
{
	run_result r = l.run(s, {"sh", "-ec", line});
	ASSERT_EQ(r.status, 0) << line << ": " << r.err;
}

}  // namespace

TEST(e2e_isolation, an_isolated_interface_keeps_the_wan_and_dns_but_not_the_lan_or_the_router)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save", "ip6tables");
	options o = firewall_lab_options();
	// The link is added before the lab is built from the options. Its empty address leaves gst1 to
	// be configured below.
	o.links.push_back({guest, "gst0", "gst1", ""});
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l, {"ipv6_enable=1", "gst0_isolation=1", "gst0_bridged=0",
	                                                  "gst0_ipaddr=192.168.2.1", "gst0_netmask=255.255.255.0"}));
	// Static IPv6 on every link; the ISP routes the LAN prefixes to the router
	// (no NAT for IPv6).
	ASSERT_NO_FATAL_FAILURE(
		run_ok(l, router,
	               "ip addr add 192.168.2.1/24 dev gst0; ip -6 addr add fd00:2::1/64 dev gst0 nodad;"
	               "ip -6 addr add fd00:1::1/64 dev br0 nodad;"
	               "ip -6 addr add 2001:db8::2/64 dev wan0 nodad;"
	               "ip -6 route add default via 2001:db8::1"));
	// nodad makes the address usable at once, without waiting for duplicate address detection.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, client,
	                               "ip -6 addr add fd00:1::100/64 dev cl1 nodad;"
	                               "ip -6 route add default via fd00:1::1"));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, guest,
	                               "ip addr add 192.168.2.100/24 dev gst1; ip route add default via 192.168.2.1;"
	                               "ip -6 addr add fd00:2::100/64 dev gst1 nodad;"
	                               "ip -6 route add default via fd00:2::1"));
	// fd00::/16 covers both fd00:1::/64 and fd00:2::/64, so replies to the LAN and to the guest
	// find their way back.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, isp,
	                               "ip -6 addr add 2001:db8::1/64 dev isp0 nodad;"
	                               "ip -6 route add fd00::/16 via 2001:db8::2"));
	for (bool v6 : {false, true}) {
		serve(l, isp, 7000, "isp", v6);
		// Without listeners on 8001 and 9000, the connections meant to be blocked would fail
		// whatever the filter did.
		serve(l, client, 8001, "lan-private", v6);
		serve(l, guest, 9000, "guest-private", v6);
		// Stand-ins for the router's SSH and DNS over TCP.
		serve(l, router, 22, "router-ssh", v6);
		serve(l, router, 53, "router-dns", v6);
	}

	start_firewall(l);
	for (const family &f : families) {
		SCOPED_TRACE(f.name);
		EXPECT_TRUE(ask(l, guest, f.isp_host, 7000)) << "the guest reaches the WAN";
		EXPECT_TRUE(ask(l, client, f.isp_host, 7000)) << "the LAN reaches the WAN";
		EXPECT_TRUE(ask(l, guest, f.router_guest, 53)) << "the guest reaches the router's DNS";
		// This also shows that port 22 answers, so the guest's failures below are not due to a
		// dead listener.
		EXPECT_TRUE(ask(l, client, f.router_lan, 22)) << "the LAN reaches the router's SSH";
		EXPECT_FALSE(ask(l, guest, f.lan_host, 8001)) << "the guest reaches a LAN host";
		EXPECT_FALSE(ask(l, client, f.guest_host, 9000)) << "a LAN host reaches the guest";
		// The router's LAN address is local to it too, so guest packets for it are input, not
		// forwarded traffic. Blocking forwarding to the LAN would not stop them.
		for (const char *to : {f.router_guest, f.router_lan})
			EXPECT_FALSE(ask(l, guest, to, 22)) << "the guest reaches the router's SSH at " << to;
	}
}
