// The "WAN is up" sequence, whatever the connection type: the default route,
// resolver files, IPv6, routes, the services that depend on the WAN, the
// firewall and the up marks.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cstdio>
#include <string>

namespace {
// Rebuilds routing, name resolution and dependent services around the interface that now carries
// the WAN; wan_done runs the stages and the helpers above it do one each. What they work on comes
// from nvram rather than from parameters, so the caller has to store the gateway and address keys
// first, as take_over_demand_link does. Order matters: old default routes go before the new one is
// added, routes and resolver files are in place before the services restart, and "wanup" turns "1"
// only at the very end.
constexpr const char *host_mask = "255.255.255.255";

// Without a name the kernel would remove every default route, those of the
// other links included.
void remove_default_routes(const std::string &ifname)
{
	if (ifname.empty())
		return;
	while (route_del(ifname.c_str(), 0, nullptr, nullptr, nullptr) == 0)
		;
}

void add_wan_default_route(const char *ifname, const std::string &proto)
{
	std::string gw = nvram_safe_get(proto == "pptp" ? "pptp_get_ip" : "wan_gateway");
	if (gw == "0.0.0.0")
		return;
	// A link dialled on demand may not take the route at once.
	bool retry = (proto == "pppoe" || proto == "pppoa" || proto == "pppoe_dual") && nvram_match("ppp_demand", "1");
	// With retry set there are at most six tries with five one-second pauses between them;
	// otherwise a first failure ends the loop at once. Failure is not reported to the caller, and
	// the sequence goes on.
	for (int attempt = 1; route_add(ifname, 0, "0.0.0.0", gw.c_str(), "0.0.0.0") != 0; attempt++) {
		if (!retry || attempt == 6)
			break;
		vx_sleep(1);
	}
}

// The host routes that keep the tunnel's server reachable beside the link.
void tunnel_host_routes(const std::string &proto)
{
	// The deletes come first so that a repeated run does not leave host routes from the previous
	// link behind. A null gateway makes the route direct on the interface; only the L2TP server
	// route under DHCP goes through a gateway, the one kept in "wan_gateway_buf".
	std::string face = nvram_safe_get("wan_iface"), gw = nvram_safe_get("wan_gateway");
	if (proto == "pptp") {
		route_del(face.c_str(), 0, gw.c_str(), nullptr, host_mask);
		route_del(face.c_str(), 0, nvram_safe_get("pptp_server_ip").c_str(), nullptr, host_mask);
		route_add(face.c_str(), 0, nvram_safe_get("pptp_get_ip").c_str(), nullptr, host_mask);
	} else if (proto == "l2tp") {
		route_del(face.c_str(), 0, gw.c_str(), nullptr, host_mask);
		route_add(face.c_str(), 0, nvram_safe_get("l2tp_get_ip").c_str(), nullptr, host_mask);
		if (nvram_match("l2tp_use_dhcp", "1"))
			route_add(nvram_safe_get("wan_ifname").c_str(), 0, nvram_safe_get("l2tp_server_ip").c_str(),
			          nvram_safe_get("wan_gateway_buf").c_str(), host_mask);
	}
}

// The interface name becomes part of a /proc path.
void accept_router_adverts(const std::string &ifname)
{
	// The value 2 makes the kernel accept router advertisements even while it forwards packets;
	// with 1 a router would ignore them.
	if (check_value("wan_done", "interface", ifname, kind::ifname, "its accept_ra switch is left as it is"))
		writevaproc("2", "/proc/sys/net/ipv6/conf/%s/accept_ra", ifname.c_str());
}

// The LAN's router address: "ipv6_addr", else the prefix's host ::1, in the
// canonical text form; "" when there is none.
std::string ipv6_router_address()
{
	std::string addr = nvram_safe_get("ipv6_addr");
	bool from_prefix = addr.empty();
	in6_addr a;
	if (inet_pton(AF_INET6, (from_prefix ? nvram_safe_get("ipv6_prefix") : addr).c_str(), &a) != 1)
		return "";
	// Only the last 16 bits are overwritten, so a prefix 2001:db8:1:: gives 2001:db8:1::1. An
	// address set in "ipv6_addr" keeps its own host part.
	if (from_prefix) {
		a.s6_addr[14] = 0;
		a.s6_addr[15] = 1;
	}
	char text[INET6_ADDRSTRLEN];
	return inet_ntop(AF_INET6, &a, text, sizeof text) ? text : "";
}

void restart_firmware_service(const char *name)
{
	eval_va("stopservice", name, "-f");
	eval_va("startservice", name, "-f");
}

void wan_ipv6(const std::string &ifname, const std::string &proto)
{
	// No device is named, so global addresses go from all interfaces, the LAN bridge included; the
	// branches below put back what their type needs.
	eval_va("ip", "-6", "addr", "flush", "scope", "global");
	std::string typ = nvram_safe_get("ipv6_typ");
	std::string lan = nvram_safe_get("lan_ifname");
	std::string face = proto == "disabled" ? lan : ifname;
	if (typ == "ipv6native") {
		accept_router_adverts(face);
		std::string addr = ipv6_router_address();
		int len = nvram_geti("ipv6_pf_len");
		// A prefix length of 0, which an unset key also gives, becomes 64.
		if (!addr.empty())
			eval_va("ip", "-6", "addr", "add", vx_sprintf("%s/%d", addr.c_str(), len ? len : 64), "dev",
			        lan);
		eval_va("ip", "-6", "route", "add", "::/0", "dev", face, "metric", "2048");
	} else if (typ == "ipv6pd") {
		accept_router_adverts(ifname);
		restart_firmware_service("dhcp6c");
		eval_va("ip", "-6", "route", "add", "::/0", "dev", face, "metric", "2048");
	} else if (typ == "ipv6in4") {
		stop_ipv6_tunnel(ifname.c_str());
		start_ipv6in4_tunnel(ifname.c_str());
	}
	// Runs for every type, after the LAN address has been renewed.
	restart_firmware_service("dhcp6s");
}

void run_custom_ipup()
{
	const char *script = "/tmp/ppp/sh_pptp_customipup";
	vx_mkdir("/tmp/ppp", 0700);
	conf_file c(script, 0744);
	fwritenvram("pptp_customipup", conf_stream(c));
	// The script runs only if it was written completely, so a failed write cannot start a partial
	// one.
	if (conf_write(c) == 0)
		eval_va(script);
}

bool same_network(const std::string &a, const std::string &b, const std::string &mask)
{
	std::string net = inet_netaddr_of(a, mask);
	// An empty network never matches, or two addresses that yield none would count as equal.
	return !net.empty() && net == inet_netaddr_of(b, mask);
}

// A WAN address inside the LAN's network makes the router unreachable from
// one side: the LED tool shows the clash.
void check_address_clash(const std::string &wan_ip, const std::string &proto)
{
	if (wan_ip == "0.0.0.0" || proto == "disabled")
		return;
	std::string lan_ip = get_lan_ipaddr();
	if (same_network(wan_ip, lan_ip, get_lan_netmask()) ||
	    same_network(wan_ip, lan_ip, nvram_safe_get("wan_netmask")))
		eval_va("ledtool", "5");
}

bool tunnel_update_url(const std::string &url)
{
	// Passed to wget as its first argument: one that began with "-" would be
	// taken as an option.
	static constexpr value_kind url_kind{"a URL",
	                                     [](std::string_view v) { return is_word(v) && v.front() != '-'; }};
	return check_value("wan_done", "ipv6_tun_upd_url", url, url_kind, "the tunnel address is not updated");
}
}  // namespace

