// The DHCP client: udhcpc's command line from the settings, its stop by pid
// file, the lease's expiry file, and the events udhcpc fires through
// "/tmp/dhcpc" and "/tmp/dhcpc_tv" with the lease in the environment.
#include "tests/device/device.h"

#include <filesystem>
#include <string>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The generic board with a VLAN interface for the IPTV and priority cases.
const std::string vlan_board = "brand=0\n"
			       "iface=lo 00:00:00:00:00:00 loopback\n"
			       "iface=eth0 02:00:5e:10:00:01 ether\n"
			       "iface=eth1 02:00:5e:10:00:02 ether\n"
			       "iface=vlan8 02:00:5e:10:00:02 vlan\n";

// The start of the expected command line for a WAN on eth1. The command-line test compares the
// journal line as a whole, so the order of options matters: what a case adds is appended after -O
// routes.
const std::string udhcpc_wan = "launch udhcpc -i eth1 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes";
// Asked for unless dhcpc_121 is 0, for the WAN, LAN and IPTV clients alike, and placed in front of
// the client's other options.
const std::string static_routes = " -O msstaticroutes -O staticroutes";

// The device 500 seconds after power-on.
void boot_500_seconds_ago(const device &d)
{
	// The first number is the present in microseconds, the second the boot time in seconds:
	// 1766570000 - 1766569500 = 500. Expiry values in the tests count from this uptime, so a lease
	// of 3600 ends at 4100.
	d.write("/sim/clock", "1766570000000000 1766569500\n");
}

run_result fire(const device &d, const std::string &event, const std::vector<std::string> &env)
{
	return d.run({"dhcpc", event}, env);
}

// A lease of the WAN on eth1, with the given values changed or added.
std::vector<std::string> lease(std::vector<std::string> extra = {})
{
	std::vector<std::string> env = {"interface=eth1",  "ip=10.0.0.5",   "subnet=255.255.255.0",
	                                "router=10.0.0.1", "dns=10.0.0.53", "domain=isp.example",
	                                "lease=3600"};
	for (const std::string &e : extra) {
		// The equals sign is part of the name, so ip= replaces just the ip entry. An extra must
		// contain one: without it find gives npos, npos + 1 is 0, and the empty name would match
		// and erase the whole lease.
		std::string name = e.substr(0, e.find('=') + 1);
		std::erase_if(env, [&](const std::string &o) { return o.starts_with(name); });
		env.push_back(e);
	}
	return env;
}

}  // namespace

TEST(start_dhcpc, the_command_line_follows_the_settings)
{
	// The user class abc is sent as the hex of its characters, 616263, while authentication and
	// client id are hex already and pass as they are. In the row of unreadable values 01:0 lacks a
	// digit and secret is no hex, so those options are missing from the line.
	const struct {
		const char *what;
		settings set;
		std::vector<std::string> args;  // interface, pid file, script ("-": none)
		std::string launch;
	} cases[] = {
		{"dhcpc_121 unset counts as 1", {}, {"eth1", "-", "-"}, udhcpc_wan + static_routes},
		{"no classless routes", {{"dhcpc_121", "0"}}, {"eth1", "-", "-"}, udhcpc_wan},
		{"the WAN client's own options",
	         {{"dhcpc_vendorclass", "acme box"}, {"dhcpc_requestip", "10.0.0.9"}, {"wan_hostname", "gw"}},
	         {"eth1", "-", "-"},
	         udhcpc_wan + static_routes + " -V 'acme box' -r 10.0.0.9 -x hostname:gw"},
		{"authentication, client id, vendor and user class",
	         {{"wan_proto", "dhcp_auth"},
	          {"dhcp_authentication", "0a0b"},
	          {"dhcp_clientid", "01:00:5e:10:00:02"},
	          {"dhcp_userclass", "abc"},
	          {"dhcpc_vendorclass", "acme"},
	          {"wan_hostname", "gw"}},
	         {"eth1", "-", "-"},
	         udhcpc_wan + static_routes +
	                 " -x 0x5a:0a0b -x 0x3d:01:00:5e:10:00:02 -V acme -x 0x4d:616263 -x hostname:gw"},
		// udhcpc would exit at once over any of these, and the WAN never start.
		{"values udhcpc cannot read are left out",
	         {{"wan_proto", "dhcp_auth"},
	          {"dhcp_authentication", "secret"},
	          {"dhcp_clientid", "01:0"},
	          {"dhcpc_requestip", "home"}},
	         {"eth1", "-", "-"},
	         udhcpc_wan + static_routes},
		{"the IPTV client has no WAN options",
	         {{"wan_proto", "dhcp_auth"},
	          {"dhcp_clientid", "0102"},
	          {"wan_hostname", "gw"},
	          {"dhcpc_requestip", "10.0.0.9"}},
	         {"vlan8", "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv"},
	         "launch udhcpc -i vlan8 -p /var/run/udhcpc_tv.pid -s /tmp/dhcpc_tv -O routes" + static_routes +
	                 " -x 0x3d:0102"},
		{"the LAN client asks for broadcast replies",
	         {{"lan_ifname", "br0"}},
	         {"br0", "-", "-"},
	         "launch udhcpc -i br0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -B -O routes" + static_routes},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		d.seed(c.set);
		std::vector<std::string> op = {"start_dhcpc"};
		op.insert(op.end(), c.args.begin(), c.args.end());
		ASSERT_EQ(d.run(probe(op)).status, 0);
		std::vector<std::string> j = d.journal_lines();
		int at = d.journal_find("launch udhcpc");
		ASSERT_GE(at, 0) << d.journal();
		EXPECT_EQ(j[size_t(at)], c.launch);
	}
}

