// The PPTP server: pptpd's and pppd's files, the optional RADIUS client, the
// links' hooks, and the per-peer totals kept across links.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/ppp_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {
constexpr const char *tag = "pptpd";
constexpr const char *peer_db = "/tmp/pptp_peer.db", *connected = "/tmp/pptp_connected";

// pptpd's address ranges: "192.168.0.234-238" or several joined by ",".
constexpr value_kind address_range{"an address range", [](std::string_view v) {
					   return !v.empty() &&
	                                          v.find_first_not_of("0123456789.-,") == std::string_view::npos;
				   }};
constexpr value_kind radius_port{"a port or service name",
                                 [](std::string_view v) { return is_port(v) || v == "radius" || v == "radacct"; }};

void write_radius_files()
{
	std::string server = nvram_safe_get("pptpd_radserver"), secret = nvram_safe_get("pptpd_radpass");
	std::string port = nvram_empty("pptpd_radport") ? "radius" : nvram_safe_get("pptpd_radport");
	if (!check_value("start_pptpd", "pptpd_radserver", server, radius_host, "no RADIUS client files") ||
	    !check_value("start_pptpd", "pptpd_radport", port, radius_port, "no RADIUS client files"))
		return;
	if (!no_control_chars(secret)) {
		vx_loginfo("start_pptpd", "pptpd_radpass holds a control character; no RADIUS client files");
		return;
	}
	vx_mkdir("/tmp/pptpd/radius", 0744);
	conf_file c("/tmp/pptpd/radius/radiusclient.conf");
	conf_printf(c,
	            "auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\nnologin /etc/nologin\n"
	            "servers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\nseqfile /var/run/radius.seq\n"
	            "mapfile /etc/port-id-map\nradius_retries 3\nauthserver %s:%s\n",
	            server.c_str(), port.c_str());
	if (nvram_exists("pptpd_acctport")) {
		std::string acct = nvram_empty("pptpd_acctport") ? "radacct" : nvram_safe_get("pptpd_acctport");
		if (check_value("start_pptpd", "pptpd_acctport", acct, radius_port, "no accounting server"))
			conf_printf(c, "acctserver %s:%s\n", server.c_str(), acct.c_str());
	}
	conf_write(c);
	conf_file s("/tmp/pptpd/radius/servers", 0600);
	conf_printf(s, "%s\t%s\n", server.c_str(), secret.c_str());
	conf_write(s);
}

void write_options(bool radius)
{
	conf_file c("/tmp/pptpd/options.pptpd");
	if (radius)
		conf_put(c, "plugin radius.so\nplugin radattr.so\nradius-config-file "
		            "/tmp/pptpd/radius/radiusclient.conf\n");
	conf_put(c, "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
	            "require-mschap-v2\n");
	conf_put(c, nvram_match("pptpd_forcemppe", "1") ? "mppe required,stateless,no40,no56\n" : "mppe stateless\n");
	conf_put(c, "mppc\ndebug\nlogfd 2\nms-ignore-domain\nchap-secrets /tmp/pptpd/chap-secrets\n"
	            "ip-up-script /tmp/pptpd/ip-up\nip-down-script /tmp/pptpd/ip-down\nproxyarp\nipcp-accept-local\n"
	            "ipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\nlcp-echo-adaptive\n");
	conf_checked(c, "start_pptpd",
	             {{"mtu", "pptpd_mtu", &ppp_number},
	              {"mru", "pptpd_mru", &ppp_number},
	              {"ms-wins", "wan_wins", &kind::ipv4, "0.0.0.0"},
	              {"ms-wins", "pptpd_wins1", &kind::ipv4},
	              {"ms-wins", "pptpd_wins2", &kind::ipv4}});
	if (nvram_match("dnsmasq_enable", "1"))
		conf_checked(c, "start_pptpd", {{"ms-dns", "lan_ipaddr", &kind::ipv4}});
	else
		for (const std::string &s : get_dns_list().servers)
			conf_printf(c, "ms-dns %s\n", s.c_str());
	conf_checked(c, "start_pptpd", {{"ms-dns", "pptpd_dns1", &kind::ipv4}, {"ms-dns", "pptpd_dns2", &kind::ipv4}});
	if (nvram_match("ipv6_enable", "1"))
		conf_put(c, "+ipv6\n");
	conf_write(c);
}

void write_conf()
{
	conf_file c("/tmp/pptpd/pptpd.conf");
	if (nvram_match("pptpd_bcrelay", "1"))
		conf_checked(c, "start_pptpd", {{"bcrelay", "lan_ifname", &kind::ifname}});
	conf_checked(c, "start_pptpd",
	             {{"connections", "pptpd_conn", &ppp_number},
	              {"localip", "pptpd_lip", &address_range},
	              {"remoteip", "pptpd_rip", &address_range}});
	conf_write(c);
}

