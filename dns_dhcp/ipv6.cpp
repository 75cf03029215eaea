// IPv6 on the router: the kernel's switches, the DHCPv6 client that asks the
// provider for a prefix and its state hook, the DHCPv6 server and the router
// advertisements of the LAN.
#include "core/daemon.h"
#include "core/routines.h"
#include "dns_dhcp/dns_dhcp.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/kvstore.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {
const char *const dhcp6c_conf = "/tmp/dhcp6c.conf", *const dhcp6s_conf = "/tmp/dhcp6s.conf",
		  *const radvd_conf = "/tmp/radvd.conf";
// The WAN-up sequence and the DHCPv6 client's hook restart radvd at about the
// same time: one at a time, so that no start reloads a radvd that another's
// stop is ending and the last start writes the newest prefix.
const char *const radvd_lock = "/tmp/.radvd.lock";

// The daemons' files name interfaces as bare words: a name the kernel takes
// may still hold what their parsers read as syntax.
bool is_conf_ifname(std::string_view v)
{
	return is_ifname(v) && v.find_first_of("{};\"'#\\") == std::string_view::npos;
}
constexpr value_kind conf_ifname{"an interface name", is_conf_ifname};
constexpr value_kind prefix_length{"a prefix length (0 to 128)",
                                   [](std::string_view v) { return is_decimal(v, 0, 128); }};

bool ipv6_on()
{
	return nvram_matchi("ipv6_enable", 1);
}

// The interface whose router advertisements the kernel takes.
std::string ra_interface()
{
	return nvram_match("wan_proto", "disabled") ? nvram_safe_get("lan_ifname") : safe_get_wan_face();
}

void write_accept_ra(const char *value)
{
	std::string face = ra_interface();
	if (check_value("ipv6", "WAN interface", face, kind::ifname, "its accept_ra switch is left as it is"))
		writevaproc(value, "/proc/sys/net/ipv6/conf/%s/accept_ra", face.c_str());
}

// The delegated prefix length, 64 for 0; -1 (after a log line) when the
// setting is no length.
int prefix_len(const char *routine)
{
	std::string v = nvram_safe_get("ipv6_pf_len");
	if (v.empty())
		return 64;
	if (!check_value(routine, "ipv6_pf_len", v, prefix_length, "no prefix is asked for or derived"))
		return -1;
	int len = atoi(v.c_str());
	return len ? len : 64;
}

// The DUID file of the WIDE daemons: its length (10) in host order, then a
// link-layer DUID (type 3, hardware type 1, in network order) of the MAC.
void write_duid(const char *path, const std::string &mac)
{
	unsigned char m[6];
	if (!ether_atoe(mac, m))
		return;
	uint16_t len = 10;
	std::string duid(reinterpret_cast<const char *>(&len), 2);
	duid += std::string("\0\3\0\1", 4);
	duid.append(reinterpret_cast<const char *>(m), 6);
	conf_file c(path);
	conf_put(c, duid);
	conf_write(c);
}

// "XX:XX:..." of every byte of a text.
std::string hex_bytes(std::string_view v)
{
	std::string out;
	for (unsigned char ch : v)
		out += vx_sprintf(":%02X", ch);
	return out;
}

// The options a DHCP-authenticated WAN sends; the authentication and client
// id settings hold hex digits, written two at a time.
void put_auth_options(conf_file &c)
{
	conf_put(c, "send raw-option 6 00:0b:00:11:00:17:00:18;\n");
	const struct {
		const char *key, *option;
	} hex_options[] = {{"dhcp6c_authentication", "11"}, {"dhcp6c_clientid", "1"}};
	for (auto [key, option] : hex_options) {
		std::string v = nvram_safe_get(key);
		if (v.empty() || !check_value("start_dhcp6c", key, v,
		                              {"hex digits in pairs",
		                               [](std::string_view s) { return s.size() % 2 == 0 && is_hex_bytes(s); }},
		                              "its option is left out"))
			continue;
		conf_printf(c, "send raw-option %s ", option);
		for (size_t i = 0; i < v.size(); i += 2)
			conf_printf(c, "%s%.2s", i ? ":" : "", v.c_str() + i);
		conf_put(c, ";\n");
	}
	std::string vendor = nvram_safe_get("dhcp6c_vendorclass"), user = nvram_safe_get("dhcp6c_userclass");
	if (!vendor.empty())
		conf_printf(c, "send raw-option 16 00:00:04:0e:%02zX:%02zX%s;\n", vendor.size() >> 8,
		            vendor.size() & 0xff, hex_bytes(vendor).c_str());
	if (!user.empty())
		conf_printf(c, "send raw-option 15 %02zX:%02zX%s;\n", user.size() >> 8, user.size() & 0xff,
		            hex_bytes(user).c_str());
}

