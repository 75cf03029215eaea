// What scripts and the dynamic-DNS client ask about the WAN: its interface
// and its address.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The IPv6 address the WAN has for the IPv6 kinds that give it one, "" else.
std::string wan_ipv6_address(const std::string &face)
{
	std::string typ = nvram_safe_get("ipv6_typ");
	std::string a;
	if (typ == "ipv6native" || typ == "ipv6pd")
		a = getifaddr(face.c_str(), 10);
	else if (typ == "ipv6in4")
		a = getifaddr("ip6tun", 10);
	else
		return "";
	return a.empty() ? getifaddr(face.c_str(), 10) : a;
}
}  // namespace

int checkwanip_main(int, char **)
{
	if (!check_wan_link(0))
		return -1;
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return -1;
	const char *key = proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_ipaddr";
	std::string ip = nvram_safe_get(key);
	const char *provider = getenv("INADYN_PROVIDER");
	if (provider && strstr(provider, "ipv6")) {
		std::string v6 = wan_ipv6_address(safe_get_wan_face());
		if (!v6.empty())
			ip = v6;
	}
	// An unset key is no address either.
	if (ip.empty() || ip == "0.0.0.0")
		return -1;
	printf("%s\n", ip.c_str());
	return 0;
}

int get_wanface_main(int, char **)
{
	fputs(safe_get_wan_face().c_str(), stdout);
	return 0;
}

int get_wanip_main(int, char **)
{
	fputs(get_wan_ipaddr().c_str(), stdout);
	return 0;
}
