// The switch matrix turned into swconfig commands and VLAN interfaces, the
// older /proc/switch driver, and the network hot-plug event.
#include "tests/device/device.h"

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A five-port switch (WAN 0, LAN 1 to 4) with one CPU link on port 5.
const settings five_ports = {
	{"sw_wan", "0"}, {"sw_lan1", "1"}, {"sw_lan2", "2"}, {"sw_lan3", "3"},
	{"sw_lan4", "4"}, {"sw_cpuport", "5"}, {"vlans", "1"}, {"portvlan_count", "3"},
};

// The journal lines that start with prefix, in order.
lines journal_of(const device &d, const std::string &prefix)
{
	lines out;
	for (const std::string &l : d.journal_lines())
		if (l.starts_with(prefix))
			out.push_back(l);
	return out;
}

std::string sw(const std::string &rest)
{
	return "run swconfig dev switch0 " + rest;
}

}  // namespace

TEST(setup_vlans, five_port_matrix_with_a_tagged_cpu_port)
{
	device d;
	d.seed(five_ports);
	d.seed({
		{"portvlanlist", "1 2 7"},  // slot 2 carries VLAN 7
		{"port0vlans", "2"},
		{"port1vlans", "1 17000 18000 19000 20000"},
		{"port2vlans", "1 21000"},
		{"port3vlans", "1 16001 5000 16000000"},  // not flags, beyond the slots: ignored
		{"port4vlans", "1 22000 23000"},
		{"port5vlans", "1 2 16000 22000 23000"},
		{"wan_ifname", "vlan2"},
		{"vlan7_hwaddr", "02:11:22:33:44:55"},
	});
	ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
	EXPECT_EQ(journal_of(d, "run swconfig"), (lines{
		sw("set leds 1"), sw("set reset 1"), sw("set igmp_v3 1"),
		sw("port 0 set link 'autoneg on'"), sw("port 0 set disable 0"),
		sw("port 1 set link 'duplex half speed 10 autoneg off'"), sw("port 1 set disable 0"),
		sw("port 2 set link 'autoneg on'"), sw("port 2 set disable 1"),
		sw("port 3 set link 'autoneg on'"), sw("port 3 set disable 0"),
		sw("port 4 set igmp_snooping 1"), sw("port 4 set enable_eee 1"),
		sw("port 4 set link 'autoneg on'"), sw("port 4 set disable 0"),
		// The CPU port: snooping, but neither energy saving nor link settings.
		sw("port 5 set igmp_snooping 1"),
		sw("vlan 1 set port_based 1"), sw("vlan 1 set ports ''"),
		sw("vlan 2 set port_based 0"), sw("vlan 2 set ports '1 2 3 4 5t'"),
		sw("vlan 7 set port_based 0"), sw("vlan 7 set ports '0 5t'"),
		sw("set enable_vlan 1"), sw("set apply"),
	}));
	// Both tagged VLANs of the CPU port are made on the switch device; vlan2
	// carries the WAN and is left to it.
	EXPECT_TRUE(d.journal_has({
		"run vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "run vconfig add eth0 2",
		"run vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "run vconfig add eth0 7",
		"kernel ifconfig vlan7 hw ether 02:11:22:33:44:55", "kernel ifconfig vlan7 up",
		"kernel ifconfig vlan7 0.0.0.0", sw("vlan 1 set port_based 1"),
	}));
	EXPECT_EQ(d.journal_find("kernel ifconfig vlan2"), -1);
	EXPECT_EQ(d.run(probe({"ifexists", "vlan7"})).status, 0);
}

TEST(setup_vlans, link_text_and_disable_from_the_port_flags)
{
	const struct {
		const char *list, *link, *disable;
	} cases[] = {
		{"1", "autoneg on", "0"},
		{"1 18000 19000 24000", "autoneg on", "0"},  // speed flags need manual settings
		{"1 17000", "duplex full speed 1000 autoneg on", "0"},
		{"1 17000 20000 24000", "duplex half speed 1000 autoneg on", "0"},
		{"1 17000 18000", "duplex full speed 100 autoneg off", "0"},
		{"1 17000 18000 19000 20000", "duplex half speed 10 autoneg off", "0"},
		{"17000 18000 24000 1", "duplex full speed 100 autoneg off rxflow txflow", "0"},
		{"1 21000", "autoneg on", "1"},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(five_ports);
		d.set("port2vlans", c.list);
		ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
		EXPECT_TRUE(d.journal_has({sw("port 2 set link '" + std::string(c.link) + "'"),
					   sw("port 2 set disable " + std::string(c.disable)),
					   sw("port 3 set link 'autoneg on'")}))
			<< c.list;
	}
}

