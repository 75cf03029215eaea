// IPv6 live: the ISP delegates a /56 to the router's DUID with Debian's
// DHCPv6 server; the router's WAN start launches its DHCPv6 client, whose
// state hook writes the LAN prefix and starts radvd on the LAN bridge, and a
// LAN client forms an address in that prefix.
#include "platform/utils.h"
#include "tests/e2e/firewall_lab.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e;

namespace {

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The board's own MAC, from which the router makes its DUID.
std::string board_mac()
{
	std::string board = read_file(std::string(ORVANE_SOURCE_DIR) + "/data/board/generic.conf").value_or("");
	size_t at = board.find("\nsysmac=");
	return at == std::string::npos ? "" : board.substr(at + 8, board.find('\n', at + 1) - at - 8);
}

// Debian's dhcp6c has neither -T nor -n (given either, it prints its usage
// and ends): in the router's mounts a wrapper drops them, counting each in
// /tmp/dhcp6c.dropped, and gives the client the router's DUID file at the
// path Debian's build reads.
void wrap_dhcp6c(const lab &l)
{
	const char *wrapper = "#!/bin/sh\n"
			      "skip=0\n"
			      "for a do\n"
			      "\tshift\n"
			      "\tif [ $skip = 1 ]; then skip=0; continue; fi\n"
			      "\tcase $a in\n"
			      "\t-T) skip=1; echo T >>/tmp/dhcp6c.dropped ;;\n"
			      "\t-n) echo n >>/tmp/dhcp6c.dropped ;;\n"
			      "\t*) set -- \"$@\" \"$a\" ;;\n"
			      "\tesac\n"
			      "done\n"
			      "mkdir -p /var/lib/dhcpv6 && cp /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid\n"
			      "exec /tmp/.debian/dhcp6c \"$@\"\n";
	run_result r = l.run(router, {"sh", "-c",
	                              "mkdir -p /tmp/.debian && cp \"$(command -v dhcp6c)\" /tmp/.debian/ && "
	                              "printf '%s' \"$1\" >/tmp/.debian/wrapper && chmod 755 /tmp/.debian/wrapper && "
	                              "mount --bind /tmp/.debian/wrapper \"$(command -v dhcp6c)\"",
	                              "sh", wrapper});
	ASSERT_EQ(r.status, 0) << r.err;
}

bool wait_until(const std::function<bool()> &done, int seconds)
{
	for (int i = 0; i < seconds * 5; i++) {
		if (done())
			return true;
		usleep(200 * 1000);
	}
	return false;
}

}  // namespace

TEST(e2e_ipv6, a_delegated_prefix_reaches_the_lan_through_radvd)
{
	NEED_LAB("dhcp6c", "dhcp6s", "radvd", "iptables", "ip6tables");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(
		bring_up_firewall_lab(l, {"ipv6_enable=1", "ipv6_typ=ipv6pd", "ipv6_pf_len=56", "dhcp6c_custom=0",
	                                  "radvd_enable=1", "dhcp6s_enable=0", "dnsipv6_enable=0", "wan_mtu=1500"}));
	ASSERT_NO_FATAL_FAILURE(wrap_dhcp6c(l));

	// The ISP's server (its /var its own) knows the router by the DUID of its
	// board MAC.
	std::string mac = board_mac();
	ASSERT_FALSE(mac.empty());
	std::string conf = "option domain-name-servers 2001:db8:ffff::53;\n"
	                   "interface isp0 {\n\tallow rapid-commit;\n};\n"
	                   "host router {\n\tduid 00:03:00:01:" +
	                   mac + ";\n\tprefix 2001:db8:100::/56 infinity;\n};\n";
	ASSERT_EQ(l.run(isp, {"sh", "-c", "printf '%s' \"$1\" >/tmp/isp6.conf", "sh", conf}).status, 0);
	// Debian's server answers from a port of its own; a provider's server
	// answers from 547, which the router's filter lets in.
	run_result port = l.run(isp, {"ip6tables", "-t", "nat", "-A", "POSTROUTING", "-o", "isp0", "-p", "udp",
	                              "--dport", "546", "-j", "MASQUERADE", "--to-ports", "547"});
	ASSERT_EQ(port.status, 0) << port.err;
	int server = l.start(isp, {"sh", "-c",
	                           "mkdir -p /var/lib/dhcpv6 && "
	                           "exec dhcp6s -f -d -c /tmp/isp6.conf -P /tmp/isp6.pid isp0"});

	// The WAN comes up (dnsmasq with it, which reads the image's names file);
	// its IPv6 part starts the client, by itself.
	ASSERT_EQ(l.run(router, {"touch", "/etc/rfc6761.conf"}).status, 0);
	run_result wan = l.service({"wan_boot", "start"}, 60);
	ASSERT_EQ(wan.status, 0) << wan.out << wan.err;
	bool got = wait_until([&] { return !l.nvram_get("ipv6_prefix").empty(); }, 40);
	ASSERT_TRUE(got) << "no prefix reached the LAN:\n"
			 << l.run(router, {"ip", "-6", "addr"}).out << l.read(router, "/tmp/dhcp6c.conf").value_or("")
			 << l.stop(server).err;
	EXPECT_EQ(l.nvram_get("ipv6_prefix"), "2001:db8:100::");
	EXPECT_TRUE(has(l.nvram_get("ipv6_rtr_addr"), "2001:db8:100:0:")) << l.nvram_get("ipv6_rtr_addr");
	EXPECT_EQ(l.nvram_get("ipv6_get_dns"), "2001:db8:ffff::53");
	EXPECT_EQ(l.read(router, "/tmp/dhcp6c.dropped").value_or(""), "T\n");
	std::string radvd = l.read(router, "/tmp/radvd.conf").value_or("");
	EXPECT_TRUE(has(radvd, " prefix 2001:db8:100::/64 \n")) << radvd;
	EXPECT_TRUE(has(radvd, " RDNSS 2001:db8:ffff::53{};\n")) << radvd;

	// The LAN client forms its address from the router's advertisements.
	EXPECT_TRUE(wait_until(
		[&] {
			return has(l.run(client, {"ip", "-6", "addr", "show", "dev", "cl1"}).out,
		                   "inet6 2001:db8:100:0:");
		},
		30))
		<< l.run(client, {"ip", "-6", "addr"}).out;

	// The same state again restarts nothing.
	std::string pid = l.run(router, {"pidof", "radvd"}).out;
	ASSERT_FALSE(pid.empty());
	run_result again = l.run(router, {"/sbin/dhcp6c-state"}, 30, {"new_domain_name_servers=2001:db8:ffff::53 "});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(l.run(router, {"pidof", "radvd"}).out, pid) << again.err;
	EXPECT_EQ(l.nvram_get("ipv6_prefix"), "2001:db8:100::");
}
