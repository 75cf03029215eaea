// IPv6 services: the kernel's switches, the DHCPv6 client's file and its state
// hook, the DHCPv6 server, radvd, and the DHCP forwarder.
#include "tests/device/device.h"

#include <string>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

// The base is a DHCP WAN on eth1 with a delegated /56 and br0 as the LAN. The values in more are
// seeded last and so win over the base; a test names just what it changes.
void seed_ipv6(const device &d, const settings &more = {})
{
	d.seed({{"ipv6_enable", "1"},
	        {"ipv6_typ", "ipv6pd"},
	        {"ipv6_pf_len", "56"},
	        {"dhcp6c_custom", "0"},
	        {"wan_proto", "dhcp"},
	        {"wan_iface", "eth1"},
	        {"wan_ifname", "eth1"},
	        {"lan_ifname", "br0"},
	        {"wan_mtu", "1500"}});
	d.seed(more);
}

// The interface table with an IPv6 address on the LAN bridge, as the DHCPv6
// client leaves it there.
void give_addr6(const device &d, const std::string &addr)
{
	// This writes the whole table, so a second call replaces the first address. It has to run
	// before the service that looks for the address. eth1 carries none, which leaves br0 as the
	// one place to find it.
	d.write("/sim/ifaces", "lo kind=loopback flags=73 mtu=65536 txq=0 index=1\n"
	                       "eth1 kind=ether flags=4163 mtu=1500 txq=1000 index=2\n"
	                       "br0 kind=bridge flags=4163 mtu=1500 txq=0 index=3 addr6=" +
	                               addr + "\n");
}

// Finds the part anywhere in a line, which suits these files with their nested, indented blocks;
// the indent is kept in the result.
lines lines_with(const device &d, const std::string &path, const std::string &part)
{
	lines got;
	for (const std::string &l : lines_of(d.read(path)))
		if (l.find(part) != std::string::npos)
			got.push_back(l);
	return got;
}
}  // namespace

TEST(ipv6, start_and_stop_switch_the_kernel)
{
	device d;
	seed_ipv6(d);
	d.write("/proc/sys/net/ipv6/conf/eth1/.dir", "");  // the interface's switches, as the kernel has them
	d.service({"ipv6", "start"});
	// With 2 the kernel accepts router advertisements even while it forwards, which radvd's start
	// switches on. With 1, the value after a stop, it would ignore them on a forwarding router.
	EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
	EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "0");
	EXPECT_TRUE(d.journal_has({"run insmod ipv6", "log ipv6: successfully started"}));
	d.service({"ipv6", "stop"});
	EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "1");
	EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1");
	// With IPv6 off in the settings, a start does not just return: it sets disable_ipv6 and loads
	// no module.
	device off;
	off.seed({{"ipv6_enable", "0"}});
	off.service({"ipv6", "start"});
	EXPECT_EQ(off.read("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1");
	EXPECT_EQ(off.journal_find("run insmod"), -1);
}

