// The filter table: chain declarations, flood and scan protections, the
// INPUT and OUTPUT rules, the tarpit and log chains. FORWARD is written by
// its own builder at a fixed point in between.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstring>

namespace {

// Writes the IPv4 filter table as iptables-restore text, built from nvram settings and the
// computed firewall_params. write_filter_table sets the order: declarations, helper chains, INPUT
// by one of three paths (full rules, management ports only, or no usable WAN), the forward chain
// where there is a WAN, then the tarpit and log chains and COMMIT. The first terminating rule a
// packet meets decides, so the order of calls is part of the policy. drop_target must be chosen
// beforehand, as it also decides whether the log chains exist. A setting that fails its check
// costs the rules built on it, not the table.
constexpr const char *routine = "write_filter_table";

// A hit count and a rate: positive numbers, or the rule would not load
// ("bad rate '/s'"); the limit match takes at most 10000 a second ("Rate too
// fast"), and a refused rule would take the whole table with it.
constexpr value_kind count{"a positive count", [](std::string_view v) { return is_decimal(v, 1, 1000000); }};
constexpr value_kind per_second{"a rate of 1 to 10000 a second", [](std::string_view v) { return is_decimal(v, 1, 10000); }};

// Guards both the declaration and the filling of the log chains. The two must agree, since a rule
// for an undeclared chain makes the load fail.
bool logging_on()
{
	return strcmp(drop_target, "logdrop") == 0;
}

// Each limit_ setting that leads to a jump to logbrute has to be listed here, or the jump would
// name a chain that was never declared.
bool needs_logbrute()
{
	for (const char *key : {"limit_telnet", "limit_pptp", "limit_ssh", "limit_ftp"})
		if (nvram_matchi(key, 1))
			return true;
	return false;
}

// The setting when it is of its kind, else empty after the log line.
std::string checked(const char *key, const value_kind &kind, const char *def = nullptr)
{
	std::string v = def ? nvram_default_get(key, def) : nvram_safe_get(key);
	return check_value(routine, key, v, kind, "rule skipped") ? v : std::string();
}

bool valid_ifname(const char *key, std::string_view name)
{
	return check_value(routine, key, name, kind::ifname, "rule skipped");
}

void write_declarations()
{
	// The built-in chains have policy ACCEPT, so a packet that falls off the end of INPUT is let
	// in; blocking needs an explicit rule. The "-" marks user chains, which have no policy and
	// return to their caller.
	ipt_write("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n:SECURITY - [0:0]\n"
	          ":tarpit - [0:0]\n:portscan - [0:0]");
	if (logging_on())
		ipt_write(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n:logreject_tcp - [0:0]");
	ipt_write(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
	// Forty chains, grp_1 to grp_20 and advgrp_1 to advgrp_20, are declared whatever the settings;
	// a packet sent into an empty one simply returns.
	for (int n = 1; n <= 20; n++)
		ipt_write(":grp_%d - [0:0]\n:advgrp_%d - [0:0]", n, n);
	if (needs_logbrute())
		ipt_write(":logbrute - [0:0]");
}

void write_logbrute()
{
	// Records the source before the next rule counts, so the packet being judged is counted too.
	// The rule has no target and the packet goes on.
	ipt_append("logbrute -m recent --set --name BRUTEFORCE --rsource");
	// The match is negated: sources that have not reached 4 hits within 60 seconds return to the
	// calling chain, where the accept follows. Only the others go further down.
	ipt_append("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
	// The limit has one counter for the whole rule, not one per source.
	ipt_append("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
	if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
		ipt_append("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
	// A plain DROP rather than drop_target, so that packets logged just above do not pass through
	// logdrop and get logged again.
	ipt_append("logbrute -j DROP");
}

// Flood limits on the WAN interface. Both the SYN rules name the list they
// fill; the UDP limit counts new flows only, so replies are not capped.
void write_security(const std::string &wan)
{
	const char *w = wan.c_str();
	if (nvram_matchi("block_syncflood", 1)) {
		// Has no target: it is there for --reap, which purges entries older than the 60 seconds.
		ipt_security("-i %s -m recent --rcheck --name synflood --seconds 60 --reap", w);
		// Matches are evaluated left to right, so the SYN is added to the list and then counted.
		// With the default of 100, the 100th SYN from one source within 60 seconds goes to
		// drop_target.
		if (std::string hits = checked("tcp_maxhit", count, "100"); !hits.empty())
			ipt_security("-i %s -p tcp -m tcp --syn -m recent --set --name synflood -m recent --rcheck "
			             "--name synflood --seconds 60 --hitcount %s -j %s",
			             w, hits.c_str(), drop_target);
	}
	if (nvram_matchi("block_udpflood", 1))
		if (std::string rate = checked("udp_maxhit", per_second, "5"); !rate.empty()) {
			// Works as a pair with the next rule: new flows within the rate return to the calling
			// chain, the excess falls through to the drop. Both depend on the same checked rate,
			// because the drop alone would block all new UDP from the WAN.
			ipt_security("-i %s -p udp -m state --state NEW -m limit --limit %s/s -j RETURN", w, rate.c_str());
			ipt_security("-i %s -p udp -m state --state NEW -j %s", w, drop_target);
		}
	if (nvram_matchi("block_pod", 1))
		if (std::string rate = checked("icmp_maxhit", per_second, "5"); !rate.empty()) {
			// Type 8 is the echo request; other ICMP types are not counted here.
			ipt_security("-i %s -p icmp --icmp-type 8 -m limit --limit %s/s -j RETURN", w, rate.c_str());
			ipt_security("-i %s -p icmp --icmp-type 8 -j %s", w, drop_target);
		}
}

void write_input_portscan(const char *w)
{
	// A source put on the list within the last 86400 seconds, one day, is dropped at once. This
	// has to precede the --remove below, which would otherwise erase the entry before it is looked
	// at.
	ipt_input("-i %s -m recent --name portscan --rcheck --seconds 86400 -j %s", w, drop_target);
	// Reached only by sources without a recent entry, so it clears expired ones. Without a target
	// the packet continues.
	ipt_input("-i %s -m recent --name portscan --remove", w);
	// A TCP packet to port 139 is enough to list its source; the portscan chain then logs and
	// drops it.
	ipt_input("-i %s -p tcp -m tcp --dport 139 -m recent --name portscan --set -j %s", w, "portscan");
	// High ports weigh 3 each, so five different ones in quick succession reach the threshold: 5 x
	// 3 = 15.
	ipt_input("-i %s -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j %s", w, drop_target);
}

// Remote management: what the DNAT admits. With a source range only what
// came through the DNAT, not a packet sent to the LAN address directly.
void write_remote_accepts(const firewall_params &p)
{
	const char *w = p.wanface.c_str();
	std::string lanip = get_lan_ipaddr();
	if (!(p.remote_web || p.remote_ssh || p.remote_telnet) ||
	    !check_value(routine, "lan_ipaddr", lanip, kind::ipv4, "rule skipped"))
		return;
	const char *dnat = remote_source_restricted() ? through_dnat : "";
	if (p.remote_web)
		ipt_input("-i %s -p tcp -d %s --dport %d%s -j %s", w, lanip.c_str(), web_lan_port, dnat, accept_target);
	if (p.remote_ssh)
		if (std::string port = checked("sshd_port", kind::port); !port.empty()) {
			if (nvram_matchi("limit_ssh", 1))
				ipt_input("-i %s -p tcp -d %s --dport %s%s -j logbrute", w, lanip.c_str(), port.c_str(),
				          dnat);
			ipt_input("-i %s -p tcp -d %s --dport %s%s -j %s", w, lanip.c_str(), port.c_str(), dnat,
			          accept_target);
		}
	if (p.remote_telnet) {
		if (nvram_matchi("limit_telnet", 1))
			ipt_input("-i %s -p tcp -d %s --dport 23%s -j logbrute", w, lanip.c_str(), dnat);
		ipt_input("-i %s -p tcp -d %s --dport 23%s -j %s", w, lanip.c_str(), dnat, accept_target);
	}
}

// Without filtering only the management ports not opened for remote access
// are sent to the tarpit. A source range holds all the same: the ports are
// sent there after the accepts of what its DNAT admitted.
void write_management_tarpit(const firewall_params &p)
{
	const char *w = p.wanface.c_str();
	firewall_params closed = p;
	if (remote_source_restricted()) {
		write_remote_accepts(p);
		closed.remote_web = closed.remote_ssh = closed.remote_telnet = false;
	}
	if (!closed.remote_web) {
		if (std::string port = checked("http_wanport", kind::port); !port.empty())
			ipt_input("-p tcp -i %s --dport %s -j %s", w, port.c_str(), "tarpit");
		for (int port : {80, 443, 69})
			ipt_input("-p tcp -i %s --dport %d -j %s", w, port, "tarpit");
	}
	if (!closed.remote_ssh)
		if (std::string port = checked("sshd_port", kind::port); !port.empty())
			ipt_input("-i %s -p tcp --dport %s -j %s", w, port.c_str(), "tarpit");
	if (!closed.remote_telnet)
		ipt_input("-p tcp -i %s --dport 23 -j %s", w, "tarpit");
}

// Interfaces of a blank-separated setting, each a name the kernel takes.
// fmt takes the name and the target.
void write_each_ifname(const char *key, const char *fmt, const char *target)
{
	std::string list = nvram_safe_get(key);
	// A string_view need not end in a NUL, so each name is copied into a std::string before it
	// goes to the %s of fmt.
	for (std::string_view name : foreach (list))
		if (valid_ifname(key, name))
			ipt_input(fmt, std::string(name).c_str(), target);
}

// Isolated interfaces reach DHCP and DNS only; routed ones reach the rest.
void write_interface_rules(const firewall_params &p)
{
	for (const std::string &n : eligible_interfaces(p, routine)) {
		const char *f = n.c_str();
		if (isolated(n)) {
			ipt_input("-i %s -p udp --dport 67 -j %s", f, accept_target);
			ipt_input("-i %s -p udp --dport 53 -j %s", f, accept_target);
			ipt_input("-i %s -p tcp --dport 53 -j %s", f, accept_target);
			ipt_input("-i %s -m state --state NEW -j %s", f, drop_target);
		}
		if (routed(n))
			ipt_input("-i %s -j %s", f, accept_target);
	}
}

// Whatever name the WAN has meanwhile: only the LAN side is let in, and
// routed between its own networks. Replies to the router's own traffic
// (lookups, a tunnel's control link) still come back.
void write_closed_chains(const firewall_params &p)
{
	bool lan_ok = valid_ifname("lan_ifname", p.lanface);
	std::vector<std::string> inside;
	if (lan_ok)
		inside.push_back(p.lanface);
	for (const std::string &n : eligible_interfaces(p, routine))
		if (routed(n) && !isolated(n))
			inside.push_back(n);
	ipt_input("-m state --state RELATED,ESTABLISHED -j %s", accept_target);
	ipt_input("-i lo -j ACCEPT");
	// A WAN lease's renewals are plain UDP, their replies no connection.
	ipt_input("-p udp --sport 67 --dport 68 -j %s", accept_target);
	if (lan_ok)
		ipt_input("-i %s -j %s", p.lanface.c_str(), accept_target);
	write_interface_rules(p);
	ipt_input("-j %s", drop_target);
	ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", accept_target);
	for (const std::string &from : inside)
		for (const std::string &to : inside)
			ipt_forward("-i %s -o %s -j %s", from.c_str(), to.c_str(), accept_target);
	ipt_forward("-j %s", drop_target);
}

bool unset_address(const std::string &v)
{
	return v.empty() || v == "0.0.0.0";
}

void write_openvpn(const char *w)
{
	std::string proto = nvram_safe_get("openvpn_proto");
	const char *kind_of = nullptr;
	// Maps the OpenVPN protocol name to the one iptables knows. Another value leaves kind_of null
	// and no port is opened, though the tun rules below are still written.
	for (const char *p : {"udp", "udp4", "udp6"})
		if (proto == p)
			kind_of = "udp";
	for (const char *p : {"tcp-server", "tcp4-server", "tcp6-server"})
		if (proto == p)
			kind_of = "tcp";
	if (kind_of)
		if (std::string port = checked("openvpn_port", kind::port); !port.empty())
			ipt_input("-i %s -p %s --dport %s -j %s", w, kind_of, port.c_str(), accept_target);
	if (nvram_match("openvpn_tuntap", "tun")) {
		// The format appends the 2, giving the interface name tun2.
		ipt_input("-i %s2 -j %s", "tun", accept_target);
		ipt_forward("-i %s2 -j %s", "tun", accept_target);
	}
}

void write_full_input(const firewall_params &p)
{
	const char *w = p.wanface.c_str(), *l = p.lanface.c_str();
	// An empty name would take the next option as the interface.
	bool lan_ok = valid_ifname("lan_ifname", p.lanface);
	ipt_input("-m state --state RELATED,ESTABLISHED -j %s", accept_target);
	if (nvram_matchi("filter_invalid", 1))
		ipt_input("-m state --state INVALID -j %s", drop_target);
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
		if (std::string tv = checked("tvnicfrom", kind::ifname); !tv.empty())
			ipt_input("-i %s -j %s", tv.c_str(), accept_target);
	if (nvram_matchi("pptpd_enable", 1) && nvram_matchi("limit_pptp", 1))
		ipt_input("-i %s -p tcp --dport %d -j logbrute", w, 1723);
	if (nvram_match("wan_proto", "dhcp") || nvram_match("wan_proto", "dhcp_auth"))
		ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", w, accept_target);
	// A tunnel over a leased port: the lease's replies arrive on the port.
	std::string proto = nvram_safe_get("wan_proto"), lower = wan_lower_face();
	if (!lower.empty() && proto != "pppoe" &&
	    nvram_matchi(proto == "l2tp" ? "l2tp_use_dhcp" : "pptp_use_dhcp", 1) && valid_ifname("the WAN port", lower))
		ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", lower.c_str(), accept_target);
	if (nvram_matchi("pptpd_enable", 1) || nvram_matchi("pptpd_client_enable", 1) || nvram_match("wan_proto", "pptp")) {
		ipt_input("-i %s -p tcp --dport %d -j %s", w, 1723, accept_target);
		ipt_input("-i %s -p 47 -j %s", w, accept_target);
		if (nvram_matchi("pptpd_lockdown", 1) && lan_ok) {
			ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", l, accept_target);
			ipt_input("-i %s -j %s", l, drop_target);
		}
	}
	if (nvram_matchi("openvpn_enable", 1))
		write_openvpn(w);
	if (wanactive(p.wanaddr.c_str()) && !nvram_match("dr_wan_rx", "0"))
		ipt_input("-p udp -i %s --dport %d -j %s", w, 520, accept_target);
	if (!nvram_match("dr_lan_rx", "0") && lan_ok)
		ipt_input("-p udp -i %s --dport %d -j %s", l, 520, accept_target);
	write_each_ifname("no_route_if", "-p udp -i %s --dport 520 -j %s", drop_target);
	if (nvram_matchi("ipv6_enable", 1))
		ipt_input("-i %s -p 41 -j %s", w, accept_target);
	std::string mode = nvram_safe_get("wk_mode");
	if (mode == "ospf")
		ipt_input("-i %s -p ospf -j %s", w, accept_target);
	else if (mode == "bgp")
		ipt_input("-i %s -p tcp --dport 179 -j %s", w, accept_target);
	else if (mode == "olsr")
		ipt_input("-i %s -p udp --dport 698 -j %s", w, accept_target);
	for (const char *radio : {"wl0", "wl1"})
		if (nvram_nmatch("1", "%s_br1_enable", radio) && !nvram_nmatch("1", "%s_br1_nat", radio) &&
		    !nvram_nmatch("2", "%s_br1_nat", radio))
			ipt_input("-i br1 -j %s", accept_target);

	write_remote_accepts(p);

	bool filtering = !nvram_match("filter", "off");
	if (wanactive(p.wanaddr.c_str()))
		ipt_input("-i %s -p icmp -j %s", w,
		          filtering && nvram_matchi("block_wan", 1) ? drop_target : accept_target);
	ipt_input("-i %s -p igmp -j %s", w, doMultiCast() != 0 ? accept_target : drop_target);
	if (nvram_matchi("snmpd_enable", 1) && (nvram_matchi("block_snmp", 0) || !filtering))
		ipt_input("-i %s -p udp --dport 161 -j %s", w, accept_target);
	if (nvram_matchi("block_ident", 0) || !filtering)
		ipt_input("-i %s -p tcp --dport %d -j %s", w, 113, accept_target);
	ipt_input("-i lo -m state --state NEW -j ACCEPT");
	if (lan_ok)
		ipt_input("-i %s -m state --state NEW -j %s", l, accept_target);
	write_each_ifname("no_firewall_if", "-i %s -m state --state NEW -j %s", accept_target);
	write_interface_rules(p);
	write_bridge_rules(w, "INPUT", false);
	ipt_input("-j %s", "tarpit");
	for (const char *radio : {"wl0", "wl1"})
		if (nvram_nmatch("1", "%s_br1_enable", radio) && !nvram_nmatch("1", "%s_br1_nat", radio) &&
		    !nvram_match("wl_br1_nat", "2"))
			ipt_append("OUTPUT -o br1 -j %s", accept_target);
	write_bridge_rules(w, "OUTPUT", false);
}

void write_log_chains()
{
	const char *opts = "--log-tcp-sequence --log-tcp-options --log-ip-options";
	// LOG does not end the traversal. The log_ settings control only the LOG rules; the verdicts
	// are written regardless, as a chain without one would return the packet to its caller.
	if (nvram_matchi("log_accepted", 1))
		ipt_append("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" %s", opts);
	ipt_append("logaccept -j ACCEPT");
	if (nvram_matchi("log_dropped", 1)) {
		ipt_append("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" %s", opts);
		if (has_gateway() && nvram_matchi("filter_invalid", 1))
			ipt_append("logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" %s", opts);
	}
	ipt_append("logdrop -j DROP");
	if (nvram_matchi("log_rejected", 1)) {
		ipt_append("logreject -j LOG --log-prefix \"REJECT \" --log-ip-options");
		ipt_append("logreject_tcp -j LOG --log-prefix \"REJECT \" %s", opts);
	}
	ipt_append("logreject -j REJECT");
	// iptables accepts tcp-reset only in a rule that matches TCP, hence the -p tcp.
	ipt_append("logreject_tcp -p tcp -j REJECT --reject-with tcp-reset");
}

}  // namespace

// With a source range the DNAT admits only that range, so the accept takes
// only what the DNAT admitted, not a packet sent to the LAN address directly.
bool remote_source_restricted()
{
	return !nvram_default_match("remote_ip_any", "1", "1") &&
	       nvram_default_get("remote_ip", "0.0.0.0 0").rfind("0.0.0.0", 0) != 0;
}

// Besides writing rules, each call configures the bridges with ifconfig. ifname matters only when
// forward is set; chain is used otherwise, or when ifname is empty.
void write_bridge_rules(const char *ifname, const char *chain, bool forward)
{
	std::string bridges = nvram_safe_get("bridges");
	for (std::string_view entry : foreach (bridges)) {
		std::string name = getentrybyidx(entry, 0).value_or("");
		// An entry without a name ends the whole list, whereas a bad name or a missing interface
		// skips just that entry.
		if (name.empty())
			break;
		if (!valid_ifname("bridges", name) || !ifexists(name.c_str()))
			continue;
		std::string addr = nvram_nget("%s_ipaddr", name.c_str()), mask = nvram_nget("%s_netmask", name.c_str());
		// An address is set only together with its mask; if either is unset, the bridge is just
		// brought up.
		if (unset_address(addr) || unset_address(mask))
			eval_va("ifconfig", name, "up");
		else
			eval_va("ifconfig", name, addr, "netmask", mask, "up");
		if (forward && *ifname)
			ipt_forward("-i %s -o %s -j %s", name.c_str(), ifname, accept_target);
		else
			ipt_append(strcmp(chain, "OUTPUT") == 0 ? "%s -o %s -j %s" : "%s -i %s -j %s", chain, name.c_str(),
			           accept_target);
	}
}

void write_filter_table(const firewall_params &p, bool closed)
{
	write_declarations();
	if (needs_logbrute())
		write_logbrute();
	ipt_append("portscan -j LOG --log-prefix \"portscan:\"");
	ipt_append("portscan -j %s", drop_target);
	// Rules on the WAN need its name: without one the table is built as
	// for a WAN without an address.
	if (!closed && wanactive(p.wanaddr.c_str()) && valid_ifname("wan_ifname", p.wanface)) {
		write_security(p.wanface);
		if (nvram_matchi("block_portscan", 1))
			write_input_portscan(p.wanface.c_str());
		ipt_input("-j SECURITY");
		if (!nvram_match("filter", "off") && has_gateway())
			write_full_input(p);
		else
			write_management_tarpit(p);
		write_forward_chain(p);
	} else {
		ipt_input("-j SECURITY");
		write_closed_chains(p);
	}
	if (nvram_match("block_tarpit", "1"))
		ipt_append("tarpit -p tcp -j TARPIT");
	ipt_append("tarpit -j %s", drop_target);
	if (logging_on())
		write_log_chains();
	ipt_write("COMMIT");
}