// Two CPU links: the WAN-side one (second to last port) makes its VLANs on
// the WAN-side device, the LAN-side one (last port) on the switch device.
TEST(setup_vlans, cpu_facing_devices)
{
	const struct {
		const char *wan_default, *switchphy, *wan_side, *lan_side;
	} cases[] = {
		{"eth1", "", "eth1", "eth0"},
		{"eth0", "", "eth0", "eth1"},
		{"eth0", "eth5", "eth0", "eth5"},
		{"", "", "eth0", "eth0"},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(five_ports);
		// Two CPU links take the place of the single one.
		d.seed({{"sw_wancpuport", "5"}, {"sw_lancpuport", "6"}, {"wan_default", c.wan_default}, {"switchphy", c.switchphy},
			{"port0vlans", "2"}, {"port1vlans", "1"}, {"port5vlans", "2 16000"}, {"port6vlans", "0 1 16000"}});
		ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
		std::string wan = c.wan_side, lan = c.lan_side;
		EXPECT_EQ(journal_of(d, "run vconfig add"),
			  (lines{"run vconfig add " + wan + " 2", "run vconfig add " + lan + " 0", "run vconfig add " + lan + " 1"}))
			<< c.wan_default << " " << c.switchphy;
		EXPECT_TRUE(d.journal_has(
			{sw("vlan 0 set ports 6t"), sw("vlan 1 set ports '1 6t'"), sw("vlan 2 set ports '0 5t'")}));
		EXPECT_EQ(d.journal_find(sw("port 5 set link")), -1);
		EXPECT_EQ(d.journal_find(sw("port 6 set link")), -1);
	}
}

// A routed VLAN of the CPU link gets its address; a bridged one joins the
// bridge that holds it (on the run after the LAN has taken it in).
TEST(setup_vlans, cpu_vlan_routed_or_bridged)
{
	device d;
	d.seed(five_ports);
	d.seed({{"port5vlans", "1 2 3 16000"}, {"vlan1_bridged", "0"}, {"vlan1_ipaddr", "10.1.0.1"},
		{"vlan1_netmask", "255.255.0.0"}, {"vlan2_bridged", "0"}});
	ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
	EXPECT_TRUE(d.journal_has({"run vconfig add eth0 1", "kernel ifconfig vlan1 up",
				   "kernel ifconfig vlan1 10.1.0.1 netmask 255.255.0.0", "run vconfig add eth0 2",
				   "kernel ifconfig vlan2 up", "kernel ifconfig vlan2 0.0.0.0", "run vconfig add eth0 3",
				   "kernel ifconfig vlan3 up", "kernel ifconfig vlan3 0.0.0.0"}));
	EXPECT_EQ(d.journal_find("kernel brctl"), -1);

	d.run(probe({"addbr", "br0"}));
	d.run(probe({"addif", "br0", "vlan3"}));
	d.run(probe({"addif", "br0", "vlan2"}));  // routed by its settings: left alone
	d.clear_journal();
	ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
	EXPECT_EQ(journal_of(d, "kernel brctl"), lines{"kernel brctl addif br0 vlan3"});
}

// What stops the programming, and how far it goes first.
TEST(setup_vlans, switch_left_alone)
{
	const struct {
		settings s;
		lines commands;
	} cases[] = {
		{{{"dsa", "1"}}, {}},
		{{{"vlans", "0"}, {"switch_leds", "0"}}, {sw("set leds 0")}},
		{{{"vlans", ""}}, {sw("set leds 1")}},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(five_ports);
		d.seed(c.s);
		ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
		EXPECT_EQ(journal_of(d, "run swconfig"), c.commands) << c.s[0].first;
	}
	device bare;
	bare.seed({{"vlans", "1"}, {"sw_wan", "0"}});
	ASSERT_EQ(bare.service({"setup_vlans", "start"}).status, 0);
	EXPECT_EQ(journal_of(bare, "run swconfig"), lines{});
}

