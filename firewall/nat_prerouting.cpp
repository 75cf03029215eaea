// The PREROUTING and upnp rules of the nat table: remote management, port
// forwards with their deferred filter lines, UPnP mappings, the DMZ host and
// DNS redirection.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr value_kind host_number{"a host number", [](std::string_view v) { return is_decimal(v, 1, 254); }};
// The source of a forward may be one host or a whole network, as iptables takes either after -s.
constexpr value_kind source{"an address or network",
                            [](std::string_view v) { return is_ipv4(v) || is_ipv4_network(v); }};
constexpr value_kind switch_value{"0 or 1", [](std::string_view v) { return v == "0" || v == "1"; }};
constexpr value_kind protocol{"tcp, udp or both",
                              [](std::string_view v) { return v == "tcp" || v == "udp" || v == "both"; }};

const char *const skip_rule = "its rule is left out";
const char *const skip_entry = "the entry is skipped";

// "both" answers yes here and in names_udp, so such an entry passes through the TCP and the UDP
// branch and gets rules for each.
bool names_tcp(std::string_view proto)
{
	return proto == "tcp" || proto == "both";
}

bool names_udp(std::string_view proto)
{
	return proto == "udp" || proto == "both";
}

// Sends the chosen WAN port of each enabled service to the router's own LAN address. The ports on
// the two sides may differ: sshd_wanport 2222 with sshd_port 22 turns WAN port 2222 into LANIP:22.
void remote_management(const firewall_params &p, const std::string &lanip)
{
	struct service {
		bool on;
		const char *wanport_key;
		std::string to_port;
	};
	const service services[] = {
		{p.remote_web, "http_wanport", vx_sprintf("%d", web_lan_port)},
		{p.remote_ssh, "sshd_wanport", nvram_safe_get("sshd_port")},
		{p.remote_telnet, "telnet_wanport", "23"},
	};
	std::string range = nvram_default_get("remote_ip", "0.0.0.0 0");
	bool any = nvram_default_get("remote_ip_any", "1") == "1" || range.starts_with("0.0.0.0");
	std::string from, to;
	if (!any) {
		std::vector<std::string_view> words;
		for (std::string_view w : foreach(range))
			words.push_back(w);
		// With fewer than two words, from and to stay empty and fail the address check below, so a
		// broken range closes remote management instead of opening it to everyone.
		if (words.size() >= 2) {
			from = std::string(words[0]);
			to = get_complete_ip(words[0], words[1]);
		}
		if (!check_value("firewall", "remote_ip start", from, kind::ipv4, "remote management is left out") ||
		    !check_value("firewall", "remote_ip end", to, kind::ipv4, "remote management is left out"))
			return;
	}
	for (const service &s : services) {
		if (!s.on)
			continue;
		std::string wanport = nvram_safe_get(s.wanport_key);
		if (!check_value("firewall", s.wanport_key, wanport, kind::port, skip_rule) ||
		    !check_value("firewall", "the management port", s.to_port, kind::port, skip_rule))
			continue;
		if (any) {
			ipt_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", p.wanaddr.c_str(),
			               wanport.c_str(), lanip.c_str(), s.to_port.c_str());
			continue;
		}
		// "-s" takes an address or a network, not a range, so the range becomes a list of blocks
		// with one rule for each. A range whose end lies below its start gives no block and
		// therefore no rule.
		std::string blocks = ip_range_blocks(from, to);
		// The block is a view into the list and has no terminating null of its own, hence "%.*s"
		// with its length.
		for (std::string_view b : foreach(blocks))
			ipt_prerouting("-p tcp -s %.*s -d %s --dport %s -j DNAT --to-destination %s:%s", int(b.size()),
			               b.data(), p.wanaddr.c_str(), wanport.c_str(), lanip.c_str(), s.to_port.c_str());
	}
}

