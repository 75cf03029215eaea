// The LAN bridge "br0": its members, MAC and address, the LAN-side routes and
// the hosts file.
#include "lan/lan.h"

#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <string>

namespace {
// Builds and tears down the LAN bridge. start_lan picks the board's row of interface names,
// records the layout in NVRAM, recreates "br0", hands each existing member but the WAN one to the
// attach functions, and then settles the address, MAC, routes and hosts file. stop_lan works from
// the recorded "lan_ifname", "lan_ifnames" and "wan_ifname", so it undoes the layout last stored,
// not one worked out afresh.
constexpr int if_down = 0;
constexpr int if_up = 4163;           // up, broadcast, running, multicast
constexpr int if_up_allmulti = 4675;  // the same with all-multicast, for client bridges

// The WAN name may stand among the members too, because start_lan skips it there: "vlan1 vlan2 ra0
// ba0" with WAN "vlan2" bridges vlan1, ra0 and ba0.
struct board_ifnames {
	int brand;
	const char *members;
	const char *wan;
};
// Boards whose WAN is a port of its own; every other board has the switch's
// two VLANs.
constexpr board_ifnames board_table[] = {
	{26907, "eth2 ra0 ba0", "eth2"},
	{32784, "eth2 ra0 ba0", "eth2"},
	{46362, "eth2 ra0 ba0", "eth2"},
};
// The brand of this row is never compared; it is returned once no table row has matched.
constexpr board_ifnames board_default = {0, "vlan1 vlan2 ra0 ba0", "vlan2"};

const board_ifnames &ifnames_of_board()
{
	int brand = getRouterBrand();
	for (const board_ifnames &b : board_table)
		if (b.brand == brand)
			return b;
	return board_default;
}

// An empty result means no wired WAN. No member equals the empty name, so start_lan then puts the
// board's WAN port into the LAN bridge as well.
std::string wan_interface(const char *board_wan)
{
	if (!getSTA().empty() || !getWET().empty() || nvram_match("wan_proto", "disabled"))
		return "";
	std::string chosen = nvram_safe_get("wan_ifname2");
	return chosen.empty() ? board_wan : chosen;
}

void lan_address(const char *name)
{
	std::string ip = get_lan_ipaddr(), mask = get_lan_netmask();
	ifconfig(name, if_up, ip.c_str(), mask.c_str());
}

// The legacy wireless interface "wl0" joins by its mode.
void attach_legacy_wireless(const char *name)
{
	led_control(6, 0);
	// The wet modes join the bridge whatever "%s_bridged" says, ap and infra leave that choice to
	// attach_lan_interface, and apsta and sta are brought up without joining here.
	std::string mode = nvram_safe_get("wl0_mode");
	if (mode == "wet" || mode == "apstawet") {
		ifconfig(name, if_up_allmulti, nullptr, nullptr);
		br_add_interface(getBridge(name).c_str(), name);
		led_control(6, 1);
	} else if (mode == "ap") {
		attach_lan_interface(name);
	} else if (mode == "apsta" || mode == "sta") {
		ifconfig(name, if_up_allmulti, nullptr, nullptr);
	} else if (mode == "infra") {
		eval_va("wl", "-i", name, "infra", "0");
		ifconfig(name, if_up_allmulti, nullptr, nullptr);
		int radio = get_wl_instance(name);  // the legacy name is the first radio's
		eval_va("wl", "-i", name, "ssid", nvram_nget("wl%d_ssid", radio < 0 ? 0 : radio));
		attach_lan_interface(name);
	}
}

void lan_default_routes()
{
	std::string gw = nvram_safe_get("lan_gateway"), dhcpgw = nvram_safe_get("lan_dhcpgw");
	bool gw_valid = !gw.empty() && check_value("start_lan", "lan_gateway", gw, kind::ipv4,
						   "no LAN default route is set through it");
	if (gw_valid && gw != "0.0.0.0")
		eval_va("ip", "route", "add", "default", "via", gw, "dev", "br0");
	if (dhcpgw.empty() || dhcpgw == "0.0.0.0" ||
	    !check_value("start_lan", "lan_dhcpgw", dhcpgw, kind::ipv4, "no LAN default route is set through it"))
		return;
	// The first default route has to go before the second is added, as "ip route add" refuses
	// another default route of the same metric.
	if (gw_valid)
		eval_va("ip", "route", "del", "default", "via", gw, "dev", "br0");
	eval_va("ip", "route", "add", "default", "via", dhcpgw, "dev", "br0");
}
}  // namespace

