// The LAN bring-up: the bridge br0 with its members, MAC and address, the
// LAN-side routes, the hosts file, and taking the bridge apart again.
#include "tests/device/device.h"

#include <string>

namespace {
// A router of the default class: the switch's two VLANs, a radio, and an
// Ethernet port outside the member list.
constexpr const char *vlan_ports = "sysmac=02:00:5e:10:00:01\n"
				   "iface=lo 00:00:00:00:00:00 loopback\n"
				   "iface=eth0 02:00:5e:10:00:01 ether\n"
				   "iface=eth1 02:00:5e:10:00:02 ether\n"
				   "iface=vlan1 02:00:5e:10:00:01 vlan\n"
				   "iface=vlan2 02:00:5e:10:00:01 vlan\n"
				   "iface=wlan0 02:00:5e:10:00:03 wireless\n"
				   "radios=1\n";
// The brand line is kept apart from the ports so that tests can put another board number in front
// of the same interfaces.
const std::string vlan_board = std::string("brand=0\n") + vlan_ports;

void seed_lan(const device &d)
{
	d.seed({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "0.0.0.0"},
	        {"wan_proto", "dhcp"}});
}

// The interface's line of the simulated interface table.
std::string iface_line(const device &d, const std::string &name)
{
	std::string table = d.read("/sim/ifaces");
	// The name counts only at the start of a line, followed by a blank. Without the first check a
	// search for br0 could stop at the "master=br0" of one of its ports.
	size_t at = table.find(name + " ");
	while (at != std::string::npos && at != 0 && table[at - 1] != '\n')
		at = table.find(name + " ", at + 1);
	// An interface that is not in the table gives an empty string, which the stop test relies on
	// to see that br0 is gone.
	return at == std::string::npos ? "" : table.substr(at, table.find('\n', at) - at);
}
}  // namespace

TEST(lan_start, builds_br0_with_its_members_and_address)
{
	device d(vlan_board);
	seed_lan(d);
	d.set("router_name", "gw");
	ASSERT_EQ(d.service({"lan", "start"}).status, 0);
	// br0 ends up with the MAC of vlan1, the port that joined it, written in capitals although the
	// board gives it in small letters.
	EXPECT_TRUE(d.journal_has({"kernel brctl delbr br0", "kernel brctl addbr br0", "kernel brctl addif br0 vlan1",
	                           "kernel ifconfig br0 192.168.1.1 netmask 255.255.255.0",
	                           "kernel ifconfig br0 hw ether 02:00:5E:10:00:01", "launch gratarp br0",
	                           "kernel ifconfig lo 127.0.0.1 netmask 255.0.0.0",
	                           "kernel route add -net 127.0.0.0 netmask 255.0.0.0 dev lo"}));
	// vlan2 is the WAN, eth1 is no candidate, ra0 and ba0 do not exist.
	for (const char *port : {"vlan2", "eth1", "ra0", "ba0"})
		EXPECT_EQ(d.journal_find(std::string("kernel brctl addif br0 ") + port), -1) << port;
	EXPECT_NE(iface_line(d, "vlan1").find("master=br0"), std::string::npos) << d.read("/sim/ifaces");
	EXPECT_NE(iface_line(d, "br0").find("addr=192.168.1.1 mask=255.255.255.0"), std::string::npos);
	EXPECT_EQ(d.get("lan_ifname"), "br0");
	// The list keeps all candidates, the WAN's vlan2 and the absent ra0 and ba0 included. They are
	// left out when ports are joined, not by shortening this setting.
	EXPECT_EQ(d.get("lan_ifnames"), "vlan1 vlan2 ra0 ba0");
	EXPECT_EQ(d.get("wan_ifname"), "vlan2");
	EXPECT_EQ(d.get("wan_ifnames"), "vlan2");
	EXPECT_EQ(d.get("vlan1_bridged"), "1");  // the default is stored
	EXPECT_EQ(d.get("lan_hwaddr"), "02:00:5E:10:00:01");
	EXPECT_EQ(d.get("sta_ifname"), "");
	EXPECT_TRUE(d.file_is("/tmp/hosts", {"127.0.0.1\tlocalhost", "192.168.1.1\tgw"}));
}