void upnp_mapping(const firewall_params &p, const std::string &value)
{
	// "E[-E2]>ADDR:I[-I2]{:,}PROTO{:,}STATE[{:,}...]"
	size_t gt = value.find('>');
	if (gt == std::string::npos)
		return;
	std::string ext = value.substr(0, gt);
	std::string_view rest = std::string_view(value).substr(gt + 1);
	size_t colon = rest.find(':');
	if (colon == std::string::npos)
		return;
	std::string addr(rest.substr(0, colon));
	rest.remove_prefix(colon + 1);
	std::string fields[3];
	for (int i = 0; i < 3; i++) {
		// Internal port and protocol must each be followed by a separator; the state may end the
		// value, and what comes after it is ignored.
		size_t sep = rest.find_first_of(":,");
		if (sep == std::string_view::npos && i < 2)
			return;
		fields[i] = std::string(rest.substr(0, sep));
		rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
	}
	// The rules take the first port of each range: 8080 outside and 80 inside in the example
	// above. Without a dash, find gives npos and substr keeps the whole text.
	std::string ext_port = ext.substr(0, ext.find('-'));
	std::string int_port = fields[0].substr(0, fields[0].find('-'));
	const std::string &proto = fields[1];
	bool off = fields[2] == "off";
	if (!is_ipv4(addr))
		return;
	// The host number alone is taken from the address and put behind p.lan_prefix in the rules, so
	// a mapping stays within the LAN. 0 and 255 are refused, being the network and broadcast
	// numbers of a /24.
	int host = get_single_ip(addr, 3);
	if (host == 0 || host == 255)
		return;
	if (!check_value("firewall", "UPnP external port", ext_port, kind::port, skip_entry) ||
	    !check_value("firewall", "UPnP internal port", int_port, kind::port, skip_entry))
		return;
	const char *iface = p.wanface.empty() ? "br0" : p.wanface.c_str();
	struct proto_rule {
		bool named;
		const char *name, *off_target;
	};
	const proto_rule rules[] = {{names_tcp(proto), "tcp", "tarpit"}, {names_udp(proto), "udp", drop_target}};
	for (const proto_rule &r : rules) {
		if (!r.named)
			continue;
		// A mapping that is off gets no DNAT, but still its filter line below, which then refuses
		// instead of accepting.
		if (!off)
			ipt_upnp("-i %s -p %s -d %s --dport %s -j DNAT --to-destination %s%d:%s", iface, r.name,
			         p.wanaddr.c_str(), ext_port.c_str(), p.lan_prefix.c_str(), host, int_port.c_str());
		// The filter sees a packet after its DNAT, so this line matches the LAN host and the
		// internal port, not the WAN address and external port. It is deferred because the nat
		// table is being written at this point.
		defer_rule("-A upnp -i %s -p %s -m %s -d %s%d --dport %s%s -j %s", iface, r.name, r.name,
		           p.lan_prefix.c_str(), host, int_port.c_str(), off ? "" : through_dnat,
		           off ? r.off_target : accept_target);
	}
}

}  // namespace

// Returns exactly count fields or none, so callers may index the result without checking its size.
// With count 3, "a::c" gives "a", "" and "c", while "a:b" and "a:b:" give none; fields beyond
// count are ignored.
std::optional<std::vector<std::string>> entry_fields(std::string_view entry, int count)
{
	// One pass over the entry, with getentrybyidx's fields: split at each of
	// "><:,", a final empty piece being no field.
	std::vector<std::string> f;
	f.reserve(size_t(count));
	for (size_t start = 0, end; int(f.size()) < count; start = end + 1) {
		// When the last field ran to the end of the entry, start is now one past its size, and
		// substr would throw.
		if (start > entry.size())
			return std::nullopt;
		for (end = start; end < entry.size(); end++)
			if (entry[end] == '>' || entry[end] == '<' || entry[end] == ':' || entry[end] == ',')
				break;
		// The entry ended in a separator, or is empty: no field is left here.
		if (start == entry.size())
			return std::nullopt;
		f.emplace_back(entry.substr(start, end - start));
	}
	return f;
}

// Checks both ends as ports before comparing them, as std::stoi would throw on text that is no
// number. Equal ends pass, so a single port can be written as a range of one.
bool port_pair_ok(const char *key, const std::string &first, const std::string &last, const char *skipped)
{
	if (!check_value("firewall", key, first, kind::port, skipped) ||
	    !check_value("firewall", key, last, kind::port, skipped))
		return false;
	if (std::stoi(first) > std::stoi(last)) {
		vx_loginfo("firewall", "%s range %s-%s runs backwards; %s", key, first.c_str(), last.c_str(), skipped);
		return false;
	}
	return true;
}

// Shared by the source-NAT rules and the forwards here, so that both treat the same connections as
// having a second link. For pppoe_dual the protocol name is enough; pptp and l2tp also need
// wan_dualaccess at 1.
bool wan_dual_access()
{
	return nvram_match("wan_proto", "pppoe_dual") ||
	       ((nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "l2tp")) &&
	        nvram_matchi("wan_dualaccess", 1));
}

