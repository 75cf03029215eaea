// The older PPPoE client pppoecd, two instances (the keys of instance 1 end
// in "_1"), and the program it runs when a link waiting for traffic drops.
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/bringup.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <climits>
#include <string>
#include <vector>

namespace {
constexpr int if_up = 4163;

// A key of instance n: the name itself for 0, with "_1" for 1.
std::string instance_key(const char *key, int n)
{
	return n == 0 ? std::string(key) : vx_sprintf("%s_1", key);
}

bool on_demand(int n)
{
	return nvram_match(instance_key("ppp_demand", n), "1");
}

// A pid a setting holds: a plain number above 1, so that no kill reaches
// every process ("-1") or the caller's group ("0").
constexpr value_kind pid_kind{"a process id",
                              [](std::string_view v) { return is_decimal(v, 2, INT_MAX) && v.front() != '0'; }};

// The link pppoecd brought up with placeholder addresses, taken over until
// it is dialled. Its name comes from pppoecd's hook: none, and the WAN is
// not brought up on a name that is not there.
void take_over_demand_link(int n)
{
	std::string ifname;
	for (int i = 0; i < 6; i++) {
		ifname = nvram_nget("pppoe_ifname%d", n);
		if (!ifname.empty() && is_ifname(ifname) && !ifconfig(ifname.c_str(), if_up, nullptr, nullptr))
			break;
		ifname.clear();
		vx_sleep(1);
	}
	if (ifname.empty())
		return;
	std::string ip = ppp_link_address(ifname, false);
	if (!ip.empty()) {
		nvram_set(instance_key("wan_ipaddr", n), ip);
		nvram_set(instance_key("wan_netmask", n), "255.255.255.255");
	}
	std::string peer = ppp_link_address(ifname, true);
	if (!peer.empty())
		nvram_set(instance_key("wan_gateway", n), peer);
	wan_done(ifname.c_str());
	std::string action = nvram_safe_get("action_service");
	if (action == "start_pppoe" || action == "start_pppoe_1") {
		vx_sleep(3);
		start_force_to_dial();
		nvram_unset("action_service");
	}
}
}  // namespace

void start_pppoecd_instance(int n)
{
	std::string ifname = getSTA();
	if (ifname.empty())
		ifname = nvram_safe_get("wan_ifname");
	nvram_nset("", "pppoe_ifname%d", n);
	std::string user = nvram_safe_get(instance_key("ppp_username", n));
	std::string passwd = nvram_safe_get(instance_key("ppp_passwd", n));
	if (!ppp_credential_ok("start_pppoecd_instance", instance_key("ppp_username", n).c_str(), user,
	                       ppp_link_not_started) ||
	    !ppp_credential_ok("start_pppoecd_instance", instance_key("ppp_passwd", n).c_str(), passwd,
	                       ppp_link_not_started))
		return;
	std::string mtu = nvram_safe_get("wan_mtu");
	std::vector<std::string> argv = {
		"pppoecd", ifname,
		"-u",      user,
		"-p",      passwd,
		"-r",      mtu,
		"-t",      mtu,
		"-i",      on_demand(n) ? vx_sprintf("%d", nvram_geti("ppp_idletime") * 60) : std::string("0"),
		"-I",      "10",
		"-T",      "20",
		"-P",      vx_sprintf("%d", n),
		"-N",      vx_sprintf("%d", nvram_geti("ppp_redialperiod") / 5 - 1),
		"-C",      "disconnected_pppoe",
	};
	if (n == 0)
		argv.push_back("-R");
	for (const auto &[opt, key] : {std::pair{"-s", "ppp_service"}, std::pair{"-a", "ppp_ac"}}) {
		std::string v = nvram_safe_get(instance_key(key, n));
		if (!v.empty())
			argv.insert(argv.end(), {opt, v});
	}
	if (nvram_match("ppp_static", "1"))
		argv.insert(argv.end(), {"-L", nvram_safe_get("ppp_static_ip")});
	argv.push_back("-k");

	make_ppp_dir();
	link_ppp_hooks();
	vx_symlink("/sbin/rc", "/tmp/ppp/set-pppoepid");
	for (const char *f : {"/tmp/ppp/log", "/tmp/ppp/options.pppoe", "/tmp/ppp/connect-errors"})
		vx_unlink(f);
	start_pppmodules();
	// Not the logged launch: its command line holds the password.
	int pid = 0;
	_evalpid(argv, nullptr, 0, &pid);
	if (on_demand(n))
		take_over_demand_link(n);
}

int disconnected_pppoe_main(int argc, char **argv)
{
	std::string arg = argc > 1 ? argv[1] : "";
	if (arg != "0" && arg != "1")
		return 0;
	int n = arg == "1";
	if (!on_demand(n) || !nvram_empty("action_service"))
		return 0;
	std::string pid = nvram_nget("pppoe_pid%d", n);
	if (check_value("disconnected_pppoe", vx_sprintf("pppoe_pid%d", n).c_str(), pid, pid_kind,
	                "no process is ended"))
		eval_va("kill", pid);
	vx_unlink(n == 0 ? "/tmp/ppp/link" : "/tmp/ppp/link_1");
	nvram_unset(vx_sprintf("pppoe_ifname%d", n));
	nvram_set(instance_key("wan_get_dns", n), "");
	start_pppoecd_instance(n);
	dns_to_resolv();
	restart_dnsmasq();
	return 0;
}
