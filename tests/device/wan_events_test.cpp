// The WAN coming up and going down: the "WAN is up" sequence, pppd's ip-up
// and ip-down hooks with their environment, the static and policy routes, the
// 6in4 tunnel and the WAN queries, in a simulated device.
#include "tests/device/device.h"

#include <string>
#include <sys/stat.h>

namespace {
// A router whose WAN is eth1, with a PPP link ppp0 and a mobile link wwan0.
constexpr const char *board = "sysmac=02:00:5e:10:00:01\n"
			      "iface=lo 00:00:00:00:00:00 loopback\n"
			      "iface=eth0 02:00:5e:10:00:01 ether\n"
			      "iface=eth1 02:00:5e:10:00:02 ether\n"
			      "iface=br0 02:00:5e:10:00:01 bridge\n"
			      "iface=ppp0 00:00:00:00:00:00 ppp\n"
			      "iface=wwan0 02:00:5e:10:00:04 ether\n";

// A WAN by DHCP on eth1 that has its lease.
void seed_wan(const device &d)
{
	d.seed({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
	        {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "0.0.0.0"}, {"wan_ipaddr", "10.0.0.2"},
	        {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "10.0.0.1"}, {"wan_get_dns", "10.0.0.53"},
	        {"ipv6_enable", "0"}});
}

// The PPP hooks need the directory pppd's options live in.
void make_ppp_dir(const device &d)
{
	// Writing any file creates the directory. Without it ipup cannot write its link marker and
	// gives up with ENOENT before the WAN comes up.
	d.write("/tmp/ppp/options", "");
}

// pppd's environment for a link ppp0 that came up.
std::vector<std::string> ppp_env(std::vector<std::string> more = {})
{
	// IFNAME has to stay the first entry, because the test with hostile names replaces env[0].
	std::vector<std::string> env = {"IFNAME=ppp0", "IPLOCAL=10.64.0.2", "IPREMOTE=10.64.0.1"};
	env.insert(env.end(), more.begin(), more.end());
	return env;
}

// The arguments name the link as pppd does, but the values under test come through the
// environment.
run_result ipup(const device &d, const std::vector<std::string> &env)
{
	return d.run({"ipup", "ppp0", "/dev/ttyS0"}, env);
}

// The start of the up message; the address follows it. Its absence is how the tests see that the
// sequence did not run.
constexpr const char *wan_is_up = "log wan: WAN is up. IP: ";
}  // namespace

// ---- the "WAN is up" sequence ----

TEST(wan_done, replaces_the_default_route_and_runs_the_sequence_in_order)
{
	device d(board);
	seed_wan(d);
	d.write("/sim/clock", "1800000000000000 1799999000\n");  // up for 1000 s
	// Two stale default routes on the link and one route elsewhere that stays.
	d.write("/sim/routes", "wwan0 0 0.0.0.0 10.9.9.9 0.0.0.0\nwwan0 0 0.0.0.0 10.9.9.8 0.0.0.0\n"
	                       "eth0 0 172.16.0.0 0.0.0.0 255.255.0.0\n");
	d.write("/etc/config/notify.ipup", "#!/bin/sh\n", 0755);
	// With "fastpath" as the second argument the sequence runs for the given link directly,
	// without pppd's environment or the PPP directory. The tests of this group use it to look at
	// the sequence alone.
	ASSERT_EQ(d.run({"ipup", "wwan0", "fastpath"}).status, 0);
	// The default route is removed three times: twice for the stale routes and once more to find
	// that none is left. Without the loop one of them would stay next to the new route. The
	// firewall is restored at the end, after the routes and the user's hook.
	EXPECT_TRUE(d.journal_has({"kernel route del default dev wwan0", "kernel route del default dev wwan0",
	                           "kernel route del default dev wwan0", "kernel route add default gw 10.0.0.1 dev wwan0",
	                           "run route del default", "run route add default gw 10.0.0.1",
	                           "kernel brctl stp br0 off", "run /etc/config/notify.ipup", "kernel led 4 off",
	                           "kernel led 4 on", std::string(wan_is_up) + "10.0.0.2",
	                           "run iptables-restore /tmp/.ipt"}))
	        << d.journal();
	// The route on eth0 is untouched because the removal is tied to the link's own device.
	EXPECT_EQ(d.read("/sim/routes"), "eth0 0 172.16.0.0 0.0.0.0 255.255.0.0\nwwan0 0 0.0.0.0 10.0.0.1 0.0.0.0\n");
	EXPECT_TRUE(d.file_is("/tmp/resolv.dnsmasq", {"nameserver 10.0.0.53"}));
	// 1800000000 - 1799999000 seconds, the uptime at the moment the WAN came up.
	EXPECT_EQ(d.read("/tmp/.wanuptime"), "1000");
	// The stored interface is the one from wan_ifname, although the sequence ran for wwan0.
	EXPECT_EQ(d.get("wan_iface"), "eth1");
	EXPECT_EQ(d.get("wanup"), "1");
}