TEST(start_dhcpc, refusals_are_logged_and_the_rest_starts)
{
	device d;
	d.seed({{"wan_proto", "dhcp_auth"}, {"dhcp_clientid", "01:zz"}, {"dhcpc_requestip", "home"}});
	d.run(probe({"start_dhcpc", "eth1", "-", "-"}));
	// Both bad values leave the rest of the command line as it would be without them, and each is
	// named in a log line before the launch.
	EXPECT_TRUE(d.journal_has(
		{"log start_dhcpc: dhcp_clientid '01:zz' is not hexadecimal bytes; the client starts without it",
	         "log start_dhcpc: dhcpc_requestip 'home' is not an IPv4 address; the client starts without it",
	         udhcpc_wan + static_routes}));
}

TEST(start_dhcpc, clears_the_lease_keys_stops_every_client_and_links_the_script)
{
	device d;
	// Leftovers of an earlier lease, which must not survive into the new client's start. The host
	// name is longer than its option can hold: a 128-byte buffer has room for 127 characters and
	// the end mark, and "hostname:" takes 9 of them, so 118 of the 200 remain.
	d.seed({{"wan_ipaddr", "10.0.0.5"},
	        {"wan_netmask", "255.255.255.0"},
	        {"wan_gateway", "10.0.0.1"},
	        {"wan_get_dns", "10.0.0.53"},
	        {"wan_get_domain", "isp.example"},
	        {"wan_hostname", std::string(200, 'h')}});
	// Two clients run with no pid file of their own, so the start has to find them by name to stop
	// them.
	d.write("/sim/procs", "1200 udhcpc\n1201 udhcpc\n");
	d.run(probe({"start_dhcpc", "eth1", "-", "-"}));
	for (const char *key : {"wan_ipaddr", "wan_netmask", "wan_gateway", "wan_get_dns", "wan_get_domain"})
		EXPECT_EQ(d.get(key), "") << key;
	EXPECT_EQ(d.get("dhcpc_121"), "1");
	// The host name option fits its 128-byte buffer.
	EXPECT_TRUE(d.journal_has({"signal 15 udhcpc", "log udhcpc: DHCP client successfully stopped",
	                           udhcpc_wan + static_routes + " -x hostname:" + std::string(127 - 9, 'h')}));
	// The event script is the program's own.
	EXPECT_EQ(std::filesystem::read_symlink(d.path("/tmp/dhcpc")), "/sbin/rc");
	// The simulated client wrote its pid file; a stop reaches it.
	d.clear_journal();
	d.run(probe({"stop_dhcpc"}));
	EXPECT_TRUE(d.journal_has({"log udhcpc: udhcp client process successfully stopped", "signal 15 udhcpc"}));
	EXPECT_EQ(d.run(probe({"pidof", "udhcpc"})).out, "-1\n");
}

TEST(start_dhcpc, an_interface_that_is_no_kernel_name_starts_nothing)
{
	device d;
	// Passed on as it stands, the text after the name would read as an option of its own and give
	// udhcpc another script.
	d.run(probe({"start_dhcpc", "eth1 -s /tmp/x", "-", "-"}));
	EXPECT_EQ(d.journal_find("launch"), -1) << d.journal();
	EXPECT_NE(d.journal_find("log start_dhcpc: interface 'eth1 -s /tmp/x' is not an interface name"), -1);
}

TEST(start_dhcpc, dhcp_on_a_vlan_wan_gets_priority)
{
	for (bool ipv6 : {false, true}) {
		SCOPED_TRACE(ipv6 ? "with IPv6" : "IPv4 only");
		device d(vlan_board);
		d.seed({{"wan_priority", "1"}, {"ipv6_enable", ipv6 ? "1" : "0"}});
		d.run(probe({"start_dhcpc", "vlan8", "-", "-"}));
		// The egress map gives packets of priority 0 the VLAN priority 6 and those of priority 1
		// the VLAN priority 0. Marked traffic is classified 0:1, priority 1, so it leaves at 0,
		// and packets left at priority 0 get the 6. Each -D goes before its -A so that a repeated
		// start does not stack up the same rule.
		lines expected = {
			"run vconfig set_egress_map vlan8 0 6",
			"run vconfig set_egress_map vlan8 1 0",
			"run insmod xt_CLASSIFY",
			"run iptables -t mangle -D PREROUTING -i vlan8 -j MARK --set-mark 0x100000/0x100000",
			"run iptables -t mangle -A PREROUTING -i vlan8 -j MARK --set-mark 0x100000/0x100000",
			"run iptables -t mangle -D POSTROUTING -o vlan8 -j MARK --set-mark 0x100000/0x100000",
			"run iptables -t mangle -A POSTROUTING -o vlan8 -j MARK --set-mark 0x100000/0x100000",
			"run iptables -t mangle -D POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY "
		        "--set-class 0:1",
			"run iptables -t mangle -A POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY "
		        "--set-class 0:1",
		};
		// DHCPv6 goes to UDP port 547 and is classified back to 0:0, so it gets VLAN priority 6 as
		// well. CLASSIFY does not end the chain, so this rule has to come after the general one
		// for its class to be the one that remains.
		if (ipv6)
			expected.insert(
				expected.end(),
				{"run ip6tables -t mangle -A PREROUTING -i vlan8 -j MARK --set-mark 0x100000/0x100000",
			         "run ip6tables -t mangle -A POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY "
			         "--set-class 0:1",
			         "run ip6tables -t mangle -D POSTROUTING -o vlan8 -p udp --dport 547 -j CLASSIFY "
			         "--set-class 0:0",
			         "run ip6tables -t mangle -A POSTROUTING -o vlan8 -p udp --dport 547 -j CLASSIFY "
			         "--set-class 0:0"});
		expected.push_back("launch udhcpc -i vlan8 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes" +
		                   static_routes);
		std::vector<std::string> j = d.journal_lines();
		EXPECT_TRUE(has_in_order(j, expected)) << d.journal();
		EXPECT_EQ(d.journal_find("run ip6tables") >= 0, ipv6);
	}
	// Not on a plain Ethernet WAN.
	device d(vlan_board);
	// wan_priority is on here too, so it is the kind of interface that decides: the board lists
	// eth1 as ether and vlan8 as vlan.
	d.seed({{"wan_priority", "1"}});
	d.run(probe({"start_dhcpc", "eth1", "-", "-"}));
	EXPECT_EQ(d.journal_find("run vconfig"), -1);
	EXPECT_EQ(d.journal_find("run iptables"), -1);
}

