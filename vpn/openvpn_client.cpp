// The OpenVPN client: keys, credentials, configuration and tunnel scripts
// from the settings; policy routing of listed sources through table 10, the
// kill switch and split DNS; the daemon under the plain name "openvpn".
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/openvpn.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns the stored settings into the files and kernel state a tunnel client needs, then launches
// the daemon on them. start_openvpn folds the settings into one word of condition bits, which
// picks the rows of the configuration and of both tunnel scripts, and some steps of the start
// itself. Policy rules are checked once and then used twice: as ip rules for table 10, and in
// /tmp/openvpncl/policy_ips, which the route-up script reads. The scripts finish the routing, DNS
// and firewall work when the daemon calls them, so they must be on disk before launch_openvpn.
constexpr const char *tag = "start_openvpn";

// start_openvpn writes each setting to its file and stop_client removes the same files, so a row
// added here is covered at both ends. The names must agree with those that ovpn_key_lines and
// ovpn_tls_key put into the configuration.
constexpr struct {
	const char *file, *key;
} key_files[] = {
	{"/tmp/openvpncl/ca.crt", "openvpncl_ca"},       {"/tmp/openvpncl/client.crt", "openvpncl_client"},
	{"/tmp/openvpncl/client.key", "openvpncl_key"},  {"/tmp/openvpncl/ta.key", "openvpncl_tlsauth"},
	{"/tmp/openvpncl/cert.p12", "openvpncl_pkcs12"}, {"/tmp/openvpncl/static.key", "openvpncl_static"},
};

// Removed by stop_client. The route-up script appends to /tmp/OVPNDEL, so a copy left over from an
// earlier run would gain the same lines again.
constexpr const char *run_files[] = {"/tmp/openvpncl/credentials", "/tmp/openvpncl/openvpn.conf",
                                     "/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh",
                                     "/tmp/openvpncl_fw.sh",       "/tmp/OVPNDEL"};

// A word of a policy rule as it reaches ip and the firewall script: nothing a
// shell would read as more than text.
constexpr value_kind policy_rule{"a rule of plain words", [](std::string_view v) {
					 for (char ch : v)
						 if (!isalnum((unsigned char)ch) && !strchr(" ._:/-", ch))
							 return false;
					 // An empty text holds no bad character, so it has to be refused separately.
					 return !v.empty();
				 }};

// The policy rules that passed their checks: the selector of each (with
// "from " before an address) and the line as the scripts read it.
struct policy {
	std::vector<std::string> rules, lines;
};

// A dotted quad of four decimal parts 0 to 255, with an optional prefix
// length 1 to 32.
bool rule_address(std::string_view w)
{
	size_t slash = w.find('/');
	if (slash != std::string_view::npos) {
		std::optional<unsigned> len = plain_decimal(w.substr(slash + 1), 2, true);
		if (!len || *len < 1 || *len > 32)
			return false;
		w = w.substr(0, slash);
	}
	if (w.empty())
		return false;
	int parts = 0;
	for (std::string_view p : foreach (w, ".")) {
		std::optional<unsigned> n = plain_decimal(p, 3, true);
		if (!n || *n > 255)
			return false;
		parts++;
	}
	// Empty parts are refused by looking at the dots themselves, whatever the splitting makes of
	// them: "1.2.3.4." and "1..2.3.4" both fail here.
	return parts == 4 && w.front() != '.' && w.back() != '.' && w.find("..") == std::string_view::npos;
}

// A line that fails a check is left out and the others still count, so the result can be empty
// although the setting is not.
policy policy_rules()
{
	policy p;
	std::string list = nvram_safe_get("openvpncl_route");
	for (std::string_view line : foreach (list, "\n")) {
		if (line.front() == '#')
			continue;
		size_t cut = line.find('#');
		line = line.substr(0, cut != std::string_view::npos ? cut : line.find('\r'));
		// Ends lines of mere blanks, and makes sure that line.front() below has a character to
		// read.
		if (line.find_first_not_of(" \t") == std::string_view::npos)
			continue;
		// ip rule wants a selector word before an address; a line that brings its own, such as
		// "iif br0", stays as it is.
		std::string rule = isdigit((unsigned char)line.front()) ? "from " : "";
		rule = vx_truncate(rule.append(line), 127);
		int checked = 0;
		bool ok = true;
		std::string copy = vx_truncate(rule, 98);
		// A word that starts with a digit and holds a dot is taken for an address; "from", "br0"
		// or a port such as 443 is not tested here. Once one address fails, ok stays false and the
		// whole rule is dropped.
		for (std::string_view w : foreach (copy, " "))
			if (isdigit((unsigned char)w.front()) && w.find('.') != std::string_view::npos && checked++ < 4)
				ok = ok && rule_address(w);
		if (!ok) {
			vx_loginfo("openvpn", "ip rule %s has NO valid IP address, not added to table %s", rule.c_str(),
			           "10");
			continue;
		}
		// Testing the line covers the rule as well: the rule differs by the "from " in front and
		// the cut at 127, and neither brings in a character outside the permitted set.
		if (!check_value(tag, "openvpncl_route", line, policy_rule, "it is not added to table 10"))
			continue;
		p.rules.push_back(rule);
		p.lines.emplace_back(line);
	}
	return p;
}