TEST(wan_done, test_mode_does_nothing)
{
	device d(board);
	seed_wan(d);
	// The switch is looked at before anything else: the call succeeds, the message goes to stderr,
	// and neither the journal nor the wanup key shows a trace of it.
	d.set("wan_testmode", "1");
	run_result r = d.run({"ipup", "wwan0", "fastpath"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "[WAN IF] testmode: skipping wan_done\n");
	EXPECT_EQ(d.journal(), "");
	EXPECT_EQ(d.get("wanup"), "");
}

TEST(wan_done, the_pptp_link_runs_the_users_script)
{
	device d(board);
	seed_wan(d);
	// The script comes from a setting as text, so it has to be written to a file before it can be
	// run.
	d.seed({{"wan_proto", "pptp"}, {"pptp_customipup", "ip route add 10.8.0.0/16 dev ppp0\n"}});
	d.run({"ipup", "wwan0", "fastpath"});
	EXPECT_GE(d.journal_find("run /tmp/ppp/sh_pptp_customipup"), 0) << d.journal();
	EXPECT_TRUE(d.file_is("/tmp/ppp/sh_pptp_customipup", {"ip route add 10.8.0.0/16 dev ppp0"}));
	struct stat st;
	ASSERT_EQ(stat(d.path("/tmp/ppp/sh_pptp_customipup").c_str(), &st), 0);
	// The mask strips the file type from st_mode and leaves the permission bits. 0744 lets the
	// owner execute the script, while others can read but not change it.
	EXPECT_EQ(st.st_mode & 07777, 0744u);
}

TEST(wan_done, a_wan_address_in_the_lan_network_is_shown)
{
	const struct {
		const char *proto, *ip, *mask;
		bool clash;
	} cases[] = {
		{"dhcp", "10.0.0.2", "255.255.255.0", false},
		{"dhcp", "192.168.1.50", "255.255.255.0", true},
		// Apart under the LAN's mask, together under the WAN's.
		{"dhcp", "192.168.0.5", "255.255.0.0", true},
		{"disabled", "192.168.1.50", "255.255.255.0", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.ip + "/" + c.mask);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", c.proto}, {"wan_ipaddr", c.ip}, {"wan_netmask", c.mask}});
		d.run({"ipup", "wwan0", "fastpath"});
		// The LED command is the visible sign of the clash, so it must be missing in the cases
		// without one.
		EXPECT_EQ(d.journal_find("run ledtool 5") >= 0, c.clash);
		// Without a WAN no up message, and no default route through the WAN.
		bool up = std::string(c.proto) != "disabled";
		EXPECT_EQ(d.journal_find(wan_is_up) >= 0, up);
		EXPECT_EQ(d.journal_find("kernel route add default gw 10.0.0.1") >= 0, up);
	}
}

TEST(wan_done, ipv6_kinds)
{
	const char *flush = "run ip -6 addr flush scope global";
	const char *dhcp6s[] = {"run stopservice dhcp6s -f", "run startservice dhcp6s -f"};
	// Without an address the LAN gets host 1 of the prefix: "2001:db8:1:2::" becomes
	// 2001:db8:1:2::1, and a length of 0 counts as 64. If an address is set, it is used instead of
	// the prefix. The default route goes to the WAN link, or to br0 when the WAN is disabled. With
	// prefix delegation the LAN address is not set here, and dhcp6c is restarted before the route
	// is added.
	const struct {
		const char *proto, *typ, *addr, *prefix, *len;
		lines journal;
		const char *accept_ra;  // the interface whose switch is 2
	} cases[] = {
		{"dhcp", "ipv6native", "", "2001:db8:1:2::", "0",
		 {flush, "run ip -6 addr add 2001:db8:1:2::1/64 dev br0", "run ip -6 route add ::/0 dev wwan0 metric 2048",
		  dhcp6s[0], dhcp6s[1]},
		 "wwan0"},
		// The address is written in its canonical form.
		{"dhcp", "ipv6native", "2001:0DB8:0:0::0005", "2001:db8:1:2::", "56",
		 {flush, "run ip -6 addr add 2001:db8::5/56 dev br0", "run ip -6 route add ::/0 dev wwan0 metric 2048"},
		 "wwan0"},
		// No address to give the LAN: only the route.
		{"dhcp", "ipv6native", "", "not-a-prefix", "64", {flush, "run ip -6 route add ::/0 dev wwan0 metric 2048"},
		 "wwan0"},
		{"disabled", "ipv6native", "", "2001:db8:1:2::", "64",
		 {flush, "run ip -6 addr add 2001:db8:1:2::1/64 dev br0", "run ip -6 route add ::/0 dev br0 metric 2048"},
		 "br0"},
		{"dhcp", "ipv6pd", "", "", "",
		 {flush, "run stopservice dhcp6c -f", "run startservice dhcp6c -f",
		  "run ip -6 route add ::/0 dev wwan0 metric 2048", dhcp6s[0], dhcp6s[1]},
		 "wwan0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.typ + " " + c.addr + " " + c.prefix);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", c.proto}, {"ipv6_enable", "1"}, {"ipv6_typ", c.typ}, {"ipv6_addr", c.addr},
		        {"ipv6_prefix", c.prefix}, {"ipv6_pf_len", c.len}});
		std::string accept_ra = std::string("/proc/sys/net/ipv6/conf/") + c.accept_ra + "/accept_ra";
		// The switch starts at 0, so the 2 read afterwards must have been written by the sequence.
		d.write(accept_ra, "0");
		d.run({"ipup", "wwan0", "fastpath"});
		EXPECT_TRUE(d.journal_has(c.journal)) << d.journal();
		// The second expected line tells whether this case adds an address, as the first is the
		// flush in all of them. A new case therefore needs at least two lines.
		EXPECT_EQ(d.journal_find("run ip -6 addr add") >= 0, c.journal[1].starts_with("run ip -6 addr add"));
		// The switch is written as a file, not through a shell line.
		EXPECT_EQ(d.read(accept_ra), "2");
		EXPECT_EQ(d.journal_find("shell echo"), -1);
	}
	// IPv6 off: nothing of it.
	device d(board);
	seed_wan(d);
	// seed_wan leaves IPv6 off, so not even the flush of old addresses may happen.
	d.run({"ipup", "wwan0", "fastpath"});
	EXPECT_EQ(d.journal_find(flush), -1);
}