TEST(stop_dhcpc, signals_only_the_client_its_pid_file_names)
{
	// A signal needs two things to agree: a whole, usable number in the file and a running udhcpc
	// under that number. The line end is optional. 12ab must not be read as 12, although a udhcpc
	// with pid 12 is running in that row.
	const struct {
		const char *pidfile;  // nullptr: no pid file
		const char *procs;
		bool signalled;
	} cases[] = {
		{"1200\n", "1200 udhcpc\n", true},
		{"1200", "1200 udhcpc\n", true},
		{nullptr, "1200 udhcpc\n", false},
		// Reused by another program, or stale.
		{"1200\n", "1200 dnsmasq\n", false},
		{"1300\n", "1200 udhcpc\n", false},
		// kill(0) and kill(-1) reach whole groups; 1 is init.
		{"0\n", "1 udhcpc\n", false},
		{"-1\n", "1200 udhcpc\n", false},
		{"1\n", "1 udhcpc\n", false},
		{"\n", "1200 udhcpc\n", false},
		{"12ab\n", "12 udhcpc\n", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pidfile ? c.pidfile : "(no pid file)");
		device d;
		d.write("/sim/procs", c.procs);
		if (c.pidfile)
			d.write("/var/run/udhcpc.pid", c.pidfile);
		EXPECT_EQ(d.run(probe({"stop_dhcpc"})).status, 0);
		EXPECT_EQ(d.journal_find("signal") >= 0, c.signalled) << d.journal();
		// A missing pid file is the ordinary case of no client and stays silent; a file that is
		// there but leads to no signal is logged.
		bool refused = d.journal_find("log udhcpc: /var/run/udhcpc.pid names no running DHCP client") >= 0;
		EXPECT_EQ(refused, c.pidfile && !c.signalled) << d.journal();
	}
}

TEST(write_lease_expiry, is_the_uptime_plus_the_lease_and_never_overflows)
{
	// The uptime is 500, so 3600 gives 4100. 2147483147 + 500 is 2147483647, the largest 32-bit
	// int, which makes it the longest lease that fits; a longer one is held at that value.
	const struct {
		const char *lease, *expires;
	} cases[] = {
		{"0", "500"},
		{"3600", "4100"},
		{"2147483147", "2147483647"},
		// An infinite lease stays within the int readers take the file as.
		{"4294967295", "2147483647"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.lease);
		device d;
		boot_500_seconds_ago(d);
		d.run(probe({"lease_expiry", c.lease}));
		EXPECT_EQ(d.read("/tmp/udhcpc.expires"), c.expires);
	}
}

TEST(dhcpc_event, dispatches_by_a_word_of_the_event_name)
{
	device d;
	// No event name and an unknown one are both refused with 22, and nothing is done or logged for
	// them.
	EXPECT_EQ(d.run({"dhcpc"}).status, 22);
	EXPECT_EQ(fire(d, "leasefail", {}).status, 22);
	EXPECT_EQ(d.journal_lines(), lines{});
	// A longer word holding "bound" is a bound event.
	EXPECT_EQ(fire(d, "xboundx", lease()).status, 0);
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.5");
	const struct {
		const char *event, *tag;
	} tags[] = {{"deconfig", "dhcpc deconfig"},
	            {"bound", "dhcpc bound"},
	            {"renew", "dhcpc renew"},
	            {"update", "dhcpc update"},
	            {"mbim", "dhcpc renew"}};
	for (const auto &t : tags) {
		device e;
		fire(e, t.event, lease());
		// The event's tag comes first; the daemons the WAN-up restarts set theirs after it.
		lines got = e.tags();
		ASSERT_FALSE(got.empty()) << t.event;
		EXPECT_EQ(got[0], t.tag) << t.event;
	}
	// While the web interface applies settings every event returns at once.
	device busy;
	// The pending file is looked at before the event name: bogus gets 255 here and not the 22 of
	// an unknown event. The lease is not stored either.
	busy.write("/tmp/.action_pending", "");
	EXPECT_EQ(fire(busy, "bound", lease()).status, 255);
	EXPECT_EQ(fire(busy, "bogus", lease()).status, 255);
	EXPECT_EQ(busy.get("wan_ipaddr"), "");
	EXPECT_EQ(busy.journal_lines(), lines{});
}

