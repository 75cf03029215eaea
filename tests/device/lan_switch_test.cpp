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
		"kernel ifconfig vlan7 hw ether 02:11:22:33:44:55", "kernel ifconfig vlan7 up", "kernel ifconfig vlan7 0.0.0.0", sw("vlan 1 set port_based 1"),
	}));
	EXPECT_EQ(d.journal_find("kernel ifconfig vlan2"), -1);
	EXPECT_EQ(d.run(probe({"ifexists", "vlan7"})).status, 0);
}