bool on(const char *key)
{
	return nvram_matchi(key, 1);
}

// The conditions of the client's rows: the settings of client_conds, in its
// order, then what is worked out.
enum : unsigned {
	// TUN and TAP are two values of one setting, so at most one of them is set; start_openvpn
	// gives up when neither is.
	TUN = 1u << 0,
	TAP = 1u << 1,
	WSHAPER = 1u << 2,
	NAT = 1u << 3,
	SIX = 1u << 4,
	MIT = 1u << 5,
	MCAST = 1u << 6,
	// Lets new connections from the tunnel in, through the ACCEPT_NEW rows.
	FW0 = 1u << 7,
	SPLIT = 1u << 8,
	KS = 1u << 9,
	// No policy routing even with a list present: start_openvpn sets no rules, and the table 10
	// rows of the route-up script fall away.
	SPBR0 = 1u << 10,
	// Listed sources use the tunnel; on a tun device table 10 gets both halves of the address
	// space through the VPN gateway.
	SPBR1 = 1u << 11,
	// Listed sources leave by the WAN, and with KS they need the vpn-pbr chain to get past the
	// DROP of kill_switch.
	SPBR2 = 1u << 12,
	NOBIND0 = 1u << 13,
	STATIC = 1u << 14,
	UPAUTH = 1u << 15,
	MULTI = 1u << 16,
	RANDOM = 1u << 17,
	SCROFF = 1u << 18,
	OBFS = 1u << 19,
	AUTHNONE = 1u << 20,
	TLSCIP0 = 1u << 21,
	CERTTYPE = 1u << 22,
	WAP = 1u << 23,  // an access point: no WAN of its own
	BRIDGE1 = 1u << 24,
	// Not the same as a missing NAT bit: a setting that is neither 0 nor 1 leaves both clear.
	NAT0 = 1u << 25,
	ROUTES = 1u << 26,  // a policy routing list
	FIXED = 1u << 27,   // a tap device with an address of its own, checked
	UDP = 1u << 28,
	GWOK = 1u << 29,                 // the WAN gateway for table 10, checked
	BRIDGED = TAP | BRIDGE1 | NAT0,  // a tap tunnel bridged into the LAN, not masqueraded
};

// Row i sets bit i through ovpn_conditions: row 9, counted from 0, is openvpncl_killswitch and
// gives KS, 1u << 9. A row put in or taken out shifts the bits of the rows after it, so the enum
// must change in step, and the worked-out bits from ROUTES up must stay clear of the table.
constexpr ovpn_cond client_conds[] = {
	{"openvpncl_tuntap", "tun"},
	{"openvpncl_tuntap", "tap"},
	{"wshaper_enable", "1"},
	{"openvpncl_nat", "1"},
	{"ipv6_enable", "1"},
	{"openvpncl_mit", "1"},
	{"openvpncl_blockmulticast", "1"},
	{"openvpncl_fw", "0"},
	{"openvpncl_splitdns", "1"},
	{"openvpncl_killswitch", "1"},
	{"openvpncl_spbr", "0"},
	{"openvpncl_spbr", "1"},
	{"openvpncl_spbr", "2"},
	{"openvpncl_nobind", "0"},
	{"openvpncl_tls_btn", "2"},
	{"openvpncl_upauth", "1"},
	{"openvpncl_multirem", "1"},
	{"openvpncl_randomsrv", "1"},
	{"openvpncl_scramble", "off"},
	{"openvpncl_scramble", "obfuscate"},
	{"openvpncl_auth", "none"},
	{"openvpncl_tlscip", "0"},
	{"openvpncl_certtype", "1"},
	{"wan_proto", "disabled"},
	{"openvpncl_bridge", "1"},
	{"openvpncl_nat", "0"},
};

