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
#include "platform/quote.h"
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

// The values of one event's lease.
struct lease_values {
	std::optional<std::string> ip, subnet, router, dns, domain, lease;
};

lease_values read_lease()
{
	return {event_value("ip"),  event_value("subnet"), event_value("router"),
	        event_value("dns"), event_value("domain"), event_value("lease")};
}

constexpr const char *lease_ignored = "the lease is ignored";

bool refuse(const char *routine, const char *key, const std::string &value, const char *why)
{
	vx_loginfo(routine, "%s '%s' %s; %s", key, log_value(value).c_str(), why, lease_ignored);
	return false;
}

// The name servers of a lease, and a router that is not checked against a
// network: hosts, never the loopback or a broadcast.
bool servers_acceptable(const char *routine, const std::string &router, const std::optional<std::string> &dns)
{
	if (!router.empty() && !check_value(routine, "router", router, kind::ipv4_unicast, lease_ignored))
		return false;
	std::string servers = dns.value_or("");
	for (std::string_view server : foreach (servers, " "))
		if (!check_value(routine, "dns", server, kind::ipv4_unicast, lease_ignored))
			return false;
	return true;
}

// A lease is checked whole before any of it is stored or applied, so that a
// broken or hostile server takes neither the default route, the loopback nor
// the LAN's own network. addr, mask and router are what the interface would
// get (the stored ones where the event leaves them out); an empty router or
// 0.0.0.0 is none. The address and mask reach an ifconfig line, where
// anything else would be read as one of its keywords ("down", "-arp").
bool lease_acceptable(const char *routine, const std::string &addr, const std::string &mask, const std::string &router,
                      const std::optional<std::string> &dns, bool wan)
{
	if (!check_value(routine, "address", addr, kind::ipv4, lease_ignored) ||
	    !check_value(routine, "netmask", mask, kind::netmask, lease_ignored) ||
	    !check_value(routine, "address", addr, kind::ipv4_unicast, lease_ignored))
		return false;
	uint32_t a = *ipv4_value(addr), m = *ipv4_value(mask);
	if (!m)
		return refuse(routine, "netmask", mask, "is the whole address space");
	std::string net = inet_addr_to_cidr(inet_netaddr_of(addr, mask), mask);
	// Below a /31 the first and last addresses are the network's own.
	if (m < 0xfffffffeu && ((a & ~m) == 0 || (a & ~m) == ~m))
		return refuse(routine, "address", addr, vx_sprintf("is no host of %s", net.c_str()).c_str());
	std::string lan = get_lan_ipaddr(), lan_mask = get_lan_netmask();
	if (wan && is_ipv4_unicast(lan) && is_netmask(lan_mask) &&
	    inet_netaddr_of(addr, lan_mask) == inet_netaddr_of(lan, lan_mask))
		return refuse(routine, "address", addr, "is in the LAN's network");
	if (!router.empty() && router != "0.0.0.0") {
		std::optional<uint32_t> r = ipv4_value(router);
		if (!r || !is_ipv4_unicast(router) || *r == a || (*r & m) != (a & m) ||
		    (m < 0xfffffffeu && (*r & ~m) == ~m))
			return refuse(routine, "router", router,
			              vx_sprintf("is no other host of %s", net.c_str()).c_str());
	}
	return servers_acceptable(routine, "", dns);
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
	lease_values l = read_lease();
	// Without an address and mask only the servers are taken.
	bool whole = l.ip && l.subnet;
	if (whole ? !lease_acceptable("dhcpc_bound", *l.ip, *l.subnet, l.router.value_or(""), l.dns, false)
	          : !servers_acceptable("dhcpc_bound", l.router.value_or(""), l.dns))
		return 0;
	if (l.domain)
		nvram_set("wan_get_domain", *l.domain);
	if (l.dns)
		nvram_set("lan_dhcpdns", *l.dns);
	if (l.router)
		nvram_set("lan_dhcpgw", *l.router);
	if (!whole)
		return 0;
	nvram_set("lan_dhcpaddr", *l.ip);
	nvram_set("lan_dhcpmask", *l.subnet);
	eval_va("ifconfig", ifname, *l.ip, "netmask", *l.subnet, "up");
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
	// A host route: the lease's mask is not stored for an underlay, and a
	// network route named by the server's own address is no network.
	std::string server = nvram_safe_get("pptp_server_ip");
	const char *via = nvram_match("wan_gateway", "0.0.0.0") ? "wan_gateway_buf" : "wan_gateway";
	route_add(ifname.c_str(), 0, server.c_str(), nvram_safe_get(via).c_str(), "255.255.255.255");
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
	// The lease under a PPTP, L2TP or PPPoE tunnel: its address is not the
	// WAN's, so it counts as no change.
	bool pptp_dhcp = nvram_matchi("pptp_use_dhcp", 1);
	bool underlay = (proto == "pptp" && pptp_dhcp) || (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1)) ||
	                (proto == "pppoe_dual" && pptp_dhcp);
	lease_values l = read_lease();
	std::string addr = l.ip.value_or(underlay ? "" : nvram_safe_get("wan_ipaddr"));
	std::string mask = l.subnet.value_or(underlay ? "" : nvram_safe_get("wan_netmask"));
	if (!lease_acceptable("dhcpc_bound", addr, mask, l.router.value_or(nvram_safe_get("wan_gateway")), l.dns, true))
		return 0;
	if (proto == "iphone")
		stop_process("ipheth-loop", "IPhone Pairing Daemon");
	vx_system("/etc/cidrroute.sh /tmp/udhcpstaticroutes");
	int changed = 0;
	if (l.ip) {
		if (underlay)
			nvram_set("wan_ipaddr", *l.ip);
		else
			changed += store_changed("wan_ipaddr", *l.ip);
	}
	if (l.subnet && !underlay)
		changed += store_changed("wan_netmask", *l.subnet);
	if (l.router)
		changed += store_changed("wan_gateway", *l.router);
	if (l.dns)
		nvram_set("wan_get_dns", *l.dns);
	if (l.domain)
		changed += store_changed("wan_get_domain", *l.domain);
	if (l.lease)
		store_lease_time(*l.lease);
	if (!changed)
		return 0;
	// The kernel gets the lease only once the store holds it: rules and
	// services would otherwise follow an address the store does not know.
	if (nvram_flush()) {
		vx_loginfo("dhcpc_bound", "the lease cannot be stored; it is not applied");
		return 1;
	}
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
	lease_values l = read_lease();
	if (!lease_acceptable("dhcpc_update", l.ip.value_or(nvram_safe_get("wan_ipaddr")),
	                      l.subnet.value_or(nvram_safe_get("wan_netmask")),
	                      l.router.value_or(nvram_safe_get("wan_gateway")), l.dns, true))
		return 0;
	const struct {
		const std::optional<std::string> &value;
		const char *key;
	} fields[] = {
		{l.ip, "wan_ipaddr"},   {l.subnet, "wan_netmask"},    {l.router, "wan_gateway"},
		{l.dns, "wan_get_dns"}, {l.domain, "wan_get_domain"},
	};
	int changed = 0;
	for (const auto &f : fields)
		if (f.value)
			changed += store_changed(f.key, *f.value);
	if (l.lease) {
		changed += store_changed("wan_lease", *l.lease);
		write_lease_expiry(lease_seconds(*l.lease));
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
	if (!lease_acceptable("dhcpc_tv_bound", ip, subnet, "", std::nullopt, false))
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
