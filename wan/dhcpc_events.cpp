// The events of the DHCP clients: udhcpc runs "/tmp/dhcpc" (and the IPTV
// client "/tmp/dhcpc_tv") with the event as its argument and the lease in
// its environment. The lease is a peer's data: its values are stored without
// control characters, reach commands only as separate arguments, and an
// interface or address reaches one only in its proper form.
#include "core/daemon.h"
#include "core/routines.h"
#include "lan/lan.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// A lease value as the client passed it, without its line end; a control
// character left inside cuts it there, so what is stored stays one line. Of
// a router list, the first router.
std::optional<std::string> event_value(const char *name)
{
	const char *raw = getenv(name);
	if (!raw)
		return std::nullopt;
	std::string value = raw;
	chomp(value);
	value = line_value("dhcpc_main", name, value);
	if (!strcmp(name, "router")) {
		std::string_view first;
		for (std::string_view w : foreach(value, " ")) {
			first = w;
			break;
		}
		value = std::string(first);
	}
	return value;
}

// The interface of the event, or false (after the log line) when it is no
// name the kernel takes: then the event is ignored.
bool event_interface(const char *routine, std::string &ifname)
{
	ifname = event_value("interface").value_or("");
	return check_value(routine, "interface", ifname, kind::ifname, "the event is ignored");
}

// The address and mask an ifconfig line gets: anything else would be read as
// one of its keywords ("down", "-arp").
bool address_usable(const char *routine, const std::string &addr, const std::string &mask)
{
	return check_value(routine, "address", addr, kind::ipv4, "the lease is ignored") &&
	       check_value(routine, "netmask", mask, kind::netmask, "the lease is ignored");
}

// The lease time in seconds; 2^32 - 1 is an infinite lease.
unsigned long lease_seconds(const std::string &text)
{
	if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
		return 0;
	unsigned long long n = strtoull(text.c_str(), nullptr, 10);
	return n > 0xffffffffULL ? 0xffffffffUL : (unsigned long)n;
}

// 1 when the key held another value (now replaced), else 0.
int store_changed(const char *key, const std::string &value)
{
	if (nvram_safe_get(key) == value)
		return 0;
	nvram_set(key, value);
	return 1;
}

void store_lease_time(const std::string &lease)
{
	nvram_set("wan_lease", lease);
	write_lease_expiry(lease_seconds(lease));
}

void remove_lease_files()
{
	vx_unlink("/tmp/get_lease_time");
	vx_unlink("/tmp/lease_time");
}

int dhcpc_deconfig()
{
	std::string ifname;
	if (!event_interface("dhcpc_deconfig", ifname))
		return 0;
	for (const char *key : {"lan_dhcpaddr", "lan_dhcpmask", "lan_dhcpgw", "lan_dhcpdns"})
		nvram_unset(key);
	if (ifname == nvram_safe_get("lan_ifname")) {
		write_lease_expiry(0);
		remove_lease_files();
		nvram_set("wan_lease", "0");
		return 0;
	}
	eval_va("ifconfig", ifname, "0.0.0.0", "up");
	write_lease_expiry(0);
	for (const char *key : {"wan_ipaddr", "wan_netmask", "wan_gateway"})
		nvram_set(key, "0.0.0.0");
	nvram_set("wan_get_dns", "");
	nvram_set("wan_lease", "0");
	remove_lease_files();
	return 0;
}

// The router's LAN itself takes its address by DHCP (a router without a WAN
// of its own).
int lan_bound(const std::string &ifname)
{
	std::optional<std::string> ip = event_value("ip"), subnet = event_value("subnet");
	if (std::optional<std::string> domain = event_value("domain"))
		nvram_set("wan_get_domain", *domain);
	if (std::optional<std::string> dns = event_value("dns"))
		nvram_set("lan_dhcpdns", *dns);
	if (std::optional<std::string> router = event_value("router"))
		nvram_set("lan_dhcpgw", *router);
	if (!ip || !subnet || !address_usable("dhcpc_bound", *ip, *subnet))
		return 0;
	nvram_set("lan_dhcpaddr", *ip);
	nvram_set("lan_dhcpmask", *subnet);
	eval_va("ifconfig", ifname, *ip, "netmask", *subnet, "up");
	write_hosts_file();
	start_set_routes();
	dns_to_resolv();
	restart_dnsmasq();
	start_wan_service();
	nvram_set("dhcpc_done", "1");
	return 0;
}