TEST(dhcp6c, client_file_prefix_interfaces_and_launch)
{
	device d;
	seed_ipv6(d);
	ASSERT_EQ(d.service({"dhcp6c", "start"}).status, 0);
	// The LAN gets a /64 out of the delegated /56, so sla-len is 64 - 56 = 8, the number of bits
	// left to number the networks.
	EXPECT_TRUE(
		d.file_is("/tmp/dhcp6c.conf", {"interface eth1 {", " send ia-pd 0;", " send rapid-commit;",
	                                       " request domain-name-servers;", " script \"/sbin/dhcp6c-state\";", "};",
	                                       "id-assoc pd 0 {", "prefix ::/56 infinity;", " prefix-interface br0 {",
	                                       "  sla-id 0;", "  sla-len 8;", " };", "};", "id-assoc na 0 { };"}));
	EXPECT_EQ(d.mode("/tmp/dhcp6c.conf"), 0600u);
	EXPECT_TRUE(d.journal_has({"launch dhcp6c -c /tmp/dhcp6c.conf -T LL eth1"}));
	// the DUID of the LAN side's MAC, in the layout the daemons read
	std::string duid = d.read("/var/dhcp6c_duid");
	// 12 bytes are two in front, four for the type and hardware kind, and six for the MAC. Fatal,
	// because substr below needs the length.
	ASSERT_EQ(duid.size(), 12u);
	// Type 3 is a DUID made from the link-layer address alone, and hardware kind 1 is Ethernet.
	// The length 4 must be given, since the literal starts with a zero byte and would otherwise
	// count as empty.
	EXPECT_EQ(duid.substr(2, 4), std::string("\0\3\0\1", 4));

	// sla-len is 64 less the prefix length and never below 0 here: 60 gives 4, 64 gives 0, and 68
	// is held at 0 instead of -4. A length of 0 gives 0 too, not 64. With dhcp6c_custom 2 the
	// listed interfaces are numbered from 0 in their order, and "b{ad", whose brace would break
	// the block, is left out.
	struct row {
		const char *len, *custom, *ifaces;
		lines sla;  // the sla lines, in order
	} rows[] = {
		{"64", "0", "", {"  sla-id 0;", "  sla-len 0;"}},
		{"68", "0", "", {"  sla-id 0;", "  sla-len 0;"}},
		{"0", "0", "", {"  sla-id 0;", "  sla-len 0;"}},
		{"60", "2", "br0 br1 b{ad", {"  sla-id 0;", "  sla-len 4;", "  sla-id 1;", "  sla-len 4;"}},
	};
	for (const row &r : rows) {
		device e;
		seed_ipv6(e, {{"ipv6_pf_len", r.len}, {"dhcp6c_custom", r.custom}, {"dnsipv6_interfaces", r.ifaces}});
		e.service({"dhcp6c", "start"});
		EXPECT_EQ(lines_with(e, "/tmp/dhcp6c.conf", "  sla-"), r.sla) << r.len;
	}
	// no length: the client is not started, nothing half written
	device bad;
	// A negative length is refused, unlike 0 and 68 above, and the refusal comes before the file
	// is written.
	seed_ipv6(bad, {{"ipv6_pf_len", "-8"}});
	bad.service({"dhcp6c", "start"});
	EXPECT_FALSE(bad.exists("/tmp/dhcp6c.conf"));
	EXPECT_EQ(bad.journal_find("launch dhcp6c"), -1);
	EXPECT_GE(bad.journal_find("log start_dhcp6c: ipv6_pf_len '-8' is not a prefix length"), 0);
}

TEST(dhcp6c, authenticated_wan_options_and_norelease)
{
	device d;
	seed_ipv6(d, {{"wan_proto", "dhcp_auth"},
	              {"dhcp6c_authentication", "0a0B"},
	              {"dhcp6c_clientid", "xyz"},
	              {"dhcp6c_vendorclass", "ab"},
	              {"dhcp6c_userclass", "Z"},
	              {"dhcp6c_norelease", "1"}});
	d.service({"dhcp6c", "start"});
	// Option 6 lists the wanted options as two-byte numbers: 0b, 11, 17 and 18 are 11, 17, 23 and
	// 24. Option 11 is the hex text split into bytes with its case kept. Option 16 has four bytes
	// of enterprise number, the length 00:02 and "ab" as 61:62; option 15 has the length 00:01 and
	// "Z" as 5A. The client id "xyz" is not hex and adds no line.
	EXPECT_EQ(lines_with(d, "/tmp/dhcp6c.conf", "raw-option"),
	          (lines{"send raw-option 6 00:0b:00:11:00:17:00:18;", "send raw-option 11 0a:0B;",
	                 "send raw-option 16 00:00:04:0e:00:02:61:62;", "send raw-option 15 00:01:5A;"}));
	// The -n comes from dhcp6c_norelease; the launch in the test above has none.
	EXPECT_TRUE(d.journal_has({"launch dhcp6c -n -c /tmp/dhcp6c.conf -T LL eth1"}));
}

