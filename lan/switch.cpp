// The built-in Ethernet switch: the port-by-VLAN matrix of the settings turned
// into swconfig commands and VLAN interfaces on the CPU-facing device, and
// the same for the older driver under /proc/switch.
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// One slot per 802.1Q id, so that a slot defaulting to its own number never
// leaves the id space; "portvlan_count" only chooses how many are written.
constexpr int vlan_slots = 4096;
// What the switch driver takes as one VLAN's member list.
constexpr size_t member_text_max = 31;

// Flag numbers in a port's list; below them, VLAN slot numbers.
enum port_flag {
	flag_tagged = 16000,
	flag_manual = 17000,
	flag_not_gigabit = 18000,
	flag_10 = 19000,
	flag_half = 20000,
	flag_disabled = 21000,
	flag_igmp = 22000,
	flag_eee = 23000,
	flag_flow = 24000,
};

enum class cpu_link { none, single, lan_side, wan_side };

struct logical_port {
	std::string name;  // physical port number, as the switch driver names it
	cpu_link cpu = cpu_link::none;
};

template <class... Args> void swconfig(const Args &...args)
{
	eval_va("swconfig", "dev", "switch0", args...);
}

// The number of a list word, -1 for a word that is none.
int list_number(std::string_view word)
{
	return is_decimal(word, 0, 1 << 30) ? atoi(std::string(word).c_str()) : -1;
}

std::vector<logical_port> logical_ports()
{
	int n = nvram_exists("sw_lan6") ? 7 : 5;
	if (nvram_empty("sw_lan4"))
		n = 4;
	if (nvram_empty("sw_lan3"))
		n = 3;
	if (nvram_empty("sw_lan2"))
		n = 2;
	std::vector<logical_port> ports;
	ports.push_back({nvram_safe_get("sw_wan")});
	for (int p = 1; p < n; p++)
		ports.push_back({nvram_nget("sw_lan%d", p)});
	if (!nvram_empty("sw_lancpuport") && !nvram_empty("sw_wancpuport")) {
		ports.push_back({nvram_safe_get("sw_wancpuport"), cpu_link::wan_side});
		ports.push_back({nvram_safe_get("sw_lancpuport"), cpu_link::lan_side});
	} else if (!nvram_empty("sw_cpuport")) {
		ports.push_back({nvram_safe_get("sw_cpuport"), cpu_link::single});
	}
	return ports;
}

// The VLAN id of every slot: the i-th number of "portvlanlist", else i; -1
// for a slot whose listed id is not one.
std::vector<int> slot_ids()
{
	std::vector<int> ids(vlan_slots);
	for (int i = 0; i < vlan_slots; i++)
		ids[i] = i;
	std::string list = nvram_safe_get("portvlanlist");
	int i = 0;
	for (std::string_view word : foreach(list)) {
		if (i == vlan_slots)
			break;
		ids[i++] = check_value("setup_vlans", "portvlanlist", word, kind::vlan_id, "its VLAN is not programmed")
				   ? atoi(std::string(word).c_str())
				   : -1;
	}
	return ids;
}

// The Ethernet devices facing the switch: the WAN-side CPU link's and the
// other CPU links'.
struct cpu_devices {
	std::string wan_side, other;
};

cpu_devices cpu_facing_devices()
{
	bool split = nvram_exists("sw_wancpuport");
	cpu_devices d;
	d.other = split && nvram_match("wan_default", "eth0") ? "eth1" : "eth0";
	d.wan_side = split && nvram_match("wan_default", "eth1") ? "eth1" : "eth0";
	std::string phy = nvram_safe_get("switchphy");
	if (!phy.empty())
		d.other = phy;
	return d;
}

// The VLAN interface of a tagged CPU link, made and brought up as its
// settings say (left alone when it carries the WAN).
void add_cpu_vlan(const std::string &dev, int id)
{
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	eval_va("vconfig", "add", dev, std::to_string(id));
	std::string vlan = vx_sprintf("vlan%d", id);
	if (nvram_match("wan_ifname", vlan))
		return;
	std::string mac = nvram_nget("%s_hwaddr", vlan.c_str());
	if (!mac.empty())
		set_hwaddr(vlan.c_str(), mac.c_str());
	bool routed = nvram_nmatch("0", "%s_bridged", vlan.c_str());
	std::string addr = routed ? nvram_nget("%s_ipaddr", vlan.c_str()) : "";
	if (addr.empty())
		ifconfig(vlan.c_str(), 4163, "0.0.0.0", nullptr);
	else
		ifconfig(vlan.c_str(), 4163, addr.c_str(), nvram_nget("%s_netmask", vlan.c_str()).c_str());
	std::string br = routed ? "" : getBridge(vlan.c_str());
	if (!br.empty())
		br_add_interface(br.c_str(), vlan.c_str());
}