// The address of a VPN server by its name, kept unless it did not resolve.
void resolve_server(const char *name_key, const char *ip_key)
{
	std::string ip = getIPFromName(vx_truncate(nvram_safe_get(name_key), 63).c_str());
	if (ip != "0.0.0.0")
		nvram_set(ip_key, ip);
}

// A tunnel over the lease reaches the DNS servers (and for PPTP everything
// else) through the lease's gateway, which "wan_gateway_buf" keeps for the
// tunnel's own routes.
void underlay_routes(const std::string &ifname, bool default_route)
{
	dns_to_resolv();
	std::string gateway = nvram_safe_get("wan_gateway");
	dns_list dns = get_dns_list();
	for (const std::string &server : dns.servers)
		route_add(ifname.c_str(), 0, server.c_str(), gateway.c_str(), "255.255.255.255");
	free_dns_list(dns);
	if (default_route)
		route_add(ifname.c_str(), 0, "0.0.0.0", gateway.c_str(), "0.0.0.0");
	if (nvram_exists("wan_gateway"))
		nvram_set("wan_gateway_buf", gateway);
	else
		nvram_unset("wan_gateway_buf");
}

void pptp_underlay(const std::string &ifname)
{
	underlay_routes(ifname, true);
	resolve_server("pptp_server_name", "pptp_server_ip");
	std::string server = nvram_safe_get("pptp_server_ip");
	if (nvram_match("wan_gateway", "0.0.0.0") || nvram_match("wan_netmask", "0.0.0.0"))
		route_add(ifname.c_str(), 0, server.c_str(), nvram_safe_get("wan_gateway_buf").c_str(),
		          "255.255.255.255");
	else
		route_add(ifname.c_str(), 0, server.c_str(), nvram_safe_get("wan_gateway").c_str(),
		          nvram_safe_get("wan_netmask").c_str());
	// The firewall was stopped for the new address; the PPTP link comes up
	// later, or never, and the WAN must not stay open meanwhile.
	start_firewall();
}

void l2tp_underlay(const std::string &ifname)
{
	underlay_routes(ifname, false);
	resolve_server("l2tp_server_name", "l2tp_server_ip");
	route_del(ifname.c_str(), 0, nvram_safe_get("wan_gateway").c_str(), nullptr, "255.255.255.255");
	route_add(ifname.c_str(), 0, nvram_safe_get("l2tp_server_ip").c_str(),
	          nvram_safe_get("wan_gateway_buf").c_str(), "255.255.255.255");
	start_firewall();
	start_l2tp_boot();
}

void heartbeat_bound(const std::string &ifname)
{
	// A successful removal is one route fewer; eleven failures end the walk.
	for (int failed = 0; failed < 11;)
		if (route_del(ifname.c_str(), 0, nullptr, nullptr, nullptr))
			failed++;
	route_add(ifname.c_str(), 0, "0.0.0.0", nvram_safe_get("wan_gateway").c_str(), "0.0.0.0");
	dns_to_resolv();
	start_firewall();
	stop_wland();
	start_wland();
	start_heartbeat_boot();
}

int wan_bound(const std::string &ifname)
{
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "iphone")
		stop_process("ipheth-loop", "IPhone Pairing Daemon");
	vx_system("/etc/cidrroute.sh /tmp/udhcpstaticroutes");
	// The lease under a PPTP, L2TP or PPPoE tunnel: its address is not the
	// WAN's, so it counts as no change.
	bool pptp_dhcp = nvram_matchi("pptp_use_dhcp", 1);
	bool underlay = (proto == "pptp" && pptp_dhcp) || (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1)) ||
	                (proto == "pppoe_dual" && pptp_dhcp);
	int changed = 0;
	std::string addr, mask;
	if (std::optional<std::string> ip = event_value("ip")) {
		if (underlay) {
			addr = *ip;
			nvram_set("wan_ipaddr", *ip);
		} else {
			changed += store_changed("wan_ipaddr", *ip);
		}
	}
	if (std::optional<std::string> subnet = event_value("subnet")) {
		if (underlay)
			mask = *subnet;
		else
			changed += store_changed("wan_netmask", *subnet);
	}
	if (std::optional<std::string> router = event_value("router"))
		changed += store_changed("wan_gateway", *router);
	if (std::optional<std::string> dns = event_value("dns"))
		nvram_set("wan_get_dns", *dns);
	if (std::optional<std::string> domain = event_value("domain"))
		changed += store_changed("wan_get_domain", *domain);
	if (std::optional<std::string> lease = event_value("lease"))
		store_lease_time(*lease);
	if (!changed)
		return 0;
	if (!underlay) {
		addr = nvram_safe_get("wan_ipaddr");
		mask = nvram_safe_get("wan_netmask");
	}
	// Checked before the firewall goes down, which nothing would bring up.
	if (!address_usable("dhcpc_bound", addr, mask))
		return 0;
	stop_firewall();
	eval_va("ifconfig", ifname, addr, "netmask", mask, "up");
	if (proto == "heartbeat")
		heartbeat_bound(ifname);
	else if (proto == "pptp" && pptp_dhcp)
		pptp_underlay(ifname);
	else if (underlay && proto == "l2tp")
		l2tp_underlay(ifname);
	else if (underlay) {  // PPPoE beside the lease
		dns_to_resolv();
		start_firewall();
		start_pppoe_dual(0);
	} else
		wan_done(ifname.c_str());
	nvram_set("dhcpc_done", "1");
	return 0;
}

