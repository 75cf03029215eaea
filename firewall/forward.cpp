// The FORWARD chain: hotspot bypass, scan trap, kill switch, guest
// isolation, the lan2wan policy and web filter, VPN pass-through, IPTV
// multicast, the deferred port-forward lines, trigger jumps, the DMZ host
// and the catch-all; then the restriction groups and the trigger chain.
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <string>

namespace {

constexpr const char *routine = "write_forward_chain";
constexpr const char *skipped = "rule skipped";

// Becomes the last part of an address: write_dmz joins it to lan_prefix, so 0 and 255 are refused
// along with anything that is not a plain number.
constexpr value_kind host_number{"a host number", [](std::string_view v) { return is_decimal(v, 1, 254); }};

// The setting when it is of its kind, else empty after the log line.
std::string checked(const char *key, const value_kind &kind)
{
	std::string v = nvram_safe_get(key);
	return check_value(routine, key, v, kind, skipped) ? v : std::string();
}

// A web host or URL to filter, or a rule switched on for some group: the
// established-traffic accept must then come after the lan2wan jump.
bool restrictions_active()
{
	// Only the start of a rule is compared, so what follows the status digit has no part in the
	// answer. The first hit among the twenty groups settles it.
	for (int n = 1; n <= 20; n++) {
		if (!nvram_nget("filter_web_host%d", n).empty() || !nvram_nget("filter_web_url%d", n).empty())
			return true;
		std::string rule = nvram_nget("filter_rule%d", n);
		if (rule.starts_with("$STAT:1") || rule.starts_with("$STAT:2"))
			return true;
	}
	return false;
}

// Called before any other writer of the chain, so what these rules accept is not seen by the port
// scan trap, the kill switch or lan2wan. When both hotspots are enabled, hotss_interface is the
// one used.
void write_hotspot_bypass()
{
	bool hotss = nvram_matchi("hotss_enable", 1);
	if (!hotss && !nvram_matchi("chilli_enable", 1))
		return;
	insmod("xt_coova");
	std::string cif = checked(hotss ? "hotss_interface" : "chilli_interface", kind::ifname);
	if (cif.empty())
		return;
	ipt_forward("-i %s -m coova --name chilli -j ACCEPT", cif.c_str());
	ipt_forward("-o %s -m coova --name chilli --dest -j ACCEPT", cif.c_str());
}

// Scanners are remembered for an hour here, for a day in INPUT.
void write_portscan_trap(const char *w)
{
	// The order matters: a source listed within the last 3600 seconds is dropped here, so only one
	// whose entry has aged reaches the --remove. Since --rcheck does not renew the entry, the hour
	// runs from the last --set.
	ipt_forward("-i %s -m recent --name portscan --rcheck --seconds 3600 -j %s", w, drop_target);
	ipt_forward("-i %s -m recent --name portscan --remove", w);
	ipt_forward("-i %s -p tcp -m tcp --dport 139 -m recent --name portscan --set -j %s", w, "portscan");
	// Ports above 1023 weigh 3 each, so five different ones tried in quick succession reach the
	// threshold of 15.
	ipt_forward("-i %s -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j %s", w, drop_target);
}

// These rules stand after the LAN to LAN accept, so they hold only for traffic leaving the LAN. An
// entry of "both", 6000, 6010 gives two rules, one for tcp and one for udp; a bad entry is passed
// over and the rest still count.
void write_filter_ports(const char *l)
{
	std::string list = nvram_safe_get("filter_port");
	for (std::string_view entry : foreach (list)) {
		auto f = entry_fields(entry, 3);
		if (!f || (*f)[0] == "disable")
			continue;
		const std::string &proto = (*f)[0];
		bool tcp = proto == "tcp" || proto == "both", udp = proto == "udp" || proto == "both";
		if ((!tcp && !udp) || !port_pair_ok("filter_port", (*f)[1], (*f)[2], skipped))
			continue;
		if (tcp)
			ipt_forward("-i %s -p tcp --dport %s:%s -j %s", l, (*f)[1].c_str(), (*f)[2].c_str(), "tarpit");
		if (udp)
			ipt_forward("-i %s -p udp --dport %s:%s -j %s", l, (*f)[1].c_str(), (*f)[2].c_str(),
			            drop_target);
	}
}

void write_routing_protocol()
{
	std::string mode = nvram_safe_get("wk_mode");
	if (mode == "ospf") {
		ipt_forward("-p ospf -j %s", accept_target);
	} else if (mode == "bgp") {
		// Either neighbour may open the BGP session, so port 179 is accepted as source and as
		// destination.
		ipt_forward("-p tcp --sport 179 -j %s", accept_target);
		ipt_forward("-p tcp --dport 179 -j %s", accept_target);
	} else if (mode == "olsr") {
		ipt_forward("-p udp --dport 698 -j %s", accept_target);
		ipt_forward("-p udp --sport 698 -j %s", accept_target);
	}
}

void write_second_bridge()
{
	if (!nvram_matchi("wl0_br1_enable", 1))
		return;
	const char *a = accept_target;
	// With 1, br0 may open connections to br1 and gets only replies back; with 2 the roles are
	// swapped. With another value br1 may open towards br0.
	if (nvram_matchi("wl0_br1_nat", 1)) {
		ipt_forward("-i br0 -o br1 -j %s", a);
		ipt_forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", a);
	} else if (nvram_matchi("wl0_br1_nat", 2)) {
		ipt_forward("-o br0 -i br1 -j %s", a);
		ipt_forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", a);
	} else {
		ipt_forward("-i br1 -o br0 -j %s", a);
	}
	std::string wan = safe_get_wan_face();
	if (!wan.empty() && check_value(routine, "the WAN interface", wan, kind::ifname, skipped))
		ipt_forward("-i br1 -o %s -j %s", wan.c_str(), a);
}

void write_vpn_passthrough(const char *w, const std::string &lanip, const std::string &lanmask)
{
	if (nvram_matchi("pptp_pass", 1)) {
		if (lanip.empty() || lanmask.empty())
			return;
		int prefix = getmask(lanmask);
		ipt_forward("-o %s -s %s/%d -p tcp --dport %d -j %s", w, lanip.c_str(), prefix, 1723, accept_target);
		// PPTP carries its control connection on tcp 1723 and the tunnelled data in GRE, so one
		// rule without the other would not carry a tunnel.
		ipt_forward("-o %s -s %s/%d -p gre -j %s", w, lanip.c_str(), prefix, accept_target);
	} else if (nvram_matchi("pptp_pass", 0)) {
		ipt_forward("-o %s -p tcp --dport %d -j %s", w, 1723, "tarpit");
	}
	if (nvram_matchi("l2tp_pass", 0))
		ipt_forward("-o %s -p udp --dport %d -j %s", w, 1701, "tarpit");
	if (nvram_matchi("ipsec_pass", 0))
		ipt_forward("-o %s -p udp --dport %d -j %s", w, 500, "tarpit");
}

// IPTV arrives on its own interface when the provider gives one, else on
// the WAN.
void write_multicast(const std::string &wan)
{
	std::string proto = nvram_safe_get("wan_proto");
	bool tv = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
	          ((proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual") && nvram_matchi("pptp_iptv", 1) &&
	           nvram_exists("tvnicfrom"));
	if (doMultiCast() <= 0)
		return;
	// When the provider's own interface applies but its name is bad, no rule is written; the WAN
	// is not taken in its place.
	std::string from = tv ? checked("tvnicfrom", kind::ifname) : wan;
	if (!from.empty())
		ipt_forward("-i %s -p udp --destination %s -j %s", from.c_str(), "224.0.0.0/4", accept_target);
}

void write_dmz(const firewall_params &p, const char *l)
{
	std::string host = checked("dmz_ipaddr", host_number);
	if (host.empty())
		return;
	// No LAN address to build it from: the host is not an address.
	if (!check_value(routine, "the DMZ address", p.lan_prefix + host, kind::ipv4, skipped))
		return;
	// With a prefix of "192.168.1." and a host of "50" the rule accepts what goes out of the LAN
	// interface to 192.168.1.50.
	ipt_forward("-o %s -d %s%s -j %s", l, p.lan_prefix.c_str(), host.c_str(), accept_target);
}

}  // namespace

bool isolated(const std::string &ifname)
{
	return nvram_nmatch("1", "%s_isolation", ifname.c_str());
}

bool routed(const std::string &ifname)
{
	return isbridge(ifname.c_str()) || nvram_nmatch("0", "%s_bridged", ifname.c_str());
}

std::string wan_lower_face()
{
	std::string proto = nvram_safe_get("wan_proto");
	if (proto != "pppoe" && proto != "pptp" && proto != "l2tp" && proto != "pppoe_dual")
		return "";
	std::string lower = wan_lower_interface();
	return lower == safe_get_wan_face() ? "" : lower;
}

std::vector<std::string> eligible_interfaces(const firewall_params &p, const char *caller)
{
	std::vector<std::string> out;
	// The port under a PPP link is left out like the WAN itself: write_forward_chain accepts new
	// connections from the interfaces returned here, which would open the LAN to the provider's
	// access network. An empty lower name excludes nothing.
	std::string wan = safe_get_wan_face(), lan = nvram_safe_get("lan_ifname"), lower = wan_lower_face();
	for (std::string_view word : foreach (p.iflist))
		if (word.size() <= 79 && word != wan && word != lan && word != lower &&
		    check_value(caller, "iflist", word, kind::ifname, skipped))
			out.emplace_back(word);
	return out;
}

// iptables takes the first verdict that matches, so the order of the calls below is the policy:
// moving a block changes what is let through, even when its rules stay the same.
void write_forward_chain(const firewall_params &p)
{
	const std::string &wan = p.wanface;
	const char *w = wan.c_str(), *l = p.lanface.c_str();
	bool wan_set = !wan.empty(), filtering = !nvram_match("filter", "off");
	// A rule naming an empty or bad LAN interface would take the next option
	// as its name, or fail the table: such rules are left out.
	bool lan_ok = check_value(routine, "lan_ifname", p.lanface, kind::ifname, skipped);
	std::string lanip = get_lan_ipaddr(), lanmask = get_lan_netmask();
	if (!check_value(routine, "lan_ipaddr", lanip, kind::ipv4, skipped) ||
	    !check_value(routine, "lan_netmask", lanmask, kind::netmask, skipped)) {
		// Both are cleared when either is bad, so the rules below that need address and mask can
		// test the address alone.
		lanip.clear();
		lanmask.clear();
	}
	std::vector<std::string> ifs = eligible_interfaces(p, routine);

	write_hotspot_bypass();
	if (nvram_matchi("block_portscan", 1))
		write_portscan_trap(w);
	ipt_forward("-j SECURITY");
	bool restricted = restrictions_active();
	if (nvram_matchi("openvpncl_enable", 1) && nvram_matchi("openvpncl_killswitch", 1) &&
	    !nvram_match("openvpncl_spbr", "1")) {
		// Stands before the accept for established traffic, so connections already running over
		// the WAN are cut too, not just new ones.
		ipt_forward("-o %s -j %s", w, drop_target);
		vx_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
	}
	if (!lanip.empty())
		for (const std::string &f : ifs)
			if (isolated(f))
				ipt_forward("-i %s -d %s/%s -m state --state NEW -j %s", f.c_str(), lanip.c_str(),
				            lanmask.c_str(), drop_target);
	// This accept is written once, here or after the lan2wan jump. A web host or URL shows only in
	// packets of an established connection, and those would be accepted here before a group could
	// look at them.
	if (!restricted)
		ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", accept_target);
	if (nvram_matchi("filter_invalid", 1))
		if (std::string own = checked("wan_ipaddr", kind::ipv4); !own.empty())
			ipt_forward("! -s %s -o %s -p tcp -m state --state INVALID -j %s", own.c_str(), w, "tarpit");
	ipt_forward("-j upnp");
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1))
		if (std::string tv = checked("tvnicfrom", kind::ifname); !tv.empty()) {
			ipt_forward("-i %s -j %s", tv.c_str(), accept_target);
			ipt_forward("-o %s -j %s", tv.c_str(), accept_target);
		}
	for (const std::string &f : ifs)
		if (routed(f) && nvram_nmatch("1", "%s_nat", f.c_str()))
			ipt_forward("-i %s -j lan2wan", f.c_str());
	ipt_forward("-j lan2wan");
	if (filtering && p.webfilter_flags != 0 && wan_set && lan_ok) {
		// The module is loaded before the restore meets its match. The flags add up: java 1 and
		// cookie 4 give --content 5.
		insmod("ipt_webstr");
		ipt_forward("-i %s -o %s -p tcp -m webstr --content %u -j %s", l, w, p.webfilter_flags,
		            reject_tcp_target);
	}
	if (restricted)
		ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", accept_target);
	if (lan_ok) {
		// Must precede the lockdown drop, which ends everything else arriving from the LAN,
		// including what the later LAN accepts would admit.
		ipt_forward("-i %s -o %s -j %s", l, l, accept_target);
		if (nvram_matchi("pptpd_lockdown", 1))
			ipt_forward("-i %s -j %s", l, drop_target);
		if (filtering)
			write_filter_ports(l);
	}
	write_routing_protocol();
	write_second_bridge();
	if (nvram_states("pptp_pass"))
		start_vpn_modules();
	if (filtering && wan_set)
		write_vpn_passthrough(w, lanip, lanmask);
	write_multicast(wan);
	if (!deferred_rules.empty())
		ipt_write_deferred();
	if (wan_set && lan_ok) {
		ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", w, l);
		// trigger_out gets its rules from write_port_triggers at the end of this function; the
		// jump may stand before them.
		ipt_forward("-i %s -j trigger_out", l);
	}
	if (p.dmz && lan_ok)
		write_dmz(p, l);
	for (const std::string &f : ifs) {
		const char *i = f.c_str();
		if (isolated(f)) {
			// Must be written before the accept of new LAN connections after this loop, which
			// would otherwise let br0 open connections to the isolated interface.
			ipt_forward("-i br0 -o %s -m state --state NEW -j %s", i, drop_target);
			if (nvram_matchi("privoxy_transp_enable", 1) && !lanip.empty())
				ipt_write("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", i, lanip.c_str(),
				          lanmask.c_str(), accept_target);
		}
		if (wan_set) {
			ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", w, i);
			ipt_forward("-i %s -j trigger_out", i);
			ipt_forward("-i %s -m state --state NEW -j %s", i, accept_target);
		}
	}
	if (lan_ok)
		ipt_forward("-i %s -m state --state NEW -j %s", l, accept_target);
	write_bridge_rules(w, "FORWARD", true);
	// Whatever no rule above has decided ends here, so an accept added to FORWARD after it has no
	// effect. With the filter off such packets fall to the chain's policy.
	if (filtering)
		ipt_forward("-j %s", "tarpit");
	// This and the trigger writer fill chains of their own, so coming after the catch-all does not
	// put their rules out of reach.
	write_access_restrictions(p);
	write_port_triggers(nvram_safe_get("port_trigger"));
}