// The hooks pppd runs per link. Peer names reach the files as data only:
// ip-up records the link with printf, ip-down leaves the totals to this
// program, which matches them by exact name.
void write_hooks(bool radius)
{
	std::string bcast = get_broadcast(nvram_safe_get("lan_ipaddr"), nvram_safe_get("lan_netmask"));
	std::string user = nvram_safe_get("pptpd_ipdown_script");
	conf_file up("/tmp/pptpd/ip-up", 0744);
	conf_printf(up,
	            "#!/bin/sh\nstartservice set_routes -f\n"
	            "printf '%%s %%s %%s %%s %%s\\n' \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\" >>%s\n"
	            "iptables -I INPUT -i \"$1\" -j ACCEPT\niptables -I FORWARD -i \"$1\" -j ACCEPT\n"
	            "iptables -t nat -I PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination %s\n%s\n",
	            connected, bcast.c_str(), user.c_str());
	if (radius)
		conf_put(up, radius_speed_limits);
	conf_write(up);
	conf_file down("/tmp/pptpd/ip-down", 0744);
	conf_printf(down,
	            "#!/bin/sh\nservice pptpd main peer_down \"$PPPD_PID\" \"$PEERNAME\" \"$CONNECT_TIME\" "
	            "\"$BYTES_SENT\" \"$BYTES_RCVD\"\n"
	            "iptables -D INPUT -i \"$1\" -j ACCEPT\niptables -D FORWARD -i \"$1\" -j ACCEPT\n"
	            "iptables -t nat -D PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination %s\n%s\n",
	            bcast.c_str(), user.c_str());
	if (radius)
		conf_put(down, "tc qdisc del root dev $1\ntc qdisc del ingress dev $1\n");
	conf_write(down);
}

long number(const char *text)
{
	return strtol(text, nullptr, 10);
}

// "NAME TIME SENT RECEIVED": the name may hold blanks, the totals not; t
// gets the totals. False for a line of another form.
bool pptp_totals(std::string_view line, std::string_view &name, long t[3])
{
	for (int i = 2; i >= 0; i--) {
		size_t blank = line.rfind(' ');
		if (blank == std::string_view::npos)
			return false;
		t[i] = number(std::string(line.substr(blank + 1)).c_str());
		line = line.substr(0, blank);
	}
	name = line;
	return true;
}

bool same_peer(std::string_view line, std::string_view peer)
{
	std::string_view name;
	long t[3];
	return pptp_totals(line, name, t) && name == peer;
}

bool same_pid(std::string_view line, std::string_view pid)
{
	return field_is(line, " ", 0, pid);
}

// A link went down: its line leaves the connected list (by pid), and its
// time and kilobytes are added to its peer's line of the totals (by name).
int peer_down(const char *pid, const char *peer, const char *contime, const char *sent, const char *rcvd)
{
	// A line end in the name would start a record of its own.
	if (!check_value("pptpd", "PEERNAME", peer, kind::text_line, "the link is not recorded"))
		return 1;
	edit_records(connected, same_pid, pid, "");
	long sum[3] = {number(contime), number(sent) / 1024, number(rcvd) / 1024}, t[3];
	std::string old = f_read(peer_db);
	for (std::string_view line : foreach (old, "\n")) {
		std::string_view name;
		if (pptp_totals(line, name, t) && name == peer)
			for (int i = 0; i < 3; i++)
				sum[i] += t[i];
	}
	return edit_records(peer_db, same_peer, peer, vx_sprintf("%s %ld %ld %ld\n", peer, sum[0], sum[1], sum[2])) ? 1
	                                                                                                            : 0;
}
}  // namespace

void start_pptpd()
{
	if (nvram_match("pptpd_enable", "0"))
		return;
	stop_pptpd();
	insmod("gre pptp");
	vx_mkdir("/jffs/etc", 0700);
	vx_mkdir("/jffs/etc/pptpd", 0700);
	if (flash_store_usable())
		copy_totals("/jffs/etc/pptpd/pptp_peer.db", "/tmp/");
	vx_mkdir("/tmp/pptpd", 0744);
	bool radius = nvram_match("pptpd_radius", "1");
	write_options(radius);
	if (radius && !nvram_empty("pptpd_radserver") && !nvram_empty("pptpd_radpass"))
		write_radius_files();
	write_conf();
	write_hooks(radius);
	std::string auth = nvram_safe_get("pptpd_auth");
	conf_file k("/tmp/pptpd/chap-secrets", 0600);
	if (!auth.empty())
		conf_printf(k, "%s\n", auth.c_str());
	conf_write(k);
	start_pppmodules();
	_log_evalpid(argv_of("pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd", {}), nullptr, 0, nullptr);
}

void stop_pptpd()
{
	stop_process("pptpd", "pptp server");
	stop_process("bcrelay", "pptp broadcast relay");
	vx_unlink(connected);
	// The secrets live only while the server runs.
	vx_unlink("/tmp/pptpd/chap-secrets");
	vx_unlink("/tmp/pptpd/radius/servers");
	if (flash_store_usable() && f_exists(peer_db))
		copy_totals(peer_db, "/jffs/etc/pptpd/");
	vx_loginfo(tag, "daemon successfully stopped");
}

int pptpd_main(int argc, char **argv)
{
	const char *cmd = argc > 1 ? argv[1] : "";
	// The ip-down hook's door: pid, peer name, connect time, bytes sent and
	// received of the link.
	if (!strcmp(cmd, "peer_down") && argc == 7)
		return peer_down(argv[2], argv[3], argv[4], argv[5], argv[6]);
	if (strstr(cmd, "start"))
		start_pptpd();
	else if (strstr(cmd, "stop"))
		stop_pptpd();
	else {
		fputs("usage: poptop [start|stop|restart]\n", stderr);
		return 22;
	}
	return 0;
}