int dhcpc_bound()
{
	nvram_unset("dhcpc_done");
	std::string ifname;
	if (!event_interface("dhcpc_bound", ifname))
		return 0;
	nvram_unset("lan_dhcpaddr");
	nvram_unset("lan_dhcpmask");
	if (ifname == nvram_safe_get("lan_ifname"))
		return lan_bound(ifname);
	return wan_bound(ifname);
}

int dhcpc_renew()
{
	dhcpc_bound();
	return 0;
}

// New options of the same lease: stored, never a restart of the WAN.
int dhcpc_update()
{
	if (event_value("interface").value_or("") == nvram_safe_get("lan_ifname"))
		return 0;
	constexpr struct {
		const char *env, *key;
	} fields[] = {
		{"ip", "wan_ipaddr"},   {"subnet", "wan_netmask"},    {"router", "wan_gateway"},
		{"dns", "wan_get_dns"}, {"domain", "wan_get_domain"},
	};
	int changed = 0;
	for (const auto &f : fields)
		if (std::optional<std::string> value = event_value(f.env))
			changed += store_changed(f.key, *value);
	if (std::optional<std::string> lease = event_value("lease")) {
		changed += store_changed("wan_lease", *lease);
		write_lease_expiry(lease_seconds(*lease));
	}
	if (changed)
		set_host_domain_name();
	return 0;
}

// A mobile broadband connection announces itself: the WAN is up on it.
int dhcpc_mbim()
{
	stop_firewall();
	wan_done(nvram_safe_get("wan_ifname").c_str());
	nvram_set("dhcpc_done", "1");
	return 0;
}

// The events by a word of the event name, tested in this order; the crash
// tag names the event.
constexpr struct {
	const char *word, *tag;
	int (*handler)();
} dhcpc_events[] = {
	{"deconfig", "dhcpc deconfig", dhcpc_deconfig},
	{"bound", "dhcpc bound", dhcpc_bound},
	{"renew", "dhcpc renew", dhcpc_renew},
	{"update", "dhcpc update", dhcpc_update},
	{"mbim", "dhcpc renew", dhcpc_mbim},
};

int dhcpc_tv_bound()
{
	std::string ifname;
	if (!event_interface("dhcpc_tv_bound", ifname))
		return 0;
	std::string ip = event_value("ip").value_or(""), subnet = event_value("subnet").value_or("");
	if (!address_usable("dhcpc_tv_bound", ip, subnet))
		return 0;
	std::string broadcast = get_broadcast(ip, subnet);
	nvram_set("tvnicaddr", ip);
	eval_va("ifconfig", ifname, ip, "netmask", subnet, "broadcast", broadcast, "multicast");
	vx_system("/etc/cidrroute.sh /tmp/tvrouting");
	return 0;
}

}  // namespace

int dhcpc_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return 22;
	for (const auto &e : dhcpc_events)
		if (strstr(argv[1], e.word)) {
			airbag_setpostinfo(e.tag);
			return e.handler();
		}
	return 22;
}

int dhcpc_tv_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return 22;
	// Losing the lease leaves the IPTV interface as it is.
	if (strstr(argv[1], "deconfig"))
		return 0;
	for (const char *word : {"bound", "renew", "update"})
		if (strstr(argv[1], word))
			return dhcpc_tv_bound();
	return 22;
}