namespace {

// What every forward asks, read once for a whole list. Without NAT (a
// router that is no gateway) a forward opens the LAN host's own port.
struct forward_facts {
	bool nat = has_gateway();
	bool dual_access = wan_dual_access();
	std::string lanaddr = get_lan_ipaddr();
};

// Writes the two halves of a forward: the DNAT rules at once, then the filter line through
// defer_rule. The filter half uses the internal address and port, since the destination is already
// rewritten when it is consulted.
void forward_rule(const firewall_params &p, const forward_facts &k, const char *proto, const std::string &src,
                  const std::string &ext_port, const std::string &int_addr, const std::string &int_port, bool off)
{
	const char *wan = p.wanface.c_str(), *ia = int_addr.c_str(), *ip = int_port.c_str(), *s = src.c_str();
	// Without a WAN name (refused when the parameters were read) the rules
	// that match on it are left out.
	bool wan_named = is_ifname(p.wanface);
	if (!off && k.nat) {
		if (!src.empty())
			ipt_prerouting("-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto,
			               proto, s, p.wanaddr.c_str(), ext_port.c_str(), ia, ip);
		else
			ipt_prerouting("-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto,
			               p.wanaddr.c_str(), ext_port.c_str(), ia, ip);
		if (k.dual_access && wan_named)
			ipt_prerouting("-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", wan, proto, proto,
			               ext_port.c_str(), ia, ip);
	}
	// through_dnat goes on an accepting line only where a DNAT rule was written above; without NAT
	// the packets were never translated and could not match it. It is joined straight to the port,
	// so it has to bring its own leading blank.
	const char *target = off ? "tarpit" : accept_target, *dnat = off || !k.nat ? "" : through_dnat;
	// A forward to the router's own LAN address is delivered locally and never passes FORWARD. Its
	// line goes to the head of INPUT, before the rules already there.
	const char *op = int_addr == k.lanaddr ? "-I INPUT" : "-A FORWARD";
	if (!src.empty())
		defer_rule("%s -p %s -m %s -s %s -d %s --dport %s%s -j %s", op, proto, proto, s, ia, ip, dnat, target);
	else if (wan_named)
		defer_rule("%s -i %s -p %s -m %s -d %s --dport %s%s -j %s", op, wan, proto, proto, ia, ip, dnat,
		           target);
}

}  // namespace

// One forward_spec entry for one protocol.
void write_forward_rule(const firewall_params &p, const char *proto, const std::string &src,
                        const std::string &ext_port, const std::string &int_addr, const std::string &int_port, bool off)
{
	// Reads the forward facts anew for this one rule; a loop over a list should build them once
	// and share them, as single_port_forwards does.
	forward_rule(p, forward_facts(), proto, src, ext_port, int_addr, int_port, off);
}