TEST(lan_start, the_wan_interface_is_chosen_and_kept_out_of_the_bridge)
{
	// vlan2 is the WAN unless a setting says otherwise, and it joins the bridge in just those
	// cases where it is not the WAN. Without a wired WAN both WAN settings must come out empty,
	// not keep an old name.
	const struct {
		const char *setting, *value, *wan;
		bool vlan2_bridged;
	} cases[] = {
		{"wan_ifname2", "", "vlan2", false},
		// A WAN port outside the member list frees vlan2 for the bridge.
		{"wan_ifname2", "eth1", "eth1", true},
		{"wan_proto", "disabled", "", true},
		// A wireless client works as the WAN.
		{"wlan0_mode", "sta", "", true},
		{"wlan0_mode", "wet", "", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
		device d(vlan_board);
		seed_lan(d);
		// Has to follow seed_lan, which sets wan_proto to dhcp and would undo the "disabled" case.
		d.set(c.setting, c.value);
		d.service({"lan", "start"});
		EXPECT_EQ(d.get("wan_ifname"), c.wan);
		EXPECT_EQ(d.get("wan_ifnames"), c.wan);
		EXPECT_EQ(d.get("lan_ifnames"), "vlan1 vlan2 ra0 ba0");
		EXPECT_EQ(d.journal_find("kernel brctl addif br0 vlan2") >= 0, c.vlan2_bridged);
		EXPECT_GE(d.journal_find("kernel brctl addif br0 vlan1"), 0);
		// eth1 is not in the member list, so it stays out of the bridge whether or not it serves
		// as the WAN.
		EXPECT_EQ(d.journal_find("kernel brctl addif br0 eth1"), -1);
	}
}

TEST(lan_start, a_wireless_client_gets_the_default_wan_mac)
{
	// With port_swap at 1 the WAN takes the MAC one above et1macaddr, and the addition carries:
	// 00:11:22:33:44:FF gives 00:11:22:33:45:00. The last two cases expect the system MAC as the
	// board spells it, in small letters, so et1macaddr must have no influence there.
	const struct {
		const char *board, *wan_proto, *port_swap, *et1macaddr, *wan_hwaddr;
	} cases[] = {
		{"0", "dhcp", "0", "", "02:00:5E:10:00:02"},
		{"0", "dhcp", "1", "", "02:00:5E:10:00:03"},
		{"0", "dhcp", "1", "00:11:22:33:44:FF", "00:11:22:33:45:00"},
		{"0", "disabled", "1", "00:11:22:33:44:55", "02:00:5e:10:00:01"},
		// This board's WAN uses the system MAC itself.
		{"48409", "dhcp", "1", "00:11:22:33:44:55", "02:00:5e:10:00:01"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.board) + " " + c.wan_proto + " port_swap=" + c.port_swap + " " + c.et1macaddr);
		device d("brand=" + std::string(c.board) + "\n" + vlan_ports);
		seed_lan(d);
		// wlan0_mode makes the radio a client in every case, including the one with the WAN
		// disabled, so sta_ifname is expected throughout.
		d.seed({{"wlan0_mode", "sta"}, {"wan_proto", c.wan_proto}, {"port_swap", c.port_swap},
		        {"et1macaddr", c.et1macaddr}});
		d.service({"lan", "start"});
		EXPECT_EQ(d.get("wan_hwaddr"), c.wan_hwaddr);
		EXPECT_EQ(d.get("sta_ifname"), "wlan0");
	}
}