// A plain "have & bits" is true as soon as one bit matches. With TAP and NAT0 but no BRIDGE1,
// all(have, BRIDGED) is false, while have & BRIDGED is not zero.
bool all(unsigned have, unsigned bits)
{
	return (have & bits) == bits;
}

unsigned conditions()
{
	unsigned have = ovpn_conditions(client_conds);
	// Says that a list exists, not that its lines are good: policy_rules may still refuse each of
	// them.
	if (!nvram_empty("openvpncl_route"))
		have |= ROUTES;
	if (ovpn_is_udp(nvram_safe_get("openvpncl_proto")))
		have |= UDP;
	constexpr const char *no_ip = "the tap device keeps no address of its own";
	// The cheap tests come first, so the address and mask are checked just for an unbridged tap
	// with an address set. Both must pass, because one ifconfig row uses the two together.
	if ((have & TAP) && !all(have, BRIDGED) && !nvram_empty("openvpncl_ip") &&
	    check_value(tag, "openvpncl_ip", nvram_safe_get("openvpncl_ip"), kind::ipv4, no_ip) &&
	    check_value(tag, "openvpncl_mask", nvram_safe_get("openvpncl_mask"), kind::netmask, no_ip))
		have |= FIXED;
	// The gateway ends up as text in route-up.sh, so it has to be a plain IPv4 address. With SPBR1
	// the tunnel supplies the default route, and the check is not made.
	if ((have & ROUTES) && !(have & (SPBR0 | SPBR1 | TAP)) &&
	    check_value(tag, "wan_gateway", nvram_safe_get("wan_gateway"), kind::ipv4,
	                "table 10 gets no default route"))
		have |= GWOK;
	return have;
}

// Runs before the daemon starts, so listed sources are already held back or sent on while the
// tunnel comes up. For a tun tunnel the route-up script later flushes table 10 and builds its
// routes anew.
void set_up_policy(const policy &p, unsigned have)
{
	std::string list = nvram_safe_get("openvpncl_route");
	vx_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s", list.c_str());
	flush_vpn_table();
	// Under the kill switch with SPBR1 a listed source meets "prohibit" until the tunnel is up;
	// without that route its lookup would go on to the main table and out by the WAN. In the other
	// cases the WAN gateway serves in the meantime.
	if (all(have, KS | SPBR1)) {
		ovpn_run("ip route add prohibit default table 10");
		vx_loginfo("openvpn", "PBR killswitch is active using: %s", list.c_str());
	} else {
		ovpn_run("ip route add default via %s table 10", {nvram_safe_get("wan_gateway")});
		vx_loginfo("openvpn", "PBR is active but NO killwitch: %s", list.c_str());
	}
	// Table 10 needs the local routes too, or its default route would take traffic meant for the
	// LAN. The default route and the two /1 halves, which together cover all IPv4 addresses, stay
	// out of the copy. The pipe needs a shell, which ovpn_run does not give.
	sysprintf("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route "
	          "add $route table %s >/dev/null 2>&1; done",
	          "10");
	// Each word of a rule an argument of its own, never a shell line; the
	// rule passed policy_rule, so it holds no "%".
	for (const std::string &rule : p.rules)
		ovpn_run(("ip rule add " + rule + " table 10").c_str());
}

// Drops forwarded traffic bound for the WAN, which leaves LAN clients the tunnel or nothing. It is
// not used with SPBR1, where unlisted sources are meant to keep the WAN and set_up_policy holds
// back the listed ones. With SPBR2 the jump to vpn-pbr is inserted later, above this rule, so
// listed sources still get out.
void kill_switch(unsigned have)
{
	std::string wan = safe_get_wan_face();
	vx_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
	// Delete, then insert: a repeated start leaves one copy, at the head of FORWARD. The delete
	// may find nothing, and its result is not used.
	ovpn_run("iptables -D FORWARD -o %s -j DROP", {wan});
	ovpn_run("iptables -I FORWARD -o %s -j DROP", {wan});
	if (have & SIX) {
		ovpn_run("ip6tables -D FORWARD -o %s -j DROP", {wan});
		ovpn_run("ip6tables -I FORWARD -o %s -j DROP", {wan});
	}
	if (on("sfe")) {
		stop_sfe();
		start_sfe();
	}
	flush_conntrack();
}

