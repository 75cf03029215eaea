// The heartbeat login of cable providers: bpalogin with its configuration,
// and the hooks it calls back when the login is made or lost.
#include "core/daemon.h"
#include "core/routines.h"
#include "gen/settings.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/ppp_values.h"
#include "wan/wan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {
constexpr size_t server_max = 19;  // the server's buffer holds 20 bytes
const char *const conf_path = "/tmp/bpalogin.conf";

struct hb_server {
	std::string host, domain;  // domain "" when the host stands alone
	const char *key;           // the setting the host came from
};

// The configured server, else the provider's server of the domain the lease
// gave, else the gateway.
hb_server choose_server()
{
	std::string ip = nvram_safe_get("hb_server_ip"), domain = nvram_safe_get("wan_get_domain");
	if (!ip.empty() && ip != "0.0.0.0")
		return {vx_truncate(ip, server_max), "", "hb_server_ip"};
	if (!domain.empty() && strhas(ORVANE_HB_DOMAINS, domain))
		return {ORVANE_HB_AUTH_HOST, domain, "wan_get_domain"};
	vx_syslog(LOG_ERR, "heartbeat", "Can't find HB server from domain! Use gateway.");
	return {vx_truncate(nvram_safe_get("wan_gateway"), server_max), "", "wan_gateway"};
}

// bpalogin's file has no quoting: each value must stay on its line.
int write_bpalogin_conf(const ppp_login &login, const hb_server &s)
{
	conf_file c(conf_path, 0600);  // it holds the password
	conf_printf(c, "username %s\npassword %s\nauthserver %s\n", login.user.c_str(), login.passwd.c_str(),
	            s.host.c_str());
	if (!s.domain.empty())
		conf_printf(c, "authdomain %s\n", s.domain.c_str());
	conf_put(c, "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval "
	            "420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
	if (conf_write(c)) {
		vx_loginfo("heartbeat", "Can't write %s", conf_path);
		return -1;
	}
	return 0;
}
}  // namespace

void start_heartbeat(int redial)
{
	if (!nvram_match("wan_proto", "heartbeat"))
		return;
	vx_syslog(LOG_DEBUG, "heartbeat", "hb_server_ip[%s] wan_get_domain[%s]",
	          log_value(nvram_safe_get("hb_server_ip")).c_str(),
	          log_value(nvram_safe_get("wan_get_domain")).c_str());
	hb_server s = choose_server();
	std::string name = s.domain.empty() ? s.host : s.host + "." + s.domain;
	nvram_set("hb_server_name", name);
	vx_loginfo("heartbeat", "Connecting to HB server [%s]", log_value(name).c_str());
	ppp_login login;
	if (!read_ppp_login("start_heartbeat", login, "the login is not started") ||
	    !check_value("start_heartbeat", s.key, s.host, one_line, "the login is not started") ||
	    write_bpalogin_conf(login, s))
		return;
	vx_mkdir("/tmp/ppp", 0755);
	if (f_exists("/tmp/hb_connect_success"))
		log_eval_va("bpalogin", "-c", conf_path, "-t");
	else
		log_eval_va("bpalogin", "-c", conf_path);
	if (!nvram_match("ppp_demand", "1") && redial != 1)
		start_redial();
}

void start_heartbeat_boot()
{
	start_heartbeat(0);
}

void start_heartbeat_redial()
{
	start_heartbeat(1);
}

void stop_heartbeat()
{
	stop_process("bpalogin", "bpalogin");
	vx_unlink("/tmp/ppp/link");
}

void stop_heartbeat_boot()
{
	stop_heartbeat();
}

void stop_heartbeat_redial()
{
	stop_heartbeat();
}

// bpalogin's connected program: LOCALPORT LINK SERVER. The server may now
// reach the login's port on the WAN address.
int hb_connect_main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: hb_connect LOCALPORT LINK SERVER\n");
		return EINVAL;
	}
	vx_loginfo("heartbeat", "The user has been logged in successfully");
	vx_mkdir("/tmp/ppp", 0755);
	const char *link = "/tmp/ppp/link";
	if (buf_to_file(link, f_read(link) + argv[2]) != 0) {
		int err = errno;
		perror(link);
		return err;
	}
	std::string face = safe_get_wan_face();
	wan_done(face.c_str());
	// bpalogin's values go to iptables as words of their own.
	eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", argv[3], "-d", nvram_safe_get("wan_ipaddr"),
	        "--dport", argv[1], "-j", "ACCEPT");
	return 1;
}

// bpalogin's disconnected program: an argument "1" keeps the WAN up.
int hb_disconnect_main(int argc, char **argv)
{
	vx_loginfo("heartbeat", "The user has been logged out");
	if (argc < 2 || strcmp(argv[1], "1") != 0)
		stop_wan();
	vx_unlink("/tmp/ppp/link");
	return 0;
}