TEST(setup_vlans, untagged_matrix_and_slot_table_bounds)
{
	device d;
	d.seed(five_ports);
	// More slots asked for than the table has, and slot numbers beyond it.
	d.seed({{"portvlan_count", "100000"}, {"port1vlans", "1 4095 4096 15999"}, {"port5vlans", "1 4095"}});
	ASSERT_EQ(d.service({"setup_vlans", "start"}).status, 0);
	lines vlans = journal_of(d, sw("vlan "));
	ASSERT_EQ(vlans.size(), 2u * 4096);
	EXPECT_EQ(vlans[2], sw("vlan 1 set port_based 1"));
	EXPECT_EQ(vlans[3], sw("vlan 1 set ports '1 5'"));
	EXPECT_EQ(vlans.back(), sw("vlan 4095 set ports '1 5'"));
	EXPECT_TRUE(d.journal_has({sw("set enable_vlan 0"), sw("set apply")}));
	EXPECT_EQ(d.journal_find("run vconfig"), -1);

	device none;
	none.seed(five_ports);
	none.seed({{"portvlan_count", "-3"}});
	ASSERT_EQ(none.service({"setup_vlans", "start"}).status, 0);
	EXPECT_EQ(none.journal_find(sw("vlan ")), -1);
	EXPECT_NE(none.journal_find(sw("set apply")), -1);
}

