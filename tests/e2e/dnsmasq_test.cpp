// The router's DNS and DHCP server live: the real dnsmasq on the file the
// router wrote, serving a client on the LAN bridge.
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <utility>

using namespace e2e;

namespace {

// The lease as udhcpc hands it to its script: "ip router dns".
constexpr const char *print_lease = "#!/bin/sh\n[ \"$1\" = bound ] && echo \"$ip $router $dns\"\nexit 0\n";

// A lease for the client's cl0, then its address set, as a client's script would.
std::string lease(const lab &l)
{
	run_result r = l.run(
		client, {"udhcpc", "-f", "-q", "-n", "-t", "5", "-T", "1", "-i", "cl0", "-s", "/tmp/lease.sh"}, 20);
	std::string got = r.out.substr(0, r.out.find('\n'));
	l.run(client, {"ip", "addr", "flush", "dev", "cl0"});
	if (r.status == 0 && !got.empty())
		l.run(client, {"ip", "addr", "add", got.substr(0, got.find(' ')) + "/24", "dev", "cl0"});
	return got;
}

}  // namespace

TEST(e2e_dnsmasq, serves_leases_and_the_routers_name_on_the_lan)
{
	NEED_LAB("dnsmasq", "udhcpc", "busybox");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	const char *fixed_mac = "02:00:5e:00:00:50";
	for (const strings &cmd : std::vector<strings>{
		     {"ip", "link", "add", "br0", "type", "bridge"},
		     {"ip", "link", "set", "lan0", "master", "br0"},
		     {"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"},
		     {"ip", "link", "set", "br0", "up"},
		     // On the router /etc/hosts is the generated file; the firmware
		     // image ships the names file the configuration includes.
		     {"ln", "-sf", "/tmp/hosts", "/etc/hosts"},
		     {"touch", "/etc/rfc6761.conf"},
		     {"service", "defaults", "start"},
		     {"nvram", "set", "lan_ifname=br0"},
		     {"nvram", "set", "router_name=gw"},
		     {"nvram", "set", "dhcp_start=192.168.1.100"},
		     {"nvram", "set", "dhcp_num=20"},
		     {"nvram", "set", "static_leasenum=1"},
		     {"nvram", "set", std::string("static_leases=") + fixed_mac + "=fixed=192.168.1.50="},
	     })
		ASSERT_EQ(l.run(router, cmd).status, 0) << cmd[0] << " " << cmd[1];
	ASSERT_EQ(l.run(client,
	                {"sh", "-c",
	                 std::string("printf '%s' '") + print_lease + "' >/tmp/lease.sh && chmod 700 /tmp/lease.sh"})
	                  .status,
	          0);

	run_result started = l.service({"dnsmasq", "start"});
	ASSERT_EQ(started.status, 0) << started.err;
	// dnsmasq's first process ends once the daemon is ready.
	ASSERT_EQ(l.run(router, {"pidof", "dnsmasq"}).status, 0) << l.read(router, "/tmp/dnsmasq.conf").value_or("");

	// A client from the pool, with the router as gateway and name server.
	std::string got = lease(l);
	EXPECT_TRUE(got.starts_with("192.168.1.1") && got.ends_with(" 192.168.1.1 192.168.1.1")) << got;
	int host = atoi(got.substr(got.rfind('.', got.find(' ')) + 1).c_str());
	EXPECT_TRUE(host >= 100 && host <= 119) << got;
	// The router's name and the reserved client's, from the hosts file.
	for (const auto &[name, addr] : {std::pair{"gw", "192.168.1.1"}, {"fixed", "192.168.1.50"}}) {
		run_result r = l.run(client, {"busybox", "nslookup", "-type=a", name, "192.168.1.1"}, 10);
		EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
		EXPECT_NE(r.out.find(std::string("Address: ") + addr + "\n"), std::string::npos) << r.out;
	}

	// The reserved MAC gets its fixed address.
	for (const strings &cmd : std::vector<strings>{{"ip", "link", "set", "cl0", "down"},
	                                               {"ip", "link", "set", "cl0", "address", fixed_mac},
	                                               {"ip", "link", "set", "cl0", "up"}})
		ASSERT_EQ(l.run(client, cmd).status, 0);
	EXPECT_EQ(lease(l), "192.168.1.50 192.168.1.1 192.168.1.1");

	EXPECT_EQ(l.service({"dnsmasq", "stop"}).status, 0);
	EXPECT_NE(l.run(router, {"pidof", "dnsmasq"}).status, 0);
	EXPECT_FALSE(l.read(router, "/tmp/resolv.dnsmasq"));
}
