// dnsmasq, the router's DNS forwarder and DHCP server: its whole
// configuration file from the settings, its start, stop and restart.
#include "dns_dhcp/dns_dhcp.h"

#include "core/daemon.h"
#include "core/routines.h"
#include "gen/dnsmasq_ms_telemetry.h"
#include "gen/dnsmasq_redirect_dot.h"
#include "gen/dnsmasq_ubnt_telemetry.h"
#include "lan/lan.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *tag = "start_dnsmasq";
constexpr const char *lease_script = "/etc/lease_update.sh";

// pool_line() passes the count to std::stoul, which throws on text that is not a number, so this
// check has to come first.
constexpr value_kind count_kind{"a count of addresses", [](std::string_view v) { return is_decimal(v, 1, 1 << 24); }};
// scope_pool_line() adds this number to a base whose last octet is 0, so the limit of 255 keeps
// the sum from carrying into the next octet.
constexpr value_kind host_number_kind{"a host number", [](std::string_view v) { return is_decimal(v, 0, 255); }};
constexpr value_kind minutes_kind{"a lease time in minutes",
                                  [](std::string_view v) { return is_decimal(v, 1, INT_MAX); }};
// The kernel takes a "," in a name, dnsmasq reads one as the next item.
constexpr value_kind ifname_kind{"an interface name dnsmasq can read", [](std::string_view v) {
					 return is_ifname(v) && v.find(',') == std::string_view::npos;
				 }};
// Unlike a lease in minutes, 0 is accepted here.
constexpr value_kind lifetime_kind{"a lifetime in seconds", [](std::string_view v) { return is_decimal(v, 0, 65535); }};
// What "::%s" turns into an IPv6 address: the host part of a range.
constexpr value_kind v6_host_kind{"an IPv6 host part",
                                  [](std::string_view v) { return is_ipv6("::" + std::string(v)); }};

// A line end in a value would start an option of its own.
std::string on_one_line(std::string_view value, const char *key)
{
	return line_value(tag, key, value);
}

// Settings that end up in the file as text are read through here rather than straight from NVRAM,
// so that on_one_line() is applied to them.
std::string setting(const std::string &key)
{
	return on_one_line(nvram_safe_get(key), key.c_str());
}

// dnsmasq refuses its whole file over one value it cannot read, and the LAN
// loses DHCP and DNS: a value is checked by kind, and a refused one is left
// out ("" after the log line).
std::string checked(const char *key, const std::string &value, const value_kind &k, const char *skipped)
{
	// Callers test only for "", so an unset value and a refused one take the same path: the line
	// or item is not written.
	return check_value(tag, key, value, k, skipped) ? value : "";
}

std::string checked_setting(const char *key, const value_kind &k, const char *skipped)
{
	return checked(key, setting(key), k, skipped);
}

constexpr const char *item_skipped = "it is left out";

// Items of a comma-separated option value: an empty one adds nothing, so
// no comma is left over or glued.
void add_item(std::string &items, std::string_view item)
{
	if (item.empty())
		return;
	// The comma goes in front of an item and only when something precedes it: "", "br0", "",
	// "eth1" gives "br0,eth1".
	if (!items.empty())
		items += ',';
	items += item;
}

// A comma-separated setting whose items are each checked by kind.
void add_checked_items(std::string &items, const char *key, const value_kind &k)
{
	std::string list = setting(key);
	for (std::string_view item : foreach (list, ","))
		if (check_value(tag, key, item, k, item_skipped))
			add_item(items, item);
}

std::optional<uint32_t> ipv4_of(std::string_view v)
{
	in_addr a;
	// inet_pton needs a terminated string, which a string_view does not promise; hence the copy.
	if (!is_ipv4(v) || inet_pton(AF_INET, std::string(v).c_str(), &a) != 1)
		return std::nullopt;
	return ntohl(a.s_addr);
}