TEST(dhcpc_event, bound_configures_the_wan_and_hands_it_on)
{
	device d;
	boot_500_seconds_ago(d);
	d.seed({{"dhcpc_done", "1"}, {"lan_dhcpaddr", "192.168.5.2"}, {"lan_dhcpmask", "255.255.255.0"}});
	ASSERT_EQ(fire(d, "bound", lease({"router=10.0.0.1 10.0.0.2", "lease=4294967295"})).status, 0);
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.5");
	EXPECT_EQ(d.get("wan_netmask"), "255.255.255.0");
	// The first of two routers.
	EXPECT_EQ(d.get("wan_gateway"), "10.0.0.1");
	EXPECT_EQ(d.get("wan_get_dns"), "10.0.0.53");
	EXPECT_EQ(d.get("wan_get_domain"), "isp.example");
	// The key keeps the lease as udhcpc gave it, 4294967295, while the expiry file is held at the
	// largest int.
	EXPECT_EQ(d.get("wan_lease"), "4294967295");
	EXPECT_EQ(d.read("/tmp/udhcpc.expires"), "2147483647");
	EXPECT_EQ(d.get("dhcpc_done"), "1");
	EXPECT_EQ(d.get("lan_dhcpaddr"), "");
	// The address is applied with the firewall down.
	EXPECT_TRUE(d.journal_has({"shell /etc/cidrroute.sh /tmp/udhcpstaticroutes",
	                           "run iptables-restore /tmp/.ipt.closed",
	                           "run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up"}));
}

TEST(dhcpc_event, a_renew_of_the_same_lease_only_moves_the_expiry)
{
	device d;
	boot_500_seconds_ago(d);
	fire(d, "bound", lease());
	d.clear_journal();
	ASSERT_EQ(fire(d, "renew", lease({"lease=7200"})).status, 0);
	EXPECT_EQ(d.get("wan_lease"), "7200");
	EXPECT_EQ(d.read("/tmp/udhcpc.expires"), "7700");
	// The flag is empty and not 1, because this renew did not lead to configuring the WAN. The
	// expiry still moves, to 500 + 7200 = 7700.
	EXPECT_EQ(d.get("dhcpc_done"), "");
	EXPECT_TRUE(same_lines(d.journal(), {"shell /etc/cidrroute.sh /tmp/udhcpstaticroutes"}));
	// A changed domain is a change: the WAN is configured again.
	fire(d, "renew", lease({"domain=other.example"}));
	EXPECT_NE(d.journal_find("run ifconfig eth1 10.0.0.5"), -1);
	EXPECT_EQ(d.get("dhcpc_done"), "1");
}

// The WAN coming up reconfigures the DNS and DHCP server: the lease's domain
// and name servers reach its files, and the running dnsmasq is replaced.
TEST(dhcpc_event, a_bound_wan_restarts_dnsmasq_with_the_lease)
{
	device d;
	// dnsmasq's configuration is built from the settings, so the factory defaults are stored
	// first. The journal of that step is cleared afterwards, which leaves the lines of the event
	// alone to be checked.
	d.service({"defaults", "start"});
	d.seed({{"wan_ifname", "eth1"}, {"lan_ifname", "br0"}});
	d.write("/sim/procs", "33 dnsmasq\n");
	d.clear_journal();
	ASSERT_EQ(fire(d, "bound", lease()).status, 0);
	EXPECT_TRUE(d.journal_has({"run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up", "signal 15 dnsmasq",
	                           "launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf"}))
		<< d.journal();
	std::string conf = d.read("/tmp/dnsmasq.conf");
	EXPECT_NE(conf.find("\ndomain=isp.example\n"), std::string::npos) << conf;
	EXPECT_TRUE(d.file_is("/tmp/resolv.dnsmasq", {"nameserver 10.0.0.53"}));
}

