// The IPv6 filter: built in the running tables with one ip6tables command a
// rule once the IPv4 buffer is loaded. It has the protections of the IPv4
// filter and what IPv6 needs besides: neighbour discovery, multicast
// listeners, DHCPv6 replies, the IPv4 side of the tunnels.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *tag = "firewall";

// The extensions the running kernel lacks, read once per start.
missing_extensions missing;

// One ip6tables command, a word of the format an argument (argv_of), unless
// it needs an extension the kernel lacks.
void ip6tables(std::string_view fmt, std::initializer_list<std::string_view> values = {})
{
	std::vector<std::string> w = argv_of(fmt, values);
	std::string line;
	for (const std::string &s : w)
		line += s + ' ';
	if (!kernel_offers(missing, line))
		return;
	w.insert(w.begin(), "ip6tables");
	_evalpid(w, nullptr, 0, nullptr);
}

// A rate per second ip6tables takes (it refuses more than 10000/s); hit
// counts are held to the same.
constexpr value_kind maximum{"a number from 1 to 10000", [](std::string_view v) { return is_decimal(v, 1, 10000); }};

// A flood limit from its setting, or the IPv4 filter's default when it is
// unset, empty or not a number: a limit that ip6tables refuses would leave
// its DROP rule alone, dropping everything of its kind from the WAN.
std::string limit_of(const char *key, const char *def)
{
	std::string v = nvram_safe_get(key);
	if (!nvram_exists(key) || !check_value(tag, key, v, maximum, vx_sprintf("the default %s is used", def).c_str()))
		return def;
	return v;
}

// Flood protection, all on packets arriving on the WAN. The SYN rule checks
// the list it fills (unnamed, the check would read another one); the UDP
// limit counts new flows only, as SECURITY comes before the accept of
// established ones and would cap every reply.
void write_security(const std::string &wan)
{
	if (nvram_matchi("block_syncflood", 1)) {
		ip6tables("-A SECURITY -i %s -m recent --rcheck --name synflood --seconds 60 --reap", {wan});
		ip6tables("-A SECURITY -i %s -p tcp -m tcp --syn -m recent --set --name synflood -m recent --rcheck "
		          "--name synflood --seconds 60 --hitcount %s -j %s",
		          {wan, limit_of("tcp_maxhit", "100"), drop_target});
	}
	if (nvram_matchi("block_udpflood", 1)) {
		ip6tables("-A SECURITY -i %s -p udp -m conntrack --ctstate NEW -m limit --limit %s/s -j RETURN",
		          {wan, limit_of("udp_maxhit", "5")});
		ip6tables("-A SECURITY -i %s -p udp -m conntrack --ctstate NEW -j %s", {wan, drop_target});
	}
	if (nvram_matchi("block_pod", 1)) {
		ip6tables("-A SECURITY -i %s -p ipv6-icmp --icmpv6-type 128 -j RETURN -m limit --limit %s/s",
		          {wan, limit_of("icmp_maxhit", "5")});
		ip6tables("-A SECURITY -i %s -p ipv6-icmp --icmpv6-type 128 -j %s", {wan, drop_target});
	}
}

// Each rule on INPUT, then its twin on FORWARD.
void write_portscan(const std::string &wan)
{
	constexpr const char *rules[] = {
		"-A %s -i %s -m recent --name portscan --rcheck --seconds 86400 -j tarpit",
		"-A %s -i %s -m recent --name portscan --remove",
		"-A %s -i %s -p tcp -m tcp --dport 139 -m recent --name portscan --set -j portscan",
		"-A %s -i %s -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j %s",
	};
	for (const char *r : rules)
		for (const char *chain : {"INPUT", "FORWARD"})
			ip6tables(r, {chain, wan, drop_target});
}

// Remote management reaches the router's own ports over IPv6 (there is no
// DNAT). A source range is one of IPv4 addresses, which no IPv6 source is
// in: then nothing is opened.
void write_remote_management(const firewall_params &p, const std::string &wan)
{
	if (!p.remote_web && !p.remote_ssh && !p.remote_telnet)
		return;
	if (remote_source_restricted()) {
		vx_loginfo(tag, "remote management is limited to IPv4 sources (remote_ip): not opened over IPv6");
		return;
	}
	std::string web_port = vx_sprintf("%d", compute_web_lan_port());
	if (p.remote_web &&
	    check_value(tag, "the web interface port", web_port, kind::port, "its IPv6 opening is left out"))
		ip6tables("-A INPUT -i %s -p tcp --dport %s -j %s", {wan, web_port, accept_target});
	if (p.remote_ssh) {
		std::string port = nvram_safe_get("sshd_port");
		if (check_value(tag, "sshd_port", port, kind::port, "its IPv6 opening is left out"))
			ip6tables("-A INPUT -i %s -p tcp --dport %s -j %s", {wan, port, accept_target});
	}
	if (p.remote_telnet)
		ip6tables("-A INPUT -i %s -p tcp --dport 23 -j %s", {wan, accept_target});
}