std::string dotted(uint32_t a)
{
	return vx_sprintf("%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// The "dhcp-range" line of a pool of count addresses from start. dnsmasq
// refuses a range that leaves its subnet, and the whole file with it: an end
// past the subnet's last host is brought back to it.
void pool_line(conf_file &c, const std::string &ifname, uint32_t start, const std::string &count, uint32_t mask,
               const std::string &mask_text, const std::string &lease)
{
	uint64_t end = uint64_t(start) + std::stoul(count) - 1;
	uint32_t last = ((start & mask) | ~mask) - 1;
	if (end > last) {
		vx_loginfo(tag, "the pool of %s passes the end of its subnet; it ends at %s", ifname.c_str(),
		           dotted(last).c_str());
		end = last;
	}
	conf_printf(c, "dhcp-range=%s,%s,%s,%s,%sm\n", ifname.c_str(), dotted(start).c_str(),
	            dotted(uint32_t(end)).c_str(), mask_text.c_str(), lease.c_str());
}

// An extra DHCP scope of "mdhcpd", with its interface's address.
struct scope {
	// The numbers stay text: scope_pool_line() checks them by kind and converts them only after
	// that.
	std::string ifname, state, first, count, lease, ipaddr, netmask;
	// scopes() empties only ipaddr when it refuses a scope, so this test is what tells a usable
	// scope from a refused one.
	bool has_address() const
	{
		return !ipaddr.empty() && !netmask.empty();
	}
	// The state must be exactly "On". A relayed record ("fwd") has its requests forwarded by
	// dhcpfwd and gets no pool here.
	bool served() const
	{
		return state == "On" && has_address();
	}
};

// Gives one entry per record, refused ones included. A refused scope keeps its state but has no
// address, so served() is false for it and the writers pass over it.
std::vector<scope> scopes()
{
	std::vector<scope> list;
	if (!nvram_exists("mdhcpd_count"))
		return list;
	// Records past the list read as empty and serve nothing: a count far
	// beyond it costs no time.
	std::string records = nvram_safe_get("mdhcpd");
	int present = 0;
	for ([[maybe_unused]] std::string_view rec : foreach(records))
		present++;
	// A zero or negative count gives an empty list, since the loop below then never runs.
	int n = std::min(nvram_geti("mdhcpd_count"), present);
	for (int i = 0; i < n; i++) {
		scope s;
		s.ifname = on_one_line(mdhcpd_field(0, i), "mdhcpd interface");
		if (!s.ifname.empty() &&
		    !check_value(tag, "mdhcpd interface", s.ifname, ifname_kind, "the scope is skipped"))
			s.ifname.clear();
		s.state = mdhcpd_field(1, i);
		s.first = mdhcpd_field(2, i);
		s.count = mdhcpd_field(3, i);
		s.lease = on_one_line(mdhcpd_field(4, i), "mdhcpd lease");
		// The address and mask are not part of the record: they come from the interface's own
		// keys, such as "br1_ipaddr" and "br1_netmask" for br1. With a refused name there is
		// nothing to look up and the address stays empty.
		if (!s.ifname.empty()) {
			std::string ip = s.ifname + "_ipaddr", mask = s.ifname + "_netmask";
			const char *skipped = "the scope is skipped";
			s.ipaddr = setting(ip);
			s.netmask = setting(mask);
			if (!s.has_address() || !check_value(tag, ip.c_str(), s.ipaddr, kind::ipv4, skipped) ||
			    !check_value(tag, mask.c_str(), s.netmask, kind::netmask, skipped))
				s.ipaddr.clear();
		}
		list.push_back(s);
	}
	return list;
}

// Interfaces with an address of their own outside the LAN bridge.
std::vector<std::string> further_interfaces(const std::string &lan)
{
	std::vector<std::string> names;
	std::string all = getIfList(), wan = safe_get_wan_face();
	for (std::string_view w : foreach(all)) {
		std::string name(w), ip = nvram_nget("%s_ipaddr", name.c_str());
		// The LAN is left out because interface_line() adds it under its own condition, and the
		// "oet" tunnels because it adds them by number, each under its own enable flag. An
		// interface counts as unbridged only when its "_bridged" key is "0".
		if (name == wan || name == lan || ip.empty() || ip == "0.0.0.0" ||
		    !nvram_nmatch("0", "%s_bridged", name.c_str()) || name.starts_with("oet"))
			continue;
		names.push_back(name);
	}
	return names;
}

// Writes the one line that says where dnsmasq listens, either by interface name or, with the PPTP
// server on, by address. The items are gathered first and written once at the end, so every source
// goes through add_item() and refused or empty ones leave no stray comma.
void interface_line(conf_file &c, const std::string &lan, const std::vector<scope> &extra)
{
	bool on_lan = dnsmasq_on_lan(), pptp = nvram_matchi("pptpd_enable", 1), v6 = nvram_matchi("ipv6_enable", 1);
	std::string items;
	// Adds an interface's IPv4 address and, with IPv6 on, its IPv6 address too, since listening by
	// address covers only the addresses that are named.
	auto add_address = [&](const std::string &ifname, const std::string &addr) {
		add_item(items, addr);
		if (v6)
			add_item(items,
			         checked("IPv6 address", getifaddr_any(ifname.c_str(), 10), kind::ipv6, item_skipped));
	};
	const char *option = "interface=";
	if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
		std::string hotspot =
			checked_setting(nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface",
		                        ifname_kind, item_skipped);
		add_item(items, hotspot);
		// The hotspot may run on the LAN interface itself; the comparison keeps that name from
		// being listed twice.
		if (on_lan && hotspot != lan)
			add_item(items, lan);
	} else if (pptp) {
		option = "listen-address=";
		// Given only listen-address, dnsmasq does not add the loopback by itself, so it is named
		// here.
		add_item(items, "127.0.0.1");
		if (on_lan)
			add_address(lan, checked("lan_ipaddr", get_lan_ipaddr(), kind::ipv4_unicast, item_skipped));
		for (const std::string &name : further_interfaces(lan)) {
			std::string key = name + "_ipaddr";
			add_item(items, checked(key.c_str(), setting(key), kind::ipv4, item_skipped));
		}
		// Tunnels are numbered from 1, so "oet_tunnels" 2 looks at oet1 and oet2. One that is
		// enabled but has no address yet is passed over, as there is nothing to listen on.
		for (int n = 1, tunnels = nvram_geti("oet_tunnels"); n <= tunnels; n++) {
			std::string key = vx_sprintf("oet%d_ipaddr", n), ip = setting(key);
			if (nvram_ngeti("oet%d_en", n) != 0 && !ip.empty() && ip != "0.0.0.0")
				add_item(items, checked(key.c_str(), ip, kind::ipv4, item_skipped));
		}
		add_checked_items(items, "dnsmasq_addlisten", kind::ip_address);
	} else {
		if (on_lan)
			add_item(items, lan);
		for (const std::string &name : further_interfaces(lan))
			add_item(items, name);
		for (int n = 1, tunnels = nvram_geti("oet_tunnels"); n <= tunnels; n++)
			if (nvram_ngeti("oet%d_en", n) != 0)
				add_item(items, vx_sprintf("oet%d", n));
		add_checked_items(items, "dnsmasq_addif", ifname_kind);
		add_checked_items(items, "dnsmasq_addifvpn", ifname_kind);
	}
	for (const scope &s : extra) {
		// Looser than served(): a scope in any state but "Off", a relayed one included, is still
		// listened on if it has an address, although it gets no pool.
		if (s.state == "Off" || !s.has_address())
			continue;
		if (pptp)
			add_address(s.ifname, s.ipaddr);
		else
			add_item(items, s.ifname);
	}
	conf_printf(c, "%s%s\n", option, items.c_str());
}

void ipv6_lines(conf_file &c)
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dnsipv6_enable", 1))
		return;
	std::string state = nvram_safe_get("dnsipv6_rastate");
	// "1" gives slaac, "0" gives ra-stateless and any other value gives ra-only.
	const char *mode = state == "1" ? "slaac" : state == "0" ? "ra-stateless" : "ra-only";
	std::string leasetime = setting("dnsipv6_leasetime");
	// A lease of "0" becomes "infinite", and "60" becomes "60m".
	std::string lease = leasetime == "0" ? "infinite" : leasetime + "m";
	// State "2" writes a bare "::" range, so neither the lease nor the range ends are checked for
	// it, and a bad value there cannot stop its line.
	bool ranged = state != "2";
	const char *skipped = "the IPv6 ranges are skipped";
	// "0" has already become "infinite" and must bypass this check, because minutes_kind starts at
	// 1.
	if (ranged && leasetime != "0" && !check_value(tag, "dnsipv6_leasetime", leasetime, minutes_kind, skipped))
		ranged = false;
	std::string first = setting("dnsipv6_range_start"), last = setting("dnsipv6_range_end");
	// The settings hold only the host part: "100" is checked, and later written, as "::100".
	if (ranged && (!check_value(tag, "dnsipv6_range_start", first, v6_host_kind, skipped) ||
	               !check_value(tag, "dnsipv6_range_end", last, v6_host_kind, skipped)))
		ranged = false;
	// A refused lifetime costs only the ra-param lines; the ranges are still written.
	std::string lifetime = checked_setting("dnsipv6_ralifetime", lifetime_kind, "no ra-param line is written");
	std::string interfaces = setting("dnsipv6_interfaces");
	for (std::string_view w : foreach(interfaces)) {
		std::string name = vx_truncate(w, 31);
		if (!check_value(tag, "dnsipv6_interfaces", name, ifname_kind, "it is not served"))
			continue;
		// With br0, the range 100 to 1ff, state "1" and a lease of 60, the second form gives
		// "dhcp-range=::100,::1ff,constructor:br0,ra-names,slaac,60m".
		if (state == "2")
			conf_printf(c, "dhcp-range=::,constructor:%s,%s\n", name.c_str(), mode);
		else if (ranged)
			conf_printf(c, "dhcp-range=::%s,::%s,constructor:%s,ra-names,%s,%s\n", first.c_str(),
			            last.c_str(), name.c_str(), mode, lease.c_str());
		if (!lifetime.empty())
			conf_printf(c, "ra-param=%s%s%s\n", name.c_str(), ",10,", lifetime.c_str());
	}
	conf_put(c, "enable-ra\n");
	conf_put(c, "quiet-dhcp6\nquiet-ra\n");
}

