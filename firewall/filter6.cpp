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

using words = std::vector<std::string>;

// The extensions the running kernel lacks, read once per start.
missing_extensions missing;

words cat(words a, const words &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// One command, its words the arguments, unless it needs an extension the
// kernel lacks.
void ip6tables(words w)
{
	std::string line;
	for (const std::string &s : w)
		line += s + ' ';
	if (!kernel_offers(missing, line))
		return;
	w.insert(w.begin(), "ip6tables");
	_evalpid(w, nullptr, 0, nullptr);
}

void append(const char *chain, const words &w)
{
	ip6tables(cat({"-A", chain}, w));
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
		append("SECURITY",
		       {"-i", wan, "-m", "recent", "--rcheck", "--name", "synflood", "--seconds", "60", "--reap"});
		std::string hits = limit_of("tcp_maxhit", "100");
		append("SECURITY", cat({"-i", wan, "-p", "tcp", "-m", "tcp", "--syn", "-m", "recent", "--set", "--name",
		                        "synflood"},
		                       {"-m", "recent", "--rcheck", "--name", "synflood", "--seconds", "60",
		                        "--hitcount", hits, "-j", drop_target}));
	}
	if (nvram_matchi("block_udpflood", 1)) {
		std::string rate = limit_of("udp_maxhit", "5") + "/s";
		append("SECURITY", {"-i", wan, "-p", "udp", "-m", "conntrack", "--ctstate", "NEW", "-m", "limit",
		                    "--limit", rate, "-j", "RETURN"});
		append("SECURITY", {"-i", wan, "-p", "udp", "-m", "conntrack", "--ctstate", "NEW", "-j", drop_target});
	}
	if (nvram_matchi("block_pod", 1)) {
		std::string rate = limit_of("icmp_maxhit", "5") + "/s";
		append("SECURITY", {"-i", wan, "-p", "ipv6-icmp", "--icmpv6-type", "128", "-j", "RETURN", "-m", "limit",
		                    "--limit", rate});
		append("SECURITY", {"-i", wan, "-p", "ipv6-icmp", "--icmpv6-type", "128", "-j", drop_target});
	}
}

// Each rule on INPUT, then its twin on FORWARD.
void write_portscan(const std::string &wan)
{
	const words rules[] = {
		{"-i", wan, "-m", "recent", "--name", "portscan", "--rcheck", "--seconds", "86400", "-j", "tarpit"},
		{"-i", wan, "-m", "recent", "--name", "portscan", "--remove"},
		{"-i", wan, "-p", "tcp", "-m", "tcp", "--dport", "139", "-m", "recent", "--name", "portscan", "--set",
	         "-j", "portscan"},
		{"-i", wan, "-m", "psd", "--psd-weight-threshold", "15", "--psd-hi-ports-weight", "3", "-j",
	         drop_target},
	};
	for (const words &r : rules) {
		append("INPUT", r);
		append("FORWARD", r);
	}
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
		append("INPUT", {"-i", wan, "-p", "tcp", "--dport", web_port, "-j", accept_target});
	if (p.remote_ssh) {
		std::string port = nvram_safe_get("sshd_port");
		if (check_value(tag, "sshd_port", port, kind::port, "its IPv6 opening is left out"))
			append("INPUT", {"-i", wan, "-p", "tcp", "--dport", port, "-j", accept_target});
	}
	if (p.remote_telnet)
		append("INPUT", {"-i", wan, "-p", "tcp", "--dport", "23", "-j", accept_target});
}