// Without filtering, the management ports not opened to every source are
// still sent to the tarpit from the WAN, as in the IPv4 filter: a source
// range (of IPv4 addresses) admits no IPv6 source. Inserted above the
// accept at the head of INPUT.
void write_management_tarpit(const firewall_params &p, const std::string &wan)
{
	bool any = !remote_source_restricted();
	std::vector<std::string> ports;
	if (!(p.remote_web && any))
		ports = {std::to_string(compute_web_lan_port()), "80", "443", "69"};
	if (std::string ssh = nvram_safe_get("sshd_port");
	    !(p.remote_ssh && any) && check_value(tag, "sshd_port", ssh, kind::port, "its tarpit is left out"))
		ports.push_back(ssh);
	if (!(p.remote_telnet && any))
		ports.push_back("23");
	for (const std::string &port : ports)
		ip6tables("-I INPUT -i %s -p tcp --dport %s -j tarpit", {wan, port});
}

// Routed interfaces of the list besides WAN and LAN: a bridge, or one not
// enslaved to a bridge.
void write_routed_interfaces(const firewall_params &p, const std::string &wan, const std::string &lan)
{
	std::string lower = wan_lower_face();
	for (std::string_view word : foreach (p.iflist)) {
		if (word.size() > 31 || word == wan || word == lan || word == lower)
			continue;
		if (!check_value(tag, "the interface list", word, kind::ifname, "its IPv6 rules are left out"))
			continue;
		std::string n(word);
		if (!isbridge(n.c_str()) && !nvram_nmatch("0", "%s_bridged", n.c_str()))
			continue;
		ip6tables("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", {n, accept_target});
		ip6tables("-A INPUT -i %s -j %s", {n, accept_target});
	}
}

// An isolated interface is kept from the LAN both ways and from the
// router's services but DNS and DHCPv6 (neighbour discovery is ICMPv6), as
// over IPv4. Written before the accepts of the LAN, link-local sources and
// routed interfaces.
void write_isolation(const firewall_params &p, const std::string &lan, bool lan_ok)
{
	for (const std::string &n : eligible_interfaces(p, tag)) {
		if (!isolated(n))
			continue;
		ip6tables("-A INPUT -i %s -p udp --dport 547 -j %s", {n, accept_target});
		for (const char *l4 : {"udp", "tcp"})
			ip6tables("-A INPUT -i %s -p %s --dport 53 -j %s", {n, l4, accept_target});
		ip6tables("-A INPUT -i %s ! -p ipv6-icmp -j %s", {n, drop_target});
		if (lan_ok) {
			ip6tables("-A FORWARD -i %s -o %s -m conntrack --ctstate NEW -j %s", {n, lan, drop_target});
			ip6tables("-A FORWARD -i %s -o %s -m conntrack --ctstate NEW -j %s", {lan, n, drop_target});
		}
	}
}

// ICMPv6 accepted on INPUT, by group. A hop limit of 255 proves the packet
// was not routed, it comes from the link; multicast router discovery is
// sent with a hop limit of 1.
constexpr struct {
	int types[6];     // 0 ends the list
	bool link_local;  // only from fe80::/10
	int hop_limit;    // 0: any
} input_icmp6[] = {
	{{1, 2, 3, 4, 128, 129}, false, 0},            // errors, echo request and reply
	{{133, 134, 135, 136, 141, 142}, false, 255},  // neighbour discovery, inverse discovery
	{{130, 131, 132, 143}, true, 0},               // multicast listeners
	{{148, 149}, false, 255},                      // secure neighbour discovery
	{{151, 152, 153}, true, 1},                    // multicast router discovery
	{{144, 145, 146, 147}, false, 0},              // mobile prefix and home agent discovery
};