TEST(lan_start, a_member_joins_the_bridge_assigned_to_it)
{
	// The first two fields of a record are the bridge and the port. In the third case the record
	// for eth1 must not decide for vlan1, which has a record of its own further on.
	const struct {
		const char *bridgesif, *bridge;
	} cases[] = {
		{"", "br0"},
		{"br1>vlan1>10", "br1"},
		{"br1>eth1 br2>vlan1", "br2"},
		// A record marked as the end of the list assigns nothing.
		{"EOPbr1>vlan1", "br0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.bridgesif);
		device d(vlan_board);
		seed_lan(d);
		d.set("bridgesif", c.bridgesif);
		d.service({"lan", "start"});
		// The command is looked up in the journal and not its effect in the interface table,
		// because this test sets up no bridges named br1 or br2.
		EXPECT_GE(d.journal_find(std::string("kernel brctl addif ") + c.bridge + " vlan1"), 0) << d.journal();
	}
}

TEST(lan_start, an_unbridged_member_answers_on_its_own_address)
{
	device d(vlan_board);
	seed_lan(d);
	// MTU and queue length are not seeded, so the 1500 and 1000 expected below are defaults. The
	// gratarp launch names vlan1 because the port now has an address of its own to announce.
	d.seed({{"vlan1_bridged", "0"}, {"vlan1_ipaddr", "10.1.0.1"}, {"vlan1_netmask", "255.255.0.0"},
	        {"vlan1_hwaddr", "00:11:22:33:44:55"}});
	d.service({"lan", "start"});
	EXPECT_TRUE(d.journal_has({"run ifconfig vlan1 mtu 1500", "run ifconfig vlan1 txqueuelen 1000",
	                           "kernel ifconfig vlan1 hw ether 00:11:22:33:44:55", "kernel ifconfig vlan1 up",
	                           "kernel ifconfig vlan1 10.1.0.1 netmask 255.255.0.0", "launch gratarp vlan1"}));
	EXPECT_EQ(d.journal_find("kernel brctl addif br0 vlan1"), -1);
	std::string vlan1 = iface_line(d, "vlan1");
	EXPECT_NE(vlan1.find("addr=10.1.0.1 mask=255.255.0.0"), std::string::npos) << vlan1;
	EXPECT_EQ(vlan1.find("master="), std::string::npos) << vlan1;
}

TEST(lan_start, spanning_tree_settings_and_the_wireless_mac_clone)
{
	// The absent text is what a wrong choice would leave in the journal. It carries the last two
	// cases alone, since their expected list is empty. Delay and age are seconds in the settings
	// and hundredths in the commands: 6 gives 600 and 4 gives 400. RSTP counts as spanning tree
	// on, and a MAC of all zeros as no MAC to clone.
	const struct {
		std::vector<std::pair<std::string, std::string>> settings;
		lines expected;
		const char *absent;
	} cases[] = {
		{{}, {"kernel brctl stp br0 off", "kernel brctl setmaxage br0 2000", "kernel brctl setfd br0 1500"},
		 "kernel ifconfig wifi0"},
		{{{"lan_stp", "RSTP"}, {"lan_max_age", "6"}, {"lan_fwd_delay", "4"}},
		 {"kernel brctl stp br0 on", "kernel brctl setmaxage br0 600", "kernel brctl setfd br0 400"},
		 "kernel brctl stp br0 off"},
		{{{"mac_clone_enable", "1"}, {"def_whwaddr", "00:11:22:33:44:55"}},
		 {"run ifconfig wifi0 down", "kernel ifconfig wifi0 hw ether 00:11:22:33:44:55"},
		 "kernel brctl stp br0 on"},
		{{{"mac_clone_enable", "0"}, {"def_whwaddr", "00:11:22:33:44:55"}}, {}, "run ifconfig wifi0"},
		{{{"mac_clone_enable", "1"}, {"def_whwaddr", "00:00:00:00:00:00"}}, {}, "run ifconfig wifi0"},
	};
	for (const auto &c : cases) {
		device d(vlan_board);
		seed_lan(d);
		d.seed(c.settings);
		d.service({"lan", "start"});
		EXPECT_TRUE(d.journal_has(c.expected));
		EXPECT_EQ(d.journal_find(c.absent), -1) << c.absent;
	}
}

TEST(lan_start, only_a_changed_layout_is_committed)
{
	device d(vlan_board);
	seed_lan(d);
	d.service({"lan", "start"});
	// The first start stores the layout in flash.
	d.power_cycle();
	// A power cycle loses what was not committed, so these values are still there only because the
	// start committed them.
	EXPECT_EQ(d.get("lan_ifname"), "br0");
	EXPECT_EQ(d.get("wan_ifname"), "vlan2");

	seed_lan(d);
	// A marker for a commit: the layout is the same as before, so the second start should not
	// write to flash. If it did, this setting would be saved along with the rest and survive the
	// power cycle.
	d.set("uncommitted", "1");
	d.service({"lan", "start"});
	d.power_cycle();
	EXPECT_EQ(d.get("uncommitted"), "");
}

TEST(lan_start, lan_side_default_routes)
{
	const struct {
		const char *gateway, *dhcpgw;
		lines routes;
	} cases[] = {
		{"0.0.0.0", "", {}},
		{"", "", {}},
		{"10.0.0.254", "", {"run ip route add default via 10.0.0.254 dev br0"}},
		{"10.0.0.254", "0.0.0.0", {"run ip route add default via 10.0.0.254 dev br0"}},
		{"10.0.0.254", "10.0.0.253",
		 {"run ip route add default via 10.0.0.254 dev br0", "run ip route del default via 10.0.0.254 dev br0",
		  "run ip route add default via 10.0.0.253 dev br0"}},
		{"0.0.0.0", "10.0.0.253",
		 {"run ip route del default via 0.0.0.0 dev br0", "run ip route add default via 10.0.0.253 dev br0"}},
		// A value that is no address reaches no command.
		{"10.0.0.254 dev eth1", "", {}},
		{"0.0.0.0", "10.0.0.253/8", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.gateway) + " / " + c.dhcpgw);
		device d(vlan_board);
		seed_lan(d);
		d.seed({{"lan_gateway", c.gateway}, {"lan_dhcpgw", c.dhcpgw}});
		d.service({"lan", "start"});
		lines routes;
		// Keeps the route commands in their order, so the comparison also catches an add that
		// comes before its delete or a route too many.
		for (const std::string &l : d.journal_lines())
			if (l.starts_with("run ip route"))
				routes.push_back(l);
		EXPECT_EQ(routes, c.routes);
	}
	device d(vlan_board);
	seed_lan(d);
	// In the routes alone a refused gateway looks the same as none at all, so the log line is what
	// tells a maintainer the two apart.
	d.set("lan_gateway", "10.0.0.254 dev eth1");
	d.service({"lan", "start"});
	EXPECT_GE(d.journal_find("log start_lan: lan_gateway '10.0.0.254 dev eth1' is not an IPv4 address; "
	                         "no LAN default route is set through it"),
	          0)
		<< d.journal();
}