// A renew that changes any one of address, mask, router or domain configures
// the WAN again with it; one that changes none leaves it alone.
TEST(dhcpc_event, a_renew_applies_each_changed_value)
{
	// An empty in_order marks a row in which nothing that counts has changed. The route is the
	// full content of the routing table after the renew, so an old default route left behind would
	// fail the test as well as a missing new one.
	const struct {
		const char *change;
		lines in_order;  // after the change
		const char *route;
	} cases[] = {
		{"ip=10.0.0.6",
	         {"run ifconfig eth1 10.0.0.6 netmask 255.255.255.0 up", "log wan: WAN is up. IP: 10.0.0.6"},
	         "eth1 0 0.0.0.0 10.0.0.1 0.0.0.0"},
		{"subnet=255.255.0.0",
	         {"run ifconfig eth1 10.0.0.5 netmask 255.255.0.0 up"},
	         "eth1 0 0.0.0.0 10.0.0.1 0.0.0.0"},
		{"router=10.0.0.254",
	         {"run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up", "kernel route del default dev eth1",
	          "kernel route add default gw 10.0.0.254 dev eth1"},
	         "eth1 0 0.0.0.0 10.0.0.254 0.0.0.0"},
		{"domain=other.example",
	         {"run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up",
	          "launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf"},
	         "eth1 0 0.0.0.0 10.0.0.1 0.0.0.0"},
		{"lease=60", {}, "eth1 0 0.0.0.0 10.0.0.1 0.0.0.0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.change);
		device d;
		d.service({"defaults", "start"});
		d.seed({{"wan_ifname", "eth1"}, {"lan_ifname", "br0"}});
		ASSERT_EQ(fire(d, "bound", lease()).status, 0);
		d.clear_journal();
		ASSERT_EQ(fire(d, "renew", lease({c.change})).status, 0);
		// lease=60 is the row without changes: no ifconfig, and dhcpc_done is empty although the
		// bound before it configured the WAN.
		bool changes = !c.in_order.empty();
		EXPECT_EQ(d.journal_find("run ifconfig eth1") >= 0, changes) << d.journal();
		EXPECT_EQ(d.get("dhcpc_done"), changes ? "1" : "");
		if (changes) {
			EXPECT_TRUE(d.journal_has(c.in_order)) << d.journal();
		}
		EXPECT_TRUE(same_lines(d.read("/sim/routes"), {c.route}));
		std::string domain = std::string(c.change) == "domain=other.example" ? "other.example" : "isp.example";
		EXPECT_NE(d.read("/tmp/dnsmasq.conf").find("\ndomain=" + domain + "\n"), std::string::npos);
	}
}

TEST(dhcpc_event, lease_values_are_stored_as_one_line_and_reach_no_command)
{
	device d;
	// Shell syntax that would run reboot or halt if a value reached a shell unquoted; it travels
	// as the domain of each refused lease below.
	const std::string nasty = "$(reboot);`halt`";
	fire(d, "bound",
	     lease({"dns=10.0.0.53\n10.0.0.54 $(reboot)", "domain=isp.example\nnameserver 6.6.6.6",
	            "router=10.0.0.1\n;reboot", "lease=3600\n"}));
	EXPECT_EQ(d.get("wan_get_dns"), "10.0.0.53");
	EXPECT_EQ(d.get("wan_get_domain"), "isp.example");
	EXPECT_EQ(d.get("wan_gateway"), "10.0.0.1");
	EXPECT_EQ(d.get("wan_lease"), "3600");
	EXPECT_NE(d.journal_find("log dhcpc_main: dns '10.0.0.53\\n10.0.0.54 $(reboot)' is not a text without control "
	                         "characters; it is cut at the first one"),
	          -1)
		<< d.journal();
	// The log may quote the bad text; a line of any other kind holding it would mean that it had
	// become part of a command.
	for (const std::string &l : d.journal_lines())
		EXPECT_TRUE(l.find("reboot") == std::string::npos || l.starts_with("log ")) << l;
	// An interface or an address that is no such thing never reaches a command.
	const struct {
		std::string value, log;
	} refused[] = {
		{"interface=eth1 down",
	         "log dhcpc_bound: interface 'eth1 down' is not an interface name; the event is ignored"},
		{"interface=../../etc",
	         "log dhcpc_bound: interface '../../etc' is not an interface name; the event is ignored"},
		{"interface=", "log dhcpc_bound: interface '' is not an interface name; the event is ignored"},
		{"ip=down", "log dhcpc_bound: address 'down' is not an IPv4 address; the lease is ignored"},
		{"subnet=-arp", "log dhcpc_bound: netmask '-arp' is not a netmask; the lease is ignored"},
	};
	for (const auto &r : refused) {
		SCOPED_TRACE(r.value);
		device e;
		e.set("wan_ipaddr", "10.0.0.5");
		// The status is 0 although the event is ignored, so it says nothing about whether the
		// lease was taken; the log line and dhcpc_done do.
		EXPECT_EQ(fire(e, "bound", lease({r.value, "domain=" + nasty})).status, 0);
		EXPECT_NE(e.journal_find(r.log), -1) << e.journal();
		EXPECT_EQ(e.journal_find("run "), -1) << e.journal();
		EXPECT_EQ(e.get("dhcpc_done"), "");
	}
}

// A lease is checked whole before any of it is stored or applied: after a
// good lease, a bad one on any event leaves the keys, the expiry file and the
// kernel as they were, with one line.
TEST(dhcpc_event, a_hostile_lease_changes_nothing)
{
	const struct {
		std::string value, log;
	} refused[] = {
		{"subnet=0.0.0.0", "netmask '0.0.0.0' is the whole address space"},
		{"router=255.255.255.255", "router '255.255.255.255' is no other host of 10.0.0.0/24"},
		{"router=10.0.0.255", "router '10.0.0.255' is no other host of 10.0.0.0/24"},
		{"router=10.0.0.5", "router '10.0.0.5' is no other host of 10.0.0.0/24"},
		{"router=10.9.0.1", "router '10.9.0.1' is no other host of 10.0.0.0/24"},
		{"router=1.2.3.4;reboot", "router '1.2.3.4;reboot' is no other host of 10.0.0.0/24"},
		{"ip=127.0.0.1", "address '127.0.0.1' is not a unicast IPv4 address"},
		{"ip=224.0.0.1", "address '224.0.0.1' is not a unicast IPv4 address"},
		{"ip=0.0.0.0", "address '0.0.0.0' is not a unicast IPv4 address"},
		{"ip=10.0.0.255", "address '10.0.0.255' is no host of 10.0.0.0/24"},
		{"ip=192.168.1.1", "address '192.168.1.1' is in the LAN's network"},
		{"ip=192.168.1.77", "address '192.168.1.77' is in the LAN's network"},
		{"dns=10.0.0.53 127.0.0.1", "dns '127.0.0.1' is not a unicast IPv4 address"},
		{"dns=10.0.0.53;reboot", "dns '10.0.0.53;reboot' is not a unicast IPv4 address"},
	};
	const char *keys[] = {"wan_ipaddr", "wan_netmask", "wan_gateway", "wan_get_dns", "wan_get_domain", "wan_lease"};
	// The 14 rows run against all three events, 42 devices in total, since a check made for one
	// event alone would let the same lease in through another.
	for (const char *event : {"bound", "renew", "update"})
		for (const auto &r : refused) {
			SCOPED_TRACE(std::string(event) + " " + r.value);
			device d;
			boot_500_seconds_ago(d);
			d.seed({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
			ASSERT_EQ(fire(d, "bound", lease()).status, 0);
			std::vector<std::string> before;
			for (const char *k : keys)
				before.push_back(d.get(k));
			std::string expires = d.read("/tmp/udhcpc.expires");
			d.clear_journal();
			// The lease time and domain sent along are good and new. If any value were stored
			// before the whole lease had been checked, 60 or new.example would show up in the
			// keys.
			EXPECT_EQ(fire(d, event, lease({r.value, "lease=60", "domain=new.example"})).status, 0);
			for (size_t i = 0; i < std::size(keys); i++)
				EXPECT_EQ(d.get(keys[i]), before[i]) << keys[i];
			EXPECT_EQ(d.read("/tmp/udhcpc.expires"), expires);
			// A renew is logged under dhcpc_bound as well; update has a name of its own.
			std::string routine =
				std::string("dhcpc_") + (std::string(event) == "update" ? "update" : "bound");
			EXPECT_TRUE(
				same_lines(d.journal(), {"log " + routine + ": " + r.log + "; the lease is ignored"}));
		}
	// The edges that stay a lease: a /30 with its peer, a /31, no router, a
	// network around the LAN's (only the LAN's own /24 is refused).
	const std::vector<std::string> taken[] = {
		{"ip=10.0.0.2", "subnet=255.255.255.252", "router=10.0.0.1"},
		{"ip=10.0.0.0", "subnet=255.255.255.254", "router=10.0.0.1"},
		{"router=0.0.0.0"},
		{"ip=192.168.2.9", "subnet=255.255.0.0", "router=192.168.0.1"},
	};
	for (const auto &t : taken) {
		SCOPED_TRACE(t[0]);
		device d;
		d.seed({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
		EXPECT_EQ(fire(d, "bound", lease(t)).status, 0);
		EXPECT_EQ(d.get("dhcpc_done"), "1") << d.journal();
	}
}

TEST(dhcpc_event, an_underlay_lease_is_not_the_wan_address)
{
	// The PPTP client runs over this lease: its address is stored, never
	// counted, so an unchanged router and domain mean no route work.
	device d;
	d.seed({{"wan_proto", "pptp"},
	        {"pptp_use_dhcp", "1"},
	        {"wan_gateway", "10.0.0.1"},
	        {"wan_get_domain", "isp.example"},
	        {"wan_ipaddr", "10.0.0.4"}});
	fire(d, "bound", lease());
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.5");
	EXPECT_EQ(d.get("wan_netmask"), "");
	EXPECT_EQ(d.journal_find("run ifconfig"), -1) << d.journal();
	EXPECT_EQ(d.journal_find("kernel route"), -1);
	EXPECT_EQ(d.get("dhcpc_done"), "");
}

TEST(dhcpc_event, a_pptp_underlay_routes_to_its_server_and_restores_the_firewall)
{
	device d;
	// No gateway or domain is stored yet, so unlike above the lease counts as changed and the
	// underlay is set up.
	d.seed({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"pptp_server_name", "vpn.example"}});
	d.standin("getIPFromName", "#!/bin/sh\necho 198.51.100.7\n");
	fire(d, "bound", lease({"dns=10.0.0.53 10.0.0.54"}));
	EXPECT_EQ(d.get("pptp_server_ip"), "198.51.100.7");
	EXPECT_EQ(d.get("wan_gateway_buf"), "10.0.0.1");
	// The closed firewall is loaded before the address is set and the real one at the end. Between
	// them each name server gets a host route through the gateway, and the tunnel server's host
	// route keeps its packets on eth1 when the default route moves to the PPP link.
	EXPECT_TRUE(d.journal_has({"run iptables-restore /tmp/.ipt.closed",
	                           "run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up",
	                           "kernel route add -host 10.0.0.53 netmask 255.255.255.255 gw 10.0.0.1 dev eth1",
	                           "kernel route add -host 10.0.0.54 netmask 255.255.255.255 gw 10.0.0.1 dev eth1",
	                           "kernel route add default gw 10.0.0.1 dev eth1",
	                           "kernel route add -host 198.51.100.7 netmask 255.255.255.255 gw 10.0.0.1 dev eth1",
	                           "run iptables-restore /tmp/.ipt"}))
		<< d.journal();
	EXPECT_EQ(d.get("dhcpc_done"), "1");
	// With a 0.0.0.0 gateway the server is reached as a host through the copy.
	device z;
	z.seed({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"pptp_server_name", "198.51.100.7"}});
	fire(z, "bound", lease({"router=0.0.0.0"}));
	EXPECT_TRUE(z.journal_has({"kernel route add -host 198.51.100.7 netmask 255.255.255.255 dev eth1",
	                           "run iptables-restore /tmp/.ipt"}))
		<< z.journal();
}

TEST(dhcpc_event, an_l2tp_underlay_routes_to_its_server_and_starts_the_client)
{
	device d;
	d.seed({{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"l2tp_server_name", "lns.example"}});
	d.standin("getIPFromName", "#!/bin/sh\n[ \"$1\" = lns.example ] && echo 198.51.100.8\n");
	fire(d, "bound", lease());
	EXPECT_EQ(d.get("l2tp_server_ip"), "198.51.100.8");
	EXPECT_TRUE(d.journal_has({"run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up",
	                           "kernel route add -host 10.0.0.53 netmask 255.255.255.255 gw 10.0.0.1 dev eth1",
	                           "kernel route del -host 10.0.0.1 netmask 255.255.255.255 dev eth1",
	                           "kernel route add -host 198.51.100.8 netmask 255.255.255.255 gw 10.0.0.1 dev eth1",
	                           "run iptables-restore /tmp/.ipt"}))
		<< d.journal();
	// Unlike the PPTP underlay, this one adds no default route; the way to the server is its host
	// route alone.
	EXPECT_EQ(d.journal_find("kernel route add default"), -1);
	EXPECT_EQ(d.get("dhcpc_done"), "1");
	// A name that does not resolve keeps the address known before.
	device u;
	u.seed({{"wan_proto", "l2tp"},
	        {"l2tp_use_dhcp", "1"},
	        {"l2tp_server_name", "lns.example"},
	        {"l2tp_server_ip", "198.51.100.9"}});
	fire(u, "bound", lease());
	EXPECT_EQ(u.get("l2tp_server_ip"), "198.51.100.9");
}

TEST(dhcpc_event, a_heartbeat_lease_replaces_the_routes_of_its_interface)
{
	device d;
	d.seed({{"wan_proto", "heartbeat"}});
	d.write("/sim/routes", "eth1 0 0.0.0.0 10.9.9.1 0.0.0.0\neth1 0 0.0.0.0 10.9.9.2 0.0.0.0\n"
	                       "eth0 0 0.0.0.0 192.168.1.254 0.0.0.0\n");
	fire(d, "bound", lease());
	EXPECT_TRUE(d.journal_has({"run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up",
	                           "kernel route del default dev eth1", "kernel route add default gw 10.0.0.1 dev eth1",
	                           "run iptables-restore /tmp/.ipt"}))
		<< d.journal();
	// Two removals, then eleven failures.
	int removals = 0;
	for (const std::string &l : d.journal_lines())
		removals += l == "kernel route del default dev eth1";
	EXPECT_EQ(removals, 13);
	EXPECT_TRUE(same_lines(d.read("/sim/routes"),
	                       {"eth0 0 0.0.0.0 192.168.1.254 0.0.0.0", "eth1 0 0.0.0.0 10.0.0.1 0.0.0.0"}));
}

TEST(dhcpc_event, a_pppoe_dual_underlay_brings_the_firewall_back)
{
	device d;
	d.seed({{"wan_proto", "pppoe_dual"}, {"pptp_use_dhcp", "1"}});
	fire(d, "bound", lease());
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.5");
	EXPECT_TRUE(d.journal_has({"run iptables-restore /tmp/.ipt.closed",
	                           "run ifconfig eth1 10.0.0.5 netmask 255.255.255.0 up",
	                           "run iptables-restore /tmp/.ipt"}))
		<< d.journal();
	// Neither host nor default routes are made: PPPoE runs in Ethernet frames and does not need an
	// IP route over the underlay.
	EXPECT_EQ(d.journal_find("kernel route"), -1);
	EXPECT_TRUE(d.file_is("/tmp/resolv.dnsmasq", {"nameserver 10.0.0.53"}));
}

TEST(dhcpc_event, a_lan_lease_addresses_the_bridge)
{
	device d;
	d.seed({{"lan_ifname", "br0"}, {"router_name", "gw"}, {"lan_ipaddr", "192.168.1.1"}});
	fire(d, "bound",
	     {"interface=br0", "ip=192.168.5.2", "subnet=255.255.255.0", "router=192.168.5.1", "dns=192.168.5.1",
	      "domain=home.example"});
	EXPECT_EQ(d.get("lan_dhcpaddr"), "192.168.5.2");
	EXPECT_EQ(d.get("lan_dhcpmask"), "255.255.255.0");
	EXPECT_EQ(d.get("lan_dhcpgw"), "192.168.5.1");
	EXPECT_EQ(d.get("lan_dhcpdns"), "192.168.5.1");
	// The domain goes to the same key that a WAN lease uses, while the addresses go to keys of the
	// LAN's own.
	EXPECT_EQ(d.get("wan_get_domain"), "home.example");
	EXPECT_EQ(d.get("wan_ipaddr"), "");
	EXPECT_EQ(d.get("dhcpc_done"), "1");
	EXPECT_NE(d.journal_find("run ifconfig br0 192.168.5.2 netmask 255.255.255.0 up"), -1) << d.journal();
	EXPECT_EQ(d.journal_find("run iptables"), -1);
	EXPECT_TRUE(d.exists("/tmp/hosts"));
	// Without a mask the lease is ignored.
	device m;
	m.seed({{"lan_ifname", "br0"}});
	// The router is stored even though the mask is missing, so lan_dhcpgw is set although the
	// lease does not take effect. The address, the flag and the ifconfig command depend on the
	// mask.
	fire(m, "bound", {"interface=br0", "ip=192.168.5.2", "router=192.168.5.1"});
	EXPECT_EQ(m.get("lan_dhcpgw"), "192.168.5.1");
	EXPECT_EQ(m.get("lan_dhcpaddr"), "");
	EXPECT_EQ(m.get("dhcpc_done"), "");
	EXPECT_EQ(m.journal_find("run ifconfig"), -1);
}

TEST(dhcpc_event, deconfig_drops_the_lease)
{
	device d;
	boot_500_seconds_ago(d);
	fire(d, "bound", lease());
	d.seed({{"lan_dhcpgw", "192.168.5.1"}, {"lan_dhcpdns", "192.168.5.1"}});
	d.write("/tmp/lease_time", "3600");
	d.write("/tmp/get_lease_time", "3600");
	d.clear_journal();
	ASSERT_EQ(fire(d, "deconfig", {"interface=eth1"}).status, 0);
	EXPECT_TRUE(same_lines(d.journal(), {"run ifconfig eth1 0.0.0.0 up"}));
	for (const char *key : {"wan_ipaddr", "wan_netmask", "wan_gateway"})
		EXPECT_EQ(d.get(key), "0.0.0.0") << key;
	EXPECT_EQ(d.get("wan_get_dns"), "");
	EXPECT_EQ(d.get("wan_get_domain"), "isp.example");
	EXPECT_EQ(d.get("wan_lease"), "0");
	EXPECT_EQ(d.get("lan_dhcpgw"), "");
	EXPECT_EQ(d.read("/tmp/udhcpc.expires"), "500");
	EXPECT_FALSE(d.exists("/tmp/lease_time"));
	EXPECT_FALSE(d.exists("/tmp/get_lease_time"));
	// The LAN client's loss leaves the WAN keys alone.
	device l;
	// The LAN's loss clears lan_dhcpaddr and runs no command. wan_lease is written in both cases,
	// so it reads 0 here although wan_ipaddr keeps its address.
	l.seed({{"lan_ifname", "br0"}, {"wan_ipaddr", "10.0.0.5"}, {"lan_dhcpaddr", "192.168.5.2"}});
	fire(l, "deconfig", {"interface=br0"});
	EXPECT_EQ(l.journal_lines(), lines{});
	EXPECT_EQ(l.get("wan_ipaddr"), "10.0.0.5");
	EXPECT_EQ(l.get("lan_dhcpaddr"), "");
	EXPECT_EQ(l.get("wan_lease"), "0");
}

TEST(dhcpc_event, update_stores_what_changed_and_restarts_nothing)
{
	device d;
	boot_500_seconds_ago(d);
	d.seed({{"wan_hostname", "gw"}, {"wan_domain", "isp.example"}});
	fire(d, "bound", lease());
	d.clear_journal();
	fire(d, "update", {"interface=eth1", "dns=10.0.0.54", "lease=60"});
	EXPECT_EQ(d.get("wan_get_dns"), "10.0.0.54");
	EXPECT_EQ(d.get("wan_ipaddr"), "10.0.0.5");
	EXPECT_EQ(d.get("wan_lease"), "60");
	EXPECT_EQ(d.read("/tmp/udhcpc.expires"), "560");
	EXPECT_TRUE(same_lines(d.journal(), {"kernel hostname gw", "kernel domainname isp.example"}));
	// Nothing changed: the names stay as they are.
	d.clear_journal();
	fire(d, "update", {"interface=eth1", "dns=10.0.0.54", "lease=60"});
	EXPECT_EQ(d.journal_lines(), lines{});
	// The LAN client's update is not the WAN's.
	device l;
	l.seed({{"lan_ifname", "br0"}});
	fire(l, "update", {"interface=br0", "ip=192.168.5.2", "lease=60"});
	EXPECT_EQ(l.get("wan_ipaddr"), "");
	EXPECT_FALSE(l.exists("/tmp/udhcpc.expires"));
}

TEST(dhcpc_event, mbim_brings_the_wan_up_on_its_interface)
{
	device d;
	d.seed({{"wan_ifname", "wwan0"}});
	// The environment is empty: the interface must come from wan_ifname, as there is no interface=
	// entry to take it from.
	ASSERT_EQ(fire(d, "mbim", {}).status, 0);
	EXPECT_EQ(d.get("dhcpc_done"), "1");
	EXPECT_NE(d.journal_find("run iptables-restore /tmp/.ipt.closed"), -1);
}

TEST(dhcpc_tv_event, bound_addresses_the_iptv_interface_and_deconfig_leaves_it)
{
	device d(vlan_board);
	std::vector<std::string> env = {"interface=vlan8", "ip=10.8.0.5", "subnet=255.255.0.0"};
	for (const char *event : {"bound", "renew", "update"}) {
		SCOPED_TRACE(event);
		d.clear_journal();
		ASSERT_EQ(d.run({"dhcpc_tv", event}, env).status, 0);
		EXPECT_TRUE(
			same_lines(d.journal(),
		                   {"run ifconfig vlan8 10.8.0.5 netmask 255.255.0.0 broadcast 10.8.255.255 multicast",
		                    "shell /etc/cidrroute.sh /tmp/tvrouting"}));
		EXPECT_EQ(d.get("tvnicaddr"), "10.8.0.5");
	}
	d.clear_journal();
	// Emptied by hand so that a deconfig which wrote the address again would be noticed; env still
	// carries ip=10.8.0.5.
	d.set("tvnicaddr", "");
	EXPECT_EQ(d.run({"dhcpc_tv", "deconfig"}, env).status, 0);
	EXPECT_EQ(d.journal_lines(), lines{});
	EXPECT_EQ(d.get("tvnicaddr"), "");
	EXPECT_EQ(d.run({"dhcpc_tv", "leasefail"}, env).status, 22);
	EXPECT_EQ(d.run({"dhcpc_tv"}).status, 22);
	d.write("/tmp/.action_pending", "");
	EXPECT_EQ(d.run({"dhcpc_tv", "bound"}, env).status, 255);
	EXPECT_EQ(d.journal_lines(), lines{});
}
