// The L2TP client: xl2tpd with its configuration, pppd's options for the
// tunnel, and the dial through xl2tpd's control pipe.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <cstdio>
#include <string>

namespace {
// Only the value "0" turns an option off; any other text counts as yes.
const char *yes_unless_0(const char *key)
{
	return nvram_match(key, "0") ? "no" : "yes";
}

int write_xl2tpd_conf(const std::string &server, const std::string &user)
{
	// The server's name becomes the section's name, which dial_l2tp later sends to pick this
	// section, while the address to connect to comes from l2tp_server_ip. The values are written
	// without quoting, so they must be checked before this call.
	conf_file c("/tmp/xl2tpd/xl2tpd.conf");
	conf_printf(c,
	            "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = "
	            "no\ndebug tunnel = no\n[lac %s]\nlns = %s\nrequire chap = %s\nrefuse pap = %s\nredial = "
	            "yes\nredial timeout = 15\nrequire authentication = %s\nname = %s\npppoptfile = "
	            "/tmp/ppp/options.l2tp\nlength bit = yes\n",
	            server.c_str(), nvram_safe_get("l2tp_server_ip").c_str(), yes_unless_0("l2tp_req_chap"),
	            yes_unless_0("l2tp_ref_pap"), yes_unless_0("l2tp_req_auth"), user.c_str());
	return conf_write(c);
}

int write_l2tp_options(const std::string &user)
{
	conf_file c("/tmp/ppp/options.l2tp");
	int mtu = nvram_geti("wan_mtu");
	// Both conditions must hold; otherwise no mtu or mru line is written and pppd settles them
	// itself.
	if (nvram_match("mtu_enable", "1") && mtu > 0)
		conf_printf(c, "mtu %d\nmru %d\n", mtu, mtu);
	conf_printf(c, "defaultroute\nusepeerdns\nuser '%s'\n", pppd_quoted(user).c_str());
	// Dial on demand counts ppp_idletime in minutes and pppd in seconds, so 5 becomes "idle 300".
	// Without it, writing the options also calls start_redial.
	if (nvram_match("ppp_demand", "1"))
		conf_printf(c, "idle %d\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n",
		            nvram_geti("ppp_idletime") * 60);
	else
		start_redial();
	conf_put(c, "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n");
	conf_put(c,
	         nvram_match("l2tp_encrypt", "0") ? "nomppe\nnoccp\n" : "mppe required,stateless\nrequire-mschap-v2\n");
	conf_put(c, "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nlock\n"
	            "noauth\n");
	if (nvram_match("ipv6_enable", "1"))
		conf_put(c, "+ipv6\n");
	return conf_write(c);
}

// The one-time set-up of a fresh start: modules, directories, hook links,
// xl2tpd's and pppd's files and the secrets. -1 when a file could not be
// written.
int prepare_l2tp(const std::string &server, const ppp_login &login)
{
	start_pppmodules();
	insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
	// Root's hook links and the control pipe: writable by root only, the
	// pipe's directory private to it.
	vx_mkdir("/tmp/ppp", 0755);
	vx_mkdir("/var/run", 0755);
	vx_mkdir("/var/run/xl2tpd", 0700);
	vx_mkdir("/tmp/xl2tpd", 0755);
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-up");
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-down");
	vx_symlink("/dev/null", "/tmp/ppp/connect-errors");
	if (write_xl2tpd_conf(server, login.user) || write_l2tp_options(login.user) ||
	    write_ppp_secrets(login.user.c_str(), login.passwd.c_str()))
		return -1;
	return 0;
}
}  // namespace

// The command goes into xl2tpd's control pipe as it is, without a shell.
void dial_l2tp(const std::string &server)
{
	// "c" asks xl2tpd to connect the named lac, so server must be the same text that
	// write_xl2tpd_conf put in "[lac ...]".
	if (writeproc("/var/run/xl2tpd/l2tp-control", vx_sprintf("c %s\n", server.c_str())))
		perror("/var/run/xl2tpd/l2tp-control");
}

// A redial of 1 skips prepare_l2tp and relies on the files of an earlier start; any other value
// writes them anew.
void start_l2tp(int redial)
{
	std::string lower = wan_lower_interface();
	stop_pppoe();
	stop_pptp();
	// Must run before the server is resolved: stop_l2tp deletes the host route to the address
	// still stored in l2tp_server_ip, which resolve_vpn_server then overwrites.
	stop_l2tp();
	insmod("n_hdlc");
	// The inner call runs first: it sets the interface's static address and returns the gateway
	// through which the name is then looked up.
	if (nvram_match("l2tp_use_dhcp", "0"))
		resolve_vpn_server(lower, static_underlay_up(lower, "wan_ipaddr", "wan_netmask", "l2tp_wan_gateway"),
		                   "l2tp_server_name", "l2tp_server_ip");
	ppp_login login;
	std::string server = nvram_safe_get("l2tp_server_name");
	// Checked only now because the lookup above may just have stored l2tp_server_ip.
	if (!read_ppp_login("start_l2tp", login, "L2TP is not started") ||
	    !check_value("start_l2tp", "l2tp_server_name", server, l2tp_section, "L2TP is not started") ||
	    !check_value("start_l2tp", "l2tp_server_ip", nvram_safe_get("l2tp_server_ip"), one_line,
	                 "L2TP is not started"))
		return;
	if (redial != 1 && prepare_l2tp(server, login))
		return;
	log_eval_va("xl2tpd");
	// Gives xl2tpd time to create its control pipe before dial_l2tp writes to it.
	vx_sleep(1);
	if (!nvram_match("ppp_demand", "1")) {
		dial_l2tp(server);
	} else if (nvram_match("action_service", "start_l2tp")) {
		start_force_to_dial();
		// Cleared once used, so that a later start does not force a dial again.
		nvram_unset("action_service");
	} else {
		// No dial was asked for, so a listener on the LAN interface is started instead.
		eval_va("listen", nvram_safe_get("lan_ifname"));
	}
}

void start_l2tp_boot()
{
	start_l2tp(0);
}

void start_l2tp_redial()
{
	start_l2tp(1);
}

void stop_l2tp()
{
	// The host route to the server, where one was made.
	std::string server = nvram_safe_get("l2tp_server_ip");
	if (!server.empty())
		route_del(nvram_safe_get("wan_ifname").c_str(), 0, server.c_str(), nullptr, "255.255.255.255");
	// ipup_main appends to this file, so a name left here would stay in front of the next link's.
	vx_unlink("/tmp/ppp/link");
	stop_process("pppd", "daemon");
	stop_process("xl2tpd", "daemon");
	stop_process("listen", "connectivity listener");
}
