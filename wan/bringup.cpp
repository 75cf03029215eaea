// Bringing the WAN up: the interface's MAC, MTU and queue, then the client of
// the connection type.
#include "wan/bringup.h"

#include "core/routines.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr int if_down = 0;
constexpr int if_up = 4163;  // up, broadcast, running, multicast

// Whether the connection type runs PPP over the lower interface.
bool ppp_over_lower(const std::string &proto)
{
	return proto == "pppoe" || proto == "pppoe_dual" || proto == "l2tp" || proto == "pptp";
}

// The MTU a connection type allows, and what "mtu_enable" 0 means for it.
struct mtu_limits {
	std::string_view protos;
	int low, high;
	int when_disabled;   // "wan_mtu" with "mtu_enable" 0; 0: the limits hold
	bool enable_forced;  // "mtu_enable" 0 is turned into 1
};
constexpr mtu_limits mtu_table[] = {
	{"pppoe pppoe_dual", 576, 1492, 1492, true},
	{"pptp l2tp", 1200, 1460, 0, false},
};
constexpr mtu_limits mtu_other = {"", 576, INT_MAX, 1500, false};

const mtu_limits &mtu_limits_of(const std::string &proto)
{
	for (const mtu_limits &m : mtu_table)
		if (strhas(m.protos, proto))
			return m;
	return mtu_other;
}

// "wan_mtu" and "mtu_enable" brought within what the type allows, from the
// value stored before any change.
void correct_mtu_settings(const std::string &proto)
{
	const mtu_limits &m = mtu_limits_of(proto);
	int mtu = nvram_geti("wan_mtu"), fixed = mtu;
	if (nvram_match("mtu_enable", "0") && m.when_disabled) {
		fixed = m.when_disabled;
		if (m.enable_forced)
			nvram_set("mtu_enable", "1");
	} else if (mtu > m.high) {
		fixed = m.high;
	} else if (mtu < m.low) {
		fixed = m.low;
	}
	if (fixed != mtu)
		nvram_seti("wan_mtu", fixed);
}

// The MAC the working interface gets.
std::string wan_mac(const wan_start &w, const std::string &working, const std::string &client)
{
	std::string clone = nvram_safe_get("def_hwaddr");
	if (nvram_match("mac_clone_enable", "1") && !clone.empty() && clone != "00:00:00:00:00:00")
		return clone;
	if (client.empty() || (working != client && !ppp_over_lower(w.proto)))
		return wan_default_mac();
	std::string mac;
	int steps = 2;
	if (nvram_match("port_swap", "1")) {
		mac = nvram_safe_get("et1macaddr");
		if (mac.empty()) {
			mac = nvram_safe_get("et0macaddr");
			steps = 3;
		}
	} else if (getRouterBrand() == 48409) {
		return nvram_safe_get("pci/1/1/macaddr");
	} else {
		mac = getSystemMac();
	}
	while (steps--)
		MAC_ADD(mac);
	return mac;
}

// The working interface down, its MAC and MTU set; the MTU settings
// corrected on the way.
void prepare_interface(const wan_start &w, const std::string &working)
{
	ifconfig(working.c_str(), if_down, nullptr, nullptr);
	std::string client = getSTA();
	if (client.empty())
		client = getWET();
	std::string mac = wan_mac(w, working, client);
	if (w.proto != "disabled") {
		unsigned char bytes[6] = {};
		bool zero = !ether_atoe(mac, bytes);
		for (unsigned char b : bytes)
			zero = zero && !b;
		if (zero) {
			perror("Write WAN mac fail : \n");
		} else if (client.empty() && w.face != "br0" && w.face != "wwan0") {
			eval_va("ifconfig", working, "down");
			set_hwaddr(working.c_str(), mac.c_str());
		}
	}
	correct_mtu_settings(w.proto);
	// The PPP types size their packets in pppd; a plain 1500 is what the
	// interface has anyway.
	int mtu = nvram_geti("wan_mtu");
	if (ppp_over_lower(w.proto) || mtu == 1500)
		mtu = atoi(getMTU(working.c_str()).c_str());
	host::set_mtu(working, mtu);
}

// The WAN's own client wireless interface must exist before it is used.
void wait_for_wireless_client()
{
	std::string sta = getSTA();
	if (sta.empty())
		return;
	for (int i = 0; i < 10 && !ifexists(sta.c_str()); i++)
		vx_sleep(1);
}