void domain_line(conf_file &c)
{
	std::string domain = setting("wan_domain");
	// A refused domain of the user's ends here, with no fallback to the ISP's: that one is used
	// only when none was set.
	if (!domain.empty() && !check_value(tag, "wan_domain", domain, kind::domain_name, "no domain is set"))
		return;
	if (domain.empty()) {
		// The lease's domain comes from the ISP.
		domain = nvram_safe_get("wan_get_domain");
		if (!domain.empty() &&
		    !check_value(tag, "wan_get_domain", domain, kind::domain_name, "no domain is set"))
			return;
	}
	if (!domain.empty())
		conf_printf(c, "domain=%s\n", domain.c_str());
}

// Hands the upstream servers straight to the clients. dhcp_block() calls it only when dnsmasq's
// own DNS is off and the clients need other servers.
void upstream_dns_lines(conf_file &c)
{
	std::string v4, v6;
	dns_list l = get_dns_list(1);
	for (const std::string &s : l.servers) {
		bool is6 = s.find(':') != std::string::npos;
		if (!check_value(tag, "DNS server", s, is6 ? kind::ipv6 : kind::ipv4, "it is not handed out"))
			continue;
		std::string &text = is6 ? v6 : v4;
		// Each item brings its own leading comma, so the finished text can directly follow
		// "dns-server" in the option. IPv6 addresses are put in brackets, as dnsmasq expects.
		std::string item = is6 ? ",[" + s + "]" : "," + s;
		// The limit applies to each family's text separately. A server that does not fit is passed
		// over, while a shorter one after it may still be added.
		if (text.size() + item.size() <= 255)
			text += item;
	}
	if (!v6.empty() && nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
		conf_printf(c, "dhcp-option=option6:dns-server%s\n", v6.c_str());
	if (!v4.empty())
		conf_printf(c, "dhcp-option=option:dns-server%s\n", v4.c_str());
}

void lan_pool_line(conf_file &c, const std::string &lan)
{
	std::string start_text = nvram_safe_get("dhcp_start"), num = nvram_safe_get("dhcp_num");
	std::string mask_text = get_lan_netmask(), lease = setting("dhcp_lease");
	const char *skipped = "the LAN pool is skipped";
	// All four values are checked before any is used; one refusal drops the whole pool but leaves
	// the rest of the file intact.
	if (!check_value(tag, "dhcp_start", start_text, kind::ipv4, skipped) ||
	    !check_value(tag, "dhcp_num", num, count_kind, skipped) ||
	    !check_value(tag, "lan_netmask", mask_text, kind::netmask, skipped) ||
	    !check_value(tag, "dhcp_lease", lease, minutes_kind, skipped))
		return;
	// These dereferences rely on the checks above, because ipv4_of() gives nullopt for text that
	// is not an address.
	uint32_t start = *ipv4_of(start_text), mask = *ipv4_of(mask_text);
	pool_line(c, lan, start, num, mask, mask_text, lease);
}

void scope_pool_line(conf_file &c, const scope &s)
{
	const char *skipped = "its pool is skipped";
	std::optional<uint32_t> addr = ipv4_of(s.ipaddr), mask = ipv4_of(s.netmask);
	if (!addr || !mask) {
		vx_loginfo(tag, "%s has no IPv4 address and netmask; %s", s.ifname.c_str(), skipped);
		return;
	}
	if (!check_value(tag, "mdhcpd host number", s.first, host_number_kind, skipped) ||
	    !check_value(tag, "mdhcpd count", s.count, count_kind, skipped) ||
	    !check_value(tag, "mdhcpd lease", s.lease, minutes_kind, skipped))
		return;
	uint32_t base = (*addr & *mask) & 0xffffff00u, start = base + std::stoul(s.first);
	pool_line(c, s.ifname, start, s.count, *mask, s.netmask, s.lease);
}

// "MAC=NAME=ADDRESS=LEASE" records; a name dnsmasq refuses would cost the
// LAN its DHCP and DNS, so such a record is skipped.
void static_lease_lines(conf_file &c, bool leases_changed)
{
	int n = nvram_geti("static_leasenum");
	if (n <= 0)
		return;
	std::string records = nvram_safe_get("static_leases");
	const char *skipped = "the static lease is skipped";
	bool hosts_rebuilt = false;
	int i = 0;
	for (std::string_view rec : foreach(records)) {
		// The count limits the records looked at, not those accepted: a skipped record uses up its
		// place too.
		if (i++ >= n)
			break;
		std::string mac = getentrybyidx_d(rec, "=", 0, ""), name = getentrybyidx_d(rec, "=", 1, "");
		std::string addr = getentrybyidx_d(rec, "=", 2, ""), lease = getentrybyidx_d(rec, "=", 3, "");
		if (mac.empty() || name.empty() || addr.empty())
			continue;
		// These spellings all mean a lease without end. They are sorted out before the minutes
		// check, which would refuse them.
		bool infinite = lease.empty() || lease == "infinite" || lease == "static" || lease == "0";
		if (!check_value(tag, "static lease MAC", mac, kind::mac, skipped) ||
		    !check_value(tag, "static lease name", name, kind::dhcp_hostname, skipped) ||
		    !check_value(tag, "static lease address", addr, kind::ipv4, skipped) ||
		    (!infinite && !check_value(tag, "static lease time", lease, minutes_kind, skipped)))
			continue;
		conf_printf(c, "dhcp-host=%s,%s,%s,", mac.c_str(), name.c_str(), addr.c_str());
		conf_printf(c, "%s\n", infinite ? "infinite" : (lease + "m").c_str());
		std::string key = "dnsmasq_lease_" + addr;
		// The key stored for this address is dropped only when start_dnsmasq() saw "static_leases"
		// change; otherwise it survives a restart.
		if (leases_changed && nvram_exists(key))
			nvram_unset(key);
		// The hosts file is written once, before the first entry is added to it, and not touched
		// at all when no record passes the checks.
		if (!hosts_rebuilt) {
			write_hosts_file();
			hosts_rebuilt = true;
		}
		add_host_entry(name, addr, true);
	}
}

void dhcp_block(conf_file &c, const std::string &lan, const std::vector<scope> &extra, bool leases_on_flash,
                bool leases_changed)
{
	bool server = lan_dhcp_server_on();
	// Without a LAN server and without extra scope records nothing of the DHCP part is written,
	// static leases included.
	if (!server && !(nvram_exists("mdhcpd_count") && nvram_geti("mdhcpd_count") > 0))
		return;
	// With leasefile-ro dnsmasq keeps no lease file and leaves the storing of leases to the
	// script, which start_dnsmasq() makes executable.
	if (nvram_matchi("dhcpd_usenvram", 1)) {
		conf_put(c, "leasefile-ro\n");
		conf_printf(c, "dhcp-script=%s\n", lease_script);
	} else {
		conf_printf(c, "dhcp-leasefile=%s\n", leases_on_flash ? "/jffs/dnsmasq.leases" : "/tmp/dnsmasq.leases");
	}

	// Room for every lease that can be held at once: a LAN pool of 50 with 3 static leases and a
	// served scope of 20 gives 73.
	long lease_max = server ? long(nvram_geti("dhcp_num")) + nvram_geti("static_leasenum") : 0;
	for (const scope &s : extra)
		if (s.served())
			lease_max += atoi(s.count.c_str());
	conf_printf(c, "dhcp-lease-max=%ld\n", lease_max);

	std::string router = server && !lan.empty() ? checked("lan_ipaddr", get_lan_ipaddr(), kind::ipv4_unicast,
	                                                      "the LAN gets no router option")
	                                            : "";
	// dnsmasq tags a request with the name of the interface it came in on, so the name in front
	// limits the option to that interface's clients and each network gets its own router.
	if (!router.empty())
		conf_printf(c, "dhcp-option=%s,3,%s\n", lan.c_str(), router.c_str());
	for (const scope &s : extra)
		if (s.served()) {
			conf_printf(c, "dhcp-option=%s,3,", s.ifname.c_str());
			conf_printf(c, "%s\n", s.ipaddr.c_str());
		}

	std::string wins = nvram_safe_get("wan_wins");
	if (!wins.empty() && wins != "0.0.0.0" &&
	    check_value(tag, "wan_wins", wins, kind::ipv4, "no WINS server is handed out"))
		conf_printf(c, "dhcp-option=44,%s\n", wins.c_str());

	if (nvram_matchi("dns_dnsmasq", 0)) {
		// Port 0 turns off dnsmasq's DNS and leaves DHCP running, so the clients are given the
		// upstream servers instead.
		conf_put(c, "port=0\n");
		upstream_dns_lines(c);
	}
	if (nvram_matchi("auth_dnsmasq", 1))
		conf_put(c, "dhcp-authoritative\n");
	// The interface name is empty when start_dnsmasq() refused it; a pool line without one would
	// not be tied to the LAN.
	if (server && !lan.empty())
		lan_pool_line(c, lan);
	for (const scope &s : extra)
		if (s.served())
			scope_pool_line(c, s);
	static_lease_lines(c, leases_changed);
}

// Each line holds its own line end, because it is put into the file as it stands when its key is
// 1.
struct flag_line {
	const char *key;
	const char *line;
};
constexpr flag_line flag_lines[] = {
	{"dnssec_proxy", "proxy-dnssec\n"},
	{"dnsmasq_rc", "dhcp-rapid-commit\n"},
	{"dnsmasq_no_dns_rebind", "stop-dns-rebind\n"},
	{"dnsmasq_add_mac", "add-mac\n"},
};

// The blocking lists name hundreds of hosts under a few domains. Each name is
// kept without the longest of these domains that ends it, one byte from 0x81
// on in its place (0x81 the first), and joined to it again when the file is
// written: the lists are packed when the program is compiled, as they stand.
constexpr std::string_view list_domains[] = {
	".data.microsoft.com.akadns.net",
	".a-msedge.net",
	".microsoft.com",
	".dc-msedge.net",
	".events.data.microsoft.com",
	".microsoft.com.nsatc.net",
	".com",
	".settings.data.microsoft.com.akadns.net",
	".blob.core.windows.net",
	".vortex.data.microsoft.com.akadns.net",
	".telemetry.microsoft.com",
	".net",
	".data.microsoft.com",
	".msn.com",
	".microsoft.com.akadns.net",
};
// Host names are plain ASCII, so a byte this high cannot be part of one. The 15 domains take 0x81
// to 0x8F.
constexpr unsigned char first_domain = 0x81;

// The packed list, or its size when to is null.
constexpr size_t pack(std::string_view list, char *to)
{
	size_t n = 0;
	auto put = [&](char ch) {
		if (to)
			to[n] = ch;
		n++;
	};
	for (size_t at = 0, end; at < list.size(); at = end + 1) {
		// find gives npos on a last line without a line end; the minimum turns that into the end
		// of the list.
		end = std::min(list.find('\n', at), list.size());
		std::string_view name = list.substr(at, end - at);
		// This is the index plus one, so that 0 can mean that no domain fits.
		size_t domain = 0;
		// "a.telemetry.microsoft.com" ends in ".com", ".microsoft.com" and
		// ".telemetry.microsoft.com". The longest, at index 10, wins, so domain is 11 and the byte
		// 0x8B: with the line end, 3 bytes instead of 26.
		for (size_t i = 0; i < std::size(list_domains); i++)
			if (name.size() > list_domains[i].size() && name.ends_with(list_domains[i]) &&
			    (!domain || list_domains[i].size() > list_domains[domain - 1].size()))
				domain = i + 1;
		for (char ch : name.substr(0, name.size() - (domain ? list_domains[domain - 1].size() : 0)))
			put(ch);
		if (domain)
			put(char(first_domain + domain - 1));
		put('\n');
	}
	return n;
}

// The size has to be a template argument, as an array's length must be known at compile time. If
// it were smaller than what pack() writes, the build would fail.
template <size_t N> constexpr std::array<char, N> packed(std::string_view list)
{
	std::array<char, N> out{};
	pack(list, out.data());
	return out;
}

constexpr auto ms_list = packed<pack(dnsmasq_ms_telemetry, nullptr)>(dnsmasq_ms_telemetry);
constexpr auto ubnt_list = packed<pack(dnsmasq_ubnt_telemetry, nullptr)>(dnsmasq_ubnt_telemetry);

void blocking_lines(conf_file &c)
{
	for (const auto &[key, list] :
	     {std::pair{"dnsmasq_ms_telemetry", std::string_view(ms_list.data(), ms_list.size())},
	      {"dnsmasq_ubnt_telemetry", std::string_view(ubnt_list.data(), ubnt_list.size())}})
		if (nvram_matchi(key, 1))
			for (std::string_view name : foreach (list, "\n")) {
				std::string_view domain = "";  // not null: the format reads it
				// The unsigned type matters: where char is signed, a byte such as 0x8B reads as
				// negative and would never reach first_domain.
				if (unsigned char last = name.back(); last >= first_domain) {
					domain = list_domains[last - first_domain];
					name.remove_suffix(1);
				}
				// A server line without an address makes dnsmasq answer for that domain only from
				// its own data and never forward the query, which is what blocks it. The lengths
				// are passed because the views are not terminated.
				conf_printf(c, "server=/%.*s%.*s/\n", int(name.size()), name.data(), int(domain.size()),
				            domain.data());
			}
	if (nvram_matchi("dns_redirectdot", 1))
		conf_put(c, dnsmasq_redirect_dot);
}

}  // namespace

