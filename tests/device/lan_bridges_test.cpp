// Extra bridges, bridge ports and tagged VLAN interfaces from their lists, and
// the bridge, netmask and GPIO commands, in a simulated device.
#include "tests/device/device.h"

namespace {

// The route set-up shows in the journal by the route script it runs.
constexpr const char *set_routes = "run sh /tmp/tvrouting";

// The journal of one command run on a device whose journal was cleared.
lines journal_of(const device &d, const std::vector<std::string> &args)
{
	// The route script is put in place before the journal is cleared, so the lines returned are
	// those of the command itself, with the script's run among them.
	d.write("/tmp/tvrouting", "");
	d.clear_journal();
	EXPECT_EQ(d.service(args).status, 0);
	return d.journal_lines();
}

// The names of the interfaces the device has.
std::string ifaces(const device &d)
{
	return d.run(probe({"iflist"})).out;
}

}  // namespace

// ---- bridges ----

TEST(bridging, each_record_makes_a_bridge_until_a_record_lacks_a_field)
{
	// The fields are name, spanning tree, priority, MTU, forward delay and maximum age. The two
	// times are seconds in the record and hundredths in the command, so a delay of 4 becomes 400
	// and an age of 30 becomes 3000. The 1500 after setfd in the first case is the default delay
	// of 15, not the record's MTU, for which the journal has no command.
	const struct {
		const char *bridges;
		lines journal;
	} cases[] = {
		// Spanning tree, delay 15 and age 20 by default, the priority; the
		// bridge's own MAC.
		{"br1>On>32768>1500",
		 {"kernel brctl addbr br1", "kernel brctl stp br1 on", "kernel brctl setmaxage br1 2000",
		  "kernel brctl setfd br1 1500", "kernel brctl setbridgeprio br1 32768",
		  "kernel ifconfig br1 hw ether 02:00:00:00:01:01", "kernel ifconfig br1 up", set_routes}},
		// A record with only a name ends the list; the routes still follow.
		{"br1>Off>>>4>30 br2 br3>On",
		 {"kernel brctl addbr br1", "kernel brctl stp br1 off", "kernel brctl setmaxage br1 3000",
		  "kernel brctl setfd br1 400", "kernel ifconfig br1 hw ether 02:00:00:00:01:01", "kernel ifconfig br1 up",
		  set_routes}},
		// A name the kernel would not take skips its record only; a number
		// out of range skips its setting only.
		{"br/1>On br2>STP>70000>>31>5",
		 {"log start_bridging: bridges 'br/1' is not an interface name; bridge not made", "kernel brctl addbr br2",
		  "kernel brctl stp br2 on", "log start_bridging: bridges '5' is not a maximum age; maximum age not set",
		  "log start_bridging: bridges '31' is not a forward delay; forward delay not set",
		  "log start_bridging: bridges '70000' is not a bridge priority; priority not set",
		  "kernel ifconfig br2 up", set_routes}},
		{"", {set_routes}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.bridges);
		device d;
		// A MAC is given for br1 alone and there is no LAN MAC to stand in, so the case that makes
		// br2 expects no "hw ether" line.
		d.seed({{"bridges", c.bridges}, {"br1_hwaddr", "02:00:00:00:01:01"}});
		EXPECT_EQ(journal_of(d, {"bridging", "start"}), c.journal);
	}
}

