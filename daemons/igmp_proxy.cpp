// The multicast (IGMP) proxy: the WAN, or the IPTV interface, upstream; the
// LAN and the interfaces marked for multicast downstream.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

namespace {

constexpr const char *igmp_conf = "/tmp/igmpproxy.conf";

// The IPTV multicast arrives on an interface of its own for some providers'
// VDSL profiles and for the tunnelled WAN types.
bool iptv_upstream()
{
	std::string proto = nvram_safe_get("wan_proto");
	bool vdsl = nvram_matchi("wan_vdsl", 1);
	if (nvram_matchi("dtag_bng", 1) && vdsl && proto == "pppoe")
		return false;
	return (nvram_matchi("dtag_vlan8", 1) && vdsl) ||
	       (strhas("pptp l2tp pppoe_dual dhcp_auth", proto) && nvram_exists("tvnicfrom"));
}

}  // namespace

void start_igmprt()
{
	std::string wan = safe_get_wan_face();
	if (nvram_match("wan_proto", "disabled") || wan.empty())
		return;
	std::string lan = nvram_safe_get("lan_ifname"), tv = nvram_safe_get("tvnicfrom");
	const char *skipped = "the multicast proxy is not configured";
	if (!check_value("igmprt", "wan_ifname", wan, kind::ifname, skipped) ||
	    !check_value("igmprt", "lan_ifname", lan, kind::ifname, skipped))
		return;
	conf_file c(igmp_conf);
	if (iptv_upstream() && check_value("igmprt", "tvnicfrom", tv, kind::ifname, "the WAN is the upstream"))
		conf_printf(c,
		            "quickleave\nphyint %s upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\n"
		            "phyint %s disabled\n",
		            tv.c_str(), wan.c_str());
	else
		conf_printf(c, "quickleave\nphyint %s upstream  ratelimit 0  threshold 1\n", wan.c_str());
	int downstream = 0;
	if (nvram_matchi("block_multicast", 0)) {
		conf_printf(c, "phyint %s downstream  ratelimit 0  threshold 1\n", lan.c_str());
		downstream = 1;
	} else {
		conf_printf(c, "phyint %s disabled\nphyint %s:0 disabled\n", lan.c_str(), lan.c_str());
	}
	std::string all = getIfList();
	for (std::string_view w : foreach (all)) {
		std::string name(w);
		if (name == wan || name == lan || name == tv || !is_ifname(name))
			continue;
		bool down = (nvram_nmatch("0", "%s_bridged", name.c_str()) || isbridge(name.c_str())) &&
		            nvram_nmatch("1", "%s_multicast", name.c_str());
		conf_printf(c, down ? "phyint %s downstream  ratelimit 0  threshold 1\n" : "phyint %s disabled\n",
		            name.c_str());
		downstream += down;
	}
	conf_put(c, "phyint lo disabled\n");
	// A file that cannot be written starts nothing; the writer said why.
	if (conf_write(c))
		return;
	// A running proxy keeps its interfaces.
	if (downstream && pidof("igmprt") < 1)
		_log_evalpid({"igmprt", igmp_conf}, nullptr, 0, nullptr);
}

void stop_igmprt()
{
	stop_process("igmprt", "multicast daemon");
}