bool dnsmasq_on_lan()
{
	return nvram_matchi("dhcpfwd_enable", 0) || nvram_matchi("dns_crypt", 1);
}

bool lan_dhcp_server_on()
{
	return getWET().empty() && nvram_match("lan_proto", "dhcp") && nvram_matchi("dhcpfwd_enable", 0) &&
	       nvram_empty("lan_dhcpaddr");
}

// Each call walks the list afresh, which is why scopes() limits its loop to the records that are
// present.
std::string mdhcpd_field(int field, int index)
{
	std::string records = nvram_safe_get("mdhcpd");
	int i = 0;
	for (std::string_view rec : foreach(records)) {
		if (i++ != index)
			continue;
		std::optional<std::string> f = getentrybyidx(vx_truncate(rec, 127), field);
		return f ? *f : field == 4 ? "3660" : "";
	}
	return field == 4 ? "3660" : "";
}

// Gathers the settings into one file, writes it and only then launches dnsmasq. While the service
// is enabled this does not stop a daemon that is already running; restart_dnsmasq() does that
// first.
void start_dnsmasq()
{
	// A LAN set to DHCP depends on dnsmasq, so the setting is switched back on and saved rather
	// than obeyed.
	if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
		nvram_seti("dnsmasq_enable", 1);
		nvram_async_commit();
	}
	if (!nvram_matchi("dnsmasq_enable", 1)) {
		stop_dnsmasq();
		return;
	}
	// Asked once here and handed down to static_lease_lines(), which uses it for every record.
	bool leases_changed = nvram_state_change("static_leases");
	update_timezone();
	// If JFFS is not mounted, not chosen, or the file there cannot be appended to, the leases go
	// to /tmp.
	bool leases_on_flash =
		jffs_mounted() && nvram_matchi("dhcpd_usejffs", 1) && f_appendable("/jffs/dnsmasq.leases");

	conf_file c("/tmp/dnsmasq.conf");
	std::vector<scope> extra = scopes();
	// A refused name becomes "", which adds no interface item and writes no LAN router option or
	// pool, while the extra scopes are still served.
	std::string lan = checked_setting("lan_ifname", ifname_kind, "the LAN is not served");
	interface_line(c, lan, extra);
	conf_put(c, "resolv-file=/tmp/resolv.dnsmasq\n");
	if (nvram_matchi("dnsmasq_strict", 1))
		conf_put(c, "strict-order\n");
	ipv6_lines(c);
	domain_line(c);
	dhcp_block(c, lan, extra, leases_on_flash, leases_changed);
	conf_put(c, "bogus-priv\nconf-file=/etc/rfc6761.conf\nclear-on-reload\n");
	for (const flag_line &f : flag_lines)
		if (nvram_matchi(f.key, 1))
			conf_put(c, f.line);
	// The file receives a quoted backslash and n, not a real line end. Option 252 carries the
	// address of a proxy configuration; this blank value answers the clients that ask for one.
	conf_put(c, "dhcp-option=252,\"\\n\"\n");
	std::string options = nvram_safe_get("dnsmasq_options");
	int cache_size = nvram_default_geti("dnsmasq_cachesize", 1500);
	int forward_max = nvram_default_geti("dnsmasq_forward_max", 150);
	// The user's own lines come last, so a default is written only if they do not mention the
	// option. The test is a plain text search over all of them.
	if (options.find("cache-size=") == std::string::npos)
		conf_printf(c, "cache-size=%d\n", cache_size);
	if (options.find("dns-forward-max=") == std::string::npos)
		conf_printf(c, "dns-forward-max=%d\n", forward_max);
	blocking_lines(c);
	// The user's own lines, as they stand.
	fwritenvram("dnsmasq_options", conf_stream(c));
	// On a failed write dnsmasq is not launched, so it never starts from a file that is not the
	// one built here.
	if (conf_write(c))
		return;

	dns_to_resolv();
	// dnsmasq runs this script itself when the leases are kept in NVRAM, so it must be executable
	// before the launch.
	vx_chmod(lease_script, 0700);
	// dnsmasq reads its file before it forks: an exit with an error is a
	// start that failed, and the LAN has no DHCP or DNS.
	int status =
		log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", getdefaultconfig("dnsmasq", "dnsmasq.conf"));
	if (status) {
		vx_logstart("dnsmasq", status);
		vx_failed();
	}
}

void stop_dnsmasq()
{
	// The resolver file is removed only when stop_process() returns nonzero.
	if (stop_process("dnsmasq", "daemon"))
		vx_unlink("/tmp/resolv.dnsmasq");
}

void restart_dnsmasq()
{
	// The order matters: the other way round, the stop would end the daemon just started.
	stop_dnsmasq();
	start_dnsmasq();
}

int restart_dns_main(int, char **)
{
	restart_dnsmasq();
	return 0;
}

void start_dns_clear_resolv()
{
	// Calls stop_process() directly, not stop_dnsmasq(), so /tmp/resolv.dnsmasq stays in place.
	stop_process("dnsmasq", "daemon");
	// The single space leaves resolv.conf present but naming no server. A nonzero result is a
	// failed write, and is reported on stderr.
	if (buf_to_file("/tmp/resolv.conf", " "))
		perror("/tmp/resolv.conf");
}