void attach_lan_interface(const char *name)
{
	// An unset "%s_bridged" counts as 1, so an interface without settings joins its bridge.
	if (nvram_default_nmatchi(1, 1, "%s_bridged", name)) {
		br_add_interface(getBridge(name).c_str(), name);
		// A LAN stop leaves its members down: a restart must bring them back.
		ifconfig(name, if_up, nullptr, nullptr);
		return;
	}
	if (std::string_view(name).starts_with("wl"))
		ifconfig(name, if_up, "0.0.0.0", nullptr);
	eval_va("ifconfig", name, "mtu", getMTU(name));
	eval_va("ifconfig", name, "txqueuelen", getTXQ(name));
	std::string hwaddr = nvram_nget("%s_hwaddr", name);
	if (!hwaddr.empty())
		set_hwaddr(name, hwaddr.c_str());
	// Empty settings become null rather than empty text, so ifconfig is not handed a blank address
	// or mask.
	std::string ip = nvram_nget("%s_ipaddr", name), mask = nvram_nget("%s_netmask", name);
	ifconfig(name, if_up, ip.empty() ? nullptr : ip.c_str(), mask.empty() ? nullptr : mask.c_str());
	log_eval_va("gratarp", name);
}

void set_lan_hwaddr(const char *bridge)
{
	std::string mac = get_hwaddr(bridge);
	if (!mac.empty()) {
		// A stored LAN MAC is kept; the bridge's own MAC only fills an empty setting.
		if (nvram_empty("lan_hwaddr"))
			nvram_set("lan_hwaddr", mac);
		// This board's boot loader stores its MAC without separators: the
		// LAN takes the one below the radio's instead.
		if (getRouterBrand() == 15895 && nvram_safe_get("et0macaddr").size() == 12) {
			// For example, 00:11:22:33:44:00 becomes 00:11:22:33:43:FF, the borrow running into
			// the next octet. Text that is no MAC is left unchanged by MAC_SUB.
			std::string et0 = nvram_safe_get("wl0_hwaddr");
			MAC_SUB(et0);
			// A MAC with colons has 17 characters, so once it is stored the test for 12 no longer
			// matches and this block does not repeat.
			nvram_set("et0macaddr", et0);
			nvram_unset("lan_hwaddr");
			nvram_unset("wan_hwaddr");
			nvram_commit();
			eval_va("event", "5", "1", "15");
		}
		if (nvram_empty("et0macaddr")) {
			std::string safe = nvram_safe_get("et0macaddr_safe");
			nvram_set("et0macaddr", safe.empty() ? nvram_safe_get("lan_hwaddr") : safe);
		}
	}
	// Empty here when the bridge had no MAC or when the block above cleared it; the LAN then takes
	// "et0macaddr".
	if (nvram_empty("lan_hwaddr"))
		nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
	set_hwaddr(bridge, nvram_safe_get("lan_hwaddr").c_str());
}

