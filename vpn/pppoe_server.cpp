// The PPPoE access concentrator: pppd's options and secrets or the RADIUS
// client's files, the links' hooks, the server's start and stop, and the
// commands the hooks call to keep the connected peers and their totals.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/ppp_server.h"

#include <string>
#include <string_view>

namespace {
constexpr const char *dir = "/tmp/pppoeserver", *options = "/tmp/pppoeserver/pppoe-server-options";
constexpr const char *connected = "/tmp/pppoe_connected", *peer_db = "/tmp/pppoe_peer.db";
constexpr const char *generated[] = {"/tmp/pppoeserver/chap-secrets",   "/tmp/pppoeserver/radius/radiusclient.conf",
                                     "/tmp/pppoeserver/radius/servers", "/tmp/pppoeserver/ip-up.sh",
                                     "/tmp/pppoeserver/ip-down.sh",     options};
// An account's parts are 256-byte words; pppd's secrets take the rest.
constexpr size_t account_word_max = 255;

// With a PPP WAN the links get rules of their own; else all PPP interfaces
// are let through.
bool wan_is_ppp()
{
	std::string p = nvram_safe_get("wan_proto");
	return p == "pppoe" || p == "pptp" || p == "pppoe_dual";
}

void blanket_forward(const char *op)
{
	for (const char *way : {"-i", "-o"})
		_evalpid(argv_of("/usr/sbin/iptables %s FORWARD %s ppp+ -j ACCEPT", {op, way}), nullptr, 0, nullptr);
}

void write_options(bool radius, bool lan)
{
	conf_file c(options);
	static constexpr struct {
		const char *key, *off, *on;
	} compression[] = {
		{"pppoeserver_bsdcomp", "nobsdcomp\n", "bsdcomp 12\n"},
		{"pppoeserver_deflate", "nodeflate\n", "deflate 12\n"},
		{"pppoeserver_lzs", "nolzs\n", "lzs\n"},
		{"pppoeserver_mppc", "nomppc\n", "mppc\n"},
	};
	for (const auto &m : compression)
		conf_put(c, nvram_match(m.key, "0") ? m.off : m.on);
	conf_put(c, nvram_match("pppoeserver_encryption", "1") ? "require-mppe-128\n" : "nomppe\n");
	// No defaultroute: the router's own route does not go to a dial-in client.
	conf_put(c,
	         "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n");
	conf_checked(c, "start_pppoeserver",
	             {{"mtu", "pppoeserver_mtu", &ppp_number}, {"mru", "pppoeserver_mru", &ppp_number}});
	conf_put(c, "default-asyncmap\nnoipdefault\nnetmask 255.255.255.255\nip-up-script /tmp/pppoeserver/ip-up.sh\n"
	            "ip-down-script /tmp/pppoeserver/ip-down.sh\nlcp-echo-adaptive\n");
	conf_checked(c, "start_pppoeserver",
	             {{"lcp-echo-interval", "pppoeserver_lcpechoint", &ppp_number},
	              {"lcp-echo-failure", "pppoeserver_lcpechofail", &ppp_number}});
	conf_put(c, "lcp-echo-adaptive\n");
	conf_checked(c, "start_pppoeserver", {{"idle", "pppoeserver_idle", &ppp_number}});
	conf_put(c, lan ? "proxyarp\nktune\n" : "noktune\n");
	conf_checked(c, "start_pppoeserver", {{"ms-wins", "wan_wins", &kind::ipv4, "0.0.0.0"}});
	for (const std::string &s : get_dns_list().servers)
		conf_printf(c, "ms-dns %s\n", s.c_str());
	conf_put(c, radius ? "login\nplugin radius.so\nplugin radattr.so\n"
	                     "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n"
	                   : "chap-secrets /tmp/pppoeserver/chap-secrets\n");
	conf_write(c);
}

// One line per enabled account, in pppd's quoting; an account that cannot be
// written as its words is left out, its password never shown.
void write_secrets()
{
	std::string list = nvram_safe_get("pppoeserver_chaps");
	conf_file k("/tmp/pppoeserver/chap-secrets", 0600);
	for (std::string_view entry : foreach (list, " ")) {
		auto user = getentrybyidx(entry, 0), pass = getentrybyidx(entry, 1), ip = getentrybyidx(entry, 2),
		     on = getentrybyidx(entry, 3);
		if (!on || *on != "on")
			continue;
		if (user->size() > account_word_max || pass->size() > account_word_max || !no_control_chars(*user) ||
		    !no_control_chars(*pass)) {
			vx_loginfo("start_pppoeserver",
			           "pppoeserver_chaps: the account '%s' does not fit; it is left out",
			           log_value(*user).c_str());
			continue;
		}
		if (*ip != "0.0.0.0" &&
		    !check_value("start_pppoeserver", "pppoeserver_chaps", *ip, kind::ipv4, "the account is left out"))
			continue;
		conf_printf(k, "%s * %s %s\n", pppd_word(*user).c_str(), pppd_word(*pass).c_str(),
		            *ip == "0.0.0.0" ? "*" : ip->c_str());
	}
	conf_write(k);
}

// A RADIUS server "ADDRESS:PORT" of radiusclient.conf; false when a part is
// not of its kind.
bool radius_server(const char *suffix, std::string &addr, std::string &auth, std::string &acct, std::string &key)
{
	addr = nvram_safe_get(vx_sprintf("pppoeserver_authserverip%s", suffix));
	auth = nvram_safe_get(vx_sprintf("pppoeserver_authserverport%s", suffix));
	acct = nvram_safe_get(vx_sprintf("pppoeserver_acctserverport%s", suffix));
	key = nvram_safe_get(vx_sprintf("pppoeserver_sharedkey%s", suffix));
	const char *skipped = *suffix ? "no backup server" : "no RADIUS client files";
	if (!check_value("start_pppoeserver", "pppoeserver_authserverip", addr, radius_host, skipped) ||
	    !check_value("start_pppoeserver", "pppoeserver_authserverport", auth, kind::port, skipped) ||
	    !check_value("start_pppoeserver", "pppoeserver_acctserverport", acct, kind::port, skipped))
		return false;
	if (no_control_chars(key))
		return true;
	vx_loginfo("start_pppoeserver", "pppoeserver_sharedkey%s holds a control character; %s", suffix, skipped);
	return false;
}

void write_radius_files()
{
	std::string ip, auth, acct, key, bip, bauth, bacct, bkey;
	if (!radius_server("", ip, auth, acct, key))
		return;
	std::string b = nvram_safe_get("pppoeserver_authserverip_backup");
	bool backup = !b.empty() && b != "0.0.0.0" && radius_server("_backup", bip, bauth, bacct, bkey);
	vx_mkdir("/tmp/pppoeserver/radius", 0755);
	conf_file c("/tmp/pppoeserver/radius/radiusclient.conf");
	conf_put(c, "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\nissue\t/etc/issue\n"
	            "servers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
	            "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\n"
	            "mapfile\t/etc/port-id-map\ndefault_realm\nradius_timeout\t10\nradius_retries\t3\n"
	            "login_local\t/bin/login\n");
	if (backup)
		conf_printf(c, "authserver %s:%s, %s:%s\nacctserver %s:%s, %s:%s\n", ip.c_str(), auth.c_str(),
		            bip.c_str(), bauth.c_str(), ip.c_str(), acct.c_str(), bip.c_str(), bacct.c_str());
	else
		conf_printf(c, "authserver %s:%s\nacctserver %s:%s\n", ip.c_str(), auth.c_str(), ip.c_str(),
		            acct.c_str());
	conf_write(c);
	conf_file s("/tmp/pppoeserver/radius/servers", 0600);
	conf_printf(s, "%s %s\n", ip.c_str(), key.c_str());
	if (backup)
		conf_printf(s, "%s %s\n", bip.c_str(), bkey.c_str());
	conf_write(s);
}

// The hooks pppd runs per link. The peer's name and the link's figures go to
// this program's commands as arguments, never into a pattern: the totals are
// read by exact name with awk, the name given as data.
void write_hooks(bool radius)
{
	bool filter = nvram_match("filter", "on"), ppp_wan = wan_is_ppp();
	conf_file up("/tmp/pppoeserver/ip-up.sh", 0700);
	conf_put(up, "#!/bin/sh\n");
	if (filter)
		conf_put(up, "iptables -I INPUT -i \"$1\" -j ACCEPT\n");
	if (ppp_wan)
		conf_put(up, "iptables -I FORWARD -i \"$1\" -j ACCEPT\niptables -I FORWARD -o \"$1\" -j ACCEPT\n");
	conf_put(up, "addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n");
	if (radius)
		conf_put(up, radius_speed_limits);
	conf_write(up);
	conf_file down("/tmp/pppoeserver/ip-down.sh", 0700);
	conf_put(down, "#!/bin/sh\ndelpppoeconnected \"$PPPD_PID\" \"$PEERNAME\"\n"
	               "total() { [ -f /tmp/pppoe_peer.db ] && awk -F '\\t\\t' -v f=\"$1\" "
	               "'$4 == ENVIRON[\"PEERNAME\"] { print $f; exit }' /tmp/pppoe_peer.db; }\n"
	               "CONTIME=$(($(total 1)+$CONNECT_TIME))\nSENT=$(($(total 2)+$BYTES_SENT))\n"
	               "RCVD=$(($(total 3)+$BYTES_RCVD))\n"
	               "addpppoetime \"$PEERNAME\" \"$CONTIME\" \"$SENT\" \"$RCVD\"\n");
	if (ppp_wan)
		conf_put(down, "iptables -D FORWARD -i \"$1\" -j ACCEPT\niptables -D FORWARD -o \"$1\" -j ACCEPT\n");
	if (filter)
		conf_put(down, "iptables -D INPUT -i \"$1\" -j ACCEPT\n");
	if (radius)
		conf_put(down, "tc qdisc del root dev $1\ntc qdisc del dev $1 ingress\n");
	conf_write(down);
}

// The totals go to the flash store whenever it can keep them.
void save_totals()
{
	if (!flash_store_usable())
		return;
	vx_mkdir("/jffs/etc", 0700);
	vx_mkdir("/jffs/etc/pppoeserver", 0700);
	if (f_exists(peer_db))
		copy_totals(peer_db, "/jffs/etc/pppoeserver");
}

bool same_pid(std::string_view line, std::string_view pid)
{
	return field_is(line, "\t", 0, pid);
}

bool same_peer(std::string_view line, std::string_view peer)
{
	return field_is(line, "\t\t", 3, peer);
}

// The uptime list names the peer in one of its fields.
bool names_peer(std::string_view line, std::string_view peer)
{
	for (std::string_view f : foreach (line, "\t "))
		if (f == peer)
			return true;
	return false;
}

// The arguments are records of their own lines: none may hold a line end.
bool one_line_args(const char *routine, int argc, char **argv)
{
	for (int i = 1; i < argc; i++)
		if (!check_value(routine, "argument", argv[i], kind::text_line, "nothing is recorded"))
			return false;
	return true;
}
}  // namespace