TEST(wan_done, the_6in4_tunnel_is_built_and_its_address_updated)
{
	device d(board);
	seed_wan(d);
	// ipv6_mtu is not set, so the tunnel's MTU follows from wan_mtu: 1500 less the 20 bytes of the
	// outer IPv4 header gives 1480.
	d.seed({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"}, {"wan_mtu", "1500"}, {"ipv6_tun_end_ipv4", "203.0.113.1"},
	        {"ipv6_tun_client_addr", "2001:db8:f::2"}, {"ipv6_tun_client_addr_pref", "64"},
	        {"ipv6_prefix", "2001:db8:1::"}, {"ipv6_pf_len", "48"},
	        {"ipv6_tun_upd_url", "https://tb.example.net/update?key=1"}, {"wshaper_enable", "1"}});
	// The deletion comes first because adding a tunnel under a name that exists would fail. The
	// local end is the WAN address, and the LAN prefix is put on br0 just as the setting gives it,
	// without a host part added.
	lines tunnel = {"run ip tunnel del ip6tun",
	                "run ip tunnel add ip6tun mode sit ttl 64 local 10.0.0.2 remote 203.0.113.1",
	                "run ip link set ip6tun mtu 1480",
	                "run ip link set ip6tun up",
	                "run ip -6 addr add 2001:db8:f::2/64 dev ip6tun",
	                "run ip -6 addr add 2001:db8:1::/48 dev br0",
	                "run ip -6 route add 2000::/3 dev ip6tun"};
	lines want = {"run ip -6 addr flush scope global"};
	// wget runs after the firewall has been restored. The tunnel's commands are expected in full
	// twice, before the update and after it.
	want.insert(want.end(), tunnel.begin(), tunnel.end());
	want.insert(want.end(), {"run stopservice dhcp6s -f", "run iptables-restore /tmp/.ipt",
	                         "run wget https://tb.example.net/update?key=1 -O /tmp/tunnelstat"});
	// With shaping on, the tunnel is built again after the update.
	want.insert(want.end(), tunnel.begin(), tunnel.end());
	d.run({"ipup", "wwan0", "fastpath"});
	EXPECT_TRUE(d.journal_has(want)) << d.journal();

	// A set MTU is the tunnel's; an update address that wget would read as
	// an option is refused.
	device e(board);
	seed_wan(e);
	// The tunnel's own MTU wins over one derived from the WAN. The update address starts with
	// "--", so as an argument of wget it would choose the output file instead of naming a page.
	e.seed({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"}, {"ipv6_mtu", "1280"},
	        {"ipv6_tun_upd_url", "--output-document=/etc/passwd"}});
	e.run({"ipup", "wwan0", "fastpath"});
	EXPECT_GE(e.journal_find("run ip link set ip6tun mtu 1280"), 0);
	EXPECT_GE(e.journal_find("log wan_done: ipv6_tun_upd_url '--output-document=/etc/passwd' is not a URL; "
	                         "the tunnel address is not updated"),
	          0);
	// The refusal costs just the update; the tunnel itself is still built, as the MTU line above
	// shows.
	EXPECT_EQ(e.journal_find("run wget"), -1);
}

// ---- pppd's ip-up hook ----

TEST(ipup, a_pppoe_link_becomes_the_wan)
{
	device d(board);
	seed_wan(d);
	make_ppp_dir(d);
	// The WAN interface below the link is vlan2, and the address is still 0.0.0.0. That lets the
	// test tell what is taken from the link and what from the settings.
	d.seed({{"wan_proto", "pppoe"}, {"wan_ifname", "vlan2"}, {"wan_ipaddr", "0.0.0.0"}});
	// A listener left from dial on demand is running; it has to go once the link is up.
	d.write("/sim/procs", "4242 listen\n");
	run_result r = ipup(d, ppp_env({"DNS1=10.64.0.53", "DNS2=10.64.0.54", "AC_NAME=My ISP AC", "SRV_NAME=inet",
	                                "MTU=1492"}));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({"signal 15 listen", "kernel ifconfig ppp0 up",
	                           "kernel ifconfig ppp0 10.64.0.2 netmask 255.255.255.255",
	                           "kernel route add default gw 10.64.0.1 dev ppp0", std::string(wan_is_up) + "10.64.0.2"}))
	        << d.journal();
	EXPECT_EQ(d.read("/tmp/ppp/link"), "ppp0");
	const std::pair<const char *, const char *> keys[] = {
		{"pppd_pppifname", "ppp0"}, {"pppoe_ifname", "ppp0"}, {"wan_ipaddr", "10.64.0.2"},
		{"wan_ipaddr_buf", "0.0.0.0"}, {"wan_netmask", "255.255.255.255"}, {"wan_gateway", "10.64.0.1"},
		{"wan_get_dns", "10.64.0.53 10.64.0.54"}, {"ppp_get_ac", "MyISPAC"}, {"ppp_get_srv", "inet"},
		{"wan_run_mtu", "1492"}, {"wan_iface", "vlan2"}, {"wanup", "1"},
	};
	for (const auto &[key, value] : keys)
		EXPECT_EQ(d.get(key), value) << key;

	// A second link adds its name to the marker, without a separator.
	d.run({"ipup", "ppp1", "/dev/ttyS1"}, {"IFNAME=ppp1"});
	EXPECT_EQ(d.read("/tmp/ppp/link"), "ppp0ppp1");
}