// openvpn reads the file line by line as it stands: only a line end inside
// a value would change what it reads.
void write_credentials()
{
	std::string user = nvram_safe_get("openvpncl_user"), pass = nvram_safe_get("openvpncl_pass");
	// The file is two lines, name and then password; a line end inside the name would make the
	// rest of the name the password.
	if (user.find('\n') != std::string::npos || pass.find('\n') != std::string::npos) {
		vx_loginfo("openvpn", "openvpncl_user or openvpncl_pass holds a line end; no credentials are written");
		return;
	}
	conf_file c("/tmp/openvpncl/credentials", 0600);
	conf_printf(c, "%s\n%s\n", user.c_str(), pass.c_str());
	conf_write(c);
}

// openvpn's default cipher for a static key, BF-CBC, is gone from OpenSSL 3:
// a static-key client without one would never start.
void cipher(conf_file &c)
{
	std::string v = ovpn_value("openvpncl", "cipher");
	if (v.empty() && nvram_matchi("openvpncl_tls_btn", 2))
		v = "AES-256-CBC";
	if (!v.empty())
		conf_printf(c, "cipher %s\n", v.c_str());
}

// A static key has no pull and no TLS, so no login, peer certificate, TLS
// key or TLS cipher: openvpn refuses to start with any of those.
constexpr ovpn_row config_rows[] = {
	{0, 0, nullptr, nullptr,
         [](conf_file &c) {
		 // The certificate comes from openvpncl_client and the key from openvpncl_key; the file
		 // names repeat those in key_files.
		 ovpn_key_lines(c, {"openvpncl", "/tmp/openvpncl", "client", "client.crt", "key", "client.key"});
	 }},
	{0, 0,
         "management 127.0.0.1 16\nmanagement-log-cache 100\nverb 3\nmute 3\nsyslog\n"
         "writepid /var/run/openvpncl.pid\nresolv-retry infinite\nscript-security 2\n"},
	{0, NOBIND0, "nobind\n"},
	{0, STATIC, "client\n"},
	{0, 0, "dev %s1\n", "openvpncl_tuntap"},
	{0, 0, "proto %s\n", "openvpncl_proto"},
	{0, 0, nullptr, nullptr, cipher},
	{0, 0, "auth %s\n", "openvpncl_auth"},
	{0, 0, nullptr, nullptr, [](conf_file &c) { ovpn_data_ciphers(c, "openvpncl"); }},
	{UPAUTH, STATIC, "auth-user-pass /tmp/openvpncl/credentials\n"},
	{0, 0, "remote %s %s\n", "openvpncl_remoteip openvpncl_remoteport"},
	{MULTI, 0, "server-poll-timeout 20\n"},
	{MULTI | RANDOM, 0, "remote-random\n"},
	{MULTI, 0, "remote %s %s\n", "openvpncl_remoteip2 openvpncl_remoteport2"},
	{MULTI, 0, "remote %s %s\n", "openvpncl_remoteip3 openvpncl_remoteport3"},
	{MULTI, 0, "remote %s %s\n", "openvpncl_remoteip4 openvpncl_remoteport4"},
	{MULTI, 0, "remote %s %s\n", "openvpncl_remoteip5 openvpncl_remoteport5"},
	{0, SCROFF, "disable-dco\n"},
	{OBFS, 0, "scramble obfuscate %s\n", "openvpncl_scrmblpw"},
	{0, SCROFF | OBFS, "scramble %s\n", "openvpncl_scramble"},
	{0, 0, nullptr, nullptr, [](conf_file &c) { ovpn_compression(c, "openvpncl"); }},
	{ROUTES | SPBR1, 0, "redirect-private def1\n"},
	{ROUTES | SPBR1 | TUN, 0, "pull-filter ignore \"redirect-gateway\"\n"},
	{ROUTES | SPBR1, TUN, "ifconfig-noexec\n"},
	{0, STATIC | AUTHNONE | TLSCIP0, "tls-client\n"},
	{UDP, 0, nullptr, nullptr, [](conf_file &c) { ovpn_mtu(c, "openvpncl", true); }},
	{0, UDP, nullptr, nullptr, [](conf_file &c) { ovpn_mtu(c, "openvpncl", false); }},
	{CERTTYPE, STATIC, "remote-cert-tls server\n"},
	{UDP, 0, "fast-io\n"},
	{0, STATIC, nullptr, nullptr, [](conf_file &c) { ovpn_tls_key(c, "openvpncl", "/tmp/openvpncl", 1); }},
	{0, STATIC | TLSCIP0, "tls-cipher %s\n", "openvpncl_tlscip"},
	{WSHAPER, 0, "passtos\n"},
	{0, 0, "route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n"},
};

