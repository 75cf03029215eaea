// The DHCP forwarder: requests of the LAN, or of chosen interfaces, relayed
// by dhcpfwd to a DHCP server elsewhere; the LAN's own DHCP server stays off
// meanwhile.
#include "core/daemon.h"
#include "core/routines.h"
#include "dns_dhcp/dns_dhcp.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>
#include <vector>

namespace {
const char *const conf_path = "/tmp/dhcp-fwd/dhcp-fwd.conf";

// The interfaces whose requests are relayed: the LAN's, then every record
// relayed ("fwd"), in index order. Names the file cannot hold are left out.
std::vector<std::string> client_interfaces(bool &any_fwd)
{
	std::vector<std::string> names;
	if (nvram_matchi("dhcpfwd_enable", 1))
		names.push_back(nvram_safe_get("lan_ifname"));
	int count = nvram_exists("mdhcpd_count") ? nvram_geti("mdhcpd_count") : 0;
	for (int i = 0; i < count; i++)
		if (mdhcpd_field(1, i) == "fwd") {
			any_fwd = true;
			names.push_back(mdhcpd_field(0, i));
		}
	std::erase_if(names, [](const std::string &n) {
		return !check_value("start_dhcpfwd", "interface", n, kind::ifname, "its requests are not relayed");
	});
	return names;
}

// Where the requests leave: the user's choice, else the WAN's link.
std::string server_interface()
{
	std::string chosen = nvram_safe_get("dhcpfwd_ifname");
	if (!chosen.empty())
		return chosen;
	for (const char *ppp : {"pppoe", "pptp", "pppoe_dual", "l2tp", "heartbeat"})
		if (nvram_match("wan_proto", ppp))
			return "ppp0";
	std::string sta = getSTA();
	return sta.empty() ? nvram_safe_get("wan_ifname") : sta;
}
}  // namespace

void start_dhcpfwd()
{
	if (!getWET().empty()) {
		nvram_set("lan_proto", "static");
		return;
	}
	bool any_fwd = false;
	std::vector<std::string> clients = client_interfaces(any_fwd);
	if (!any_fwd && !nvram_matchi("dhcpfwd_enable", 1))
		return;
	nvram_set("lan_proto", "static");
	vx_mkdir("/tmp/dhcp-fwd", 0700);
	vx_mkdir("/var/run/dhcp-fwd", 0700);
	std::string server = server_interface(), ip = nvram_safe_get("dhcpfwd_ip");
	if (!check_value("start_dhcpfwd", "dhcpfwd_ifname", server, kind::ifname, "the forwarder is not started") ||
	    !check_value("start_dhcpfwd", "dhcpfwd_ip", ip, kind::ipv4, "the forwarder is not started"))
		return;
	conf_file c(conf_path);
	conf_put(c,
	         "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\nloglevel\t1\n"
	         "pidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\nulimit data\t32K\nulimit "
	         "rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n");
	for (const std::string &n : clients)
		conf_printf(c, "if\t%s\ttrue\tfalse\ttrue\n", n.c_str());
	conf_printf(c, "if\t%s\tfalse\ttrue\ttrue\n", server.c_str());
	for (const std::string &n : clients)
		conf_printf(c, "name\t%s\tws-c\n", n.c_str());
	conf_printf(c, "server\tip\t%s\n", ip.c_str());
	if (conf_write(c))
		return;
	log_eval_va("dhcpfwd", "-c", conf_path);
}

void stop_dhcpfwd()
{
	stop_process("dhcpfwd", "dhcp forwarder");
}
