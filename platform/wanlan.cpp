// What the router's WAN and LAN currently are, from settings and interfaces.
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <unistd.h>

// Protocols whose WAN is a PPP link. The heartbeat login makes none: its WAN
// is the port that holds the lease.
static bool ppp_proto(const std::string &proto)
{
	return proto == "pppoe" || proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "3g";
}

// The checks run in order of precedence: disabled, PPP, wireless client, then the stored names.
// The last fallback, wan_ifname, is returned as it is, so the result can be an empty string when
// nothing is configured.
std::string safe_get_wan_face()
{
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return "br0";
	if (ppp_proto(proto)) {
		// pppd_pppifname wins when it is set; otherwise the first PPP unit is assumed.
		std::string ppp = nvram_safe_get("pppd_pppifname");
		return ppp.empty() ? "ppp0" : ppp;
	}
	std::string sta = getSTA();
	if (!sta.empty())
		return sta;
	std::string face = nvram_safe_get("wan_iface");
	return face.empty() ? nvram_safe_get("wan_ifname") : face;
}

std::string get_wan_ipaddr()
{
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return "0.0.0.0";
	if (ppp_proto(proto)) {
		std::string a = getifaddr(safe_get_wan_face().c_str(), 2);
		return a.empty() ? "0.0.0.0" : a;
	}
	std::string a = nvram_safe_get("wan_ipaddr");
	return a.empty() ? "0.0.0.0" : a;
}

std::string get_lan_ipaddr()
{
	std::string a = nvram_safe_get("lan_ipaddr");
	return a.empty() ? "0.0.0.0" : a;
}

std::string get_lan_netmask()
{
	std::string m = nvram_safe_get("lan_netmask");
	return m.empty() ? "255.255.255.0" : m;
}

std::string get_lan_dns()
{
	std::string dns = nvram_safe_get("sv_localdns");
	return dns.empty() ? get_lan_ipaddr() : dns;
}

int get_mtu_val()
{
	if (nvram_match("mtu_enable", "1"))
		return nvram_geti("wan_mtu");
	return 1500;
}

// A wireless interface that works as the WAN client, or as client bridge.
static std::string wireless_in_mode(const char *mode)
{
	for (const host::iface &i : host::interfaces()) {
		if (i.kind != "wireless")
			continue;
		// The setting's name is built from the interface, so wlan0 is looked up as wlan0_mode. The
		// first match in the order of host::interfaces() wins.
		if (nvram_nmatch(mode, "%s_mode", i.name.c_str()))
			return i.name;
	}
	return "";
}

// All interfaces are tried for "sta" before any is tried for "apsta", so a plain client wins even
// when an apsta interface is listed earlier.
std::string getSTA()
{
	std::string sta = wireless_in_mode("sta");
	return sta.empty() ? wireless_in_mode("apsta") : sta;
}

std::string getWET()
{
	std::string wet = wireless_in_mode("wet");
	return wet.empty() ? wireless_in_mode("apstawet") : wet;
}

// An unset wk_mode counts as gateway mode.
bool has_gateway()
{
	return nvram_match("wk_mode", "gateway") || nvram_empty("wk_mode");
}

bool wanactive(const char *addr)
{
	// Building a std::string from a null pointer is undefined, so null becomes "" first.
	std::string a = addr ? addr : "";
	return !nvram_match("wan_proto", "disabled") && sv_valid_ipaddr(a) && a != "0.0.0.0";
}

bool check_wan_link(int num)
{
	// Link 0 has the key wan_link, link 2 has wan2_link. When the key exists its value alone
	// decides; wanup is consulted only when it is absent.
	std::string key = num ? vx_sprintf("wan%d_link", num) : std::string("wan_link");
	if (nvram_exists(key))
		return nvram_matchi(key, 1);
	return nvram_match("wanup", "1");
}

std::string getIPFromName(const char *name)
{
	if (!name || !*name)
		return "0.0.0.0";
	// A literal address is returned without asking the resolver.
	if (sv_valid_ipaddr(name))
		return name;
	std::string ip = host::resolve(name);
	return sv_valid_ipaddr(ip) ? ip : "0.0.0.0";
}

dns_list get_dns_list(int which)
{
	dns_list l;
	auto add = [&](std::string_view list) {
		for (std::string_view w : foreach(list, " ")) {
			bool wanted = is_ipv6(w) ? which >= 1 : which <= 1 && sv_valid_ipaddr(w) && w != "0.0.0.0";
			if (!wanted)
				continue;
			std::string s(w);
			bool dup = false;
			for (const std::string &o : l.servers)
				dup |= o == s;
			if (!dup)
				l.servers.push_back(s);
		}
	};
	add(nvram_safe_get("wan_dns"));
	if (!nvram_match("ignore_wan_dns", "1"))
		add(nvram_safe_get("wan_get_dns"));
	if (which)
		add(nvram_safe_get("ipv6_get_dns"));
	return l;
}

void free_dns_list(dns_list &l)
{
	l.servers.clear();
}

void dns_to_resolv()
{
	dns_list l = get_dns_list();
	conf_file upstream("/tmp/resolv.dnsmasq"), local("/tmp/resolv.conf");
	for (const std::string &s : l.servers)
		conf_printf(upstream, "nameserver %s\n", s.c_str());
	// upstream.text is used again below when dnsmasq is off, so the buffer has to keep its text
	// after this write.
	conf_write(upstream);
	if (nvram_match("dnsmasq_enable", "1"))
		conf_put(local, "nameserver 127.0.0.1\n");
	else
		conf_put(local, upstream.text);
	// A line end in the setting would add resolver lines (a name server).
	std::string domain = nvram_safe_get("lan_domain");
	if (!domain.empty() &&
	    check_value("dns_to_resolv", "lan_domain", domain, kind::domain_name, "the search line is left out"))
		conf_printf(local, "search %s\n", domain.c_str());
	// With no servers, no dnsmasq and no search line the text would be empty; a single blank keeps
	// it from being so.
	if (local.text.empty())
		conf_put(local, " ");
	conf_write(local);
}

void set_host_domain_name()
{
	// Host name and domain fall back independently of each other, and either may still be empty
	// when it is passed on.
	std::string host_name = nvram_safe_get("wan_hostname");
	if (host_name.empty())
		host_name = nvram_safe_get("router_name");
	std::string domain = nvram_safe_get("wan_domain");
	if (domain.empty())
		domain = nvram_safe_get("lan_domain");
	host::set_hostname(host_name);
	host::set_domainname(domain);
}

// The web interface holds this marker while it applies settings.
int check_action()
{
	return f_exists("/tmp/.action_pending") ? 1 : 0;
}

int doMultiCast()
{
	// The conditional operator binds more loosely than ||, so either setting alone gives 1.
	return nvram_match("block_multicast", "0") || nvram_match("udpxy_enable", "1") ? 1 : 0;
}