constexpr const char dns_servers[] =
	"ovpn_ip4() {\n"
	"\tcase $1 in *[!0-9.]* | '' | .* | *. | *..*) return 1 ;; esac\n"
	"\trest=$1 parts=0\n"
	"\twhile [ -n \"$rest\" ]; do\n"
	"\t\tpart=${rest%%.*}\n"
	"\t\tcase $part in ?????* | 0?*) return 1 ;; esac\n"
	"\t\t[ \"$part\" -le 255 ] || return 1\n"
	"\t\tparts=$((parts + 1))\n"
	"\t\tcase $rest in *.*) rest=${rest#*.} ;; *) rest= ;; esac\n"
	"\tdone\n"
	"\t[ \"$parts\" -eq 4 ]\n"
	"}\n"
	"ovpn_ip6() {\n"
	"\tcase $1 in *[!0-9A-Fa-f:]* | '' | *:::* | *::*::* | :[!:]* | *[!:]:) return 1 ;; esac\n"
	"\trest=$1 groups=0\n"
	"\twhile [ -n \"$rest\" ]; do\n"
	"\t\tgroup=${rest%%:*}\n"
	"\t\tcase $group in ?????*) return 1 ;; ?*) groups=$((groups + 1)) ;; esac\n"
	"\t\tcase $rest in *:*) rest=${rest#*:} ;; *) rest= ;; esac\n"
	"\tdone\n"
	"\tcase $1 in *::*) [ \"$groups\" -le 7 ] ;; *) [ \"$groups\" -eq 8 ] ;; esac\n"
	"}\n"
	"alldns=\n"
	"n=1\n"
	"while :; do\n"
	"\teval \"opt=\\${foreign_option_$n-}\"\n"
	"\t[ -n \"$opt\" ] || break\n"
	"\tn=$((n + 1))\n"
	"\tcase $opt in 'dhcp-option DNS '* | 'dhcp-option DNS6 '*) dns=${opt##* } ;; *) continue ;; esac\n"
	"\tif ovpn_ip4 \"$dns\" || ovpn_ip6 \"$dns\"; then\n"
	"\t\talldns=\"$alldns$dns \"\n"
	"\telse\n"
	"\t\tlogger -p user.warning \"OpenVPN pushed DNS server is not an IP address, dropped: $dns\"\n"
	"\tfi\n"
	"done\n"
	"if [ -n \"$alldns\" ]; then\n"
	"spbr=\"$(nvram get openvpncl_spbr)\"\n"
	"splitdns=\"$(nvram get openvpncl_splitdns)\"\n"
	"cat /tmp/resolv.dnsmasq > /tmp/resolv.dnsmasq_isp\n"
	"vpn_resolv=0\n"
	"if [ \"$spbr\" != \"1\" ] || [ \"$splitdns\" = \"0\" ]; then vpn_resolv=1; fi\n"
	"if [ $vpn_resolv = 1 ]; then rm -f /tmp/resolv.dnsmasq; nvram set openvpn_get_dns=\"$alldns\"; fi\n"
	"set=0\n"
	"for dns in $alldns; do\n"
	"if [ $vpn_resolv = 1 ]; then echo \"nameserver $dns\" >> /tmp/resolv.dnsmasq; fi\n"
	"grep -q \"^dhcp-option DNS $dns\" /tmp/openvpncl/openvpn.conf || ip route add $dns via $route_vpn_gateway dev "
	"$dev 2> /dev/null\n";