void write_icmp6()
{
	for (const auto &g : input_icmp6)
		for (int type : g.types) {
			if (!type)
				break;
			std::string t = std::to_string(type), hl = std::to_string(g.hop_limit);
			const char *source = g.link_local ? "-s fe80::/10 " : "";
			if (g.hop_limit)
				ip6tables(vx_sprintf("-A INPUT %s-p ipv6-icmp -m icmp6 --icmpv6-type %%s -m hl --hl-eq %%s -j %%s",
				                     source),
				          {t, hl, accept_target});
			else
				ip6tables(vx_sprintf("-A INPUT %s-p ipv6-icmp -m icmp6 --icmpv6-type %%s -j %%s", source),
				          {t, accept_target});
		}
	// Errors and echo are forwarded too.
	for (int type : input_icmp6[0].types)
		ip6tables("-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type %s -j %s", {std::to_string(type), accept_target});
}

// The IPv4 side of the tunnels that carry IPv6.
void write_tunnels()
{
	std::string typ = nvram_safe_get("ipv6_typ");
	if (typ == "ipv6rd" || typ == "ipv6in4" || typ == "ipv6to4")
		eval_va("iptables", "-I", "INPUT", "-p", "41", "-j", accept_target);
	if (typ != "ipv6in4")
		return;
	std::string end = nvram_safe_get("ipv6_tun_end_ipv4");
	if (!end.empty() && end != "0.0.0.0" &&
	    check_value(tag, "ipv6_tun_end_ipv4", end, kind::ipv4, "its ICMP opening is left out"))
		eval_va("iptables", "-I", "INPUT", "-p", "icmp", "-s", end, "-j", accept_target);
	ip6tables("-A FORWARD -o ip6tun -j %s", {accept_target});
}

void write_log_chains()
{
	// The prefixes end with a blank: they are values, each one argument.
	constexpr const char *log_new =
		"-A %s -m state --state %s -j LOG --log-prefix %s --log-tcp-sequence --log-tcp-options --log-ip-options";
	if (nvram_matchi("log_accepted", 1))
		ip6tables(log_new, {"logaccept", "NEW", "ACCEPT "});
	ip6tables("-A logaccept -j ACCEPT");
	if (nvram_matchi("log_dropped", 1)) {
		ip6tables(log_new, {"logdrop", "NEW", "DROP "});
		if (has_gateway() && nvram_matchi("filter_invalid", 1))
			ip6tables(log_new, {"logdrop", "INVALID", "DROP "});
	}
	ip6tables("-A logdrop -j DROP");
	if (nvram_matchi("log_rejected", 1)) {
		ip6tables("-A logreject -j LOG --log-prefix %s --log-ip-options", {"REJECT "});
		ip6tables("-A logreject_tcp -j LOG --log-prefix %s --log-tcp-sequence --log-tcp-options --log-ip-options",
		          {"REJECT "});
	}
	ip6tables("-A logreject_tcp -p tcp -j REJECT --reject-with icmp6-adm-prohibited");
	ip6tables("-A logreject -j REJECT");
}

void write_openvpn(const std::string &wan, bool wan_ok)
{
	std::string proto = nvram_safe_get("openvpn_proto");
	const char *l4 = proto == "udp" || proto == "udp6"                 ? "udp"
	                 : proto == "tcp-server" || proto == "tcp6-server" ? "tcp"
	                                                                   : nullptr;
	if (l4 && wan_ok) {
		std::string port = nvram_safe_get("openvpn_port");
		if (check_value(tag, "openvpn_port", port, kind::port, "its IPv6 opening is left out"))
			ip6tables("-I INPUT -p %s --dport %s -i %s -j %s", {l4, port, wan, accept_target});
	}
	if (nvram_match("openvpn_tuntap", "tun")) {
		ip6tables("-I INPUT -i tun2 -j %s", {accept_target});
		ip6tables("-I FORWARD -i tun2 -j %s", {accept_target});
	}
}

}  // namespace