namespace {

void single_port_forwards(const firewall_params &p)
{
	std::string list = nvram_safe_get("forward_spec");
	const forward_facts facts;
	for (std::string_view entry : foreach(list)) {
		auto f = entry_fields(entry, 6);
		if (!f)
			continue;
		// The source is an optional seventh field; entry_fields asks for six only, so entries
		// without one still pass. Empty means no source match.
		std::string src = getentrybyidx(entry, 6).value_or("");
		if (!check_value("firewall", "forward_spec protocol", (*f)[2], protocol, skip_entry) ||
		    !check_value("firewall", "forward_spec external port", (*f)[3], kind::port, skip_entry) ||
		    !check_value("firewall", "forward_spec address", (*f)[4], kind::ipv4, skip_entry) ||
		    !check_value("firewall", "forward_spec internal port", (*f)[5], kind::port, skip_entry) ||
		    (!src.empty() && !check_value("firewall", "forward_spec source", src, source, skip_entry)))
			continue;
		// Only the exact word "off" turns an entry off; another state counts as on.
		bool off = (*f)[1] == "off";
		if (names_tcp((*f)[2]))
			forward_rule(p, facts, "tcp", src, (*f)[3], (*f)[4], (*f)[5], off);
		if (names_udp((*f)[2]))
			forward_rule(p, facts, "udp", src, (*f)[3], (*f)[4], (*f)[5], off);
	}
}

// Like the single forwards, but fields 3 and 4 are the ends of a port range and field 5 is the
// host. "games:on:udp:5000:5010>20" with the prefix "192.168.1." sends UDP ports 5000 to 5010 to
// 192.168.1.20.
void range_forwards(const firewall_params &p)
{
	std::string list = nvram_safe_get("forward_port");
	// The DMZ host's address, as its DNAT rule builds it from the host number.
	std::string dmz_host = p.lan_prefix + nvram_safe_get("dmz_ipaddr");
	bool wan_named = is_ifname(p.wanface), dual = wan_dual_access() && wan_named, nat = has_gateway();
	const char *wan = p.wanface.c_str(), *wanip = p.wanaddr.c_str();
	for (std::string_view entry : foreach(list)) {
		auto f = entry_fields(entry, 6);
		if (!f)
			continue;
		const std::string &proto = (*f)[2], &first = (*f)[3], &last = (*f)[4];
		std::string addr = (*f)[5];
		// A bare host number is completed with the LAN prefix before the address check, which
		// would refuse it as it stands.
		if (!sv_valid_ipaddr(addr) && is_decimal(addr, 1, 254))
			addr = p.lan_prefix + addr;
		if (!check_value("firewall", "forward_port protocol", proto, protocol, skip_entry) ||
		    !port_pair_ok("forward_port", first, last, skip_entry) ||
		    !check_value("firewall", "forward_port address", addr, kind::ipv4, skip_entry))
			continue;
		bool off = (*f)[1] == "off";
		// An entry turned off for the DMZ host leaves that host reachable.
		bool keep_dmz = off && p.dmz && addr == dmz_host;
		const char *a = addr.c_str(), *fp = first.c_str(), *lp = last.c_str();
		const char *dnat = off || !nat ? "" : through_dnat;
		if (names_tcp(proto)) {
			if (!off && nat) {
				// No port follows the address, so DNAT keeps the original one: a packet to port
				// 5003 arrives at port 5003 of the host. The filter line can therefore use the
				// same range.
				ipt_prerouting("-p tcp -d %s --dport %s:%s -j DNAT --to-destination %s", wanip, fp, lp,
				               a);
				// With dual access, packets can come in for an address other than p.wanaddr, so
				// this rule matches the ingress interface in place of the destination.
				if (dual)
					ipt_prerouting("-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s", wan,
					               fp, lp, a);
			}
			// keep_dmz can be true only for an entry that is off, so it suppresses a drop line and
			// never an accept.
			if (!keep_dmz && wan_named)
				defer_rule("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s%s -j %s", wan, a, fp, lp,
				           dnat, off ? drop_target : accept_target);
		}
		if (names_udp(proto)) {
			if (!off && nat) {
				ipt_prerouting("-p udp -d %s --dport %s:%s -j DNAT --to-destination %s", wanip, fp, lp,
				               a);
				if (dual)
					ipt_prerouting("-i %s -p udp -m udp --dport %s:%s -j DNAT --to-destination %s",
					               wan, fp, lp, a);
			}
			if (!keep_dmz && wan_named)
				// A forward turned off has a line of its own, two blanks included.
				defer_rule(off ? "-A FORWARD -i %s  -p udp -m udp -d %s --dport %s:%s%s -j %s"
				               : "-A FORWARD -i %s -p udp -m udp -d %s --dport %s:%s%s -j %s",
				           wan, a, fp, lp, dnat, off ? drop_target : accept_target);
		}
	}
}

// Whether the kernel assigns connection-tracking helpers by port: a switch.
// Newer kernels have no such setting; the log says so, the start goes on.
void write_conntrack_helper()
{
	// The nvram key and the /proc path name the same setting in different notations, so a change
	// to one needs the other.
	const char *key = "net.netfilter.nf_conntrack_helper", *file = "netfilter/nf_conntrack_helper";
	std::string on = nvram_default_get(key, "1");
	if (check_value("firewall", key, on, switch_value, "the kernel's setting stays") &&
	    writeprocsysnet(file, on) != 0)
		vx_loginfo("firewall", "cannot write /proc/sys/net/%s: %s", file, strerror(errno));
}

}  // namespace