void store_hwaddr(const std::string &name)
{
	std::string mac = get_hwaddr(name.c_str());
	if (!mac.empty())
		nvram_set("wan_hwaddr", mac);
}

// No WAN of its own: the LAN takes its address by DHCP, or the WAN is what
// the LAN is.
void start_without_wan(const wan_start &w, const std::string &working)
{
	std::string lan = nvram_safe_get("lan_ifname");
	if ((lan == w.face && lan == nvram_safe_get("wan_ifname2")) || nvram_match("lan_dhcp", "1")) {
		start_dhcpc(lan.c_str(), nullptr, nullptr);
		return;
	}
	store_hwaddr(working);
	wan_done(w.face.c_str());
}

void start_static(const wan_start &w)
{
	std::string ip = nvram_safe_get("wan_ipaddr"), mask = nvram_safe_get("wan_netmask");
	ifconfig(w.face.c_str(), if_up, ip.c_str(), mask.c_str());
	wan_done(w.face.c_str());
	log_eval_va("gratarp", w.face);
}

void start_connection(const wan_start &w)
{
	const std::string &p = w.proto;
	if (p == "pppoe") {
		start_pppoe_link(w);
	} else if (p == "pppoe_dual") {
		note_iptv();
		start_pppoe_dual_link(w);
	} else if (p == "dhcp" || p == "dhcp_auth" || p == "heartbeat") {
		// The heartbeat login follows from the lease.
		start_dhcpc(w.face.c_str(), nullptr, nullptr);
	} else if (p == "pptp") {
		start_pptp_link(w);
	} else if (p == "l2tp") {
		note_iptv();
		if (nvram_match("l2tp_use_dhcp", "1")) {
			nvram_set("wan_get_dns", "");
			start_dhcpc(w.lower.c_str(), nullptr, nullptr);
		} else {
			start_l2tp(w.redial);
		}
	} else {
		start_static(w);
	}
}

void finish_start(const wan_start &w)
{
	store_hwaddr(w.face.starts_with("ppp") ? nvram_safe_get("wan_ifname") : w.face);
	if (w.proto == "l2tp") {
		std::string face = safe_get_wan_face();
		while (route_del(face.c_str(), 0, nullptr, nullptr, nullptr) == 0) {
		}
	}
	br_set_stp_state("br0", getBridgeSTP("br0"));
}
}  // namespace

std::string wan_lower_interface()
{
	std::string sta = getSTA();
	return sta.empty() ? nvram_safe_get("wan_ifname") : sta;
}

void note_iptv()
{
	if (nvram_match("pptp_iptv", "1"))
		nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
	else
		nvram_unset("tvnicfrom");
}

void start_wan(int redial)
{
	wan_start w;
	w.face = safe_get_wan_face();
	w.proto = nvram_safe_get("wan_proto");
	w.redial = redial == 1;
	wait_for_wireless_client();
	rmmod("n_hdlc");
	std::string lan = nvram_safe_get("lan_ifname");
	if (w.face != lan && w.face != "wwan0")
		eval_va("ifconfig", nvram_safe_get("wan_ifname"), "allmulti", "promisc");
	start_firewall();
	if (nvram_match("wan_testmode", "1")) {
		fprintf(stderr, "[SERVICE WAN] testmode\n");
		w.redial = 0;
	}
	if ((!nvram_match("dtag_vlan8", "1") && nvram_match("dtag_bng", "1")) || nvram_match("wan_vdsl", "0"))
		stop_igmprt();
	w.lower = wan_lower_interface();
	const std::string &working = ppp_over_lower(w.proto) ? w.lower : w.face;
	if (w.face != lan)
		prepare_interface(w, working);
	eval_va("ifconfig", w.face, "txqueuelen", getTXQ(w.face.c_str()));
	if (w.proto == "disabled" || w.face == lan || nvram_match("lan_dhcp", "1")) {
		start_without_wan(w, working);
		return;
	}
	ifconfig(working.c_str(), if_up, nullptr, nullptr);
	if (nvram_match("wl0_mode", "infra")) {
		eval_va("wl", "infra", "0");
		eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
	}
	set_host_domain_name();
	nvram_set("pppd_pppifname", "");
	start_connection(w);
	finish_start(w);
}

void start_wan_boot()
{
	start_wan(0);
}

void start_wan_redial()
{
	start_wan(1);
}

void start_wan_service()
{
	stop_process_monitor();
	stop_ddns();
	start_process_monitor();
	start_ddns();
}