// Each listed source's DNS queries to the first tunnel DNS server (with
// "openvpncl_spbr" 2, to the first WAN one), with their undo in /tmp/OVPNDEL.
constexpr const char split_dns[] =
	"if [ $set -eq 0 ]; then\n"
	"logger -p user.info \"OpenVPN split DNS invoked\"\n"
	"if [ \"$spbr\" = \"2\" ]; then dns=$(nvram get wan_dns); [ -z \"$dns\" ] && dns=$(nvram get wan_get_dns); "
	"dns=${dns%% *}; fi\n"
	"if ovpn_ip4 \"$dns\" || ovpn_ip6 \"$dns\"; then\n"
	"sed '/^[[:blank:]]*#/d;s/#.*//' \"/tmp/openvpncl/policy_ips\" | while read -r pbrip; do\n"
	"case $pbrip in\n"
	"[0-9]*)\nsourcepbr=\"-s\"\n;;\n"
	"iif*)\nsourcepbr=\"-i\"\npbrip=\"${pbrip#iif }\"\n;;\n"
	"*)\ncontinue\n;;\n"
	"esac\n"
	"for proto in udp tcp; do\n"
	"echo \"iptables -t nat -D PREROUTING -p $proto $sourcepbr $pbrip --dport 53 -j DNAT --to $dns\" >> "
	"/tmp/OVPNDEL\n"
	"done\n"
	"for proto in udp tcp; do\n"
	"echo \"iptables -t nat -D PREROUTING -p $proto $sourcepbr $pbrip --dport 53 -j DNAT --to $dns >/dev/null "
	"2>&1\" "
	">> /tmp/openvpncl_fw.sh\n"
	"echo \"iptables -t nat -I PREROUTING -p $proto $sourcepbr $pbrip --dport 53 -j DNAT --to $dns\" >> "
	"/tmp/openvpncl_fw.sh\n"
	"done\n"
	"done\n"
	"else\n"
	"logger -p user.warning \"OpenVPN split DNS has no DNS server address\"\n"
	"fi\n"
	"set=1\n"
	"fi\n";

constexpr const char wan_escape[] =
	"logger -p user.info \"OpenVPN firewall PBR via WAN escape\"\n"
	"echo \"iptables -N vpn-pbr\" >> /tmp/openvpncl_fw.sh\n"
	"sed '/^[[:blank:]]*#/d;s/#.*//' \"/tmp/openvpncl/policy_ips\" | while read -r pbrip; do\n"
	"case $pbrip in\n"
	"[0-9]*)\nsourcepbr=\"-s\"\n;;\n"
	"iif*)\nsourcepbr=\"-i\"\npbrip=\"${pbrip#iif }\"\n;;\n"
	"*port*)\nsourcepbr=\"port\"\npbrip=\"--$pbrip\"\n;;\n"
	"*)\ncontinue\n;;\n"
	"esac\n"
	"if [ \"$sourcepbr\" = \"port\" ]; then\n"
	"echo \"iptables -A vpn-pbr -p tcp $pbrip -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n"
	"echo \"iptables -A vpn-pbr -p udp $pbrip -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n"
	"else\n"
	"echo \"iptables -A vpn-pbr $sourcepbr $pbrip -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n"
	"fi\n"
	"done\n";

// A macro, because the rows need string literals that join at compile time. A row uses it with "D"
// and then "I", so running the firewall script again does not pile up rules.
#define ACCEPT_NEW(ipt, op, tail)                                                                                      \
	ipt " -" op " INPUT -i $dev -m state --state NEW -j ACCEPT" tail "\n" ipt " -" op                              \
	    " FORWARD -i $dev -m state --state NEW -j ACCEPT" tail "\n"
#define MASQ(ipt, op, tail) ipt " -" op " POSTROUTING -t nat -o $dev -j MASQUERADE" tail "\n"
#define NO_ERR " 2> /dev/null"
// The echo text is in double quotes, so get_wanface runs while route-up.sh does and the firewall
// script receives the interface name itself.
#define VPN_PBR(op, qualifier)                                                                                         \
	"echo \"iptables -" op " FORWARD " qualifier " -o $(get_wanface) -j vpn-pbr\" >> /tmp/openvpncl_fw.sh\n"
// The order matters to iptables: a chain can be deleted once nothing jumps to it and it is empty.
#define PBR_DOWN(qualifier)                                                                                            \
	"iptables -D FORWARD " qualifier " -o $(get_wanface) -j vpn-pbr\niptables -F vpn-pbr\niptables -X vpn-pbr\n"