std::string link_text(bool manual, bool not_gigabit, bool ten, bool half, bool flow)
{
	if (!manual)
		return "autoneg on";
	std::string text = half ? "duplex half" : "duplex full";
	if (not_gigabit) {
		text += ten ? " speed 10" : " speed 100";
		text += " autoneg off";
		if (flow)
			text += " rxflow txflow";
	} else {
		text += " speed 1000 autoneg on";
	}
	return text;
}

// The member texts of the VLAN slots and their ids.
struct vlan_table {
	std::vector<std::string> members;
	std::vector<int> ids;
};

// One logical port's list: its VLAN memberships (and the VLAN interfaces of
// a tagged CPU link), its switch settings. True when the port is tagged.
bool program_port(const logical_port &port, const std::string &list, vlan_table &t, const cpu_devices &devs)
{
	bool tagged = false;
	for (std::string_view word : foreach(list))
		tagged |= list_number(word) == flag_tagged;
	unsigned flags = 0;  // bit k: flag 16000 + 1000 k
	for (std::string_view word : foreach(list)) {
		int n = list_number(word);
		if (n < 0)
			continue;
		if (n < flag_tagged) {
			if (n >= vlan_slots)
				continue;
			std::string &m = t.members[n];
			if (!m.empty())
				m += ' ';
			m += port.name + (tagged ? "t" : "");
			m = vx_truncate(m, member_text_max);
			if (tagged && port.cpu != cpu_link::none && t.ids[n] >= 0)
				add_cpu_vlan(port.cpu == cpu_link::wan_side ? devs.wan_side : devs.other, t.ids[n]);
			continue;
		}
		if (n > flag_flow || n % 1000)
			continue;
		flags |= 1u << (n - flag_tagged) / 1000;
		if (n == flag_igmp)
			swconfig("port", port.name, "set", "igmp_snooping", "1");
		else if (n == flag_eee && port.cpu == cpu_link::none)
			swconfig("port", port.name, "set", "enable_eee", "1");
	}
	if (port.cpu != cpu_link::none)
		return tagged;
	auto flag = [&](port_flag f) { return (flags >> (f - flag_tagged) / 1000) & 1; };
	swconfig("port", port.name, "set", "link",
		 link_text(flag(flag_manual), flag(flag_not_gigabit), flag(flag_10), flag(flag_half), flag(flag_flow)));
	swconfig("port", port.name, "set", "disable", flag(flag_disabled) ? "1" : "0");
	return tagged;
}

}  // namespace

void start_setup_vlans()
{
	if (nvram_match("dsa", "1") || (!nvram_exists("sw_cpuport") && !nvram_exists("sw_wancpuport")))
		return;
	swconfig("set", "leds", nvram_match("switch_leds", "0") ? "0" : "1");
	if (nvram_geti("vlans") == 0)
		return;
	swconfig("set", "reset", "1");
	swconfig("set", "igmp_v3", "1");

	std::vector<logical_port> ports = logical_ports();
	vlan_table t{std::vector<std::string>(vlan_slots), slot_ids()};
	cpu_devices devs = cpu_facing_devices();
	bool any_tagged = false;
	for (size_t p = 0; p < ports.size(); p++)
		any_tagged |= program_port(ports[p], nvram_nget("port%zuvlans", p), t, devs);

	int count = std::min(nvram_geti("portvlan_count"), vlan_slots);
	for (int i = 0; i < count; i++) {
		if (t.ids[i] < 0)
			continue;
		const std::string &m = t.members[i];
		std::string id = std::to_string(t.ids[i]);
		swconfig("vlan", id, "set", "port_based", m.find('t') != std::string::npos ? "0" : "1");
		if (!m.starts_with('W'))
			swconfig("vlan", id, "set", "ports", m);
	}
	swconfig("set", "enable_vlan", any_tagged ? "1" : "0");
	swconfig("set", "apply");
}

void start_config_vlan()
{
	std::string dev = "eth0";
	for (const char *d : {"eth0", "eth1", "eth2"})
		if (f_exists(vx_sprintf("/proc/switch/%s/enable", d).c_str())) {
			dev = d;
			break;
		}
	writeproc(vx_sprintf("/proc/switch/%s/reset", dev.c_str()).c_str(), "1");
	writeproc(vx_sprintf("/proc/switch/%s/enable_vlan", dev.c_str()).c_str(), "1");
	for (int i = 0; i < 16; i++) {
		std::string ports = nvram_nget("vlan%dports", i);
		if (!ports.empty())
			writeproc(vx_sprintf("/proc/switch/%s/vlan/%d/ports", dev.c_str(), i).c_str(), ports);
	}
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	for (int i = 0; i < 16; i++) {
		std::string hw = nvram_nget("vlan%dhwname", i);
		if (hw.empty())
			continue;
		std::string mac = nvram_nget("%smacaddr", hw.c_str());
		std::string name = mac.empty() ? "" : getifbymac(mac, 16);
		if (name.empty())
			continue;
		if (!ifisup(name.c_str()))
			ifconfig(name.c_str(), 4163, "0.0.0.0", nullptr);
		eval_va("vconfig", "add", name, std::to_string(i));
	}
}
