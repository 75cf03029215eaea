// PPPoE taken down, and PPPoE beside a second, directly reachable network
// (the lower interface keeps an address of its own).
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/bringup.h"
#include "wan/wan.h"

#include <string>

namespace {
constexpr int if_up = 4163;

// The VLANs a VDSL start left on the port would take PPPoE's frames.
void remove_vdsl_vlans(const std::string &wan_ifname)
{
	bool on_vlan = wan_ifname.starts_with("vlan");
	std::string base = on_vlan ? std::string("eth2") : wan_ifname;
	static constexpr const char *order[2][2] = {{"%s.0008", "%s.0007"}, {"%s.0007", "%s.0008"}};
	for (const char *fmt : order[on_vlan]) {
		std::string name = vx_sprintf(fmt, base.c_str());
		if (ifexists(name.c_str()))
			eval_va("vconfig", "rem", name);
	}
}
}  // namespace

void stop_pppoe()
{
	vx_unlink("/tmp/ppp/link");
	stop_process("pppd", "pppoe process");
	if (nvram_match("wan_vdsl", "1")) {
		std::string face = nvram_safe_get("wan_iface");
		eval_va("ifconfig", face, "down");
		eval_va("vconfig", "rem", face);
	}
}

void stop_pppoe_dual()
{
	vx_unlink("/tmp/ppp/link");
	stop_process("pppd", "pppoe daemon");
}

void start_pppoe_dual(int redial)
{
	std::string lower = wan_lower_interface();
	stop_pppoe();
	stop_pptp();
	stop_l2tp();
	stop_pppoe_dual();
	if (nvram_match("pptp_use_dhcp", "0"))
		ifconfig(lower.c_str(), if_up, nvram_safe_get("wan_ipaddr_static").c_str(),
		         nvram_safe_get("wan_netmask_static").c_str());
	// The name goes onto a line of pppd's options.
	std::string wan_ifname = nvram_safe_get("wan_ifname");
	if (!check_value("start_pppoe_dual", "wan_ifname", wan_ifname, kind::ifname, "PPPoE is not started"))
		return;
	make_ppp_dir();
	remove_vdsl_vlans(wan_ifname);
	if (write_pppoe_options(wan_ifname, true))
		return;
	// The link of the pppd ended above is gone: its name must not bring the
	// WAN up below. The new link's ip-up names its own and brings it up.
	nvram_set("pppoe_ifname", "");
	launch_pppoe("daemon");
	if (redial != 1)
		start_redial();
	std::string ifname = nvram_safe_get("pppoe_ifname");
	if (!ifname.empty() && is_ifname(ifname) && ifexists(ifname.c_str()))
		wan_done(ifname.c_str());
}
