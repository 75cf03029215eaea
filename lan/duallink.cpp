// Dual-link mode: each radio's network gets a routing table of its own (100
// for the first, 200 for the second), and what enters from the LAN bridge is
// marked and steered into the table of this router's role.
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>

namespace {

// The routes of one radio's table: its network on wlan0 from the radio's
// address, and the default route through its upstream parent.
void add_radio_routes(const char *radio, const char *table)
{
	std::string addr = nvram_nget("%s_ipaddr", radio), mask = nvram_nget("%s_netmask", radio);
	std::string addr_key = vx_sprintf("%s_ipaddr", radio), mask_key = vx_sprintf("%s_netmask", radio);
	const char *skipped = "its network route is left out";
	// ip takes the network before the prefix, not the radio's own address.
	if (check_value("duallink", addr_key.c_str(), addr, kind::ipv4, skipped) &&
	    check_value("duallink", mask_key.c_str(), mask, kind::netmask, skipped))
		eval_va("ip", "route", "add", inet_addr_to_cidr(inet_netaddr_of(addr, mask), mask), "dev", "wlan0", "src",
		        addr, "table", table);
	std::string parent = nvram_nget("%s_duallink_parent", radio);
	std::string parent_key = vx_sprintf("%s_duallink_parent", radio);
	if (check_value("duallink", parent_key.c_str(), parent, kind::ipv4, "its default route is left out"))
		eval_va("ip", "route", "add", "default", "via", parent, "table", table);
}

}  // namespace

void start_duallink()
{
	const char *marked;  // the table the marked traffic goes to
	if (nvram_match("duallink", "master"))
		marked = "200";
	else if (nvram_match("duallink", "slave"))
		marked = "100";
	else
		return;
	eval_va("ip", "route", "flush", "table", "100");
	eval_va("ip", "route", "flush", "table", "200");
	// Removed first, so that a second start leaves one rule, not two.
	eval_va("ip", "rule", "del", "fwmark", "1", "table", marked);
	eval_va("iptables", "-t", "mangle", "-F", "PREROUTING");
	add_radio_routes("wlan0", "100");
	add_radio_routes("wlan1", "200");
	eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
	eval_va("ip", "rule", "add", "fwmark", "1", "table", marked);
}
