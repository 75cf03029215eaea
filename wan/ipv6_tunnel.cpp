// The 6in4 tunnel "ip6tun" to a tunnel broker, and taking down the WAN's
// IPv6 tunnels.
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <string>

// Runs the ip command to build or remove the IPv6 tunnel that the settings describe. Starting goes
// through stopping first, so with ipv6_typ at "ipv6in4" an earlier ip6tun is deleted before its
// name is added again. The 6rd and 6to4 tunnels are deleted under the name in wanface.
void stop_ipv6_tunnel(const char *wanface)
{
	std::string typ = nvram_safe_get("ipv6_typ");
	bool mapped = typ == "ipv6rd" || typ == "ipv6to4";
	if (mapped)
		eval_va("ip", "tunnel", "del", wanface ? wanface : "");
	else if (typ == "ipv6in4")
		eval_va("ip", "tunnel", "del", "ip6tun");
	if (mapped)
		eval_va("ip", "-6", "addr", "flush", "dev", nvram_safe_get("lan_ifname"), "scope", "global");
}

void start_ipv6in4_tunnel(const char *wanface)
{
	int wan_mtu = nvram_default_geti("wan_mtu", 1500);
	stop_ipv6_tunnel(wanface);
	std::string mtu = nvram_safe_get("ipv6_mtu");
	// A set ipv6_mtu wins. Otherwise 20 bytes are kept for the IPv4 header that sit puts before
	// each packet: 1500 gives 1480.
	if (mtu.empty())
		mtu = std::to_string(wan_mtu - 20);
	eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", get_wan_ipaddr(), "remote",
	        nvram_safe_get("ipv6_tun_end_ipv4"));
	eval_va("ip", "link", "set", "ip6tun", "mtu", mtu);
	eval_va("ip", "link", "set", "ip6tun", "up");
	eval_va("ip", "-6", "addr", "add",
	        nvram_safe_get("ipv6_tun_client_addr") + "/" + nvram_safe_get("ipv6_tun_client_addr_pref"), "dev",
	        "ip6tun");
	eval_va("ip", "-6", "addr", "add", nvram_safe_get("ipv6_prefix") + "/" + nvram_safe_get("ipv6_pf_len"), "dev",
	        nvram_safe_get("lan_ifname"));
	eval_va("ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun");
}