TEST(lan_start, the_lan_mac_is_settled_and_given_to_the_bridge)
{
	const struct {
		// A lan_hwaddr that is set wins over the bridge's MAC, and et0macaddr is filled from
		// et0macaddr_safe. In the last case the subtraction borrows through three bytes:
		// 00:90:4C:00:00:00 less one is 00:90:4B:FF:FF:FF, and both settings take that value.
		const char *board;
		std::vector<std::pair<std::string, std::string>> settings;
		const char *lan_hwaddr, *et0macaddr;
	} cases[] = {
		// The bridge's own MAC (its first port's) is kept.
		{"0", {}, "02:00:5E:10:00:01", "02:00:5E:10:00:01"},
		{"0", {{"lan_hwaddr", "00:AA:BB:CC:DD:EE"}, {"et0macaddr_safe", "00:11:22:33:44:55"}},
		 "00:AA:BB:CC:DD:EE", "00:11:22:33:44:55"},
		// A MAC without separators: the LAN takes the one below the radio's.
		{"15895", {{"et0macaddr", "001122334455"}, {"wl0_hwaddr", "00:90:4C:00:00:00"}},
		 "00:90:4B:FF:FF:FF", "00:90:4B:FF:FF:FF"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.lan_hwaddr);
		device d("brand=" + std::string(c.board) + "\n" + vlan_ports);
		seed_lan(d);
		d.seed(c.settings);
		d.service({"lan", "start"});
		EXPECT_EQ(d.get("lan_hwaddr"), c.lan_hwaddr);
		EXPECT_EQ(d.get("et0macaddr"), c.et0macaddr);
		EXPECT_GE(d.journal_find(std::string("kernel ifconfig br0 hw ether ") + c.lan_hwaddr), 0) << d.journal();
		// The event command belongs to the one board; on the other it must not run, so both
		// outcomes are checked.
		EXPECT_EQ(d.journal_find("run event 5 1 15") >= 0, std::string(c.board) == "15895");
	}
}