// A link that comes up while the WAN is up removes the default routes of its
// own links only: an unnamed second link is none.
TEST(ipup, a_pppoe_link_removes_only_its_own_default_routes)
{
	for (const char *second : {"", "vlan3"}) {
		SCOPED_TRACE(second);
		device d(board);
		seed_wan(d);
		make_ppp_dir(d);
		d.seed({{"wan_proto", "pppoe"}, {"wan_ifname", "vlan2"}, {"wanup", "1"}, {"wan_ifname_1", second}});
		d.write("/sim/routes", "ppp0 0 0.0.0.0 10.64.0.9 0.0.0.0\nvlan3 0 0.0.0.0 10.1.0.1 0.0.0.0\n"
		                       "wwan0 5 0.0.0.0 10.2.0.1 0.0.0.0\n");
		ASSERT_EQ(ipup(d, ppp_env({})).status, 0);
		lines routes = {"wwan0 5 0.0.0.0 10.2.0.1 0.0.0.0", "ppp0 0 0.0.0.0 10.64.0.1 0.0.0.0"};
		if (!*second)
			routes.insert(routes.begin(), "vlan3 0 0.0.0.0 10.1.0.1 0.0.0.0");
		EXPECT_TRUE(same_lines(d.read("/sim/routes"), routes));
		for (const std::string &l : d.journal_lines())
			EXPECT_NE(l, "kernel route del default");
	}
}

