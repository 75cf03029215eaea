// The small daemons beside the core services: UPnP port mapping, wake-on-LAN,
// the traffic counter, and the stop of the time client (started elsewhere).
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <csignal>

void start_upnpd()
{
	if (nvram_match("wan_proto", "disabled"))
		return;
	std::string wan = safe_get_wan_face();
	if (nvram_matchi("upnp_enable", 0)) {
		stop_upnpd();
		return;
	}
	// A running daemon rereads the WAN's state on SIGUSR1, by name: its
	// number differs between MIPS and x86.
	if (killall("upnpd", SIGUSR1) == 0)
		return;
	if (check_value("upnpd", "wan_ifname", wan, kind::ifname, "the UPnP daemon is not started"))
		log_eval_va("upnpd", "-D", "-W", wan);
}

void stop_upnpd()
{
	stop_process("upnpd", "daemon");
	vx_unlink("/var/run/upnpd.pid");
}

void start_wol()
{
	stop_wol();
	if (!nvram_matchi("wol_enable", 0))
		_log_evalpid({"wol"}, nullptr, 0, nullptr);
}

void stop_wol()
{
	stop_process("wol", "Wake On LAN Daemon");
	nvram_delstates(wol_deps());
}

void start_ttraff()
{
	stop_ttraff();
	// Without an interface of its own it counts the WAN, which a client
	// bridge does not have.
	if (nvram_matchi("ttraff_enable", 1) &&
	    (!nvram_empty("ttraff_iface") || (!nvram_match("wan_proto", "disabled") && getWET().empty())))
		_log_evalpid({"ttraff"}, nullptr, 0, nullptr);
}

void stop_ttraff()
{
	stop_process("ttraff", "traffic counter daemon");
	nvram_delstates(ttraff_deps());
}

void stop_ntpc()
{
	stop_process("ntpclient", "Network Time Protocol client");
}