void wan_done(const char *wan_ifname)
{
	const std::string ifname = wan_ifname ? wan_ifname : "";
	// Leaves before anything is touched, so test mode keeps routes, services and "wanup" as they
	// were.
	if (nvram_match("wan_testmode", "1")) {
		fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
		return;
	}
	const std::string proto = nvram_safe_get("wan_proto");

	// L2TP runs over "wan_ifname", whose own default route would compete with the tunnel's.
	if (proto == "l2tp")
		remove_default_routes(nvram_safe_get("wan_ifname"));
	remove_default_routes(ifname);
	if ((proto == "pppoe" || proto == "pppoe_dual") && check_wan_link(1))
		remove_default_routes(nvram_safe_get("wan_ifname_1"));
	if (proto != "disabled")
		add_wan_default_route(ifname.c_str(), proto);
	tunnel_host_routes(proto);
	dns_to_resolv();
	if (!nvram_match("ipv6_enable", "0"))
		wan_ipv6(ifname, proto);

	// Has to follow add_wan_default_route, since it may replace the default route again and adds
	// the static and policy routes on top.
	start_set_routes();
	stop_upnpd();
	stop_zebra();
	start_zebra();
	start_upnpd();
	stop_wland();
	start_wland();
	if (proto == "pptp" && !nvram_empty("pptp_customipup"))
		run_custom_ipup();
	std::string lan = nvram_safe_get("lan_ifname");
	br_set_stp_state(lan.c_str(), getBridgeSTP(lan.c_str()));

	std::string wan_ip = get_wan_ipaddr();
	check_address_clash(wan_ip, proto);
	run_config_scripts(".ipup");
	// Off first, then on again unless the WAN is disabled, so a disabled WAN ends with the LED
	// dark.
	led_control(4, 1);
	if (proto != "disabled") {
		led_control(4, 0);
		vx_loginfo("wan", "WAN is up. IP: %s", wan_ip.c_str());
		if (proto == "3g") {
			stop_redial();
			start_redial();
		}
	}
	buf_to_file("/tmp/.wanuptime", vx_sprintf("%u", unsigned(host::uptime())));
	nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

	restart_dnsmasq();
	stop_openvpn_wandone();
	start_openvpn();
	stop_openvpnserverwan();
	start_openvpnserverwan();
	stop_dhcpfwd();
	start_dhcpfwd();
	stop_radvd();
	start_radvd();
	// The stop is left out only when "dtag_vlan8" or "dtag_bng" is "1" and "wan_vdsl" is not "0";
	// the start follows either way.
	if ((!nvram_match("dtag_vlan8", "1") && !nvram_match("dtag_bng", "1")) || nvram_match("wan_vdsl", "0"))
		stop_igmprt();
	start_igmprt();
	start_duallink();
	start_firewall();

	if (nvram_match("ipv6_enable", "1") && nvram_match("ipv6_typ", "ipv6in4")) {
		std::string url = nvram_safe_get("ipv6_tun_upd_url");
		if (tunnel_update_url(url))
			eval_va("wget", url, "-O", "/tmp/tunnelstat");
		// wan_ipv6 already started this tunnel; with shaping enabled it is rebuilt here, once the
		// firewall is up.
		if (nvram_match("wshaper_enable", "1")) {
			stop_ipv6_tunnel(ifname.c_str());
			start_ipv6in4_tunnel(ifname.c_str());
		}
	}
	start_wan_service();
	// Stays last so that a reader of "wanup" sees "1" only after the whole sequence; stop_wan sets
	// it back to "0" as its first change.
	nvram_set("wanup", "1");
}