TEST(ipup, tunnel_links_keep_the_underlying_address_and_a_route_to_the_server)
{
	const char *host = " netmask 255.255.255.255";
	// Both protocols reach their server over the underlay. For L2TP the server gets a host route
	// through the old gateway on eth1, because otherwise the tunnel's own packets would follow the
	// new default route into the tunnel. The peer's host route on ppp0 is removed and one for the
	// local end is added.
	const struct {
		const char *proto, *key;
		lines routes;
	} cases[] = {
		// The default route goes to the link at once, then through the
		// local end in the sequence.
		{"pptp", "pptp_get_ip",
		 {"run route del default", "kernel route add default gw 10.64.0.1 dev ppp0",
		  "kernel route del default dev ppp0", "kernel route add default gw 10.64.0.2 dev ppp0",
		  std::string("kernel route del -host 10.64.0.1") + host + " dev ppp0",
		  std::string("kernel route del -host 198.51.100.7") + host + " dev ppp0",
		  std::string("kernel route add -host 10.64.0.2") + host + " dev ppp0"}},
		{"l2tp", "l2tp_get_ip",
		 {"kernel route add default gw 10.64.0.1 dev ppp0",
		  std::string("kernel route del -host 10.64.0.1") + host + " dev ppp0",
		  std::string("kernel route add -host 10.64.0.2") + host + " dev ppp0",
		  std::string("kernel route add -host 198.51.100.7") + host + " gw 192.168.100.1 dev eth1",
		  "run route del default"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.proto);
		device d(board);
		seed_wan(d);
		make_ppp_dir(d);
		// The server address is seeded for both protocols, so the two rows differ in wan_proto
		// alone.
		d.seed({{"wan_proto", c.proto}, {"pptp_server_ip", "198.51.100.7"}, {"l2tp_server_ip", "198.51.100.7"},
		        {"l2tp_use_dhcp", "1"}, {"wan_gateway_buf", "192.168.100.1"}});
		ASSERT_EQ(ipup(d, ppp_env()).status, 0);
		EXPECT_TRUE(d.journal_has(c.routes)) << d.journal();
		// The local end of a tunnel goes into a key of its own. wan_ipaddr stays the address of
		// the underlay, which is needed again when the tunnel drops; the gateway, in contrast,
		// does become the peer.
		EXPECT_EQ(d.get(c.key), "10.64.0.2");
		EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.2");
		EXPECT_EQ(d.get("wan_ipaddr_buf"), "10.0.0.2");
		EXPECT_EQ(d.get("wan_gateway"), "10.64.0.1");
		EXPECT_EQ(d.get("pppoe_ifname"), "");
	}
}

TEST(ipup, name_servers_from_either_variable)
{
	const struct {
		std::vector<std::string> env;
		const char *dns;
		lines resolv;
	} cases[] = {
		{{"DNS1=1.1.1.1"}, "1.1.1.1", {"nameserver 1.1.1.1"}},
		{{"DNS2=9.9.9.9"}, "9.9.9.9", {"nameserver 9.9.9.9"}},
		{{"DNS1=1.1.1.1", "DNS2=9.9.9.9"}, "1.1.1.1 9.9.9.9", {"nameserver 1.1.1.1", "nameserver 9.9.9.9"}},
		{{}, "", {}},
		// A value that is no address would add a resolver line.
		{{"DNS1=1.1.1.1\nnameserver 6.6.6.6", "DNS2=9.9.9.9"}, "9.9.9.9", {"nameserver 9.9.9.9"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.dns);
		device d(board);
		seed_wan(d);
		make_ppp_dir(d);
		// An older server is stored, so the case without variables shows that the key is emptied
		// and the old value does not live on.
		d.seed({{"wan_proto", "pppoe"}, {"wan_get_dns", "192.0.2.1"}});
		ipup(d, ppp_env(c.env));
		EXPECT_EQ(d.get("wan_get_dns"), c.dns);
		EXPECT_TRUE(d.file_is("/tmp/resolv.dnsmasq", c.resolv));
	}
}

TEST(ipup, hostile_environment_values_are_refused)
{
	// An interface name that is no kernel name: nothing happens.
	for (const char *name : {"../../../../tmp/x", "ppp0\nx", "ppp\x01", "ppp0:1", "", "averyveryverylongname"}) {
		// The names fail for different reasons: a path, a control character, the colon of an
		// alias, no name at all, and 21 characters where the kernel allows 15.
		SCOPED_TRACE(name);
		device d(board);
		seed_wan(d);
		make_ppp_dir(d);
		// The key is filled beforehand, because the check is that a refused name does not
		// overwrite it.
		d.set("wan_iface", "eth1");
		std::vector<std::string> env = ppp_env();
		env[0] = std::string("IFNAME=") + name;
		run_result r = ipup(d, env);
		EXPECT_EQ(r.status, 22);
		EXPECT_NE(d.journal_find("log ipup: IFNAME '"), -1) << d.journal();
		EXPECT_EQ(d.journal_find(wan_is_up), -1);
		// Not a single kernel call may have been made, so the name has to be checked before the
		// link is brought up.
		EXPECT_EQ(d.journal_find("kernel"), -1);
		EXPECT_EQ(d.get("wan_iface"), "eth1");
		EXPECT_FALSE(d.exists("/tmp/ppp/link"));
	}
	// Other values are left out one by one; the link still comes up.
	device d(board);
	seed_wan(d);
	make_ppp_dir(d);
	d.seed({{"wan_proto", "pppoe"}, {"wan_ipaddr", "10.0.0.2"}, {"wan_run_mtu", "1500"}});
	// Two kinds of treatment meet here. Addresses and the MTU are refused as a whole, so
	// "1492;reboot" leaves the old 1500 and does not count as 1492. The two names are free text
	// and are cut at the first control character, which leaves "ISP" and "a". The newline in
	// AC_NAME would otherwise be a chance to smuggle in a second setting.
	ASSERT_EQ(ipup(d, {"IFNAME=ppp0", "IPLOCAL=10.64.0.2$(reboot)", "IPREMOTE=-net", "MTU=1492;reboot",
	                   "AC_NAME=ISP\nwan_proto=static", "SRV_NAME=a\tb"})
	                  .status,
	          0);
	EXPECT_TRUE(d.journal_has({"log ipup: IPLOCAL '10.64.0.2$(reboot)' is not an IPv4 address; the local address "
	                           "is not applied",
	                           "log ipup: IPREMOTE '-net' is not an IPv4 address; the peer address is not used"}))
	        << d.journal();
	EXPECT_EQ(d.journal_find("kernel ifconfig ppp0 10.64"), -1);
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.2");
	EXPECT_EQ(d.get("wan_gateway"), "10.0.0.1");
	EXPECT_EQ(d.get("wan_run_mtu"), "1500");
	EXPECT_EQ(d.get("ppp_get_ac"), "ISP");
	EXPECT_EQ(d.get("ppp_get_srv"), "a");
	EXPECT_EQ(d.get("wan_proto"), "pppoe");
	EXPECT_NE(d.journal_find(wan_is_up), -1);
}

TEST(ipup, pending_action_and_missing_directory_stop_before_the_link)
{
	device d(board);
	seed_wan(d);
	make_ppp_dir(d);
	d.write("/tmp/.action_pending", "");
	EXPECT_EQ(ipup(d, ppp_env()).status, 255);
	// The interface is stored before the pending check, so this key changes even though the call
	// ends with 255. The link marker and the rest of the sequence come after the check.
	EXPECT_EQ(d.get("wan_iface"), "ppp0");
	EXPECT_FALSE(d.exists("/tmp/ppp/link"));
	EXPECT_EQ(d.journal_find(wan_is_up), -1);

	device e(board);
	seed_wan(e);
	// make_ppp_dir was not called for this device, so the marker cannot be written. The error
	// number becomes the exit status, and pppd_pppifname stays empty because it would be set
	// later.
	run_result r = ipup(e, ppp_env());
	EXPECT_EQ(r.status, 2);  // ENOENT
	EXPECT_EQ(r.err, "/tmp/ppp/link: No such file or directory\n");
	EXPECT_EQ(e.journal_find(wan_is_up), -1);
	EXPECT_EQ(e.get("pppd_pppifname"), "");
}

// ---- pppd's ip-down hook ----

TEST(ipdown, traffic_totals_and_their_stamp)
{
	// The counts are added to the stored totals in 64 bits: 4294967296 + 4294967296 = 8589934592,
	// which 32 bits would turn into 0. The totals grow even when the clock was never set; just the
	// stamp becomes 0 then. A count with other characters or a minus sign adds 0 and is not read
	// up to the first bad character.
	const struct {
		const char *clock;  // microseconds since the epoch, boot time
		std::vector<std::string> env;
		const char *in, *out, *stamp;
		bool refused;  // a count that is no number
	} cases[] = {
		// Beyond 32 bits; a missing count adds nothing.
		{"1800000000000000 1799999000", {"BYTES_RCVD=4294967296"}, "8589934592", "7", "1800000000", false},
		// A clock before mid-2004 was never set.
		{"1087818159000000 1087818000", {"BYTES_RCVD=1", "BYTES_SENT=2"}, "4294967297", "9", "0", false},
		{"1800000000000000 1799999000", {"BYTES_RCVD=5;reboot", "BYTES_SENT=-3"}, "4294967296", "7", "1800000000",
		 true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.clock);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", "pppoe"}, {"ppp_traffic", "1"}, {"ppp_byte_in", "4294967296"}, {"ppp_byte_out", "7"}});
		d.write("/sim/clock", std::string(c.clock) + "\n");
		// ipdown ends with 1 after a normal run, so this status is no sign of a failure.
		EXPECT_EQ(d.run({"ipdown", "ppp0", "/dev/ttyS0"}, c.env).status, 1);
		EXPECT_EQ(d.get("ppp_byte_in"), c.in);
		EXPECT_EQ(d.get("ppp_byte_out"), c.out);
		EXPECT_EQ(d.get("ppp_byte_stamp"), c.stamp);
		EXPECT_EQ(d.journal_find("log ipdown: BYTES_RCVD '5;reboot' is not a byte count; it counts 0") >= 0,
		          c.refused);
	}
}

TEST(ipdown, the_link_goes_and_the_underlay_takes_the_wan_back)
{
	// With PPPoE there is no underlay to fall back to and the gateway stays as it is. PPTP and
	// L2TP take the gateway saved in wan_gateway_buf back into wan_gateway and point the default
	// route at it. PPTP also masquerades on the underlay's interface, and L2TP removes the host
	// route to its server and empties the name servers.
	const struct {
		const char *proto;
		lines journal;
		const char *dns;  // "wan_get_dns" afterwards
	} cases[] = {
		{"pppoe", {}, "10.0.0.53"},
		{"pptp",
		 {"run route del default", "run route add default gw 192.168.100.1",
		  "run iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE"},
		 "10.0.0.53"},
		{"l2tp",
		 {"kernel route del -host 198.51.100.7 netmask 255.255.255.255 gw 192.168.100.1 dev eth1",
		  "kernel route add default gw 192.168.100.1 dev eth1"},
		 ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.proto);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", c.proto}, {"wan_gateway_buf", "192.168.100.1"}, {"pptp_ifname", "eth1"},
		        {"l2tp_server_ip", "198.51.100.7"}, {"pppoe_ifname", "ppp0"}, {"pppd_pppifname", "ppp0"}});
		// The host route an L2TP link leaves behind, so that its removal has something to find.
		d.write("/sim/routes", "eth1 0 198.51.100.7 192.168.100.1 255.255.255.255\n");
		d.write("/tmp/ppp/link", "ppp0");
		d.write("/etc/config/note.ipdown", "#!/bin/sh\n", 0755);
		EXPECT_EQ(d.run({"ipdown", "ppp0", "/dev/ttyS0"}).status, 1);
		// The hook runs twice, before and after the LED goes off, so a script placed there has to
		// bear being called again.
		lines want = {"run /etc/config/note.ipdown", "kernel led 4 off", "run /etc/config/note.ipdown"};
		want.insert(want.end(), c.journal.begin(), c.journal.end());
		EXPECT_TRUE(d.journal_has(want)) << d.journal();
		EXPECT_FALSE(d.exists("/tmp/ppp/link"));
		EXPECT_EQ(d.get("wan_get_dns"), c.dns);
		EXPECT_EQ(d.get("wan_gateway"), std::string(c.proto) == "pppoe" ? "10.0.0.1" : "192.168.100.1");
		EXPECT_EQ(d.get("pppoe_ifname"), "");
		EXPECT_EQ(d.get("pppd_pppifname"), "");
		// ppp_demand is not set, so no new listener may be started.
		EXPECT_EQ(d.journal_find("run listen"), -1);
	}
}

