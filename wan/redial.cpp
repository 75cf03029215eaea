// The redial watchdog, and dialling a link that waits for traffic at once.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/bringup.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <string>

void start_redial()
{
	if (pidof("redial") > 0)
		stop_redial();
	make_ppp_dir();
	vx_symlink("/sbin/redial", "/tmp/ppp/redial");
	int pid = 0;
	int status = _evalpid({"/tmp/ppp/redial", nvram_safe_get("ppp_redialperiod")}, nullptr, 0, &pid);
	vx_logstart("ppp_redial", status);
}

void stop_redial()
{
	stop_process("redial", "ppp redial daemon");
}

void start_force_to_dial()
{
	vx_sleep(1);
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "l2tp") {
		// A line end would give xl2tpd a second command, a blank a shorter name.
		std::string server = nvram_safe_get("l2tp_server_name");
		if (check_value("start_force_to_dial", "l2tp_server_name", server, l2tp_section, "nothing is dialled"))
			dial_l2tp(server);
	} else if (proto == "heartbeat") {
		start_heartbeat_boot();
	} else {
		// The first packet out starts the dial.
		_evalpid({"ping", "-c", "1", nvram_safe_get("wan_gateway")}, nullptr, 3, nullptr);
	}
}
