// The WAN's PPP connection types as the WAN start brings them up: PPPoE
// (with the VDSL line's VLANs), PPPoE beside a second network, and PPTP.
#include "wan/bringup.h"

#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <cstdio>
#include <string>

namespace {
constexpr int if_up = 4163;
constexpr size_t server_max = 63;

// A setting on a line of pppd's files: one line end would start an option or
// a secret of its own.
std::string ppp_setting(const char *key)
{
	return line_value("start_wan", key, nvram_safe_get(key));
}

struct ppp_account {
	std::string user = ppp_setting("ppp_username");
	// Not cut at a line end as the other settings: that would log it.
	std::string passwd = nvram_safe_get("ppp_passwd");
	bool fits = ppp_credential_ok("start_wan", "ppp_username", user, ppp_link_not_started) &&
	            ppp_credential_ok("start_wan", "ppp_passwd", passwd, ppp_link_not_started);
};

// The VLAN of the VDSL line on base, made when it does not exist yet.
std::string vdsl_vlan(const std::string &base, const char *vid)
{
	std::string name = vx_sprintf("%s.%04d", base.c_str(), atoi(vid));
	if (!ifexists(name.c_str())) {
		eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
		eval_va("vconfig", "add", base, vid);
		eval_va("ifconfig", name, "up");
	}
	return name;
}

// The interface PPPoE runs over: a VDSL line's VLAN 7 (with the IPTV client
// on VLAN 8 where the line has one), else the lower interface itself.
std::string pppoe_interface(const std::string &lower)
{
	std::string base = lower.starts_with("vlan") ? std::string("eth2") : lower;
	if (nvram_match("wan_vdsl", "1")) {
		if (nvram_match("dtag_vlan8", "1") && nvram_match("dtag_bng", "0")) {
			std::string tv = vdsl_vlan(base, "8");
			nvram_set("tvnicfrom", tv);
			vx_symlink("/sbin/rc", "/tmp/dhcpc_tv");
			start_dhcpc(tv.c_str(), "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
		}
		return vdsl_vlan(base, "7");
	}
	for (const char *fmt : {"%s.0008", "%s.0007"}) {
		std::string name = vx_sprintf(fmt, base.c_str());
		if (ifexists(name.c_str()))
			eval_va("vconfig", "rem", name);
	}
	return lower;
}

// Dial on demand: pppd brought ppp0 up with placeholder addresses, which the
// WAN takes over until the link is dialled.
void take_over_demand_link()
{
	for (int i = 0; i < 6 && ifconfig("ppp0", if_up, nullptr, nullptr); i++)
		vx_sleep(1);
	std::string ip = ppp_link_address("ppp0", false);
	if (!ip.empty()) {
		nvram_set("wan_ipaddr", ip);
		nvram_set("wan_netmask", "255.255.255.255");
	}
	std::string peer = ppp_link_address("ppp0", true);
	if (!peer.empty())
		nvram_set("wan_gateway", peer);
	wan_done("ppp0");
	if (nvram_match("action_service", "start_pppoe")) {
		vx_sleep(3);
		start_force_to_dial();
		nvram_unset("action_service");
	}
}

// Host routes to the DNS servers through gw, while the server's name is
// looked up or the underlay is set.
void dns_host_routes(bool add, const std::string &ifname, const std::string &gw)
{
	dns_list dns = get_dns_list();
	for (const std::string &s : dns.servers) {
		if (add)
			route_add(ifname.c_str(), 0, s.c_str(), gw.c_str(), "255.255.255.255");
		else
			route_del(ifname.c_str(), 0, s.c_str(), gw.c_str(), "255.255.255.255");
	}
}

// The underlay's lease first; the bound event resolves the server.
void pptp_underlay_by_dhcp(const std::string &lower, const std::string &user)
{
	nvram_set("wan_get_dns", "");
	nvram_unset("dhcpc_done");
	start_dhcpc(lower.c_str(), nullptr, nullptr);
	for (int i = 0; i < 61 && !nvram_match("dhcpc_done", "1"); i++)
		if (i < 60)
			vx_sleep(1);
	// The lease stays in force without its client.
	stop_dhcpc();
	write_pptp_options(nvram_safe_get("pptp_server_ip").c_str(), user.c_str());
}
}  // namespace

// pppd's directory holds root's options and secrets: writable by root only,
// so that no other process can put options of its own there.
void make_ppp_dir()
{
	vx_mkdir("/tmp/ppp", 0755);
}

void link_ppp_hooks()
{
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-up");
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-down");
}

void launch_pppoe(const char *old_pppd)
{
	link_ppp_hooks();
	for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"})
		vx_unlink(f);
	stop_dhcpc();
	stop_pptp();
	stop_process("pppd", old_pppd);
	start_pppmodules();
	log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
}

std::string ppp_link_address(const std::string &ifname, bool peer)
{
	for (int i = 0; i < 4; i++) {
		host::iface ppp;
		if (host::find_iface(ifname, ppp)) {
			const std::string &a = peer ? ppp.peer : ppp.addr;
			if (!a.empty())
				return a;
		}
		perror(ifname.c_str());
		vx_sleep(1);
	}
	return "";
}

std::string static_underlay_up(const std::string &ifname, const char *ip_key, const char *mask_key, const char *gw_key)
{
	std::string ip = nvram_safe_get(ip_key), mask = nvram_safe_get(mask_key), gw = nvram_safe_get(gw_key);
	ifconfig(ifname.c_str(), if_up, ip.c_str(), mask.c_str());
	dns_to_resolv();
	dns_host_routes(true, ifname, gw);
	return gw;
}

void resolve_vpn_server(const std::string &ifname, const std::string &gw, const char *name_key, const char *ip_key)
{
	route_add(ifname.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	std::string server = vx_truncate(getIPFromName(nvram_safe_get(name_key).c_str()), server_max);
	route_del(ifname.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	dns_host_routes(false, ifname, gw);
	nvram_set(ip_key, server);
	if (gw != "0.0.0.0")
		route_add(ifname.c_str(), 0, server.c_str(), gw.c_str(), "255.255.255.255");
}

int write_pppoe_options(const std::string &nic, bool dual)
{
	ppp_account a;
	if (!a.fits)
		return -1;
	bool demand = !dual && nvram_match("ppp_demand", "1");
	conf_file c("/tmp/ppp/options.pppoe", 0600);
	if (demand)
		conf_put(c, "connect true\n");
	conf_put(c, "plugin /usr/lib/rp-pppoe.so\n");
	std::string service = ppp_setting("pppoe_service"), uniq = ppp_setting("pppoe_host_uniq");
	if (!service.empty())
		conf_printf(c, " rp_pppoe_service %s", pppd_word(service).c_str());
	if (!uniq.empty())
		conf_printf(c, " host-uniq %s", pppd_word(uniq).c_str());
	conf_printf(c, "\nnic-%s\n", nic.c_str());
	if (nvram_match("ppp_compression", "1"))
		conf_put(c, "mppc\n");
	else
		conf_put(c, "noccp\nnomppc\n");
	conf_put(c, "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n");
	// Option text of its own, written as it stands.
	std::string mppe = ppp_setting("ppp_mppe");
	conf_printf(c, "%s\n", mppe.empty() ? "nomppe" : mppe.c_str());
	if (nvram_match("ppp_mlppp", "1"))
		conf_put(c, "mp\n");
	conf_printf(c, "usepeerdns\nuser '%s'\npassword '%s'\n", pppd_quoted(a.user).c_str(),
	            pppd_quoted(a.passwd).c_str());
	conf_put(c, nvram_match("ppp_asyncmap", "1") ? "asyncmap 0\n" : "default-asyncmap\n");
	if (nvram_match("mtu_enable", "1")) {
		int mtu = nvram_geti("wan_mtu"), ppp_mtu = nvram_geti("pppoe_ppp_mtu"),
		    mru = nvram_geti("pppoe_ppp_mru");
		if (mtu > 0)
			conf_printf(c, "mtu %d\nmru %d\n", mtu, mtu);
		else {
			if (ppp_mtu > 0)
				conf_printf(c, "mtu %d\n", ppp_mtu);
			if (mru > 0)
				conf_printf(c, "mru %d\n", mru);
		}
	}
	if (nvram_match("ppp_debug", "1"))
		conf_put(c, "debug\n");
	int idle = nvram_geti("ppp_idletime") * 60;
	if (demand)
		conf_printf(c,
		            "demand\nidle %d\n10.112.112.112:10.112.112.113\nlcp-echo-interval %d\nlcp-echo-failure "
		            "10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n",
		            idle, idle * 2);
	else
		conf_put(c, "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
	if (nvram_match("ipv6_enable", "1"))
		conf_put(c, dual ? "+ipv6\nipv6 ,\n" : demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n");
	return conf_write(c);
}

int write_ppp_secrets(const char *user, const char *passwd)
{
	if (!ppp_credential_ok("start_wan", "ppp_username", user, ppp_link_not_started) ||
	    !ppp_credential_ok("start_wan", "ppp_passwd", passwd, ppp_link_not_started))
		return -1;
	make_ppp_dir();
	std::string line = vx_sprintf("\"%s\" * \"%s\" *\n", pppd_quoted(user).c_str(), pppd_quoted(passwd).c_str());
	for (const char *path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
		conf_file c(path, 0600);
		conf_put(c, line);
		if (conf_write(c))
			return -1;
	}
	return 0;
}

void start_pppoe_link(const wan_start &w)
{
	// The name goes onto a line of pppd's options.
	if (!check_value("start_wan", "wan_ifname", w.lower, kind::ifname, "PPPoE is not started"))
		return;
	make_ppp_dir();
	std::string nic = pppoe_interface(w.lower);
	if (write_pppoe_options(nic, false))
		return;
	launch_pppoe("PPP daemon");
	if (nvram_match("ppp_demand", "1"))
		take_over_demand_link();
	else if (w.redial != 1)
		start_redial();
}

void start_pppoe_dual_link(const wan_start &w)
{
	if (nvram_match("pptp_use_dhcp", "1")) {
		nvram_set("wan_get_dns", "");
		start_dhcpc(w.lower.c_str(), nullptr, nullptr);
		return;
	}
	std::string ifname = getSTA();
	if (ifname.empty())
		ifname = nvram_safe_get("wan_iface");
	std::string gw =
		static_underlay_up(ifname, "wan_ipaddr_static", "wan_netmask_static", "pptp_wan_gateway_static");
	route_del(ifname.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	start_firewall();
	start_pppoe_dual(w.redial);
}

void start_pptp_link(const wan_start &w)
{
	note_iptv();
	stop_dhcpc();
	stop_pppoe();
	stop_vpn_modules();
	ppp_account a;
	if (w.redial != 1) {
		start_pppmodules();
		insmod("gre pptp");
		write_pptp_options(nvram_safe_get("pptp_server_name").c_str(), a.user.c_str());
		if (write_ppp_secrets(a.user.c_str(), a.passwd.c_str()))
			return;
	}
	nvram_set("pptp_ifname", w.lower);
	if (nvram_match("pptp_use_dhcp", "1"))
		pptp_underlay_by_dhcp(w.lower, a.user);
	else
		resolve_vpn_server(w.lower,
		                   static_underlay_up(w.lower, "wan_ipaddr", "wan_netmask", "pptp_wan_gateway"),
		                   "pptp_server_name", "pptp_server_ip");
	eval_va("pppd", "file", "/tmp/ppp/options.pptp");
	if (nvram_match("ppp_demand", "1")) {
		std::string action = nvram_safe_get("action_service");
		if (action == "start_pptp" || action == "start_l2tp") {
			start_force_to_dial();
			nvram_unset("action_service");
		} else {
			eval_va("listen", nvram_safe_get("lan_ifname"));
		}
	}
	stop_wland();
	stop_firewall();
	start_firewall();
	start_wland();
}