TEST(ipdown, dial_on_demand_listens_again_and_pending_action_stops_it)
{
	device d(board);
	seed_wan(d);
	d.seed({{"wan_proto", "pppoe"}, {"ppp_demand", "1"}});
	// The old listener has to be stopped before the new one starts on br0, or two of them would
	// wait for traffic.
	d.write("/sim/procs", "4242 listen\n");
	EXPECT_EQ(d.run({"ipdown"}).status, 1);
	EXPECT_TRUE(d.journal_has({"signal 15 listen", "run listen br0"})) << d.journal();

	device e(board);
	seed_wan(e);
	e.write("/tmp/ppp/link", "ppp0");
	e.write("/tmp/.action_pending", "");
	EXPECT_EQ(e.run({"ipdown"}).status, 255);
	// The marker survives and the journal is empty, so the check comes before any cleaning up. The
	// link's state stays as it was for whoever set the pending file.
	EXPECT_TRUE(e.exists("/tmp/ppp/link"));
	EXPECT_EQ(e.journal(), "");
}

// ---- static routes and policy rules ----

TEST(set_routes, static_route_entries)
{
	const struct {
		const char *entry;
		lines journal;  // the whole journal of the route set-up
	} cases[] = {
		{"10.0.0.0:255.0.0.0:192.168.1.2:0:any", {"run ip route add to 10.0.0.0/8 via 192.168.1.2"}},
		// A default gateway replaces the default route first.
		{"0.0.0.0:0.0.0.0:192.168.1.9:0:br0",
		 {"run route del default", "run route add default gw 192.168.1.9",
		  "run ip route add to 0.0.0.0/0 via 192.168.1.9 dev br0"}},
		// ... unless it goes into a table of its own.
		{"0.0.0.0>0.0.0.0>192.168.1.9>0>br0>x>4>>>100",
		 {"run ip route add to 0.0.0.0/0 via 192.168.1.9 dev br0 table 100"}},
		// Every option with its flag, in the order ip takes them.
		{"172.16.0.0,255.255.0.0,0.0.0.0,5,br0,x,1f,192.168.1.1,link,100,1400,1360",
		 {"run ip route add to 172.16.0.0/16 dev br0 metric 5 src 192.168.1.1 scope link table 100 mtu 1400 "
		  "advmss 1360"}},
		// Flags without their fields, fields without their flags.
		{"172.16.0.0<255.255.0.0<0.0.0.0<0<br0<x<3<<", {"run ip route add to 172.16.0.0/16 dev br0"}},
		{"172.16.0.0:255.255.0.0:0.0.0.0:0:br0:x:0:192.168.1.1:link",
		 {"run ip route add to 172.16.0.0/16 dev br0"}},
		{"0.0.0.0:0.0.0.0:0.0.0.0:0:br0", {}},
		{"10.0.0.0:255.0.0.0:192.168.1.2:0", {}},
		// A value is one argument: nothing goes through a shell.
		{"10.0.0.0:255.0.0.0:192.168.1.2:0:any:x:8:x:x:x:$(reboot)",
		 {"run ip route add to 10.0.0.0/8 via 192.168.1.2 mtu $(reboot)"}},
		{"10.0.0.0:255.0.0.0:192.168.1.2:0:../br0",
		 {"log start_set_routes: static_route '../br0' is not an interface name; the static route is skipped"}},
		{"10.0.0.0:255.0.0.0:-n:0:any",
		 {"log start_set_routes: static_route '-n' is not an IPv4 address; the static route is skipped"}},
		{"10.0.0.0:255.0.255.0:192.168.1.2:0:any",
		 {"log start_set_routes: static_route '255.0.255.0' is not a netmask; the static route is skipped"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.entry);
		device d(board);
		// No LAN gateway and no WAN, so no default route is set on the side and the journal can be
		// compared as a whole.
		d.seed({{"lan_gateway", "0.0.0.0"}, {"wan_proto", "disabled"}, {"static_route", c.entry}});
		d.service({"set_routes", "start"});
		EXPECT_EQ(d.journal_lines(), c.journal);
	}
	// Entries are taken one by one; a refused one leaves the others.
	device d(board);
	// A space separates the entries. The first one fails on its gateway "-x".
	d.seed({{"wan_proto", "disabled"},
	        {"static_route", "10.1.0.0:255.255.0.0:-x:0:any 10.2.0.0:255.255.0.0:192.168.1.2:0:any"}});
	d.service({"set_routes", "start"});
	EXPECT_GE(d.journal_find("run ip route add to 10.2.0.0/16 via 192.168.1.2"), 0);
}

TEST(set_routes, default_route_through_the_lan_and_wan_gateways)
{
	const struct {
		const char *proto, *lan_gw, *dhcp_gw, *pptp_ip;
		lines gateways;  // the default route replaced through each in turn
	} cases[] = {
		{"dhcp", "0.0.0.0", "", "10.64.0.2", {"10.0.0.1"}},
		{"dhcp", "192.168.1.254", "192.168.1.253", "10.64.0.2", {"192.168.1.254", "192.168.1.253", "10.0.0.1"}},
		{"pptp", "0.0.0.0", "0.0.0.0", "10.64.0.2", {"10.64.0.2"}},
		{"l2tp", "0.0.0.0", "", "10.64.0.2", {"10.65.0.2"}},
		{"disabled", "192.168.1.254", "", "10.64.0.2", {"192.168.1.254"}},
		// Unset: no route, and nothing said about it.
		{"pptp", "", "", "", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.lan_gw + " " + c.dhcp_gw);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", c.proto}, {"lan_gateway", c.lan_gw}, {"lan_dhcpgw", c.dhcp_gw},
		        {"pptp_get_ip", c.pptp_ip}, {"l2tp_get_ip", "10.65.0.2"}});
		d.service({"set_routes", "start"});
		lines want;
		// Each gateway costs a removal and an addition, and the exact comparison below also
		// rejects a removal without a new route after it.
		for (const std::string &gw : c.gateways)
			want.insert(want.end(), {"run route del default", "run route add default gw " + gw});
		EXPECT_EQ(d.journal_lines(), want);
	}
	// A gateway that route would read as an option is refused.
	device d(board);
	d.seed({{"wan_proto", "disabled"}, {"lan_gateway", "-net"}});
	d.service({"set_routes", "start"});
	EXPECT_EQ(d.journal_lines(), (lines{"log start_set_routes: lan_gateway '-net' is not an IPv4 address; the "
	                                    "default route is left as it is"}));
}

