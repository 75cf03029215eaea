// The OpenVPN client: keys, credentials, configuration and tunnel scripts
// from the settings; policy routing of listed sources through table 10, the
// kill switch and split DNS; the daemon under the plain name "openvpn".
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/openvpn.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *tag = "start_openvpn";

constexpr struct {
	const char *file, *key;
} key_files[] = {
	{"/tmp/openvpncl/ca.crt", "openvpncl_ca"},       {"/tmp/openvpncl/client.crt", "openvpncl_client"},
	{"/tmp/openvpncl/client.key", "openvpncl_key"},  {"/tmp/openvpncl/ta.key", "openvpncl_tlsauth"},
	{"/tmp/openvpncl/cert.p12", "openvpncl_pkcs12"}, {"/tmp/openvpncl/static.key", "openvpncl_static"},
};

constexpr const char *run_files[] = {"/tmp/openvpncl/credentials", "/tmp/openvpncl/openvpn.conf",
                                     "/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh",
                                     "/tmp/openvpncl_fw.sh",       "/tmp/OVPNDEL"};

// A word of a policy rule as it reaches ip and the firewall script: nothing a
// shell would read as more than text.
constexpr value_kind policy_rule{"a rule of plain words", [](std::string_view v) {
					 for (char ch : v)
						 if (!isalnum((unsigned char)ch) && !strchr(" ._:/-", ch))
							 return false;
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
	return parts == 4 && w.front() != '.' && w.back() != '.' && w.find("..") == std::string_view::npos;
}

policy policy_rules()
{
	policy p;
	std::string list = nvram_safe_get("openvpncl_route");
	for (std::string_view line : foreach (list, "\n")) {
		if (line.front() == '#')
			continue;
		size_t cut = line.find('#');
		line = line.substr(0, cut != std::string_view::npos ? cut : line.find('\r'));
		if (line.find_first_not_of(" \t") == std::string_view::npos)
			continue;
		std::string rule = vx_truncate(vx_sprintf("%s%.*s", isdigit((unsigned char)line.front()) ? "from " : "",
		                                          int(line.size()), line.data()),
		                               127);
		int checked = 0;
		bool ok = true;
		std::string copy = vx_truncate(rule, 98);
		for (std::string_view w : foreach (copy, " "))
			if (isdigit((unsigned char)w.front()) && w.find('.') != std::string_view::npos && checked++ < 4)
				ok = ok && rule_address(w);
		if (!ok) {
			vx_loginfo("openvpn", "ip rule %s has NO valid IP address, not added to table %s", rule.c_str(),
			           "10");
			continue;
		}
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

bool static_key()
{
	return nvram_matchi("openvpncl_tls_btn", 2);
}

// A tap tunnel bridged into the LAN, not masqueraded.
bool bridged()
{
	return nvram_match("openvpncl_tuntap", "tap") && on("openvpncl_bridge") && nvram_match("openvpncl_nat", "0");
}

bool route_list()
{
	return !nvram_empty("openvpncl_route");
}

bool policy_on()
{
	return route_list() && !nvram_match("openvpncl_spbr", "0");
}

// "-i br0" where the router is an access point: its LAN is where the
// traffic to escape comes from.
std::string wan_escape_qualifier()
{
	if (!nvram_match("wan_proto", "disabled"))
		return "";
	vx_loginfo("openvpn", "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but "
	                      "checking is necessary!");
	return "-i br0";
}

void ipt(const char *prog, const char *fmt, std::initializer_list<std::string_view> values)
{
	std::vector<std::string> argv = argv_of(fmt, values);
	argv.insert(argv.begin(), prog);
	_evalpid(argv, nullptr, 0, nullptr);
}

void set_up_policy(const policy &p)
{
	std::string list = nvram_safe_get("openvpncl_route");
	vx_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s", list.c_str());
	flush_vpn_table();
	if (on("openvpncl_killswitch") && nvram_match("openvpncl_spbr", "1")) {
		eval_va("ip", "route", "add", "prohibit", "default", "table", "10");
		vx_loginfo("openvpn", "PBR killswitch is active using: %s", list.c_str());
	} else {
		eval_va("ip", "route", "add", "default", "via", nvram_safe_get("wan_gateway"), "table", "10");
		vx_loginfo("openvpn", "PBR is active but NO killwitch: %s", list.c_str());
	}
	sysprintf("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route "
	          "add $route table %s >/dev/null 2>&1; done",
	          "10");
	// Words of their own for ip, never a shell line.
	for (const std::string &rule : p.rules) {
		std::vector<std::string> argv = {"ip", "rule", "add"};
		for (std::string_view w : foreach (rule, " "))
			argv.emplace_back(w);
		argv.insert(argv.end(), {"table", "10"});
		_evalpid(argv, nullptr, 0, nullptr);
	}
}

void kill_switch(const std::string &wan)
{
	vx_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
	for (const char *prog : {"iptables", "ip6tables"}) {
		if (prog[2] == '6' && !on("ipv6_enable"))
			continue;
		ipt(prog, "-D FORWARD -o %s -j DROP", {wan});
		ipt(prog, "-I FORWARD -o %s -j DROP", {wan});
	}
	if (on("sfe")) {
		stop_sfe();
		start_sfe();
	}
	sysprintf("cat /proc/net/ip_conntrack_flush 2>&1");
	sysprintf("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
}

// openvpn reads the file line by line as it stands: only a line end inside
// a value would change what it reads.
void write_credentials()
{
	std::string user = nvram_safe_get("openvpncl_user"), pass = nvram_safe_get("openvpncl_pass");
	if (user.find('\n') != std::string::npos || pass.find('\n') != std::string::npos) {
		vx_loginfo("openvpn", "openvpncl_user or openvpncl_pass holds a line end; no credentials are written");
		return;
	}
	conf_file c("/tmp/openvpncl/credentials", 0600);
	conf_printf(c, "%s\n%s\n", user.c_str(), pass.c_str());
	conf_write(c);
}

int write_config(const std::string &dev)
{
	bool sk = static_key();
	// The additional lines may hold inline keys.
	conf_file c("/tmp/openvpncl/openvpn.conf", 0600);
	if (sk && !nvram_empty("openvpncl_static")) {
		conf_put(c, "secret /tmp/openvpncl/static.key\n");
	} else if (on("openvpncl_pkcs") && !nvram_empty("openvpncl_pkcs12")) {
		conf_put(c, "pkcs12 /tmp/openvpncl/cert.p12\n");
	} else {
		for (const auto &[line, key] : {std::pair{"ca /tmp/openvpncl/ca.crt\n", "openvpncl_ca"},
		                                {"cert /tmp/openvpncl/client.crt\n", "openvpncl_client"},
		                                {"key /tmp/openvpncl/client.key\n", "openvpncl_key"}})
			if (!nvram_empty(key))
				conf_put(c, line);
	}
	conf_put(c, "management 127.0.0.1 16\nmanagement-log-cache 100\nverb 3\nmute 3\nsyslog\n"
	            "writepid /var/run/openvpncl.pid\nresolv-retry infinite\nscript-security 2\n");
	if (!nvram_match("openvpncl_nobind", "0"))
		conf_put(c, "nobind\n");
	if (!sk)
		conf_put(c, "client\n");
	std::string proto = ovpn_value("openvpncl", "proto");
	conf_printf(c, "dev %s\nproto %s\n", dev.c_str(), proto.c_str());
	// openvpn's default cipher for a static key, BF-CBC, is gone from
	// OpenSSL 3: a static-key client without one would never start.
	std::string cipher = ovpn_value("openvpncl", "cipher");
	if (cipher.empty() && sk)
		cipher = "AES-256-CBC";
	if (!cipher.empty())
		conf_printf(c, "cipher %s\n", cipher.c_str());
	if (std::string a = ovpn_value("openvpncl", "auth"); !a.empty())
		conf_printf(c, "auth %s\n", a.c_str());
	ovpn_data_ciphers(c, "openvpncl");
	// A static key has no pull and no TLS, so no login, peer certificate,
	// TLS key or TLS cipher: openvpn refuses to start with any of those.
	if (on("openvpncl_upauth") && !sk)
		conf_put(c, "auth-user-pass /tmp/openvpncl/credentials\n");
	conf_printf(c, "remote %s %s\n", ovpn_value("openvpncl", "remoteip").c_str(),
	            ovpn_value("openvpncl", "remoteport").c_str());
	if (on("openvpncl_multirem")) {
		conf_put(c, "server-poll-timeout 20\n");
		if (on("openvpncl_randomsrv"))
			conf_put(c, "remote-random\n");
		for (int n = 2; n <= 5; n++) {
			std::string ip = ovpn_value("openvpncl", vx_sprintf("remoteip%d", n).c_str()),
				    port = ovpn_value("openvpncl", vx_sprintf("remoteport%d", n).c_str());
			if (!ip.empty() && !port.empty())
				conf_printf(c, "remote %s %s\n", ip.c_str(), port.c_str());
		}
	}
	if (std::string s = ovpn_value("openvpncl", "scramble"); s != "off") {
		conf_put(c, "disable-dco\n");
		if (s == "obfuscate")
			conf_printf(c, "scramble %s %s\n", s.c_str(), ovpn_value("openvpncl", "scrmblpw").c_str());
		else
			conf_printf(c, "scramble %s\n", s.c_str());
	}
	ovpn_compression(c, "openvpncl");
	if (route_list() && nvram_match("openvpncl_spbr", "1")) {
		conf_put(c, "redirect-private def1\n");
		conf_put(c, nvram_match("openvpncl_tuntap", "tun") ? "pull-filter ignore \"redirect-gateway\"\n"
		                                                   : "ifconfig-noexec\n");
	}
	std::string tlscip = ovpn_value("openvpncl", "tlscip");
	if (!sk && !nvram_match("openvpncl_auth", "none") && tlscip != "0")
		conf_put(c, "tls-client\n");
	ovpn_mtu(c, "openvpncl", ovpn_is_udp(proto));
	if (on("openvpncl_certtype") && !sk)
		conf_put(c, "remote-cert-tls server\n");
	if (ovpn_is_udp(proto))
		conf_put(c, "fast-io\n");
	if (!sk)
		ovpn_tls_key(c, "openvpncl", "/tmp/openvpncl", 1);
	if (tlscip != "0" && !sk)
		conf_printf(c, "tls-cipher %s\n", tlscip.c_str());
	if (on("wshaper_enable"))
		conf_put(c, "passtos\n");
	conf_put(c, "route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n");
	conf_put(c, nvram_safe_get("openvpncl_config"));
	conf_put(c, "\n");
	return conf_write(c);
}

// The DNS servers the server pushed, as openvpn passes them
// ("foreign_option_N=dhcp-option DNS ADDRESS"): only address literals are
// taken; anything else from the peer is dropped with a log line.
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

constexpr const char accept_new[] = "%1$s -D INPUT -i $dev -m state --state NEW -j ACCEPT%2$s\n"
				    "%1$s -D FORWARD -i $dev -m state --state NEW -j ACCEPT%2$s\n";

void write_policy_ips(const policy &p)
{
	std::string text;
	for (const std::string &l : p.lines)
		text += l + "\n";
	buf_to_file("/tmp/openvpncl/policy_ips", text);
}

int write_route_scripts(const std::string &dev, const policy &p, const std::string &qualifier)
{
	bool tun = nvram_match("openvpncl_tuntap", "tun"), tap = nvram_match("openvpncl_tuntap", "tap");
	bool six = on("ipv6_enable"), nat = on("openvpncl_nat"), accept = nvram_match("openvpncl_fw", "0") && tun;
	bool fixed_ip = tap && !nvram_empty("openvpncl_ip");
	std::string ip = nvram_safe_get("openvpncl_ip"), mask = nvram_safe_get("openvpncl_mask");
	if (fixed_ip && !bridged())
		fixed_ip = check_value(tag, "openvpncl_ip", ip, kind::ipv4,
		                       "the tap device keeps no address of its own") &&
		           check_value(tag, "openvpncl_mask", mask, kind::netmask,
		                       "the tap device keeps no address of its own");
	conf_file u("/tmp/openvpncl/route-up.sh", 0700);
	conf_put(u, ovpn_script_head);
	if (bridged())
		conf_printf(u, "brctl addif br0 %s\nifconfig %s 0.0.0.0 up\n", dev.c_str(), dev.c_str());
	else if (fixed_ip)
		conf_printf(u, "ifconfig %s %s netmask %s up\n", dev.c_str(), ip.c_str(), mask.c_str());
	if (on("wshaper_enable"))
		conf_put(u, "startservice set_routes -f\nrestart firewall\nsleep 5\n");
	conf_put(u, "[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n");
	conf_put(u, "cat << EOF > /tmp/openvpncl_fw.sh\n#!/bin/sh\n");
	for (const char *prog : {"iptables", "ip6tables"})
		if (nat && (prog[2] != '6' || six))
			conf_printf(u,
			            "%1$s -D POSTROUTING -t nat -o $dev -j MASQUERADE 2> /dev/null\n"
			            "%1$s -I POSTROUTING -t nat -o $dev -j MASQUERADE\n",
			            prog);
	if (on("openvpncl_mit"))
		conf_put(u,
		         "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP 2> /dev/null\n"
		         "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n");
	if (bridged() && on("openvpncl_blockmulticast"))
		conf_put(u, ovpn_block_multicast);
	for (const char *prog : {"iptables", "ip6tables"})
		if (accept && (prog[2] != '6' || six)) {
			conf_printf(u, accept_new, prog, " 2> /dev/null");
			conf_printf(u,
			            "%1$s -I INPUT -i $dev -m state --state NEW -j ACCEPT\n"
			            "%1$s -I FORWARD -i $dev -m state --state NEW -j ACCEPT\n",
			            prog);
		}
	conf_put(u, "EOF\nchmod +x /tmp/openvpncl_fw.sh\n");
	if (tun) {
		conf_put(u, dns_servers);
		if (on("openvpncl_splitdns") && !nvram_match("openvpncl_spbr", "0"))
			conf_put(u, split_dns);
		conf_put(u, "done\nelse\nlogger -p user.warning \"OpenVPN No VPN DNS servers available\"\nfi\n");
		if (on("openvpncl_killswitch") && nvram_match("openvpncl_spbr", "2")) {
			conf_put(u, wan_escape);
			for (char op : {'D', 'I'})
				conf_printf(u,
				            "echo \"iptables -%c FORWARD %s -o $(get_wanface) -j vpn-pbr\" >> "
				            "/tmp/openvpncl_fw.sh\n",
				            op, qualifier.c_str());
		}
	}
	conf_put(u, "/tmp/openvpncl_fw.sh\n");
	if (policy_on()) {
		write_policy_ips(p);
		conf_put(u, "for i in $(ip rule | grep 'from all lookup 10' | cut -d: -f1); do ip rule del prior $i; "
		            "done\n");
		if (!tap) {
			conf_put(u, "ip route flush table 10\n");
			if (nvram_match("openvpncl_spbr", "1")) {
				conf_put(u, "ip route add 0.0.0.0/1 via $route_vpn_gateway table 10\n"
				            "ip route add 128.0.0.0/1 via $route_vpn_gateway table 10\n");
				if (on("openvpncl_killswitch"))
					conf_put(u, "ip route add prohibit default table 10 >/dev/null 2>&1\n");
			} else if (std::string gw = nvram_safe_get("wan_gateway");
			           check_value(tag, "wan_gateway", gw, kind::ipv4, "table 10 gets no default route")) {
				conf_printf(u, "ip route add default via %s table 10 >/dev/null 2>&1\n", gw.c_str());
			}
			conf_put(u, "ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read -r "
			            "route; do\n"
			            "\t ip route add $route table 10 >/dev/null 2>&1\ndone\n");
		}
		conf_put(u, "ip route flush cache\necho $ifconfig_remote >>/tmp/gateway.txt\n"
		            "echo $route_vpn_gateway >>/tmp/gateway.txt\necho $ifconfig_local >>/tmp/gateway.txt\n");
	}
	conf_put(u, "exit 0\n");

	conf_file d("/tmp/openvpncl/route-down.sh", 0700);
	conf_put(d, ovpn_script_head);
	if (bridged())
		conf_printf(d, "brctl delif br0 %s\nifconfig %s down\n", dev.c_str(), dev.c_str());
	else if (fixed_ip)
		conf_put(d, "ifconfig $dev down\n");
	if (nat)
		conf_put(d, "iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE\n"
		            "ip6tables -D POSTROUTING -t nat -o $dev -j MASQUERADE\n");
	if (accept) {
		conf_printf(d, accept_new, "iptables", "");
		conf_printf(d, accept_new, "ip6tables", "");
	}
	if (route_list()) {
		write_policy_ips(p);
		conf_put(d, "if [ \"$(nvram get openvpncl_enable)\" = '0' ]; then\n"
		            "while ip rule delete from 0/0 to 0/0 table 10; do true; done\n"
		            "ip route flush table 10\nip route flush cache\nfi\n");
	}
	if (tun)
		conf_put(d, "[ -f /tmp/resolv.dnsmasq_isp ] && cp -f /tmp/resolv.dnsmasq_isp /tmp/resolv.dnsmasq && "
		            "nvram unset openvpn_get_dns\n");
	if (on("openvpncl_mit"))
		conf_put(d, "[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n"
		            "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n");
	if (on("openvpncl_splitdns"))
		conf_put(d, "ovpndel=\"/tmp/OVPNDEL\"\nif [ -f \"$ovpndel\" ]; then\n"
		            "(while read -r line; do $line >/dev/null 2>&1; done < $ovpndel)\nrm -f $ovpndel\nfi\n");
	if (on("openvpncl_killswitch") && nvram_match("openvpncl_spbr", "2"))
		conf_printf(d,
		            "iptables -D FORWARD %s -o $(get_wanface) -j vpn-pbr\niptables -F vpn-pbr\niptables -X "
		            "vpn-pbr\n",
		            qualifier.c_str());
	if (bridged() && on("openvpncl_blockmulticast"))
		conf_put(d, "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n");
	conf_put(d, "ip route flush cache\nexit 0\n");
	return conf_write(u) || conf_write(d) ? -1 : 0;
}

void stop_client(bool all)
{
	if (all)
		nvram_unset("openvpn_get_dns");
	if (!stop_process("openvpn", "OpenVPN daemon (Client)"))
		return;
	for (const auto &k : key_files)
		vx_unlink(k.file);
	for (const char *f : run_files)
		vx_unlink(f);
	flush_vpn_table();
	std::string wan = safe_get_wan_face();
	for (const char *prog : {"iptables", "ip6tables"})
		if (all || prog[2] != '6')
			ipt(prog, "-D FORWARD -o %s -j DROP", {wan});
	eval_va("/usr/bin/controlovpnwdog.sh", "0");
}

}  // namespace

void flush_vpn_table()
{
	eval_va("ip", "route", "flush", "table", "10");
	for (int i = 0; i < 1000; i++)
		if (eval_va("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", "10") != 0)
			break;
}

void start_openvpn()
{
	if (!on("openvpncl_enable"))
		return;
	std::string type = nvram_safe_get("openvpncl_tuntap");
	if (!check_value(tag, "openvpncl_tuntap", type,
	                 {"tun or tap", [](std::string_view v) { return v == "tun" || v == "tap"; }},
	                 "the client does not start"))
		return;
	std::string dev = type + "1";
	ovpn_modprobe("geniv seqiv ghash_generic ctr", "gcm ccm ovpn-dco-v2");
	insmod("tun");
	vx_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");
	vx_mkdir("/tmp/openvpncl", 0700);
	for (const auto &k : key_files)
		write_nvram(k.file, k.key);
	policy p;
	if (route_list())
		p = policy_rules();
	if (policy_on())
		set_up_policy(p);
	std::string qualifier = wan_escape_qualifier();
	if (on("openvpncl_killswitch") && !nvram_match("openvpncl_spbr", "1"))
		kill_switch(safe_get_wan_face());
	if (on("openvpncl_upauth"))
		write_credentials();
	if (write_config(dev) || write_route_scripts(dev, p, qualifier))
		return;
	launch_openvpn("openvpn", "openvpncl");
	if (on("openvpncl_wdog"))
		eval_va("/usr/bin/controlovpnwdog.sh", "1", bridged() ? "1" : "0");
}

void stop_openvpn()
{
	stop_client(true);
}

void stop_openvpn_wandone()
{
	if (on("openvpncl_enable"))
		stop_client(false);
}