void start_pppoeserver()
{
	if (!nvram_match("pppoeserver_enabled", "1"))
		return;
	// One server at a time, and its rules once.
	stop_pppoeserver();
	std::string ifname = nvram_safe_get("pppoeserver_interface");
	if (!check_value("start_pppoeserver", "pppoeserver_interface", ifname, kind::ifname,
	                 "the PPPoE server is not started"))
		return;
	bool lan = ifname == "br0", radius = nvram_match("pppoeradius_enabled", "1");
	vx_mkdir(dir, 0755);
	write_options(radius, lan);
	if (radius)
		write_radius_files();
	else
		write_secrets();
	write_hooks(radius);
	if (flash_store_usable()) {
		vx_mkdir("/jffs/etc", 0700);
		vx_mkdir("/jffs/etc/pppoeserver", 0700);
		copy_totals("/jffs/etc/pppoeserver/pppoe_peer.db", "/tmp/");
	}
	if (!wan_is_ppp())
		blanket_forward("-I");
	start_pppmodules();
	std::string local = lan ? nvram_safe_get("lan_ipaddr") : nvram_nget("%s_ipaddr", ifname.c_str());
	log_eval_va("pppoe-server", "-k", "-I", ifname, "-L", local, "-i", "-x",
	            nvram_safe_get("pppoeserver_sessionlimit"), "-N", nvram_safe_get("pppoeserver_clcount"), "-R",
	            nvram_safe_get("pppoeserver_pool"), "-X", "/var/run/pppoeserver.pid", "-O", options);
}