TEST(set_routes, policy_rules_are_replaced_and_old_ones_removed)
{
	// The first field is a hexadecimal mask in which bit n switches on field n, and bit 0 stands
	// for "not". 6 is binary 110 and takes fields 1 and 2, "from" and "to". 82 takes fields 1 and
	// 7, but field 7 is missing and is left out. 200 selects field 9, the incoming interface,
	// which is checked as a name. The removal before each addition keeps repeated runs from
	// stacking up equal rules.
	const struct {
		const char *rule;
		lines journal;
	} cases[] = {
		{"6:192.168.1.10:10.0.0.0/8",
		 {"run ip rule del from 192.168.1.10 to 10.0.0.0/8", "run ip rule add from 192.168.1.10 to 10.0.0.0/8"}},
		// Every clause, in the order ip takes them (oif before nat).
		{"ffff>a>b>c>d>e>f>g>h>i>j>k>l>m>n>o",
		 {"run ip rule del not from a to b priority c tos d fwmark e realms f table g suppress_prefixlength h iif i "
		  "oif o nat j type k ipproto l sport m dport n",
		  "run ip rule add not from a to b priority c tos d fwmark e realms f table g suppress_prefixlength h iif i "
		  "oif o nat j type k ipproto l sport m dport n"}},
		// A clause needs its flag and its field.
		{"82:192.168.1.10", {"run ip rule del from 192.168.1.10", "run ip rule add from 192.168.1.10"}},
		{"0:192.168.1.10:10.0.0.0/8", {}},
		{"200:x:x:x:x:x:x:x:x:eth0/1",
		 {"log apply_pbr_rules: pbr_rule 'eth0/1' is not an interface name; the policy rule is skipped"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rule);
		device d(board);
		d.seed({{"wan_proto", "disabled"}, {"pbr_rule", c.rule}});
		d.service({"set_routes", "start"});
		EXPECT_EQ(d.journal_lines(), c.journal);
	}
	// The rules the web interface replaced go first, then the file.
	device d(board);
	d.seed({{"wan_proto", "disabled"}, {"pbr_rule", "80:x:x:x:x:x:x:100"}});
	// Two old rules, separated by a space like those in the setting. They are only deleted, never
	// added again: 80 selects table 50, and 2 selects the source 10.0.0.9.
	d.write("/tmp/pbr_old", "80:x:x:x:x:x:x:50 2:10.0.0.9\n");
	// The two route scripts are empty; that they exist is enough for them to be run, and they come
	// after the rules.
	d.write("/tmp/tvrouting", "");
	d.write("/tmp/udhcpstaticroutes", "");
	d.service({"set_routes", "start"});
	EXPECT_EQ(d.journal_lines(),
	          (lines{"run ip rule del table 50", "run ip rule del from 10.0.0.9", "run rm -f /tmp/pbr_old",
	                 "run ip rule del table 100", "run ip rule add table 100", "run sh /tmp/tvrouting",
	                 "run sh /tmp/udhcpstaticroutes"}));
}

TEST(set_routes, long_commands_run_whole)
{
	// Longer than a word buffer of 512 and a command of 256 would hold: the
	// last clause is still the one the setting gives.
	std::string table(300, 't');
	// ff switches on "not" and the fields from "from" to "table", which is the long one. The 200
	// x's added to the setting below are field 8, whose bit 100 is not set, so they must not
	// appear in the command.
	std::string rule = "ff:192.168.1.10:10.0.0.0/8:100:0x10:0x1/0xff:7:" + table;
	device d(board);
	d.seed({{"wan_proto", "disabled"}, {"pbr_rule", rule + ":" + std::string(200, 'x')},
	        {"static_route", "10.0.0.0:255.0.0.0:192.168.1.2:0:any:x:4:x:x:" + table}});
	d.service({"set_routes", "start"});
	// The removal and the addition have to carry the same clauses. If one of them were cut short,
	// the removal would miss the rule that was added earlier.
	std::string clauses = "from 192.168.1.10 to 10.0.0.0/8 priority 100 tos 0x10 fwmark 0x1/0xff realms 7 table " +
	                      table;
	EXPECT_EQ(d.journal_lines(), (lines{"run ip route add to 10.0.0.0/8 via 192.168.1.2 table " + table,
	                                    "run ip rule del not " + clauses, "run ip rule add not " + clauses}));
}

// ---- the WAN queries ----

TEST(checkwanip, the_address_the_dynamic_dns_client_reports)
{
	// The address comes from the key that fits the protocol: pptp_get_ip, l2tp_get_ip or
	// wan_ipaddr. A wan_link of 0 counts as down even though wanup is 1, and an empty one leaves
	// the decision to wanup. An IPv6 provider gets the address of eth1 or of ip6tun; for ipv6to4
	// the IPv4 address is still the answer. A WAN that is down gives status 255 and prints
	// nothing.
	const struct {
		const char *proto, *typ, *provider;
		const char *wan_link;  // "" to leave it to "wanup"
		int status;
		const char *out;
	} cases[] = {
		{"dhcp", "", "dyndns@dyndns.org", "1", 0, "10.0.0.2\n"},
		{"pptp", "", "", "1", 0, "10.64.0.2\n"},
		{"l2tp", "", "", "1", 0, "10.65.0.2\n"},
		{"pppoe", "", "", "", 0, "10.0.0.2\n"},
		{"disabled", "", "", "1", 255, ""},
		{"dhcp", "", "", "0", 255, ""},
		// An IPv6 provider gets the IPv6 address of the WAN or of the tunnel.
		{"dhcp", "ipv6native", "ipv6@he.net", "1", 0, "2001:db8::2\n"},
		{"dhcp", "ipv6in4", "ipv6@he.net", "1", 0, "2001:db8:f::2\n"},
		{"dhcp", "ipv6to4", "ipv6@he.net", "1", 0, "10.0.0.2\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.typ + " " + c.provider);
		device d(board);
		seed_wan(d);
		d.seed({{"wan_proto", c.proto}, {"ipv6_typ", c.typ}, {"wanup", "1"}, {"wan_iface", "eth1"},
		        {"pptp_get_ip", "10.64.0.2"}, {"l2tp_get_ip", "10.65.0.2"}});
		if (*c.wan_link)
			d.set("wan_link", c.wan_link);
		// The IPv6 addresses exist only on these simulated interfaces and in no setting, so the
		// expected output shows that they are read from the interface.
		d.write("/sim/ifaces", "eth1 kind=ether flags=4163 mtu=1500 txq=1000 index=3 addr=10.0.0.2 "
		                       "mask=255.255.255.0 addr6=2001:db8::2\n"
		                       "ip6tun kind=sit flags=4163 mtu=1480 txq=0 index=9 addr6=2001:db8:f::2\n");
		run_result r = d.run({"checkwanip"}, {std::string("INADYN_PROVIDER=") + c.provider});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
	}
	// No address yet.
	device d(board);
	seed_wan(d);
	d.seed({{"wanup", "1"}, {"wan_ipaddr", "0.0.0.0"}});
	EXPECT_EQ(d.service({"checkwanip", "main"}).status, 255);
}

TEST(wan_queries, face_and_address_without_a_newline)
{
	device d(board);
	seed_wan(d);
	d.set("wan_iface", "eth1");
	// The output has no newline at its end, unlike that of checkwanip, so it can be compared or
	// inserted as it is.
	EXPECT_EQ(d.run({"get_wanface"}).out, "eth1");
	EXPECT_EQ(d.run({"get_wanip"}).out, "10.0.0.2");
	// wan_iface still says eth1 and wan_ipaddr 10.0.0.2. With PPPoE the link's name comes from
	// pppd_pppifname instead, and the address is read from that interface and not from the
	// setting.
	d.seed({{"wan_proto", "pppoe"}, {"pppd_pppifname", "ppp0"}});
	d.write("/sim/ifaces", "ppp0 kind=ppp flags=4305 mtu=1492 txq=3 index=9 addr=10.64.0.2 mask=255.255.255.255\n");
	EXPECT_EQ(d.run({"get_wanface"}).out, "ppp0");
	EXPECT_EQ(d.run({"get_wanip"}).out, "10.64.0.2");
}