TEST(bridging, mtu_is_stored_and_the_lan_mac_stands_in)
{
	const struct {
		const char *record;
		const char *mtu;  // br1_mtu afterwards
		const char *mac;
	} cases[] = {
		{"br1>On>32768>1500", "1500", "00:AA:BB:CC:DD:EE"},
		{"br1>On>>1480", "1480", "00:AA:BB:CC:DD:EE"},  // an empty priority still counts as given
		{"br1>On>>", "", "00:AA:BB:CC:DD:EE"},
		{"br1>On", "", "00:AA:BB:CC:DD:EE"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.record);
		device d;
		// The LAN's MAC is seeded in small letters and expected in capitals, so the command must
		// carry the normalised form and not the raw setting.
		d.seed({{"bridges", c.record}, {"lan_hwaddr", "00:aa:bb:cc:dd:ee"}});
		d.service({"bridging", "start"});
		EXPECT_EQ(d.get("br1_mtu"), c.mtu);
		EXPECT_TRUE(d.journal_has({std::string("kernel ifconfig br1 hw ether ") + c.mac}));
		// The journal shows that commands were given; this asks the device itself whether the
		// bridge came into being.
		EXPECT_EQ(d.run(probe({"ifexists", "br1"})).status, 0);
	}
	// br0 always takes the LAN's MAC; a MAC that is not one is not set.
	device d;
	// br0_hwaddr is set to a valid but different MAC to show that it is ignored. The MAC of br1
	// fails on its last digit, as g is not hexadecimal.
	d.seed({{"bridges", "br0>On br1>On"}, {"br0_hwaddr", "02:00:00:00:00:09"},
	        {"br1_hwaddr", "02:00:00:00:00:0g"}, {"lan_hwaddr", "02:00:00:00:00:01"}});
	lines j = journal_of(d, {"bridging", "start"});
	EXPECT_TRUE(has_in_order(j, {"kernel ifconfig br0 hw ether 02:00:00:00:00:01",
	                             "log start_bridging: br1_hwaddr '02:00:00:00:00:0g' is not a MAC address; MAC not set",
	                             "kernel ifconfig br1 up"}));
	// A refused MAC does not fall back to the LAN's: br1 gets no MAC command whatever and keeps
	// its own.
	EXPECT_EQ(d.journal_find("kernel ifconfig br1 hw"), -1);
}

TEST(bridging, stop_removes_the_listed_bridges_that_exist)
{
	device d;
	d.seed({{"bridges", "br1>On br2>Off"}});
	d.service({"bridging", "start"});
	// The list changes between start and stop. br9 was never made, so it gets no command, while
	// br2 now lacks its other fields and is still removed, because a stop needs the name alone.
	// Each bridge goes down first, since the kernel does not delete one that is up.
	d.seed({{"bridges", "br1>On br9>On br2"}});
	EXPECT_EQ(journal_of(d, {"bridging", "stop"}),
	          (lines{"kernel ifconfig br1 down", "kernel brctl delbr br1", "kernel ifconfig br2 down",
	                 "kernel brctl delbr br2"}));
	EXPECT_EQ(ifaces(d), "lo eth0 eth1 wlan0\n");
}

// ---- bridge ports ----

TEST(bridgesif, ports_join_with_the_settings_their_records_give)
{
	device d;
	// The fields are bridge, port, priority, hairpin, a 0 or 1 that picks a path cost of 65535 or
	// 100, and a path cost of its own. The last is applied last and so wins: eth1 gets 65535 and
	// then 200. The EOP1 record and the bare br1 are passed over, and the records after them still
	// count.
	d.seed({{"bridges", "br1>On"},
	        {"bridgesif", "br1>eth1>10>1>0>200 EOP1>eth0>5 br1 br1>wlan0>>>> br1>eth0>64>2>1>0 br1>lo/x br1>eth0"}});
	d.service({"bridging", "start"});
	// addif stands before the settings of each port, because the kernel takes them for members of
	// the bridge only.
	EXPECT_EQ(journal_of(d, {"bridgesif", "start"}),
	          (lines{"kernel brctl addif br1 eth1", "kernel brctl setportprio br1 eth1 10",
	                 "kernel brctl hairpin br1 eth1 on", "kernel brctl setpathcost br1 eth1 65535",
	                 "kernel brctl setpathcost br1 eth1 200",
	                 // empty fields set nothing
	                 "kernel brctl addif br1 wlan0",
	                 // out-of-range numbers are refused one by one
	                 "kernel brctl addif br1 eth0",
	                 "log start_bridgesif: bridgesif '64' is not a port priority; port priority not set",
	                 "log start_bridgesif: bridgesif '2' is not 0 or 1; hairpin mode not set",
	                 "kernel brctl setpathcost br1 eth0 100",
	                 "log start_bridgesif: bridgesif '0' is not a path cost; path cost not set",
	                 "log start_bridgesif: bridgesif 'lo/x' is not an interface name; port left alone",
	                 "kernel brctl addif br1 eth0"}));
	EXPECT_EQ(d.run({"getbridge", "eth1"}).out, "br1\n");
}

