// The client-bridge relay: relayd shares the upstream network of the
// wireless interface that works as client bridge with the LAN bridge.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>
#include <vector>

// Starts relayd between the client-bridge interface and its LAN bridge, or does nothing when there
// is no such interface; stop_stabridge ends it by process name.
void start_stabridge()
{
	std::string wet = getWET();
	if (wet.empty())
		return;
	const char *w = wet.c_str();
	std::vector<std::string> argv = {"relayd", "-I", getBridge(w), "-I", wet};
	// A gateway that fails the check only costs the "-G" option; relayd is started all the same.
	if (nvram_nmatch("0", "%s_relayd_gw_auto", w)) {
		std::string gw = nvram_nget("%s_relayd_gw_ipaddr", w), key = vx_sprintf("%s_relayd_gw_ipaddr", w);
		if (check_value("stabridge", key.c_str(), gw, kind::ipv4, "relayd finds the gateway itself"))
			argv.insert(argv.end(), {"-G", gw});
	}
	std::string lan = get_lan_ipaddr();
	if (check_value("stabridge", "lan_ipaddr", lan, kind::ipv4, "relayd runs without the local address"))
		argv.insert(argv.end(), {"-L", lan});
	argv.insert(argv.end(), {"-D", "-B"});
	int pid = 0;
	// In debug mode the output of relayd is piped into logger; otherwise it runs without a pipe.
	if (nvram_nmatch("1", "%s_relayd_debug", w)) {
		argv.push_back("-dd");
		_evalpid_piped(argv, {"/usr/bin/logger"}, &pid);
	} else {
		_evalpid(argv, nullptr, 0, &pid);
	}
}

void stop_stabridge()
{
	stop_process("relayd", "Client Bridge Relay Daemon");
}