void start_firewall6()
{
	choose_targets();
	bool logging = strcmp(drop_target, "logdrop") == 0;
	firewall_params p = compute_firewall_params();
	std::string wan = safe_get_wan_face(), lan = nvram_safe_get("lan_ifname");
	// A rule naming an interface the kernel cannot have is left out.
	bool wan_ok = check_value(tag, "the WAN interface", wan, kind::ifname, "its IPv6 rules are left out");
	bool lan_ok = check_value(tag, "lan_ifname", lan, kind::ifname, "its IPv6 rules are left out");
	missing = lacking_extensions(true);

	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
	for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
		ip6tables("-F %s", {chain});
	ip6tables("-F");
	ip6tables("-X");
	for (const char *chain : {"tarpit", "portscan", "SECURITY"})
		ip6tables("-N %s", {chain});
	if (logging)
		for (const char *chain : {"logdrop", "logaccept", "logreject", "logreject_tcp"})
			ip6tables("-N %s", {chain});
	ip6tables("-P INPUT DROP");
	ip6tables("-P FORWARD DROP");
	ip6tables("-P OUTPUT ACCEPT");

	if (wan_ok)
		write_security(wan);
	if (nvram_match("block_tarpit", "1"))
		ip6tables("-A tarpit -p tcp -j TARPIT");
	ip6tables("-A tarpit -j %s", {drop_target});
	ip6tables("-A portscan -j LOG --log-prefix portscan:");
	ip6tables("-A portscan -j %s", {drop_target});
	if (nvram_matchi("block_portscan", 1) && wan_ok)
		write_portscan(wan);
	ip6tables("-A INPUT -j SECURITY");
	ip6tables("-A FORWARD -j SECURITY");
	for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
		ip6tables("-A %s -m rt --rt-type 0 -j %s", {chain, drop_target});

	ip6tables("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j %s", {accept_target});
	if (nvram_matchi("filter_invalid", 1))
		ip6tables("-A INPUT -m conntrack --ctstate INVALID -j %s", {drop_target});
	if (wan_ok)
		write_remote_management(p, wan);
	ip6tables("-A INPUT -i lo -j %s", {accept_target});
	ip6tables("-A INPUT ! -i lo -s ::1/128 -j tarpit");
	ip6tables("-A FORWARD -s ::1/128 -j tarpit");
	if (wan_ok) {
		ip6tables("-A INPUT -i %s -s fc00::/7 -j tarpit", {wan});
		ip6tables("-A FORWARD -i %s -s fc00::/7 -j tarpit", {wan});
	}
	ip6tables("-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j %s", {accept_target});
	ip6tables("-A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j %s", {accept_target});
	if (lan_ok)
		ip6tables("-A INPUT -i %s -j %s", {lan, accept_target});
	// The port under a PPP WAN is the provider's network too: it keeps
	// neighbour discovery and nothing else.
	if (std::string lower = wan_lower_face();
	    !lower.empty() && check_value(tag, "the WAN port", lower, kind::ifname, "its IPv6 rules are left out"))
		ip6tables("-A INPUT -i %s ! -p ipv6-icmp -j %s", {lower, drop_target});
	write_isolation(p, lan, lan_ok);
	// Link-local and multicast sources are the LAN's business: on the WAN
	// link only what its own rules accept (neighbour discovery, router
	// advertisements, DHCPv6) reaches the router's services.
	for (const char *source : {"-s fe80::/10", "-d ff00::/8"}) {
		if (wan_ok)
			ip6tables(vx_sprintf("-A INPUT ! -i %%s %s -j %%s", source), {wan, accept_target});
		else
			ip6tables(vx_sprintf("-A INPUT %s -j %%s", source), {accept_target});
	}
	if (lan_ok)
		ip6tables("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", {lan, accept_target});
	write_routed_interfaces(p, wan, lan);

	// Deleted first, so that one copy stays.
	for (const char *op : {"-D", "-A"})
		ip6tables("-t mangle %s FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu", {op});
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "iphone" || proto == "android" || proto == "3g") {
		insmod("xt_HL");
		if (wan_ok)
			for (const char *op : {"-D", "-I"})
				ip6tables("-t mangle %s POSTROUTING -o %s -j HL --hl-set 65", {op, wan});
	}
	write_icmp6();
	write_tunnels();

	if (nvram_match("filter", "off") || proto == "disabled") {
		ip6tables("-I INPUT -j %s", {accept_target});
		ip6tables("-I FORWARD -j %s", {accept_target});
		// Without a WAN its name is the LAN's.
		if (wan_ok && proto != "disabled")
			write_management_tarpit(p, wan);
	} else {
		const char *last = logging ? reject_target : "REJECT --reject-with icmp6-adm-prohibited";
		for (const char *chain : {"INPUT", "FORWARD"})
			ip6tables(vx_sprintf("-A %%s -j %s", last), {chain});
	}
	if (logging)
		write_log_chains();
	if (nvram_matchi("openvpn_enable", 1) && !nvram_safe_get("openvpn_v6netmask").empty() &&
	    nvram_matchi("ipv6_enable", 1))
		write_openvpn(wan, wan_ok);
	log_left_out(missing);
}
