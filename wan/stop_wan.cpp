// Taking the whole WAN down: every client that may carry it, and the
// services that run for it.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <string>

void stop_wan()
{
	std::string face = safe_get_wan_face();
	nvram_set("wanup", "0");
	led_control(4, 1);  // the connection LED off
	vx_unlink("/tmp/.wanuptime");
	stop_openvpnserverwan();
	stop_openvpn_wandone();
	stop_dhcpfwd();
	stop_firewall();
	stop_ipv6_tunnel(face.c_str());
	stop_pppoe();
	stop_pppoe_dual();
	stop_l2tp();
	stop_dhcpc();
	stop_heartbeat();
	stop_pptp();
	stop_ntpc();
	stop_redial();
	nvram_set("wan_get_dns", "");
	nvram_set("pppd_pppifname", "");
	ifconfig(face.c_str(), 0, nullptr, nullptr);
	eval_va("ifconfig", face, "down");
}