int write_dhcp6c_conf(const std::string &wan)
{
	int len = prefix_len("start_dhcp6c");
	if (len < 0 || !check_value("start_dhcp6c", "WAN interface", wan, conf_ifname, "the client is not started"))
		return -1;
	conf_file c(dhcp6c_conf, 0600);  // it may carry the ISP's authentication
	conf_printf(c,
	            "interface %s {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n script "
	            "\"/sbin/dhcp6c-state\";\n",
	            wan.c_str());
	if (nvram_match("wan_proto", "dhcp_auth"))
		put_auth_options(c);
	conf_printf(c, "};\nid-assoc pd 0 {\nprefix ::/%d infinity;\n", len);
	std::string list = nvram_matchi("dhcp6c_custom", 0) ? "br0" : nvram_safe_get("dnsipv6_interfaces");
	int n = 0;
	for (std::string_view w : foreach (list)) {
		std::string name = vx_truncate(w, 31);
		if (check_value("start_dhcp6c", "dnsipv6_interfaces", name, conf_ifname, "it gets no prefix"))
			conf_printf(c, " prefix-interface %s {\n  sla-id %d;\n  sla-len %d;\n };\n", name.c_str(), n++,
			            len < 64 ? 64 - len : 0);
	}
	conf_put(c, "};\nid-assoc na 0 { };\n");
	return conf_write(c);
}

// The DHCPv6 traffic of a VLAN WAN goes out first, in the top priority.
void prioritise_dhcp6(const std::string &wan)
{
	eval_va("vconfig", "set_egress_map", wan, "0", "6");
	eval_va("vconfig", "set_egress_map", wan, "1", "0");
	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP "
	       "xt_CLASSIFY");
	const char *const rules[] = {"PREROUTING -i %s -j MARK --set-mark 0x100000",
	                             "POSTROUTING -o %s -j MARK --set-mark 0x100000",
	                             "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1",
	                             "POSTROUTING -o %s -p udp --dport 547 -j CLASSIFY --set-class 0:0"};
	for (const char *prog : {"iptables", "ip6tables"}) {
		if (prog[2] == '6' && !nvram_match("ipv6_enable", "1"))
			break;
		for (const char *rule : rules) {
			if (rule == rules[3] && prog[2] != '6')
				continue;
			for (const char *op : {"-D", "-A"}) {
				std::vector<std::string> argv = argv_of(rule, {wan});
				argv.insert(argv.begin(), {prog, "-t", "mangle", op});
				_evalpid(argv, nullptr, 0, nullptr);
			}
		}
	}
}

// The host bits of addr beyond len cleared: whole bytes from the end, then
// the remaining bits of the next byte.
std::string prefix_of(const std::string &addr, int len)
{
	in6_addr a;
	if (len < 0 || len > 128 || inet_pton(AF_INET6, addr.c_str(), &a) != 1)
		return "";
	int host = 128 - len, i = 15;
	for (; host >= 8; host -= 8)
		a.s6_addr[i--] = 0;
	if (host > 0)
		a.s6_addr[i] &= uint8_t(0xff << host);
	char text[INET6_ADDRSTRLEN];
	return inet_ntop(AF_INET6, &a, text, sizeof text) ? text : "";
}

// A value the DHCPv6 client learnt: blank-separated words, a domain with its
// final dot; the words of their kind, joined by one blank. nullopt when the
// client passed no such value.
std::optional<std::string> learnt(const char *env, const value_kind &k)
{
	const char *v = getenv(env);
	if (!v)
		return std::nullopt;
	std::string out;
	for (std::string_view w : foreach (v)) {
		if (w.size() > 1 && w.back() == '.')  // a domain's final dot
			w.remove_suffix(1);
		if (check_value("dhcp6c_state", env, w, k, "it is dropped"))
			strspcattach(out, w);
	}
	return out;
}

// The router's IPv6 DNS servers: its own LAN address when dnsmasq answers
// there, else the upstream servers; IPv6 addresses only, at most max.
std::string dns6_servers(bool own_address, size_t max)
{
	std::string out;
	size_t n = 0;
	if (own_address) {
		std::string own = getifaddr(nvram_safe_get("lan_ifname").c_str(), AF_INET6);
		if (is_ipv6(own))
			out = own;
		return out;
	}
	for (const std::string &s : get_dns_list(2).servers)
		if (n++ < max)
			strspcattach(out, s);
	return out;
}
}  // namespace

int nvram_set_if_changed(std::string_view key, const std::optional<std::string> &value)
{
	if (!value) {
		if (!nvram_exists(key))
			return 0;
		nvram_unset(key);
		return 1;
	}
	if (nvram_exists(key) && nvram_safe_get(key) == *value)
		return 0;
	nvram_set(key, *value);
	return 1;
}