TEST(lan_stop, takes_the_bridge_apart_but_leaves_the_wan)
{
	device d(vlan_board);
	seed_lan(d);
	d.service({"lan", "start"});
	d.clear_journal();
	ASSERT_EQ(d.service({"lan", "stop"}).status, 0);
	EXPECT_TRUE(d.journal_has({"kernel ifconfig br0 down", "kernel ifconfig vlan1 down",
	                           "kernel brctl delif br0 vlan1", "kernel brctl delbr br0"}));
	// vlan2 stands in lan_ifnames as well, so a stop that took down the whole list would cut the
	// WAN connection.
	EXPECT_EQ(d.journal_find("kernel ifconfig vlan2"), -1);
	EXPECT_EQ(iface_line(d, "br0"), "");
	EXPECT_EQ(iface_line(d, "vlan1").find("master="), std::string::npos);
	// The blank after the number makes this an exact match of the flags, not of their first digit.
	EXPECT_NE(iface_line(d, "vlan1").find("flags=0 "), std::string::npos) << iface_line(d, "vlan1");
	// A restart builds it again, its members up.
	d.service({"lan", "restart"});
	EXPECT_NE(iface_line(d, "vlan1").find("master=br0"), std::string::npos);
	EXPECT_NE(iface_line(d, "vlan1").find("flags=4163 "), std::string::npos) << iface_line(d, "vlan1");
}

TEST(hosts_file, names_of_the_router)
{
	// wan_hostname goes before router_name when both are set. With "localhost" the name is already
	// in the file, and then the form with the domain is left out too. A bad domain costs only the
	// second line: R is still written, while "R.D evil" is not.
	const struct {
		const char *wan_hostname, *router_name, *domain;
		lines hosts;
	} cases[] = {
		{"", "R", "D", {"127.0.0.1\tlocalhost", "192.168.1.1\tR", "192.168.1.1\tR.D"}},
		{"H", "R", "D", {"127.0.0.1\tlocalhost", "192.168.1.1\tH", "192.168.1.1\tH.D"}},
		// A name already there is not written again.
		{"", "R", "", {"127.0.0.1\tlocalhost", "192.168.1.1\tR"}},
		{"localhost", "R", "D", {"127.0.0.1\tlocalhost"}},
		{"", "", "D", {"127.0.0.1\tlocalhost"}},
		// A blank or a control character would add names or lines.
		{"", "R 10.0.0.1", "D", {"127.0.0.1\tlocalhost"}},
		{"", "R\n10.0.0.1\tevil", "D", {"127.0.0.1\tlocalhost"}},
		{"", "R", "D evil", {"127.0.0.1\tlocalhost", "192.168.1.1\tR"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.wan_hostname) + "/" + c.router_name + "/" + c.domain);
		device d(vlan_board);
		seed_lan(d);
		d.seed({{"wan_hostname", c.wan_hostname}, {"router_name", c.router_name}, {"lan_domain", c.domain}});
		d.service({"lan", "start"});
		EXPECT_TRUE(d.file_is("/tmp/hosts", c.hosts));
		// Rebuilt from nothing: the same file again.
		d.service({"lan", "restart"});
		// The restart must neither add the same names a second time nor lose any.
		EXPECT_TRUE(d.file_is("/tmp/hosts", c.hosts));
	}
	device d(vlan_board);
	seed_lan(d);
	d.set("router_name", "R 10.0.0.1");
	d.service({"lan", "start"});
	// The refused name is quoted in the log, which is the one sign of why the router is missing
	// from the hosts file.
	EXPECT_TRUE(d.journal_has({"log add_host_entry: host name 'R 10.0.0.1' is not a single word; the hosts entry "
	                           "is skipped"}))
		<< d.journal();
	// The address is one word of the line too.
	device e(vlan_board);
	seed_lan(e);
	// Here the name is good and the address has a second word, which would otherwise become a host
	// name of its own. The whole entry is dropped and the localhost line stays.
	e.seed({{"router_name", "R"}, {"lan_ipaddr", "192.168.1.1 evil"}});
	e.service({"lan", "start"});
	EXPECT_TRUE(e.file_is("/tmp/hosts", {"127.0.0.1\tlocalhost"}));
}
