// The two other captive portals: wifidog, which asks a remote
// authentication server about each client, and nodogsplash, which shows a
// local splash page. Their files are written from the settings at each start.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>

namespace {
const char *const wifidog_conf = "/tmp/wifidog/wifidog.conf", *const splash_conf = "/tmp/nodogsplash.conf";

constexpr value_kind count{"a count", [](std::string_view v) { return is_decimal(v, 0, 1 << 30); }};

// One line of a file: FMT with the value, when it is of its kind (a refused
// value leaves its line out, with one log line).
void put_value(conf_file &c, const char *routine, const char *fmt, const char *key, std::string_view v,
               const value_kind &k)
{
	if (check_value(routine, key, v, k, "its line is left out"))
		conf_printf(c, fmt, std::string(v).c_str());
}

struct conf_line {
	const char *fmt, *key;
	const value_kind &kind;
};

void put_lines(conf_file &c, const char *routine, std::initializer_list<conf_line> rows)
{
	for (const conf_line &l : rows)
		put_value(c, routine, l.fmt, l.key, nvram_safe_get(l.key), l.kind);
}
}  // namespace

void start_wifidog()
{
	if (!nvram_matchi("wd_enable", 1))
		return;
	insmod("ipt_mark ipt_mac xt_mark xt_mac");
	vx_mkdir("/tmp/wifidog", 0744);
	conf_file c(wifidog_conf, 0600);  // it holds the gateway's password
	const char *r = "start_wifidog";
	std::string gwid = nvram_safe_get("wd_gwid");
	put_value(c, r, "GatewayID %s\n", gwid.empty() ? "router_name" : "wd_gwid",
	          gwid.empty() ? nvram_safe_get("router_name") : gwid, kind::text_line);
	if (nvram_match("wan_proto", "disabled"))
		put_lines(c, r, {{"ExternalInterface %s\n", "wd_extiface", kind::ifname}});
	else
		put_value(c, r, "ExternalInterface %s\n", "wan_iface", safe_get_wan_face(), kind::ifname);
	put_lines(c, r,
	          {{"GatewayInterface %s\n", "wd_iface", kind::ifname},
	           {"GatewayPort %s\n", "wd_gwport", kind::port},
	           {"HTTPDMaxConn %s\n", "wd_httpdcon", count},
	           {"HTTPDName %s\n", "wd_httpdname", kind::text_line},
	           {"CheckInterval %s\n", "wd_interval", count},
	           {"ClientTimeout %s\n", "wd_timeout", count},
	           {"TrustedMACList %s\n", "wd_maclist", kind::text_line}});
	if (!nvram_empty("wd_messagefile"))
		put_lines(c, r, {{"HtmlMessageFile %s\n", "wd_messagefile", kind::text_line}});
	conf_put(c, "AuthServer {\n");
	put_lines(c, r, {{"Hostname %s\n", "wd_hostname", kind::host_or_address}});
	conf_printf(c, "SSLAvailable %s\n", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
	put_lines(c, r, {{"SSLPort %s\n", "wd_sslport", kind::port}, {"HTTPPort %s\n", "wd_httpport", kind::port}});
	if (nvram_matchi("wd_auth", 1)) {
		if (!nvram_empty("wd_realm"))
			put_lines(c, r, {{"HTTPDRealm %s\n", "wd_realm", kind::text_line}});
		put_lines(c, r,
		          {{"HTTPDUserName %s\n", "wd_username", kind::no_line_end},
		           {"HTTPDPassword %s\n", "wd_password", kind::no_line_end}});
	}
	put_lines(c, r, {{"Path %s\n", "wd_path", kind::text_line}});
	conf_put(c, "}\n");
	// The user's own rule sets replace the defaults, as they stand.
	std::string own = nvram_safe_get("wd_config");
	if (!own.empty())
		conf_printf(c, "%s\n", own.c_str());
	else
		conf_put(c,
		         "FirewallRuleSet validating-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
		         "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
		         "FirewallRuleSet unknown-users {\nFirewallRule allow udp port 53\nFirewallRule allow tcp port "
		         "53\nFirewallRule allow udp port 67\nFirewallRule allow tcp port 67\n}\n"
		         "FirewallRuleSet locked-users {\nFirewallRule block to 0.0.0.0/0\n}\n");
	if (conf_write(c))
		return;
	log_eval_va("wifidog", "-c", wifidog_conf);
	// Clients reach the authentication server before they log in.
	std::string iface = nvram_safe_get("wd_iface"), host = nvram_safe_get("wd_hostname");
	if (check_value(r, "wd_iface", iface, kind::ifname, "the authentication server is not opened") &&
	    check_value(r, "wd_hostname", host, kind::host_or_address, "the authentication server is not opened"))
		for (const char *op : {"-D", "-I"})
			eval_va("iptables", op, "FORWARD", "-i", iface, "-d", host, "-j", "ACCEPT");
}

void stop_wifidog()
{
	stop_process("wifidog", "daemon");
}

void start_splashd()
{
	if (!nvram_matchi("ND_enable", 1))
		return;
	insmod("ifb ipt_mark ipt_mac xt_mark xt_mac");
	const char *r = "start_splashd";
	// The seeded settings keep their first values from then on.
	static constexpr std::pair<const char *, const char *> seeds[] = {{"ND_GatewayAddr", "0.0.0.0"},
	                                                                  {"ND_StatusPage", "status.html"},
	                                                                  {"ND_SplashPage", "splash.html"},
	                                                                  {"ND_GatewayPort", "2050"},
	                                                                  {"ND_MaxClients", "250"},
	                                                                  {"ND_PreAuthIdleTimeout", "30"},
	                                                                  {"ND_LoginTimeout", "120"},
	                                                                  {"ND_CheckInterval", "600"},
	                                                                  {"ND_dl", "0"},
	                                                                  {"ND_ul", "0"}};
	for (auto [key, value] : seeds)
		nvram_default_get(key, value);
	nvram_default_get("ND_ifname", nvram_safe_get("lan_ifname"));
	conf_file c(splash_conf);
	conf_put(c, "#\n");
	put_lines(c, r, {{"GatewayInterface\t%s\n", "ND_ifname", kind::ifname}});
	conf_put(c, "FirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n"
	            "FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow "
	            "tcp port 53\n");
	std::string ports = nvram_safe_get("ND_ExcludePorts");
	for (std::string_view w : foreach (ports)) {
		std::string port = vx_truncate(w, 64);
		if (check_value(r, "ND_ExcludePorts", port, kind::port, "that port stays closed"))
			conf_printf(c, "\tFirewallRule allow tcp port %s\n\tFirewallRule allow udp port %s\n",
			            port.c_str(), port.c_str());
	}
	conf_put(c, "}\nFirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp "
	            "port 53\n\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow "
	            "tcp port 80\n\tFirewallRule allow tcp port 443\n}\n");
	put_lines(c, r, {{"GatewayName\t%s\n", "ND_GatewayName", kind::text_line}});
	if (!nvram_match("ND_GatewayAddr", "0.0.0.0"))
		put_lines(c, r, {{"GatewayAddress\t%s\n", "ND_GatewayAddr", kind::ipv4}});
	std::string range = nvram_safe_get("ND_GatewayIPRange"), mask = nvram_safe_get("ND_GatewayIPRange_mask");
	if (!range.empty() && range != "0.0.0.0" && !mask.empty())
		put_value(c, r, "GatewayIPRange\t%s\n", "ND_GatewayIPRange", range + "/" + mask, kind::ipv4_network);
	put_lines(c, r,
	          {{"WebRoot\t%s\n", "ND_DocumentRoot", kind::text_line},
	           {"StatusPage\t%s\n", "ND_StatusPage", kind::text_line},
	           {"SplashPage\t%s\n", "ND_SplashPage", kind::text_line}});
	if (!nvram_empty("ND_HomePage") && nvram_matchi("ND_ForcedRedirect", 1))
		put_lines(c, r, {{"RedirectURL\t%s\n", "ND_HomePage", kind::text_line}});
	put_lines(c, r,
	          {{"GatewayPort\t%s\n", "ND_GatewayPort", kind::port},
	           {"MaxClients\t%s\n", "ND_MaxClients", count},
	           {"PreAuthIdleTimeout\t%s\n", "ND_PreAuthIdleTimeout", count},
	           {"AuthIdleTimeout\t%s\n", "ND_LoginTimeout", count},
	           {"CheckInterval\t%s\n", "ND_CheckInterval", count}});
	conf_put(c, "TrafficControl yes\n");
	put_lines(c, r, {{"DownloadLimit\t%s\n", "ND_dl", count}, {"UploadLimit\t%s\n", "ND_ul", count}});
	if (!nvram_empty("ND_MACWhiteList"))
		put_lines(c, r, {{"AllowedMACList\t%s\n", "ND_MACWhiteList", kind::text_line}});
	if (conf_write(c))
		vx_loginfo("nodogsplash", "cannot write %s", splash_conf);
	// A user's own file on the flash store wins over the generated one.
	std::string path = vx_truncate(getdefaultconfig("nodogsplash", "nodogsplash.conf"), 127);
	if (log_eval_va("nodogsplash", "-c", path) == 0)
		vx_loginfo("nodogsplash", "nocatsplash daemon successfully started");
	else
		vx_loginfo("nodogsplash", "nocatsplash daemon failed to start");
}

void stop_splashd()
{
	stop_process("nodogsplash", "nodogsplash daemon");
}
