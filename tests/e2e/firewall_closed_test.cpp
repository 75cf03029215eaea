// The firewall stopped, and the moments between a WAN change and the next
// start: probers on the ISP side, which routes the LAN through the router,
// knock on a LAN-only service without pause during lease renewals, a stop,
// and an event killed inside its window. Nothing new gets in from the WAN
// side, while the router goes on routing between its LAN-side networks.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *guest_addr = "192.168.2.100";
const strings lease = {"interface=wan0",
                       std::string("ip=") + wan_addr,
                       "subnet=255.255.255.0",
                       std::string("router=") + isp_addr,
                       std::string("dns=") + isp_addr,
                       "lease=600"};

void run_ok(const lab &l, side s, const std::string &line)
{
	run_result r = l.run(s, {"sh", "-ec", line});
	ASSERT_EQ(r.status, 0) << line << ": " << r.err;
}

// A renewal whose domain is new, which makes the event rebuild the WAN.
strings renewal(int n)
{
	strings env = lease;
	env.push_back("domain=isp" + std::to_string(n) + ".example");
	return env;
}

struct probing {
	lab &l;
	std::vector<int> probers;

	explicit probing(lab &lab_) : l(lab_)
	{
		l.run(isp, {"sh", "-c", ": >/tmp/probed"});
		for (int i = 0; i < 4; i++)
			probers.push_back(l.start(
				isp, {"sh", "-c",
			              std::string("while :; do socat -u TCP:") + client_addr +
			                      ":8001,connect-timeout=0.1 STDOUT >>/tmp/probed 2>/dev/null; done"}));
	}
	// How many connections got through.
	int end()
	{
		for (int p : probers)
			l.stop(p);
		probers.clear();
		usleep(300 * 1000);  // a connection under way lands
		return count(l.read(isp, "/tmp/probed").value_or(""), "lan-private");
	}
	~probing()
	{
		for (int p : probers)
			l.stop(p);
	}
};

}  // namespace

TEST(e2e_firewall_closed, nothing_new_from_the_wan_while_the_firewall_is_down_or_rebuilt)
{
	NEED_LAB("socat", "ss", "iptables-restore", "iptables-save", "iptables");
	options o = firewall_lab_options();
	o.links.push_back({guest, "gst0", "gst1", ""});
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(
		l, {"wan_proto=dhcp", "gst0_bridged=0", "gst0_ipaddr=192.168.2.1", "gst0_netmask=255.255.255.0",
	            std::string("forward_port=lanweb:on:tcp:8000:8000:") + client_addr}));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, router, "ip addr add 192.168.2.1/24 dev gst0; ln -sf /sbin/rc /tmp/dhcpc"));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, guest,
	                               std::string("ip addr add ") + guest_addr +
	                                       "/24 dev gst1; ip route add default via 192.168.2.1"));
	serve(l, isp, 7000, "isp");
	serve(l, client, 8000, "lan-service");
	serve(l, client, 8001, "lan-private");
	serve(l, guest, 9000, "guest");
	serve(l, router, 22, "router-ssh");  // a stand-in for the router's SSH
	const std::string forwarded = std::string("lan-service ") + isp_addr + "\n";

	start_firewall(l);
	ASSERT_EQ(ask(l, isp, wan_addr, 8000), forwarded);
	ASSERT_TRUE(ask(l, client, guest_addr, 9000));
	{
		// Five renewals that each change the lease.
		probing p(l);
		for (int n = 1; n <= 5; n++) {
			run_result r = l.run(router, {"/tmp/dhcpc", "renew"}, 60, renewal(n));
			ASSERT_EQ(r.status, 0) << r.err;
		}
		EXPECT_EQ(p.end(), 0) << "connections from the ISP got through during renewals";
		EXPECT_EQ(l.nvram_get("wan_get_domain"), "isp5.example");
		EXPECT_EQ(ask(l, isp, wan_addr, 8000), forwarded) << "the rule set is back after the renewals";
	}
	{
		run_result r = l.service({"firewall", "stop"});
		ASSERT_EQ(r.status, 0) << r.err;
		probing p(l);
		EXPECT_FALSE(ask(l, isp, wan_addr, 8000)) << "a forward while stopped";
		EXPECT_FALSE(ask(l, isp, wan_addr, 22)) << "the router while stopped";
		EXPECT_TRUE(ask(l, client, lan_addr, 22)) << "the router from the LAN while stopped";
		EXPECT_TRUE(ask(l, client, guest_addr, 9000)) << "between the LAN-side networks while stopped";
		EXPECT_TRUE(ask(l, guest, client_addr, 8001)) << "between the LAN-side networks while stopped";
		EXPECT_EQ(p.end(), 0) << "connections from the ISP got through while stopped";
		start_firewall(l);
		EXPECT_EQ(ask(l, isp, wan_addr, 8000), forwarded) << "a start puts the rule set back";
		EXPECT_EQ(ask(l, client, isp_addr, 7000), std::string("isp ") + wan_addr + "\n");
	}
	{
		// A renewal killed once the rule set it replaces is gone.
		std::string env;
		for (const std::string &e : renewal(6))
			env += " '" + e + "'";
		run_result r = l.run(router,
		                     {"sh", "-c",
		                      "env" + env +
		                              " /tmp/dhcpc renew & p=$!;"
		                              "while kill -0 $p 2>/dev/null && iptables -S FORWARD | grep -q lan2wan;"
		                              " do :; done; kill -9 $p && wait $p; true"},
		                     60);
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_NE(l.nvram_get("dhcpc_done"), "1") << "the event ended before it was killed";
		probing p(l);
		EXPECT_FALSE(ask(l, isp, wan_addr, 8000)) << "a forward after the kill";
		EXPECT_TRUE(ask(l, client, guest_addr, 9000)) << "between the LAN-side networks after the kill";
		usleep(1000 * 1000);
		EXPECT_EQ(p.end(), 0) << "connections from the ISP got through after the kill";
		start_firewall(l);
		EXPECT_EQ(ask(l, isp, wan_addr, 8000), forwarded) << "a start puts the rule set back";
	}
	{
		// The lease lost: a start for a WAN without address.
		run_result r = l.run(router, {"/tmp/dhcpc", "deconfig"}, 60, lease);
		ASSERT_EQ(r.status, 0) << r.err;
		r = l.service({"firewall", "start"}, 60);
		ASSERT_EQ(r.status, 0) << r.err;
		probing p(l);
		EXPECT_TRUE(ask(l, client, guest_addr, 9000)) << "between the LAN-side networks without a WAN address";
		EXPECT_FALSE(ask(l, isp, lan_addr, 22)) << "the router without a WAN address";
		EXPECT_TRUE(ask(l, client, lan_addr, 22)) << "the router from the LAN without a WAN address";
		usleep(1000 * 1000);
		EXPECT_EQ(p.end(), 0) << "connections from the ISP got through without a WAN address";
	}
}