// The LAN follows the global switches and needs dnsmasq_enable; the other interfaces follow their
// own NAME_dns_redirect. excluded may be null, which leaves out no interface by name.
void write_dns_redirect(const char *excluded, const std::string &iflist)
{
	std::string lanip = get_lan_ipaddr(), lan = nvram_safe_get("lan_ifname");
	if (!check_value("firewall", "the LAN address", lanip, kind::ipv4, "DNS redirection is left out"))
		return;
	if (nvram_matchi("dnsmasq_enable", 1) &&
	    check_value("firewall", "lan_ifname", lan, kind::ifname, "its DNS redirection is left out")) {
		// Port 853 is DNS over TLS. The target port has to be given here, as DNAT without one
		// would keep 853.
		if (nvram_matchi("dns_redirectdot", 1))
			for (const char *proto : {"udp", "tcp"})
				ipt_prerouting("-i %s -p %s --dport 853 -j DNAT --to %s:53", lan.c_str(), proto,
				               lanip.c_str());
		if (nvram_matchi("dns_redirect", 1))
			for (const char *proto : {"udp", "tcp"})
				ipt_prerouting("-i %s -p %s --dport 53 -j DNAT --to %s", lan.c_str(), proto,
				               lanip.c_str());
	}
	for (std::string_view word : foreach(iflist)) {
		std::string ifname = vx_truncate(std::string(word), 255);
		// The null test comes first because comparing a std::string with a null pointer is
		// undefined. The LAN is skipped since its rules are written above.
		if ((excluded && ifname == excluded) || ifname == lan ||
		    !nvram_nmatch("1", "%s_dns_redirect", ifname.c_str()))
			continue;
		if (!check_value("firewall", "interface", ifname, kind::ifname, "its DNS redirection is left out"))
			continue;
		std::string target = nvram_nget("%s_dns_ipaddr", ifname.c_str());
		if (target.empty() || !sv_valid_ipaddr(target) || target == "0.0.0.0" || !is_ipv4(target))
			target = lanip;
		for (const char *proto : {"udp", "tcp"})
			ipt_prerouting("-i %s -p %s --dport 53 -j DNAT --to %s", ifname.c_str(), proto, target.c_str());
	}
}

// The order of the calls is the precedence of the rules, since the first DNAT that matches a
// connection settles it: DNS redirection and remote management, then one-to-one NAT and the
// forwards, then UPnP and triggers, with the DMZ host last.
void write_nat_prerouting(const firewall_params &p)
{
	write_dns_redirect(p.wanface.c_str(), p.iflist);
	std::string lanip = get_lan_ipaddr();
	bool lan_ok = check_value("firewall", "the LAN address", lanip, kind::ipv4, "its DNAT rules are left out");
	if (lan_ok) {
		remote_management(p, lanip);
		// ICMP to the WAN address is answered by the router itself; standing before the DMZ rule,
		// this keeps pings from going to the DMZ host.
		ipt_prerouting("-p icmp -d %s -j DNAT --to-destination %s", p.wanaddr.c_str(), lanip.c_str());
	}
	// Emptied before the first forward adds a line, so that the lines of an earlier run are not
	// written again. Clearing it further down would lose the filter half of the forwards.
	deferred_rules.clear();
	if (has_gateway()) {
		write_conntrack_helper();
		write_one_to_one_nat(0, p.wanface);
		// The mappings lie in the numbered slots 0 to 49; an empty slot is passed over and does
		// not end the search.
		if (nvram_matchi("upnp_enable", 1))
			for (int i = 0; i < 50; i++) {
				std::string mapping = nvram_nget("forward_port%d", i);
				if (!mapping.empty())
					upnp_mapping(p, mapping);
			}
		single_port_forwards(p);
		range_forwards(p);
		// The jump comes after the configured forwards, so a UPnP mapping cannot take a port that
		// one of them already sends elsewhere.
		ipt_prerouting("-j upnp");
		ipt_prerouting("-d %s -j TRIGGER --trigger-type dnat", p.wanaddr.c_str());
	} else {
		// Without NAT these two write no DNAT rules, but they still defer the filter lines that
		// open the hosts' ports.
		single_port_forwards(p);
		range_forwards(p);
	}
	if (p.dmz) {
		std::string host = nvram_safe_get("dmz_ipaddr");
		// The rule names neither protocol nor port, so it takes whatever the rules before it left
		// over; placed earlier it would swallow the forwards. Host "20" with the prefix
		// "192.168.1." becomes 192.168.1.20.
		if (check_value("firewall", "dmz_ipaddr", host, host_number, skip_rule))
			ipt_prerouting("-d %s -j DNAT --to-destination %s%s", p.wanaddr.c_str(), p.lan_prefix.c_str(),
			               host.c_str());
	}
}