TEST(bridgesif, stop_removes_existing_ports_up_to_a_record_without_interface)
{
	device d;
	// eth9 does not exist and is skipped. The bare br1 ends the list for stop, unlike for start,
	// so eth0 was joined but is not taken out again.
	d.seed({{"bridges", "br1>On"}, {"bridgesif", "br1>eth1 br1>eth9 br1>wlan0 br1 br1>eth0"}});
	d.service({"bridging", "start"});
	d.service({"bridgesif", "start"});
	EXPECT_EQ(journal_of(d, {"bridgesif", "stop"}),
	          (lines{"kernel brctl delif br1 eth1", "kernel brctl delif br1 wlan0"}));
	// The kernel's ports, as the simulated interface table holds them.
	auto port_of = [&](const std::string &name) {
		// The blank after the name is part of the match, so that eth1 would not be taken for an
		// interface such as eth1.400.
		for (const std::string &l : lines_of(d.read("/sim/ifaces")))
			if (l.compare(0, name.size() + 1, name + " ") == 0)
				return l.find(" master=br1") != std::string::npos;
		return false;
	};
	EXPECT_TRUE(port_of("eth0"));
	EXPECT_FALSE(port_of("eth1"));
	EXPECT_FALSE(port_of("wlan0"));
}

TEST(setportprio, applies_every_record_of_the_interface_to_the_bridge_given)
{
	device d;
	// The bridge comes from the command line, so the records for br7 and even EOP are applied to
	// br1. The three that name eth1 are merged: the first gives priority and hairpin, the second
	// the cost, the last nothing. No addif is expected, as the command does not join the port.
	d.seed({{"bridgesif", "br7>eth1>3>0 EOP>eth1>>>1 br1>eth0>9 br7>eth1"}});
	d.clear_journal();
	run_result r = d.run({"setportprio", "br1", "eth1"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(d.journal_lines(), (lines{"kernel brctl setportprio br1 eth1 3", "kernel brctl hairpin br1 eth1 off",
	                                    "kernel brctl setpathcost br1 eth1 100"}));
	const struct {
		std::vector<std::string> argv;
		const char *err;
	} bad[] = {
		{{"setportprio", "br1"}, "syntax: setportprio [bridge] [ifname]\n"},
		{{"setportprio", "br1", "../../x"}, "setportprio: '../../x' is not an interface name\n"},
	};
	for (const auto &c : bad) {
		d.clear_journal();
		r = d.run(c.argv);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.err, c.err);
		// A refused name must not get as far as any kernel call, not even one that would fail
		// there.
		EXPECT_EQ(d.journal_find("kernel"), -1);
	}
}

// ---- VLAN interfaces ----

TEST(vlantagging, dot1ad_first_then_dot1q_each_brought_up)
{
	device d;
	// The fields are interface, id, priority and type, where type 1 means 802.1ad and a missing
	// type 802.1q. eth0.200 is therefore made before eth0.100 although it is listed after it.
	// eth1.400 is unbridged and gets its own address; the others are brought up with 0.0.0.0.
	d.seed({{"vlan_tags", "eth0>100>3 eth0>200>0>1 eth1>300>5>2 eth1>400> eth1 eth0>500>0>1"},
	        {"eth1.400_bridged", "0"}, {"eth1.400_ipaddr", "10.4.0.1"}, {"eth1.400_netmask", "255.255.255.0"}});
	lines j = journal_of(d, {"vlantagging", "start"});
	lines want = {"run ip link add link eth0 name eth0.200 type vlan proto 802.1ad id 200 egress-qos-map 0:0 1:0 "
	              "2:0 3:0 4:0 5:0 6:0 7:0",
	              "kernel ifconfig eth0.200 up", "kernel ifconfig eth0.200 0.0.0.0",
	              "run vconfig set_name_type DEV_PLUS_VID_NO_PAD", "run vconfig add eth0 100"};
	// A VLAN tag has three bits for the priority, so there are eight levels to map, 0 to 7, and
	// each of them is sent with the record's 3.
	for (int n = 0; n < 8; n++)
		want.push_back("run vconfig set_egress_map eth0.100 " + std::to_string(n) + " 3");
	want.insert(want.end(), {"kernel ifconfig eth0.100 up", "kernel ifconfig eth0.100 0.0.0.0",
	                         "run vconfig set_name_type DEV_PLUS_VID_NO_PAD", "run vconfig add eth1 400"});
	for (int n = 0; n < 8; n++)
		want.push_back("run vconfig set_egress_map eth1.400 " + std::to_string(n) + " 0");
	want.insert(want.end(), {"kernel ifconfig eth1.400 up", "kernel ifconfig eth1.400 10.4.0.1 netmask 255.255.255.0",
	                         set_routes});
	// eth1>300 has a type of neither kind; "eth1" ends the list before eth0>500.
	EXPECT_EQ(j, want);
	// The setting was not seeded: the start itself stores the default.
	EXPECT_EQ(d.get("eth0.100_bridged"), "1");
	EXPECT_EQ(ifaces(d), "lo eth0 eth1 wlan0 eth0.200 eth0.100 eth1.400\n");

	// Stop works in the opposite order, 802.1q first and 802.1ad last. The names are built from
	// interface and id, so the dropped priorities do not matter, and eth1.300 and eth0.500, which
	// were never made, get no command.
	d.seed({{"vlan_tags", "eth0>100 eth1>400 eth0>200>0>1 eth1>300>0>2 eth0>500>0>1"}});
	EXPECT_EQ(journal_of(d, {"vlantagging", "stop"}),
	          (lines{"run vconfig set_name_type DEV_PLUS_VID_NO_PAD", "run vconfig rem eth0.100",
	                 "run vconfig rem eth1.400", "run ip link delete eth0.200"}));
	EXPECT_EQ(ifaces(d), "lo eth0 eth1 wlan0\n");
}

TEST(vlantagging, values_that_would_change_the_interface_are_refused)
{
	// Ids run from 1 to 4094 and priorities from 0 to 7. In the last record the interface name
	// alone would fit, but with ".1000" it has 18 characters, and Linux allows 15.
	const struct {
		const char *record;
		const char *log;
	} cases[] = {
		{"eth0>0100>1", "vlan_tags '0100' is not a VLAN id"},
		{"eth0>4095", "vlan_tags '4095' is not a VLAN id"},
		{"eth0>-1>0>1", "vlan_tags '-1' is not a VLAN id"},
		{"eth0>7>8", "vlan_tags '8' is not a VLAN priority"},
		{"eth0/x>7>1", "vlan_tags 'eth0/x' is not an interface name"},
		{"averylongname>1000", "vlan_tags 'averylongname.1000' is not an interface name"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.record);
		device d;
		d.seed({{"vlan_tags", c.record}});
		lines j = journal_of(d, {"vlantagging", "start"});
		EXPECT_EQ(j, (lines{std::string("log start_vlantagging: ") + c.log + "; VLAN interface not made", set_routes}));
	}
	// A record without a priority field maps to 0; an empty one too.
	device d;
	d.seed({{"vlan_tags", "eth0>9>>1"}});
	// The record is of type 1, so the first journal line is the ip command that carries the whole
	// priority map.
	EXPECT_NE(journal_of(d, {"vlantagging", "start"})[0].find(" 0:0 1:0 "), std::string::npos);
}

// ---- commands ----

TEST(bridge_commands, output_and_usage)
{
	device d;
	// The LAN bridge is where a new port would go, not the bridge of one in
	// none.
	d.seed({{"bridges", "br1>On"}, {"bridgesif", "br1>eth1"}, {"lan_ifname", "br0"}});
	d.service({"bridging", "start"});
	d.service({"bridgesif", "start"});
	d.run(probe({"ifconfig", "eth1", "4163", "10.1.2.3", "255.255.0.0"}));
	const struct {
		std::vector<std::string> argv;
		int status;
		std::string out, err;
	} cases[] = {
		{{"getbridge", "eth1"}, 0, "br1\n", ""},
		{{"getbridge", "eth0"}, 255, "", ""},
		{{"getbridge", "nosuch0"}, 255, "", ""},
		{{"getbridge"}, 255, "", "syntax: getbridge [ifname]\n"},
		{{"getmask", "255.255.255.0"}, 0, "24", ""},
		{{"getmask", "255.255.255.252"}, 0, "30", ""},
		{{"getmask", "0.0.0.0"}, 0, "0", ""},
		{{"getmask"}, 1, "", d.path("/sbin/getmask") + " <netmask>\n"},
		{{"getmask", "a", "b"}, 1, "", d.path("/sbin/getmask") + " <netmask>\n"},
		{{"getipmask", "eth1"}, 0, "10.1.2.3", ""},
		{{"getipmask", "eth0"}, 0, "", ""},
		{{"getipmask"}, 1, "", d.path("/sbin/getipmask") + " <ifname>\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv[0] + " " + std::to_string(c.argv.size()));
		run_result r = d.run(c.argv);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
	}
}

TEST(gpio, poll_prints_the_first_reading_and_each_change_with_a_pause_between_reads)
{
	device d;
	// Level 1 from boot, 0 from 2 s, 1 from 3 s, 0 from 4 s; the device
	// powers off at 6 s of virtual uptime, which ends the loop.
	d.write("/sim/gpio/5", "0 1\n2 0\n3 1\n4 0\n");
	d.write("/sim/poweroff", "6\n");
	d.clear_journal();
	run_result r = d.run({"gpio", "poll", "5"});
	// Many readings are taken in the six seconds, but just the first and the three changes at 2, 3
	// and 4 s may print a line.
	EXPECT_EQ(r.out, "01\n00\n01\n00\n");
	size_t sleeps = 0;
	for (const std::string &l : d.journal_lines())
		if (l.rfind("sleep ", 0) == 0) {
			EXPECT_EQ(l, "sleep 0.05");
			sleeps++;
		}
	// Six seconds of 50 ms pauses.
	EXPECT_GE(sleeps, 110u);
	// 6 s divided by 0.05 s is 120 pauses; the bounds leave room for one more and for a few fewer.
	EXPECT_LE(sleeps, 121u);
}

TEST(gpio, set_read_and_usage)
{
	device d;
	// init and toggle are accepted without an effect, so they succeed with an empty journal. A
	// wrong number of arguments or a pin that is no number gives the usage text and status 1.
	const struct {
		std::vector<std::string> argv;
		int status;
		const char *journal;  // the kernel line, "" for none
	} cases[] = {
		{{"gpio", "enable", "7"}, 0, "kernel gpio 7 1"},
		{{"gpio", "disable", "7"}, 0, "kernel gpio 7 0"},
		{{"gpio", "init", "7"}, 0, ""},
		{{"gpio", "toggle", "7"}, 0, ""},
		{{"gpio", "enable"}, 1, ""},
		{{"gpio", "enable", "7", "8"}, 1, ""},
		{{"gpio", "enable", "seven"}, 1, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv.back());
		d.clear_journal();
		run_result r = d.run(c.argv);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.status ? d.path("/sbin/gpio") + " <poll | enable | disable> <pin>\n" : "");
		lines j = d.journal_lines();
		// The whole journal is compared, so a good command makes exactly one kernel call and a
		// refused one leaves nothing.
		EXPECT_EQ(j, *c.journal ? lines{c.journal} : lines{});
	}
}