// Routed interfaces of the list besides WAN and LAN: a bridge, or one not
// enslaved to a bridge.
void write_routed_interfaces(const firewall_params &p, const std::string &wan, const std::string &lan)
{
	for (std::string_view word : foreach (p.iflist)) {
		if (word.size() > 31 || word == wan || word == lan)
			continue;
		if (!check_value(tag, "the interface list", word, kind::ifname, "its IPv6 rules are left out"))
			continue;
		std::string n(word);
		if (!isbridge(n.c_str()) && !nvram_nmatch("0", "%s_bridged", n.c_str()))
			continue;
		append("FORWARD", {"-m", "conntrack", "--ctstate", "NEW", "-i", n, "-j", accept_target});
		append("INPUT", {"-i", n, "-j", accept_target});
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
			words w;
			if (g.link_local)
				w = {"-s", "fe80::/10"};
			w = cat(w, {"-p", "ipv6-icmp", "-m", "icmp6", "--icmpv6-type", std::to_string(type)});
			if (g.hop_limit)
				w = cat(w, {"-m", "hl", "--hl-eq", std::to_string(g.hop_limit)});
			append("INPUT", cat(w, {"-j", accept_target}));
		}
	// Errors and echo are forwarded too.
	for (int type : input_icmp6[0].types)
		append("FORWARD",
		       {"-p", "ipv6-icmp", "-m", "icmp6", "--icmpv6-type", std::to_string(type), "-j", accept_target});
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
	append("FORWARD", {"-o", "ip6tun", "-j", accept_target});
}