void stop_pppoeserver()
{
	// Nothing ran and nothing was written: nothing to undo.
	if (!stop_process("pppoe-server", "daemon") && !f_exists(options))
		return;
	vx_unlink(connected);
	for (const char *f : generated)
		vx_unlink(f);
	save_totals();
	if (!wan_is_ppp())
		blanket_forward("-D");
}

int addpppoeconnected_main(int argc, char **argv)
{
	if (argc < 5 || !one_line_args("addpppoeconnected", argc, argv))
		return 1;
	return edit_records(connected, nullptr, "", vx_sprintf("%s\t%s\t%s\t%s\n", argv[1], argv[2], argv[3], argv[4]))
	               ? 1
	               : 0;
}

int addpppoetime_main(int argc, char **argv)
{
	if (argc < 5 || !one_line_args("addpppoetime", argc, argv))
		return 1;
	return edit_records(peer_db, same_peer, argv[1],
	                    vx_sprintf("%s\t\t%s\t\t%s\t\t%s\n", argv[2], argv[3], argv[4], argv[1]))
	               ? 1
	               : 0;
}

int delpppoeconnected_main(int argc, char **argv)
{
	if (argc < 3)
		return 1;
	int r = edit_records(connected, same_pid, argv[1], "");
	if (f_exists("/tmp/pppoe_uptime"))
		r |= edit_records("/tmp/pppoe_uptime", names_peer, argv[2], "");
	return r ? 1 : 0;
}