void start_lan()
{
	// With these at 0, frames that are merely bridged between members do not pass through
	// arptables, ip6tables and iptables.
	writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
	writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
	writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
	writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
	writeprocsysnet("ipv4/neigh/default/gc_interval",
	                nvram_default_get("net.ipv4.neigh.default.gc_interval", "120"));

	// Read before anything is stored, since these old values decide below whether the layout has
	// changed.
	std::string old_lan = vx_truncate(nvram_safe_get("lan_ifname"), 63);
	std::string old_wan = vx_truncate(nvram_safe_get("wan_ifname"), 63);
	std::string old_members = vx_truncate(nvram_safe_get("lan_ifnames"), 511);

	const board_ifnames &board = ifnames_of_board();
	const std::string lan = "br0", members = board.members, wan = wan_interface(board.wan);
	nvram_set("wan_ifnames", wan);
	// Done before set_lan_hwaddr, whose own fallbacks for "et0macaddr" therefore matter only when
	// eth2 yields no MAC.
	if (nvram_empty("et0macaddr")) {
		std::string mac = get_hwaddr("eth2");
		if (!mac.empty())
			nvram_set("et0macaddr", mac);
	}
	// Only a changed layout is worth a flash write.
	if (old_lan != lan || old_wan != wan || old_members != members) {
		nvram_set("lan_ifname", lan);
		nvram_set("wan_ifname", wan);
		nvram_set("lan_ifnames", members);
		nvram_async_commit();
	}

	std::string wdev = vx_truncate(get_wdev(), 8);
	deconfigure_wifi();
	if (!wdev.empty())
		ifconfig(wdev.c_str(), if_down, nullptr, nullptr);
	if (!getSTA().empty())
		nvram_set("wan_hwaddr", wan_default_mac());
	if (!wdev.empty())
		ifconfig(wdev.c_str(), if_up, nullptr, nullptr);

	// The kernel refuses to delete a bridge that is up, so it goes down first. Recreating it drops
	// members left from an earlier layout.
	eval_va("ifconfig", "br0", "down");
	br_del_bridge("br0");
	br_add_bridge("br0");
	if (getBridgeSTPType("br0") != "Off")
		br_set_stp_state("br0", 1);
	eval_va("ifconfig", "br0", "promisc");
	br_set_stp_state("br0", getBridgeSTP("br0"));
	br_set_bridge_max_age("br0", getBridgeMaxAge("br0"));
	br_set_bridge_forward_delay("br0", getBridgeForwardDelay("br0"));

	for (std::string_view word : foreach(members)) {
		std::string name = vx_truncate(word, 79);
		if (!ifexists(name.c_str()) || name == wan)
			continue;
		if (name == "wl0")
			attach_legacy_wireless(name.c_str());
		else
			attach_lan_interface(name.c_str());
	}

	ifconfig("br0", if_up, nullptr, nullptr);
	eval_va("ifconfig", "br0", "promisc");
	eval_va("ifconfig", "br0", "promisc");
	eval_va("ifconfig", "eth0:0", "down");

	std::string clone = nvram_safe_get("def_whwaddr");
	if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00") {
		// The interface goes down first because many drivers refuse a new MAC while they are up.
		eval_va("ifconfig", "wifi0", "down");
		set_hwaddr("wifi0", clone.c_str());
	}

	lan_address("br0");
	configure_wifi();
	nvram_set("sta_ifname", getSTA());
	set_lan_hwaddr("br0");
	// The address is set again after the MAC change, and gratarp runs only when both are in place.
	// The default routes follow because the kernel rejects a gateway it cannot reach through an
	// addressed interface.
	lan_address("br0");
	log_eval_va("gratarp", "br0");
	lan_default_routes();

	ifconfig("lo", if_up, "127.0.0.1", "255.0.0.0");
	route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");
	start_set_routes();
	br_set_stp_state("br0", getBridgeSTP("br0"));
	write_hosts_file();
}

void stop_lan()
{
	std::string lan = nvram_safe_get("lan_ifname");
	if (lan.empty())
		return;
	ifconfig(lan.c_str(), if_down, nullptr, nullptr);
	// A LAN that is a plain interface has no members to release, so taking it down is enough.
	if (!lan.starts_with("br"))
		return;
	std::string members = nvram_safe_get("lan_ifnames"), wan = nvram_safe_get("wan_ifname");
	for (std::string_view word : foreach(members)) {
		std::string name = vx_truncate(word, 79);
		// The WAN interface is passed over, so stopping the LAN does not take it down.
		if (name == wan || !ifexists(name.c_str()))
			continue;
		ifconfig(name.c_str(), if_down, nullptr, nullptr);
		br_del_interface(lan.c_str(), name.c_str());
	}
	br_del_bridge(lan.c_str());
}
