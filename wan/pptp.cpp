// The PPTP client: pppd's options for the tunnel to the server, and its stop.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/utils.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <string>
#include <string_view>

namespace {
// The server goes into the pty line, which pppd runs through a shell.
constexpr value_kind pptp_server{"a host name or an IPv4 address",
                                 [](std::string_view v) { return is_ipv4(v) || is_domain_name(v); }};
}  // namespace

void write_pptp_options(const char *server, const char *user)
{
	// Writable by root only: its hook links run as root.
	vx_mkdir("/tmp/ppp", 0755);
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-up");
	vx_symlink("/sbin/rc", "/tmp/ppp/ip-down");
	vx_symlink("/dev/null", "/tmp/ppp/connect-errors");
	if (!check_value("write_pptp_options", "pptp_server_name", server, pptp_server,
	                 "/tmp/ppp/options.pptp is not written") ||
	    !ppp_credential_ok("write_pptp_options", "ppp_username", user, "/tmp/ppp/options.pptp is not written"))
		return;
	bool demand = nvram_match("ppp_demand", "1");
	conf_file c("/tmp/ppp/options.pptp");
	conf_printf(c, "defaultroute\nusepeerdns\npty 'pptp %s", server);
	// Without an address of its own the tunnel binds to any; an empty word
	// here would take the next option as the address.
	std::string local = nvram_safe_get("wan_ipaddr");
	if (check_value("write_pptp_options", "wan_ipaddr", local, kind::ipv4, "the tunnel binds to any address"))
		conf_printf(c, " --localbind %s", local.c_str());
	conf_put(c, " --nolaunchpppd");
	if (nvram_match("pptp_reorder", "0"))
		conf_put(c, " --nobuffer");
	conf_put(c, nvram_match("pptp_synchronous", "1") ? " --sync'\nsync\n" : "'\n");
	conf_printf(c, "user '%s'\n", pppd_quoted(user).c_str());
	if (nvram_match("mtu_enable", "1"))
		conf_printf(c, "mtu %d\n", nvram_geti("wan_mtu"));
	if (demand)
		conf_printf(
			c,
			"idle %d\ndemand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
			"connect true\nnoipdefault\nktune\n",
			nvram_geti("ppp_idletime") * 60);
	else
		start_redial();
	conf_put(c, nvram_match("pptp_encrypt", "0") ? "nomppe\nnoccp\n" : "mppe required,stateless\n");
	conf_put(c, "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
	            "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n");
	// The user's own options, as written, but never a line of their own.
	std::string extra = nvram_safe_get("pptp_extraoptions");
	if (check_value("write_pptp_options", "pptp_extraoptions", extra, one_line, "the extra options are left out"))
		conf_put(c, extra);
	conf_write(c);
}

void stop_pptp()
{
	// The host route to the server, where one was made.
	std::string server = nvram_safe_get("pptp_server_ip");
	if (!server.empty())
		route_del(nvram_safe_get("wan_ifname").c_str(), 0, server.c_str(), nullptr, "255.255.255.255");
	vx_unlink("/tmp/ppp/link");
	stop_process("pppd", "daemon");
	stop_process("pptp", "daemon");
	stop_process("listen", "activity daemon");
}
