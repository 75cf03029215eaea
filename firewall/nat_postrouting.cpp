// The source-NAT rules of the nat table: masquerading of the LAN and of the
// routed interfaces, and NAT loopback.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

namespace {

// The routed interfaces that are masqueraded, with their networks.
struct nat_iface {
	std::string name, addr;
	int prefix;
};

// Walks p.iflist and keeps an interface only if every test passes. The WAN is where the translated
// traffic leaves, and the LAN gets its own rule from lan_ifname and the LAN address, so both are
// passed over here.
std::vector<nat_iface> masqueraded_ifaces(const firewall_params &p, const std::string &lan)
{
	std::vector<nat_iface> out;
	for (std::string_view word : foreach(p.iflist)) {
		std::string ifname = vx_truncate(std::string(word), 79);
		if (ifname == p.wanface || ifname == lan)
			continue;
		// A bridge qualifies by itself; an interface of another kind needs NAME_bridged at 0,
		// since a port of a bridge has no network of its own to translate.
		if (!isbridge(ifname.c_str()) && !nvram_nmatch("0", "%s_bridged", ifname.c_str()))
			continue;
		// An unset NAME_nat counts as 1, so an interface is translated until it is switched off.
		if (nvram_default_get(ifname + "_nat", "1") != "1")
			continue;
		std::string addr = nvram_nget("%s_ipaddr", ifname.c_str()),
			    mask = nvram_nget("%s_netmask", ifname.c_str());
		const char *skipped = "its source NAT is left out";
		if (!check_value("firewall", "interface", ifname, kind::ifname, skipped) ||
		    !check_value("firewall", (ifname + "_ipaddr").c_str(), addr, kind::ipv4, skipped) ||
		    !check_value("firewall", (ifname + "_netmask").c_str(), mask, kind::netmask, skipped))
			continue;
		out.push_back({ifname, addr, getmask(mask)});
	}
	return out;
}

// NAT loopback for one network: a client that reaches a neighbour through the router's outside
// address gets the router as its source, so the reply comes back through the router and can be
// translated back. The broadcast RETURN has to stand first, or broadcasts inside the network would
// be masqueraded too.
void loopback_rules(const char *ifname, const char *addr, int prefix)
{
	ipt_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", ifname);
	ipt_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", ifname, addr, prefix, addr, prefix);
}

}  // namespace

void write_nat_postrouting(const firewall_params &p)
{
	const char *wan = p.wanface.c_str(), *wanip = p.wanaddr.c_str();
	bool wan_up = !p.wanface.empty() && wanactive(wanip);
	// A router without NAT keeps tracking all the same: its filter accepts
	// by connection state, which untracked packets never match.
	if (!has_gateway()) {
		// The one source-NAT rule of a router without NAT; it needs a named WAN with an active
		// address, as --to-source takes that address literally.
		if (wan_up && nvram_matchi("wl_br1_enable", 1))
			ipt_postrouting("-o %s -j SNAT --to-source %s", wan, wanip);
		end_conntrack_bypass();
		return;
	}
	std::string lanip = get_lan_ipaddr(), lan = nvram_safe_get("lan_ifname");
	int lan_prefix = getmask(get_lan_netmask());
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
		std::string from = nvram_safe_get("tvnicfrom"), addr = nvram_safe_get("tvnicaddr");
		if (check_value("firewall", "tvnicfrom", from, kind::ifname, "its rule is left out") &&
		    check_value("firewall", "tvnicaddr", addr, kind::ipv4, "its rule is left out"))
			ipt_postrouting("-o %s -j SNAT --to-source %s", from.c_str(), addr.c_str());
	}
	// br0_nat at 0 leaves out this whole block: the one-to-one rules, the LAN's SNAT and that of
	// the static routes.
	if (wan_up && nvram_invmatchi("br0_nat", 0)) {
		// Called ahead of the LAN-wide SNAT because the first matching nat rule settles a
		// connection: a rule for a single LAN host placed after it would not be reached.
		write_one_to_one_nat(1, p.wanface);
		if (check_value("firewall", "the LAN address", lanip, kind::ipv4, "its source NAT is left out"))
			ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", lanip.c_str(), lan_prefix, wan, wanip);
		std::string routes = nvram_safe_get("static_route");
		for (std::string_view entry : foreach(routes)) {
			std::string net = getentrybyidx_d(entry, "><:,", 0, ""),
				    mask = getentrybyidx_d(entry, "><:,", 1, "");
			if (getentrybyidx_d(entry, "><:,", 5, "") != "1" || net.empty() || mask.empty())
				continue;
			if (!check_value("firewall", "static_route network", net, kind::ipv4,
			                 "its source NAT is left out") ||
			    !check_value("firewall", "static_route netmask", mask, kind::netmask,
			                 "its source NAT is left out"))
				continue;
			ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", net.c_str(), getmask(mask), wan,
			                wanip);
		}
	}
	if (wan_dual_access()) {
		std::string sta = getSTA();
		// The link beside the tunnel is the station interface when getSTA names one, else
		// wan_ifname. Its traffic takes the address of that link, not p.wanaddr.
		std::string ifname = sta.empty() ? nvram_safe_get("wan_ifname") : sta;
		std::string addr = osl_ifaddr(ifname.c_str());
		if (check_value("firewall", "the dual-access interface", ifname, kind::ifname,
		                "its rule is left out") &&
		    check_value("firewall", "its address", addr, kind::ipv4, "its rule is left out"))
			ipt_postrouting("-o %s -j SNAT --to-source %s", ifname.c_str(), addr.c_str());
	}
	std::vector<nat_iface> ifaces = masqueraded_ifaces(p, lan);
	for (const nat_iface &i : ifaces)
		ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", i.addr.c_str(), i.prefix, wan, wanip);
	bool filter_off = nvram_match("filter", "off");
	bool loopback = nvram_matchi("block_loopback", 0) || filter_off;
	if (loopback)
		insmod("xt_pkttype");
	std::string block_loopback = nvram_safe_get("block_loopback");
	for (const nat_iface &i : ifaces) {
		// NAME_bloop overrides block_loopback for its interface, and 0 means loopback is allowed.
		// With block_loopback 0 and br1_bloop 1, br1 goes without while the LAN keeps it; a filter
		// that is off allows it everywhere.
		bool on = nvram_default_get(i.name + "_bloop", block_loopback) == "0" || filter_off;
		if (on)
			loopback_rules(i.name.c_str(), i.addr.c_str(), i.prefix);
		// Written for both outcomes, so that a 1 left from an earlier start is cleared when
		// loopback is now blocked.
		writeprocsysnet(vx_sprintf("ipv4/conf/%s/loop", i.name.c_str()).c_str(), on ? "1" : "0");
	}
	if (loopback && check_value("firewall", "lan_ifname", lan, kind::ifname, "its loopback rules are left out") &&
	    check_value("firewall", "the LAN address", lanip, kind::ipv4, "its loopback rules are left out"))
		loopback_rules(lan.c_str(), lanip.c_str(), lan_prefix);
	writeprocsysnet("ipv4/conf/br0/loop", loopback ? "1" : "0");
	end_conntrack_bypass();
}