std::string lan_default_mac()
{
	std::string mac = getSystemMac();
	if (nvram_matchi("port_swap", 1)) {
		std::string et1 = nvram_safe_get("et1macaddr");
		if (!et1.empty())
			return et1;
		MAC_ADD(mac);
	}
	return mac;
}

void start_ipv6()
{
	if (nvram_matchi("ipv6_enable", 0) && !nvram_empty("ipv6_enable")) {
		writeprocsys("net/ipv6/conf/all/disable_ipv6", "1");
		return;
	}
	insmod("ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
	       "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6");
	write_accept_ra("2");
	writeprocsys("net/ipv6/conf/all/disable_ipv6", "0");
	vx_loginfo("ipv6", "successfully started");
}

void stop_ipv6()
{
	rmmod("ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode xfrm6_mode_beet ip6_tunnel "
	      "tunnel6 "
	      "mip6 ah6 esp6 ipv6");
	write_accept_ra("1");
	writeprocsys("net/ipv6/conf/all/disable_ipv6", "1");
	vx_loginfo("ipv6", "successfully stopped");
}

void start_dhcp6c()
{
	if (!ipv6_on() || !nvram_match("ipv6_typ", "ipv6pd"))
		return;
	for (const char *key : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"})
		nvram_unset(key);
	std::string mac = lan_default_mac();
	write_duid("/var/dhcp6c_duid", mac.empty() ? nvram_safe_get("et0macaddr_safe") : mac);
	std::string wan = safe_get_wan_face();
	if (nvram_matchi("dhcp6c_custom", 1)) {
		if (nvram_exists("dhcp6c_conf") && write_nvram(dhcp6c_conf, "dhcp6c_conf"))
			return;
	} else if (write_dhcp6c_conf(wan)) {
		return;
	}
	if (!check_value("start_dhcp6c", "WAN interface", wan, kind::ifname, "the client is not started"))
		return;
	if (nvram_match("wan_priority", "1") && isvlan(wan.c_str()))
		prioritise_dhcp6(wan);
	if (nvram_match("dhcp6c_norelease", "1"))
		log_eval_va("dhcp6c", "-n", "-c", dhcp6c_conf, "-T", "LL", wan);
	else
		log_eval_va("dhcp6c", "-c", dhcp6c_conf, "-T", "LL", wan);
}

void stop_dhcp6c()
{
	stop_process("dhcp6c", "daemon");
}

int dhcp6c_state_main(int, char **)
{
	int changed = nvram_set_if_changed("ipv6_rtr_addr", getifaddr(nvram_safe_get("lan_ifname").c_str(), AF_INET6));
	std::string rtr = nvram_safe_get("ipv6_rtr_addr");
	int len = prefix_len("dhcp6c_state");
	if (len >= 0 && is_ipv6(rtr))
		changed |= nvram_set_if_changed("ipv6_prefix", prefix_of(rtr, len));
	const struct {
		const char *key, *env;
		const value_kind &kind;
	} learnt_values[] = {{"ipv6_get_dns", "new_domain_name_servers", kind::ipv6},
	                     {"ipv6_get_domain", "new_domain_name", kind::domain_name},
	                     {"ipv6_get_sip_name", "new_sip_name", kind::domain_name},
	                     {"ipv6_get_sip_servers", "new_sip_servers", kind::ipv6}};
	for (const auto &v : learnt_values)
		changed |= nvram_set_if_changed(v.key, learnt(v.env, v.kind));
	if (changed) {
		dns_to_resolv();
		stop_radvd();
		start_radvd();
		stop_dhcp6s();
		start_dhcp6s();
	}
	return 0;
}

void start_dhcp6s()
{
	if (!ipv6_on() || !nvram_matchi("dhcp6s_enable", 1))
		return;
	write_duid("/var/dhcp6s_duid", nvram_safe_get("lan_hwaddr"));
	std::string lan = nvram_safe_get("lan_ifname");
	if (nvram_matchi("dhcp6s_custom", 1)) {
		if (nvram_exists("dhcp6s_conf") && write_nvram(dhcp6s_conf, "dhcp6s_conf"))
			return;
	} else {
		if (!check_value("start_dhcp6s", "lan_ifname", lan, conf_ifname, "the server is not started"))
			return;
		conf_file c(dhcp6s_conf);
		conf_printf(c, "option refreshtime %d;\n", 900);
		std::string dns = dns6_servers(nvram_matchi("dnsmasq_enable", 1), SIZE_MAX);
		if (!dns.empty())
			conf_printf(c, "option domain-name-servers %s;\n", dns.c_str());
		// one domain: the server's option takes a single name
		std::string domains = nvram_safe_get("ipv6_get_domain");
		for (std::string_view d : foreach (domains)) {
			if (is_domain_name(d))
				conf_printf(c, "option domain-name \"%.*s\";\n", int(d.size()), d.data());
			break;
		}
		conf_printf(c, "\ninterface %s {\n", lan.c_str());
		std::string prefix = nvram_safe_get("ipv6_prefix");
		bool pool = nvram_matchi("dhcp6s_seq_ips", 1) &&
		            check_value("start_dhcp6s", "ipv6_prefix", prefix,
		                        {"an IPv6 prefix ending in \"::\"",
		                         [](std::string_view v) { return is_ipv6(v) && v.ends_with("::"); }},
		                        "no address pool is served");
		if (pool)
			conf_printf(
				c,
				"\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\npool pool1 {\n \t range "
				"%s1000 to %sffff;\n};\n",
				prefix.c_str(), prefix.c_str());
		else
			conf_put(c, "\tallow rapid-commit;\n};\n");
		std::string hosts = nvram_safe_get("dhcp6s_hosts");
		if (!hosts.empty())
			conf_printf(c, "\n%s\n", hosts.c_str());
		if (conf_write(c))
			return;
	}
	log_eval_va("dhcp6s", "-c", dhcp6s_conf, lan);
}

void stop_dhcp6s()
{
	stop_process("dhcp6s", "daemon");
}

void start_radvd()
{
	if (!ipv6_on() || !nvram_matchi("radvd_enable", 1)) {
		stop_radvd();
		return;
	}
	bool managed =
		nvram_matchi("dhcp6s_enable", 1) && (nvram_matchi("dhcp6s_seq_ips", 1) || !nvram_empty("dhcp6s_hosts"));
	bool native = nvram_match("ipv6_typ", "ipv6native"), to4 = nvram_match("ipv6_typ", "ipv6to4");
	std::string mtu = nvram_safe_get("ipv6_mtu");
	if (mtu.empty() && is_decimal(nvram_safe_get("wan_mtu"), 1, 65535))
		mtu = std::to_string(nvram_geti("wan_mtu") - (native ? 0 : 20));
	writeprocsys("net/ipv6/conf/all/forwarding", "1");
	std::string lan = nvram_safe_get("lan_ifname");
	if (nvram_matchi("dnsmasq_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
		vx_loginfo("radvd", "dnsmasq sends router advertisements too");
	if (nvram_matchi("radvd_custom", 1)) {
		if (write_nvram(radvd_conf, "radvd_conf"))
			return;
	} else {
		std::string prefix = to4 ? "0:0:0:1::" : nvram_safe_get("ipv6_prefix"), wan = safe_get_wan_face();
		if (prefix.empty())
			prefix = "::";
		if (!check_value("start_radvd", "lan_ifname", lan, conf_ifname, "radvd is not started") ||
		    !check_value("start_radvd", "ipv6_prefix", prefix, kind::ipv6, "radvd is not started") ||
		    (to4 && !check_value("start_radvd", "WAN interface", wan, conf_ifname, "radvd is not started")))
			return;
		conf_file c(radvd_conf);
		conf_printf(
			c,
			"interface %s\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n "
			"MaxRtrAdvInterval 10;\n AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n",
			lan.c_str(), managed ? "on" : "off");
		// without a WAN MTU there is no link MTU to advertise
		if (!mtu.empty() && check_value("start_radvd", "ipv6_mtu", mtu,
		                                {"an MTU (1280 to 65535)",
		                                 [](std::string_view v) { return is_decimal(v, 1280, 65535); }},
		                                "no link MTU is advertised"))
			conf_printf(c, " AdvLinkMTU %s;\n", mtu.c_str());
		conf_printf(c,
		            " prefix %s/64 \n {\n  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n  "
		            "AdvPreferredLifetime 20;\n%s%s%s };\n",
		            prefix.c_str(), managed ? "off" : "on", to4 ? "  Base6to4Interface " : "",
		            to4 ? wan.c_str() : "", to4 ? ";\n" : "");
		// radvd takes at most three servers in one RDNSS option
		std::string dns = dns6_servers(false, 3);
		if (!dns.empty())
			conf_printf(c, " RDNSS %s{};\n", dns.c_str());
		conf_put(c, "};\n");
		if (conf_write(c))
			return;
	}
	if (reload_process("radvd"))
		log_eval_va("radvd", "-C", radvd_conf);
}

void stop_radvd()
{
	kv_lock lock(radvd_lock);
	stop_process("radvd", "daemon");
	vx_unlink("/var/run/radvd.pid");
}

void restart_radvd()
{
	start_radvd();
}