void write_log_chains()
{
	const words opts = {"--log-tcp-sequence", "--log-tcp-options", "--log-ip-options"};
	if (nvram_matchi("log_accepted", 1))
		append("logaccept",
		       cat({"-m", "state", "--state", "NEW", "-j", "LOG", "--log-prefix", "ACCEPT "}, opts));
	append("logaccept", {"-j", "ACCEPT"});
	if (nvram_matchi("log_dropped", 1)) {
		append("logdrop", cat({"-m", "state", "--state", "NEW", "-j", "LOG", "--log-prefix", "DROP "}, opts));
		if (has_gateway() && nvram_matchi("filter_invalid", 1))
			append("logdrop",
			       cat({"-m", "state", "--state", "INVALID", "-j", "LOG", "--log-prefix", "DROP "}, opts));
	}
	append("logdrop", {"-j", "DROP"});
	if (nvram_matchi("log_rejected", 1)) {
		append("logreject", {"-j", "LOG", "--log-prefix", "REJECT ", "--log-ip-options"});
		append("logreject_tcp", cat({"-j", "LOG", "--log-prefix", "REJECT "}, opts));
	}
	append("logreject_tcp", {"-p", "tcp", "-j", "REJECT", "--reject-with", "icmp6-adm-prohibited"});
	append("logreject", {"-j", "REJECT"});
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
			ip6tables({"-I", "INPUT", "-p", l4, "--dport", port, "-i", wan, "-j", accept_target});
	}
	if (nvram_match("openvpn_tuntap", "tun")) {
		ip6tables({"-I", "INPUT", "-i", "tun2", "-j", accept_target});
		ip6tables({"-I", "FORWARD", "-i", "tun2", "-j", accept_target});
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
		ip6tables({"-F", chain});
	ip6tables({"-F"});
	ip6tables({"-X"});
	for (const char *chain : {"tarpit", "portscan", "SECURITY"})
		ip6tables({"-N", chain});
	if (logging)
		for (const char *chain : {"logdrop", "logaccept", "logreject", "logreject_tcp"})
			ip6tables({"-N", chain});
	ip6tables({"-P", "INPUT", "DROP"});
	ip6tables({"-P", "FORWARD", "DROP"});
	ip6tables({"-P", "OUTPUT", "ACCEPT"});

	if (wan_ok)
		write_security(wan);
	if (nvram_match("block_tarpit", "1"))
		append("tarpit", {"-p", "tcp", "-j", "TARPIT"});
	append("tarpit", {"-j", drop_target});
	append("portscan", {"-j", "LOG", "--log-prefix", "portscan:"});
	append("portscan", {"-j", drop_target});
	if (nvram_matchi("block_portscan", 1) && wan_ok)
		write_portscan(wan);
	append("INPUT", {"-j", "SECURITY"});
	append("FORWARD", {"-j", "SECURITY"});
	for (const char *chain : {"INPUT", "FORWARD", "OUTPUT"})
		append(chain, {"-m", "rt", "--rt-type", "0", "-j", drop_target});

	append("INPUT", {"-m", "conntrack", "--ctstate", "RELATED,ESTABLISHED", "-j", accept_target});
	if (nvram_matchi("filter_invalid", 1))
		append("INPUT", {"-m", "conntrack", "--ctstate", "INVALID", "-j", drop_target});
	if (wan_ok)
		write_remote_management(p, wan);
	append("INPUT", {"-i", "lo", "-j", accept_target});
	append("INPUT", {"!", "-i", "lo", "-s", "::1/128", "-j", "tarpit"});
	append("FORWARD", {"-s", "::1/128", "-j", "tarpit"});
	if (wan_ok) {
		append("INPUT", {"-i", wan, "-s", "fc00::/7", "-j", "tarpit"});
		append("FORWARD", {"-i", wan, "-s", "fc00::/7", "-j", "tarpit"});
	}
	append("FORWARD", {"-m", "conntrack", "--ctstate", "RELATED,ESTABLISHED", "-j", accept_target});
	append("INPUT", {"-p", "udp", "--sport", "547", "--dport", "546", "-m", "conntrack", "--ctstate", "NEW", "-j",
	                 accept_target});
	if (lan_ok)
		append("INPUT", {"-i", lan, "-j", accept_target});
	// Link-local and multicast sources are the LAN's business: on the WAN
	// link only what its own rules accept (neighbour discovery, router
	// advertisements, DHCPv6) reaches the router's services.
	words not_wan = wan_ok ? words{"!", "-i", wan} : words{};
	append("INPUT", cat(not_wan, {"-s", "fe80::/10", "-j", accept_target}));
	append("INPUT", cat(not_wan, {"-d", "ff00::/8", "-j", accept_target}));
	if (lan_ok)
		append("FORWARD", {"-m", "conntrack", "--ctstate", "NEW", "-i", lan, "-j", accept_target});
	write_routed_interfaces(p, wan, lan);

	// Deleted first, so that one copy stays.
	const words clamp = {"FORWARD",
	                     "-p",
	                     "tcp",
	                     "-m",
	                     "tcp",
	                     "--tcp-flags",
	                     "SYN,RST",
	                     "SYN",
	                     "-j",
	                     "TCPMSS",
	                     "--clamp-mss-to-pmtu"};
	ip6tables(cat({"-t", "mangle", "-D"}, clamp));
	ip6tables(cat({"-t", "mangle", "-A"}, clamp));
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "iphone" || proto == "android" || proto == "3g") {
		insmod("xt_HL");
		if (wan_ok) {
			const words hl = {"POSTROUTING", "-o", wan, "-j", "HL", "--hl-set", "65"};
			ip6tables(cat({"-t", "mangle", "-D"}, hl));
			ip6tables(cat({"-t", "mangle", "-I"}, hl));
		}
	}
	write_icmp6();
	write_tunnels();

	if (nvram_match("filter", "off") || proto == "disabled") {
		ip6tables({"-I", "INPUT", "-j", accept_target});
		ip6tables({"-I", "FORWARD", "-j", accept_target});
	} else if (!logging) {
		append("INPUT", {"-j", "REJECT", "--reject-with", "icmp6-adm-prohibited"});
		append("FORWARD", {"-j", "REJECT", "--reject-with", "icmp6-adm-prohibited"});
	} else {
		append("INPUT", {"-j", reject_target});
		append("FORWARD", {"-j", reject_target});
	}
	if (logging)
		write_log_chains();
	if (nvram_matchi("openvpn_enable", 1) && !nvram_safe_get("openvpn_v6netmask").empty() &&
	    nvram_matchi("ipv6_enable", 1))
		write_openvpn(wan, wan_ok);
	log_left_out(missing);
}