// The rows form one shell script, in this order. From "cat << EOF" to the "EOF" row the text goes
// into /tmp/openvpncl_fw.sh, with $dev and the like filled in as route-up.sh runs; later rows
// append to that file before it is run. dns_servers, split_dns and the "done" row share one "if"
// and "for", so each needs TUN. The table 10 rows come after: flush, new default, then the local
// routes.
constexpr ovpn_row route_up_rows[] = {
	{BRIDGED, 0, "brctl addif br0 tap1\nifconfig tap1 0.0.0.0 up\n"},
	{FIXED, 0, "ifconfig tap1 %s netmask %s up\n", "openvpncl_ip openvpncl_mask"},
	{WSHAPER, 0, "startservice set_routes -f\nrestart firewall\nsleep 5\n"},
	{0, 0,
         "[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\ncat << EOF > "
         "/tmp/openvpncl_fw.sh\n#!/bin/sh\n"},
	{NAT, 0, MASQ("iptables", "D", NO_ERR) MASQ("iptables", "I", "")},
	{NAT | SIX, 0, MASQ("ip6tables", "D", NO_ERR) MASQ("ip6tables", "I", "")},
	{MIT, 0,
         "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP 2> /dev/null\n"
         "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n"},
	{BRIDGED | MCAST, 0, ovpn_block_multicast},
	{FW0 | TUN, 0, ACCEPT_NEW("iptables", "D", NO_ERR) ACCEPT_NEW("iptables", "I", "")},
	{FW0 | TUN | SIX, 0, ACCEPT_NEW("ip6tables", "D", NO_ERR) ACCEPT_NEW("ip6tables", "I", "")},
	{0, 0, "EOF\nchmod +x /tmp/openvpncl_fw.sh\n"},
	{TUN, 0, dns_servers},
	{TUN | SPLIT, SPBR0, split_dns},
	{TUN, 0, "done\nelse\nlogger -p user.warning \"OpenVPN No VPN DNS servers available\"\nfi\n"},
	{TUN | KS | SPBR2, 0, wan_escape},
	{TUN | KS | SPBR2, WAP, VPN_PBR("D", "") VPN_PBR("I", "")},
	{TUN | KS | SPBR2 | WAP, 0, VPN_PBR("D", "-i br0") VPN_PBR("I", "-i br0")},
	{0, 0, "/tmp/openvpncl_fw.sh\n"},
	{ROUTES, SPBR0,
         "for i in $(ip rule | grep 'from all lookup 10' | cut -d: -f1); do ip rule del prior $i; done\n"},
	{ROUTES, SPBR0 | TAP, "ip route flush table 10\n"},
	{ROUTES | SPBR1, TAP,
         "ip route add 0.0.0.0/1 via $route_vpn_gateway table 10\nip route add 128.0.0.0/1 via $route_vpn_gateway "
         "table 10\n"},
	{ROUTES | SPBR1 | KS, TAP, "ip route add prohibit default table 10 >/dev/null 2>&1\n"},
	{ROUTES | GWOK, 0, "ip route add default via %s table 10 >/dev/null 2>&1\n", "wan_gateway"},
	{ROUTES, SPBR0 | TAP,
         "ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read -r route; do\n"
         "\t ip route add $route table 10 >/dev/null 2>&1\ndone\n"},
	{ROUTES, SPBR0,
         "ip route flush cache\necho $ifconfig_remote >>/tmp/gateway.txt\necho $route_vpn_gateway >>/tmp/gateway.txt\n"
         "echo $ifconfig_local >>/tmp/gateway.txt\n"},
	{0, 0, "exit 0\n"},
};

// Runs as route-pre-down, while the device still exists. A delete has to repeat the text of the
// rule that route_up_rows added, so change both together. Table 10 and its rules are cleared here
// just when the client has been switched off; across a reconnect they stay and go on governing the
// listed sources.
constexpr ovpn_row route_down_rows[] = {
	{BRIDGED, 0, "brctl delif br0 tap1\nifconfig tap1 down\n"},
	{FIXED, 0, "ifconfig $dev down\n"},
	{NAT, 0, MASQ("iptables", "D", "") MASQ("ip6tables", "D", "")},
	{FW0 | TUN, 0, ACCEPT_NEW("iptables", "D", "") ACCEPT_NEW("ip6tables", "D", "")},
	{ROUTES, 0,
         "if [ \"$(nvram get openvpncl_enable)\" = '0' ]; then\nwhile ip rule delete from 0/0 to 0/0 table 10; do "
         "true; "
         "done\nip route flush table 10\nip route flush cache\nfi\n"},
	{TUN, 0,
         "[ -f /tmp/resolv.dnsmasq_isp ] && cp -f /tmp/resolv.dnsmasq_isp /tmp/resolv.dnsmasq && nvram unset "
         "openvpn_get_dns\n"},
	{MIT, 0,
         "[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n"
         "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n"},
	{SPLIT, 0,
         "ovpndel=\"/tmp/OVPNDEL\"\nif [ -f \"$ovpndel\" ]; then\n"
         "(while read -r line; do $line >/dev/null 2>&1; done < $ovpndel)\nrm -f $ovpndel\nfi\n"},
	{KS | SPBR2, WAP, PBR_DOWN("")},
	{KS | SPBR2 | WAP, 0, PBR_DOWN("-i br0")},
	{BRIDGED | MCAST, 0, "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n"},
	{0, 0, "ip route flush cache\nexit 0\n"},
};