TEST(dhcp6c_state, learnt_values_are_checked_and_a_repeat_restarts_nothing)
{
	device d;
	seed_ipv6(d, {{"ipv6_pf_len", "60"}, {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}});
	give_addr6(d, "2001:db8:aa:bbcf:211:22ff:fe33:4455");
	// The hook gets its values from the environment, as lists that end in a blank. An IPv4 server
	// and a domain with a quote and semicolon are mixed in, to be dropped without losing the good
	// words beside them.
	std::vector<std::string> env = {"new_domain_name_servers=2001:db8::53 192.0.2.1 2001:db8::54 ",
	                                "new_domain_name=isp.example. evil\";option ", "new_sip_name=sip.isp.example. ",
	                                "new_sip_servers=2001:db8::5060 "};
	ASSERT_EQ(d.run({"dhcp6c-state"}, env).status, 0);
	EXPECT_EQ(d.get("ipv6_rtr_addr"), "2001:db8:aa:bbcf:211:22ff:fe33:4455");
	// a /60: the last 68 bits cleared
	EXPECT_EQ(d.get("ipv6_prefix"), "2001:db8:aa:bbc0::");
	EXPECT_EQ(d.get("ipv6_get_dns"), "2001:db8::53 2001:db8::54");
	// The dot at the end of the name is taken off, and the second word is refused.
	EXPECT_EQ(d.get("ipv6_get_domain"), "isp.example");
	EXPECT_EQ(d.get("ipv6_get_sip_name"), "sip.isp.example");
	EXPECT_EQ(d.get("ipv6_get_sip_servers"), "2001:db8::5060");
	EXPECT_GE(d.journal_find("log dhcp6c_state: new_domain_name_servers '192.0.2.1' is not an IPv6 address"), 0);
	EXPECT_TRUE(d.journal_has({"launch radvd -C /tmp/radvd.conf", "launch dhcp6s -c /tmp/dhcp6s.conf br0"}));
	// The delegation is a /60, but what is announced on the LAN is a /64 from its start. The link
	// MTU is 20 less than the WAN's 1500, and RDNSS lists the servers learnt just above.
	EXPECT_TRUE(
		d.file_is("/tmp/radvd.conf",
	                  {"interface br0", "{", " IgnoreIfMissing on;", " AdvSendAdvert on;", " MinRtrAdvInterval 3;",
	                   " MaxRtrAdvInterval 10;", " AdvHomeAgentFlag off;", " AdvManagedFlag off;",
	                   " AdvOtherConfigFlag on;", " AdvLinkMTU 1480;", " prefix 2001:db8:aa:bbc0::/64 ", " {",
	                   "  AdvOnLink on;", "  AdvAutonomous on;", "  AdvValidLifetime 30;",
	                   "  AdvPreferredLifetime 20;", " };", " RDNSS 2001:db8::53 2001:db8::54{};", "};"}));
	d.clear_journal();
	// The same environment gives the same settings, so radvd and dhcp6s keep running. A restart at
	// each renewed lease would interrupt the LAN for nothing.
	ASSERT_EQ(d.run({"dhcp6c-state"}, env).status, 0);
	EXPECT_EQ(d.journal_find("launch radvd"), -1);
	EXPECT_EQ(d.journal_find("signal 15 radvd"), -1);
	EXPECT_EQ(d.journal_find("launch dhcp6s"), -1);
}

TEST(dhcp6s, server_file_pool_dns_and_domain)
{
	// In the first row the IPv4 server of wan_dns is dropped, its IPv6 one comes before the learnt
	// one, and just the first domain is used. The range is the prefix with 1000 and ffff put after
	// its "::". Without a prefix both the pool and the address-pool line that refers to it are
	// gone, since one without the other would be broken.
	struct row {
		const char *what;
		settings s;
		lines file;
	} rows[] = {
		{"sequential addresses from the prefix, upstream IPv6 servers only",
	         {{"dhcp6s_seq_ips", "1"},
	          {"ipv6_prefix", "2001:db8:1:2::"},
	          {"dnsmasq_enable", "0"},
	          {"wan_dns", "192.0.2.53 2001:db8::35"},
	          {"ipv6_get_dns", "2001:db8::53"},
	          {"ipv6_get_domain", "isp.example other.example"},
	          {"dhcp6s_hosts", "host a { duid 00:01; };"}},
	         {"option refreshtime 900;", "option domain-name-servers 2001:db8::35 2001:db8::53;",
	          "option domain-name \"isp.example\";", "", "interface br0 {", "\tallow rapid-commit;",
	          "\taddress-pool pool1 30 86400;", "};", "pool pool1 {",
	          " \t range 2001:db8:1:2::1000 to 2001:db8:1:2::ffff;", "};", "", "host a { duid 00:01; };"}},
		{"no prefix yet: no broken range; no server: no empty option",
	         {{"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", ""}, {"dnsmasq_enable", "0"}},
	         {"option refreshtime 900;", "", "interface br0 {", "\tallow rapid-commit;", "};"}},
		{"dnsmasq answers on the router's own address",
	         {{"dnsmasq_enable", "1"}},
	         {"option refreshtime 900;", "option domain-name-servers 2001:db8:aa::1;", "", "interface br0 {",
	          "\tallow rapid-commit;", "};"}},
	};
	for (const row &r : rows) {
		device d;
		seed_ipv6(d, {{"dhcp6s_enable", "1"}, {"lan_hwaddr", "02:00:5e:00:00:01"}});
		d.seed(r.s);
		// The address must be there before the start: in the dnsmasq row it is the DNS server that
		// the file hands out.
		give_addr6(d, "2001:db8:aa::1");
		d.service({"dhcp6s", "start"});
		EXPECT_TRUE(d.file_is("/tmp/dhcp6s.conf", r.file)) << r.what;
		EXPECT_TRUE(d.journal_has({"launch dhcp6s -c /tmp/dhcp6s.conf br0"})) << r.what;
		EXPECT_EQ(d.read("/var/dhcp6s_duid").size(), 12u) << r.what;
	}
}