TEST(config_vlan, proc_switch_driver)
{
	device d;
	// The driver's files (on a router the driver makes them).
	for (const char *f : {"enable", "reset", "enable_vlan", "vlan/0/ports", "vlan/1/ports", "vlan/15/ports",
			      "vlan/16/ports"})
		d.write(std::string("/proc/switch/eth1/") + f, "");
	d.seed({{"vlan0ports", ""}, {"vlan1ports", "0 1 2 5*"}, {"vlan15ports", "4 5"}, {"vlan16ports", "3"},
		{"vlan1hwname", "et1"}, {"et1macaddr", "02:00:5E:10:00:02"},  // eth1, written in capitals
		{"vlan4hwname", "et1"},                                         // eth1 again, up by then
		{"vlan2hwname", "et0"},                                         // no et0macaddr
		{"vlan3hwname", "et2"}, {"et2macaddr", "02:00:00:00:00:99"}});  // no such interface
	ASSERT_EQ(d.service({"config_vlan", "start"}).status, 0);
	EXPECT_EQ(d.read("/proc/switch/eth1/reset"), "1");
	EXPECT_EQ(d.read("/proc/switch/eth1/enable_vlan"), "1");
	EXPECT_EQ(d.read("/proc/switch/eth1/vlan/1/ports"), "0 1 2 5*");
	EXPECT_EQ(d.read("/proc/switch/eth1/vlan/15/ports"), "4 5");
	EXPECT_EQ(d.read("/proc/switch/eth1/vlan/0/ports"), "");
	EXPECT_EQ(d.read("/proc/switch/eth1/vlan/16/ports"), "");
	EXPECT_FALSE(d.exists("/proc/switch/eth0/reset"));
	EXPECT_EQ(journal_of(d, "run vconfig"),
		  (lines{"run vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "run vconfig add eth1 1", "run vconfig add eth1 4"}));
	EXPECT_TRUE(d.journal_has({"kernel ifconfig eth1 up", "kernel ifconfig eth1 0.0.0.0", "run vconfig add eth1 1"}));
	EXPECT_EQ(journal_of(d, "kernel ifconfig").size(), 2u);
}

namespace {

const char *hotplug_board = "cpus=2\n"
			    "iface=eth0 02:00:5e:10:00:01 ether\n"
			    "iface=wlan0 02:00:5e:10:00:03 wireless\n"
			    "iface=wlan0.sta1 02:00:5e:10:00:04 wireless\n"
			    "iface=wlan0.1 02:00:5e:10:00:05 wireless\n";

const char *queue_files[] = {"rx-0/rps_cpus", "rx-1/rps_cpus", "rx-2/rps_cpus", "tx-0/xps_cpus",
			     "tx-1/xps_cpus", "rx-0/rps_flow_cnt", "rx-2/rps_flow_cnt"};

// A device whose wlan0 is a port of br0, with the queue files of ifname.
void hotplug_device(const device &d, const std::string &ifname)
{
	d.run(probe({"addbr", "br0"}));
	d.run(probe({"addif", "br0", "wlan0"}));
	for (const char *f : queue_files)
		d.write("/sys/class/net/" + ifname + "/queues/" + f, "f");
	d.clear_journal();
}

run_result hotplug(const device &d, const std::string &ifname, const std::string &action)
{
	return d.run({"service", "hotplug_net", "start"}, {"INTERFACE=" + ifname, "ACTION=" + action});
}

std::string queue(const device &d, const std::string &ifname, const std::string &file)
{
	return d.read("/sys/class/net/" + ifname + "/queues/" + file);
}

}  // namespace

// Queue q goes to CPU q (a hex mask), none beyond the CPUs; each receive
// queue steers 256 flows (the kernel reads that count in decimal).
TEST(hotplug_net, queues_spread_over_the_cpus)
{
	device d(hotplug_board);
	hotplug_device(d, "wlan0.1");
	ASSERT_EQ(hotplug(d, "wlan0.1", "add").status, 0);
	const char *want[] = {"1", "2", "0", "1", "2", "256", "256"};
	for (size_t i = 0; i < std::size(queue_files); i++)
		EXPECT_EQ(queue(d, "wlan0.1", queue_files[i]), want[i]) << queue_files[i];
	EXPECT_FALSE(d.exists("/sys/class/net/wlan0.1/queues/rx-3/rps_cpus"));
	EXPECT_EQ(d.read("/proc/sys/net/core/rps_sock_flow_entries"), "1024");
	EXPECT_EQ(d.journal(), "");  // not a client link

	device one("cpus=1\niface=wlan0.1 02:00:5e:10:00:05 wireless\n");
	hotplug_device(one, "wlan0.1");
	ASSERT_EQ(hotplug(one, "wlan0.1", "add").status, 0);
	EXPECT_EQ(queue(one, "wlan0.1", "rx-0/rps_cpus"), "f");
	EXPECT_FALSE(one.exists("/proc/sys/net/core/rps_sock_flow_entries"));
}

TEST(hotplug_net, client_link_joins_and_leaves_the_bridge_of_its_radio)
{
	device d(hotplug_board);
	hotplug_device(d, "wlan0.sta1");
	d.seed({{"wlan0_bridged", "1"},
		{"bridgesif", "br0>wlan0>20>1>0>33 br1>wlan0>5 br0>eth0>7>1>1>1 br2>wlan0"}});
	ASSERT_EQ(hotplug(d, "wlan0.sta1", "add").status, 0);
	EXPECT_EQ(queue(d, "wlan0.sta1", "rx-1/rps_cpus"), "2");
	EXPECT_EQ(d.journal_lines(), (lines{
		"kernel ifconfig wlan0.sta1 up",
		"kernel brctl addif br0 wlan0.sta1",
		"kernel brctl setportprio br0 wlan0.sta1 20",
		"kernel brctl hairpin br0 wlan0.sta1 on",
		"kernel brctl setpathcost br0 wlan0.sta1 65535",
		"kernel brctl setpathcost br0 wlan0.sta1 33",
		"kernel brctl setportprio br1 wlan0.sta1 5",
	}));
	EXPECT_NE(d.run(probe({"ifshow", "wlan0.sta1"})).out.find(" br0 "), std::string::npos);

	d.clear_journal();
	ASSERT_EQ(hotplug(d, "wlan0.sta1", "remove").status, 0);
	EXPECT_EQ(d.journal_lines(), (lines{"kernel ifconfig wlan0.sta1 down", "kernel brctl delif br0 wlan0.sta1"}));
}

TEST(hotplug_net, events_that_go_no_further)
{
	const struct {
		const char *bridged;
		std::vector<std::string> env;
		lines journal;
	} cases[] = {
		// Unbridged: up and down only.
		{"0", {"INTERFACE=wlan0.sta1", "ACTION=add"}, {"kernel ifconfig wlan0.sta1 up"}},
		{"0", {"INTERFACE=wlan0.sta1", "ACTION=remove"}, {"kernel ifconfig wlan0.sta1 down"}},
		// Not client links, or not a whole event.
		{"1", {"INTERFACE=eth0.sta1", "ACTION=add"}, {}},
		{"1", {"INTERFACE=wlan0.sta1", "ACTION=change"}, {}},
		{"1", {"INTERFACE=wlan0.sta1"}, {}},
		{"1", {"ACTION=add"}, {}},
		// A name the kernel cannot have never reaches a path.
		{"1", {"INTERFACE=../../../x", "ACTION=add"},
		 {"log hotplug_net: INTERFACE '../../../x' is not an interface name; event ignored"}},
		{"1", {"INTERFACE=wlan0.sta1 up", "ACTION=add"},
		 {"log hotplug_net: INTERFACE 'wlan0.sta1 up' is not an interface name; event ignored"}},
	};
	for (const auto &c : cases) {
		device d(hotplug_board);
		hotplug_device(d, "wlan0.sta1");
		d.set("wlan0_bridged", c.bridged);
		d.clear_journal();
		ASSERT_EQ(d.run({"service", "hotplug_net", "start"}, c.env).status, 0);
		EXPECT_EQ(d.journal_lines(), c.journal) << c.env[0];
	}
}