void stop_client(bool all)
{
	if (all)
		nvram_unset("openvpn_get_dns");
	// On a false result the files, table 10 and the DROP rules stay as they are. The removals come
	// after the stop because the daemon runs route-down.sh on its way out.
	if (!stop_process("openvpn", "OpenVPN daemon (Client)"))
		return;
	for (const auto &k : key_files)
		vx_unlink(k.file);
	for (const char *f : run_files)
		vx_unlink(f);
	flush_vpn_table();
	std::string wan = safe_get_wan_face();
	ovpn_run("iptables -D FORWARD -o %s -j DROP", {wan});
	if (all)
		ovpn_run("ip6tables -D FORWARD -o %s -j DROP", {wan});
	ovpn_run("/usr/bin/controlovpnwdog.sh 0");
}

}  // namespace

void flush_vpn_table()
{
	ovpn_run("ip route flush table 10");
	// Each call deletes one rule and fails when none is left: with three rules the fourth call
	// ends the loop. The limit of 1000 keeps it finite.
	for (int i = 0; i < 1000; i++)
		if (ovpn_run("ip rule delete from 0/0 to 0/0 table 10") != 0)
			break;
}

void start_openvpn()
{
	if (!on("openvpncl_enable"))
		return;
	// Worked out once, so the configuration, both scripts and the steps below agree on the same
	// settings.
	unsigned have = conditions();
	if (!(have & (TUN | TAP))) {
		vx_loginfo(tag, "openvpncl_tuntap is neither tun nor tap; the client does not start");
		return;
	}
	ovpn_modprobe("geniv seqiv ghash_generic ctr", "gcm ccm ovpn-dco-v2");
	insmod("tun");
	vx_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");
	vx_mkdir("/tmp/openvpncl", 0700);
	for (const auto &k : key_files)
		write_nvram(k.file, k.key);
	policy p;
	if (have & ROUTES) {
		p = policy_rules();
		// The scripts read the list only in the form that passed its checks.
		std::string text;
		for (const std::string &l : p.lines)
			text += l + "\n";
		buf_to_file("/tmp/openvpncl/policy_ips", text);
		// With SPBR0 the list is still checked and stored, but no ip rule is made from it.
		if (!(have & SPBR0))
			set_up_policy(p, have);
	}
	if (have & WAP)
		vx_loginfo("openvpn",
		           "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but "
		           "checking is necessary!");
	// Comes before the launch, so nothing is forwarded to the WAN while the tunnel is being set
	// up.
	if ((have & KS) && !(have & SPBR1))
		kill_switch(have);
	if (have & UPAUTH)
		write_credentials();
	// The configuration is private: the additional lines may hold inline keys.
	if (ovpn_write("/tmp/openvpncl/openvpn.conf", 0600, have, config_rows, "", "openvpncl_config") ||
	    ovpn_write("/tmp/openvpncl/route-up.sh", 0700, have, route_up_rows, ovpn_script_head, nullptr) ||
	    ovpn_write("/tmp/openvpncl/route-down.sh", 0700, have, route_down_rows, ovpn_script_head, nullptr))
		return;
	// Reached when all three files were written; a failure in one of them ends the start, since
	// the configuration names both scripts.
	launch_openvpn("openvpn", "openvpncl");
	// The second argument tells the watchdog script whether the tunnel is a bridged tap.
	if (on("openvpncl_wdog"))
		ovpn_run(all(have, BRIDGED) ? "/usr/bin/controlovpnwdog.sh 1 1" : "/usr/bin/controlovpnwdog.sh 1 0");
}

void stop_openvpn()
{
	stop_client(true);
}

// Acts just for an enabled client, and unlike stop_openvpn it leaves openvpn_get_dns and the IPv6
// DROP rule in place.
void stop_openvpn_wandone()
{
	if (on("openvpncl_enable"))
		stop_client(false);
}