TEST(radvd, modes_mtu_servers_and_reload)
{
	// The managed flag and the autonomous flag move against each other: with hosts in the DHCPv6
	// server clients ask it for addresses, otherwise they form their own from the prefix. An empty
	// wan_mtu leaves the line out, as there is nothing to subtract from.
	struct row {
		const char *what;
		settings s;
		lines flags;  // the Adv lines and the RDNSS line
	} rows[] = {
		{"managed by the DHCPv6 server's hosts",
	         {{"dhcp6s_enable", "1"}, {"dhcp6s_hosts", "host a {};"}, {"ipv6_prefix", "2001:db8:5::"}},
	         {" AdvManagedFlag on;", " AdvLinkMTU 1480;", "  AdvAutonomous off;"}},
		{"server on without hosts or sequence: stateless",
	         {{"dhcp6s_enable", "1"}, {"ipv6_prefix", "2001:db8:5::"}},
	         {" AdvManagedFlag off;", " AdvLinkMTU 1480;", "  AdvAutonomous on;"}},
		{"native: the WAN's MTU as it is; four servers, three advertised",
	         {{"ipv6_typ", "ipv6native"}, {"ipv6_get_dns", "2001:db8::1 2001:db8::2 2001:db8::3 2001:db8::4"}},
	         {" AdvManagedFlag off;", " AdvLinkMTU 1500;", "  AdvAutonomous on;",
	          " RDNSS 2001:db8::1 2001:db8::2 2001:db8::3{};"}},
		{"no WAN MTU: no link MTU line", {{"wan_mtu", ""}}, {" AdvManagedFlag off;", "  AdvAutonomous on;"}},
	};
	for (const row &r : rows) {
		device d;
		seed_ipv6(d, {{"radvd_enable", "1"}});
		d.seed(r.s);
		d.service({"radvd", "start"});
		lines got;
		// Keeps four kinds of line in the order of the file; the rest of the file is compared in
		// the dhcp6c_state test.
		for (const std::string &l : lines_of(d.read("/tmp/radvd.conf")))
			if (l.find("Managed") != std::string::npos || l.find("MTU") != std::string::npos ||
			    l.find("Autonomous") != std::string::npos || l.find("RDNSS") != std::string::npos)
				got.push_back(l);
		EXPECT_EQ(got, r.flags) << r.what;
		// A router that advertises itself must also forward, so the start switches it on.
		EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/all/forwarding"), "1") << r.what;
	}
	// 6to4: the fixed prefix on the WAN's tunnel; a running radvd re-reads its file
	device d;
	seed_ipv6(d, {{"radvd_enable", "1"}, {"ipv6_typ", "ipv6to4"}});
	d.service({"radvd", "start"});
	// The upper 48 bits are zero because radvd fills them in from the IPv4 address of the
	// interface named by Base6to4Interface; the 1 that remains is the number of the LAN's network.
	EXPECT_EQ(lines_with(d, "/tmp/radvd.conf", "prefix"), lines{" prefix 0:0:0:1::/64 "});
	EXPECT_EQ(lines_with(d, "/tmp/radvd.conf", "Base6to4"), lines{"  Base6to4Interface eth1;"});
	d.clear_journal();
	d.service({"radvd", "restart"});
	// Signal 1 makes radvd read its file again, so even a restart keeps the process and there is
	// no new launch.
	EXPECT_TRUE(d.journal_has({"signal 1 radvd", "log radvd: config reloaded"}));
	EXPECT_EQ(d.journal_find("launch radvd"), -1);
	// switched off: stopped
	d.set("radvd_enable", "0");
	// A start with the service switched off ends the running daemon.
	d.service({"radvd", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 radvd"}));
}

TEST(dhcpfwd, relayed_interfaces_and_the_server_side)
{
	// In the record list the second field decides: "On" is served by the router and left out,
	// "fwd" is relayed. An if line marks the side with the clients by its first flag and the side
	// with the server by its second, so br0 and the WAN have them the other way round. For L2TP
	// the server's side is ppp0 and not the port below it.
	struct row {
		const char *what;
		settings s;
		lines body;  // the lines after the fixed header
		const char *lan_proto;
	} rows[] = {
		{"the LAN relayed over a DHCP WAN",
	         {{"dhcpfwd_enable", "1"}, {"wan_proto", "dhcp"}},
	         {"if\tbr0\ttrue\tfalse\ttrue", "if\teth1\tfalse\ttrue\ttrue", "name\tbr0\tws-c",
	          "server\tip\t10.0.0.67"},
	         "static"},
		{"only the second record relayed",
	         {{"dhcpfwd_enable", "0"}, {"mdhcpd_count", "2"}, {"mdhcpd", "br1>On>100>50>3600 br2>fwd>100>50>3600"}},
	         {"if\tbr2\ttrue\tfalse\ttrue", "if\teth1\tfalse\ttrue\ttrue", "name\tbr2\tws-c",
	          "server\tip\t10.0.0.67"},
	         "static"},
		{"an L2TP WAN: out through the PPP link",
	         {{"dhcpfwd_enable", "1"}, {"wan_proto", "l2tp"}},
	         {"if\tbr0\ttrue\tfalse\ttrue", "if\tppp0\tfalse\ttrue\ttrue", "name\tbr0\tws-c",
	          "server\tip\t10.0.0.67"},
	         "static"},
	};
	for (const row &r : rows) {
		device d;
		// lan_proto starts as dhcp so that the change to static can be seen: a relayed LAN must
		// not also be answered by the router's own DHCP server.
		seed_ipv6(d, {{"dhcpfwd_ip", "10.0.0.67"}, {"lan_proto", "dhcp"}});
		d.seed(r.s);
		d.service({"dhcpfwd", "start"});
		lines all = lines_of(d.read("/tmp/dhcp-fwd/dhcp-fwd.conf"));
		ASSERT_EQ(all.size(), 13 + r.body.size()) << r.what;
		EXPECT_EQ(all[0], "user\t\troot") << r.what;
		EXPECT_EQ(lines(all.begin() + 13, all.end()), r.body) << r.what;
		EXPECT_EQ(d.get("lan_proto"), r.lan_proto) << r.what;
		EXPECT_TRUE(d.journal_has({"launch dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf"})) << r.what;
	}
	// With no relay asked for, there is no file and the router's own DHCP server stays on.
	device off;
	seed_ipv6(off, {{"dhcpfwd_enable", "0"}, {"lan_proto", "dhcp"}});
	off.service({"dhcpfwd", "start"});
	EXPECT_FALSE(off.exists("/tmp/dhcp-fwd/dhcp-fwd.conf"));
	EXPECT_EQ(off.get("lan_proto"), "dhcp");
}

// A router powered on with IPv6 and its LAN services on: the boot switches
// the kernel's IPv6 on, the WAN's lease starts the client, radvd and the
// server with their files.
TEST(ipv6, a_boot_and_a_lease_start_the_services)
{
	device d;
	// The boot steps in their order, run by hand on the device; the test needs them twice.
	auto boot = [&] {
		for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
			d.service({row, "start"});
	};
	boot();  // a first boot fills the erased store with the factory settings
	for (const char *s : {"ipv6_enable=1", "radvd_enable=1", "dhcp6s_enable=1"})
		d.run({"nvram", "set", s});
	// The commit is what lets the three settings outlast the power cycle.
	d.run({"nvram", "commit"});
	d.power_cycle();
	d.clear_journal();
	boot();
	EXPECT_TRUE(d.journal_has({"run insmod ipv6", "log ipv6: successfully started"}));
	d.clear_journal();
	// The name comes from the factory settings, so it is read and not assumed. An empty one would
	// give the lease below no interface to belong to.
	std::string wan = d.get("wan_ifname");
	ASSERT_FALSE(wan.empty());
	// Stands in for the DHCP client's call on a new lease: the event is the argument and the
	// lease's values are in the environment.
	ASSERT_EQ(d.run({"dhcpc", "bound"}, {"interface=" + wan, "ip=10.0.0.5", "subnet=255.255.255.0",
	                                     "router=10.0.0.1", "dns=10.0.0.53", "lease=3600"})
	                  .status,
	          0);
	EXPECT_TRUE(d.journal_has({"launch dhcp6c -c /tmp/dhcp6c.conf -T LL " + wan}));
	EXPECT_GE(d.journal_find("launch dhcp6s -c /tmp/dhcp6s.conf br0"), 0);
	EXPECT_GE(d.journal_find("launch radvd -C /tmp/radvd.conf"), 0);
	for (const char *f : {"/tmp/dhcp6c.conf", "/tmp/dhcp6s.conf", "/tmp/radvd.conf"})
		EXPECT_TRUE(d.exists(f)) << f;
}
