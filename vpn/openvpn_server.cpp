// The OpenVPN server: its keys, configuration, client hooks, password check
// and tunnel scripts from the settings, and the daemon under the name
// "openvpnserver" (the client's daemon is plain "openvpn").
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/openvpn.h"

#include <iterator>
#include <string>
#include <string_view>

namespace {

// Builds everything the tunnel server reads from the stored settings and launches it under a
// process name of its own. start_openvpnserver writes the keys, works out one word of condition
// bits and lets it choose the rows of the configuration and of the scripts that run as the tunnel
// comes up and goes down. Those scripts handle bridging, DNS and firewall rules, so what the up
// script adds has to be matched by the down script. The sys and wan entry points at the end share
// the same start and stop, and the setting openvpn_onwan decides which pair acts.
constexpr const char *tag = "start_openvpnserver";

// Written at every start, removed at every stop; all readable by root only.
constexpr struct {
	// The file names must match those that ovpn_key_lines, ovpn_tls_key and the crl-verify row put
	// into the configuration.
	const char *file, *key;
} key_files[] = {
	{"/tmp/openvpn/dh.pem", "openvpn_dh"},       {"/tmp/openvpn/ca.crt", "openvpn_ca"},
	{"/tmp/openvpn/cert.pem", "openvpn_crt"},    {"/tmp/openvpn/ca.crl", "openvpn_crl"},
	{"/tmp/openvpn/key.pem", "openvpn_key"},     {"/tmp/openvpn/ta.key", "openvpn_tlsauth"},
	{"/tmp/openvpn/cert.p12", "openvpn_pkcs12"}, {"/tmp/openvpn/static.key", "openvpn_static"},
};

// Lists the /tmp copy of DEFAULT; the one under /jffs is not here and outlives a stop.
constexpr const char *run_files[] = {"/tmp/openvpn/ccd/DEFAULT", "/tmp/openvpn/openvpn.conf",
                                     "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh",
                                     "/tmp/openvpnsrv_fw.sh",    "/tmp/openvpn/openvpn-auth",
                                     "/tmp/openvpn/quickAuth.sh"};

// The password check: the name and password openvpn passes are compared as
// whole values with the fields of each stored line, never parsed as code.
constexpr const char auth_script[] = "[ -n \"$username\" ] || exit 1\n"
				     "while IFS= read -r line; do\n"
				     "\t[ \"${line%% *}\" = \"$username\" ] || continue\n"
				     "\tstored=${line#* }\n"
				     "\t[ -n \"$stored\" ] && [ \"$stored\" = \"$password\" ] && exit 0\n"
				     "\texit 1\n"
				     "done </tmp/openvpn/openvpn-auth\n"
				     "exit 1\n";

bool on(const char *key)
{
	return nvram_matchi(key, 1);
}

// The conditions of the server's rows: the settings of server_conds, in its
// order, then what is worked out.
enum : unsigned {
	TUN = 1u << 0,
	TAP = 1u << 1,
	WSHAPER = 1u << 2,
	MCAST = 1u << 3,
	DHCPBL = 1u << 4,
	// PROXY0 and PROXY1 are two values of one setting; with any third value both stay clear, and a
	// tap then gets "server-bridge nogw".
	PROXY0 = 1u << 5,
	FW = 1u << 6,
	MIT = 1u << 7,
	CNWAN = 1u << 8,
	CNLAN = 1u << 9,
	AUTHNONE = 1u << 10,
	DUPCN1 = 1u << 11,
	DUPCN0 = 1u << 12,
	CL2CL = 1u << 13,
	REDIR1 = 1u << 14,
	PROXY1 = 1u << 15,
	DH1 = 1u << 16,
	SCROFF = 1u << 17,
	TLSCIP0 = 1u << 18,
	// Each row of config_rows needs this bit. Without it the configuration holds just the key
	// lines and the text of openvpn_config.
	SWITCH = 1u << 19,
	// Needs both the address and the mask, since the firewall rows join them into one "-s
	// net/mask".
	NET4 = 1u << 20,  // the tunnel network and mask checked
	NET6 = 1u << 21,  // an IPv6 tunnel, its prefix checked
	V6 = 1u << 22,    // an IPv6 tunnel
	UDP = 1u << 23,
	FLASH = 1u << 24,
	CRL = 1u << 25,
	USERS = 1u << 26,  // the user name and password check
};

// Row i sets bit i of the enum: the last row, openvpn_switch, has index 19 and gives SWITCH, 1u <<
// 19. Rows and bits have to be changed together.
constexpr ovpn_cond server_conds[] = {
	{"openvpn_tuntap", "tun"},   {"openvpn_tuntap", "tap"},
	{"wshaper_enable", "1"},     {"openvpn_blockmulticast", "1"},
	{"openvpn_dhcpbl", "1"},     {"openvpn_proxy", "0"},
	{"openvpn_fw", "1"},         {"openvpn_mit", "1"},
	{"openvpn_allowcnwan", "1"}, {"openvpn_allowcnlan", "1"},
	{"openvpn_auth", "none"},    {"openvpn_dupcn", "1"},
	{"openvpn_dupcn", "0"},      {"openvpn_cl2cl", "1"},
	{"openvpn_redirgate", "1"},  {"openvpn_proxy", "1"},
	{"openvpn_dh_btn", "1"},     {"openvpn_scramble", "off"},
	{"openvpn_tlscip", "0"},     {"openvpn_switch", "1"},
};

bool checked(const char *key, const value_kind &k, const char *skipped)
{
	return check_value(tag, key, nvram_safe_get(key), k, skipped);
}

unsigned conditions(bool flash)
{
	nvram_default_get("openvpn_fw", "0");
	unsigned have = ovpn_conditions(server_conds);
	if (on("ipv6_enable") && !nvram_empty("openvpn_v6netmask"))
		have |= V6;
	// Read back by the firewall script, which runs what they expand to.
	if (checked("openvpn_net", kind::ipv4, "no masquerading") &&
	    checked("openvpn_tunmask", kind::netmask, "no masquerading"))
		have |= NET4;
	// V6 without NET6 is possible: the tunnel still gets its server-ipv6 row, but no IPv6
	// masquerading.
	if ((have & V6) && checked("openvpn_v6netmask", kind::ipv6_prefix, "no IPv6 masquerading"))
		have |= NET6;
	if (ovpn_is_udp(nvram_safe_get("openvpn_proto")))
		have |= UDP;
	if (flash)
		have |= FLASH;
	if (!nvram_empty("openvpn_crl"))
		have |= CRL;
	// Both are needed: with the check switched on but no accounts counted, the password rows stay
	// out of the configuration.
	if (on("openvpn_enuserpass") && nvram_geti("openvpn_userpassnum") != 0)
		have |= USERS;
	return have;
}

void lan_route(conf_file &c)
{
	if (!nvram_matchi("openvpn_redirgate", 2))
		return;
	// The LAN's network from its address and mask: a LAN wider than /24
	// would otherwise push a route the clients refuse.
	std::string mask = get_lan_netmask(), net = inet_netaddr_of(get_lan_ipaddr(), mask);
	if (check_value(tag, "lan_ipaddr", net, kind::ipv4, "no route to the LAN is pushed"))
		conf_printf(c, "push \"route %s %s vpn_gateway\"\n", net.c_str(), mask.c_str());
}

// The tun and tap rows are cut so that one "dev" line comes out for each mix of TUN, TAP, proxy
// and redirect settings. "dev" stands apart from rows with values, because ovpn_rows drops a whole
// row when one value is empty. The USERS row sets script-security again, to 3, the level at which
// openvpn hands passwords to a script through the environment; the later line replaces the earlier
// 2.
constexpr ovpn_row config_rows[] = {
	{SWITCH, 0,
         "keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\nmanagement 127.0.0.1 14\n"
         "management-log-cache 100\ntopology subnet\nscript-security 2\n"},
	{SWITCH, 0, "port %s\n", "openvpn_port"},
	{SWITCH, 0, "proto %s\n", "openvpn_proto"},
	{SWITCH, 0, "auth %s\n", "openvpn_auth"},
	{SWITCH, 0, "cipher %s\n", "openvpn_cipher"},
	{SWITCH, 0, nullptr, nullptr, [](conf_file &c) { ovpn_data_ciphers(c, "openvpn"); }},
	{SWITCH, 0, "client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n"},
	{SWITCH | FLASH, 0, "client-config-dir /jffs/etc/openvpn/ccd\n"},
	{SWITCH, FLASH, "client-config-dir /tmp/openvpn/ccd\n"},
	{SWITCH, SCROFF, "disable-dco\nscramble %s\n", "openvpn_scramble"},
	{SWITCH, 0, nullptr, nullptr, [](conf_file &c) { ovpn_compression(c, "openvpn"); }},
	{SWITCH, AUTHNONE, "tls-server\n"},
	{SWITCH | DUPCN1, 0, "duplicate-cn\n"},
	{SWITCH | DUPCN0 | PROXY0, 0, "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n"},
	{SWITCH | CL2CL, 0, "client-to-client\n"},
	{SWITCH | REDIR1 | V6, 0, "push \"redirect-gateway ipv6 def1\"\n"},
	{SWITCH | REDIR1, V6, "push \"redirect-gateway def1\"\n"},
	{SWITCH, 0, nullptr, nullptr, lan_route},
	{SWITCH, TLSCIP0, "tls-cipher %s\n", "openvpn_tlscip"},
	{SWITCH | UDP, 0, "fast-io\n"},
	{SWITCH, UDP, "tcp-nodelay\n"},
	{SWITCH | UDP, 0, nullptr, nullptr, [](conf_file &c) { ovpn_mtu(c, "openvpn", true); }},
	{SWITCH, UDP, nullptr, nullptr, [](conf_file &c) { ovpn_mtu(c, "openvpn", false); }},
	{SWITCH | TUN, 0, "server %s %s\n", "openvpn_net openvpn_tunmask"},
	{SWITCH | TUN, 0, "dev tun2\n"},
	{SWITCH | TUN | V6, 0, "server-ipv6 %s\n", "openvpn_v6netmask"},
	{SWITCH | TAP | PROXY0, TUN, "server-bridge %s %s %s %s\n",
         "openvpn_gateway openvpn_mask openvpn_startip openvpn_endip"},
	{SWITCH | TAP | PROXY0, TUN, "dev tap2\n"},
	{SWITCH | TAP | PROXY1 | REDIR1, TUN, "server-bridge\ndev tap2\n"},
	// Any other tap, and neither tun nor tap.
	{SWITCH | TAP, TUN | PROXY0 | REDIR1, "server-bridge nogw\ndev tap2\n"},
	{SWITCH | TAP | REDIR1, TUN | PROXY0 | PROXY1, "server-bridge nogw\ndev tap2\n"},
	{SWITCH, TUN | TAP, "server-bridge nogw\ndev tap2\n"},
	{SWITCH, 0, nullptr, nullptr, [](conf_file &c) { ovpn_tls_key(c, "openvpn", "/tmp/openvpn", 0); }},
	{SWITCH | DH1, 0, "dh none\necdh-curve secp384r1\n"},
	{SWITCH, 0, "route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n"},
	{SWITCH | CRL, 0, "crl-verify /tmp/openvpn/ca.crl\n"},
	{SWITCH | WSHAPER, 0, "passtos\n"},
	{SWITCH | USERS, 0,
         "script-security 3\nusername-as-common-name\nverify-client-cert optional\n"
         "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env\n"},
};

// One "name password" line per account of "openvpn_userpass" ("NAME=PASSWORD"
// words), for the first "openvpn_userpassnum" of them.
void write_accounts()
{
	// Each line is a name, one space and the password, the form the check script splits at the
	// first space. The list is itself split at spaces, so neither part can hold one. The script
	// stops at the first line with a matching name, so a second account of the same name has no
	// effect.
	conf_file c("/tmp/openvpn/openvpn-auth", 0600);
	std::string list = nvram_safe_get("openvpn_userpass");
	int left = nvram_geti("openvpn_userpassnum");
	for (std::string_view account : foreach (list, " ")) {
		// Counts words looked at, not accounts written: with a count of 2, "bob=x junk amy=y"
		// yields bob alone, since "junk" uses up the second turn.
		if (left-- <= 0)
			break;
		// The first "=" divides the word, so a password may hold more of them: "amy=a=b" gives the
		// name "amy" and the password "a=b".
		size_t eq = account.find('=');
		if (eq == std::string_view::npos)
			continue;
		// A line end inside would make an account of its own; the value is
		// a password, so the log line does not show it.
		if (!no_control_chars(account)) {
			vx_loginfo("openvpn",
			           "an account of openvpn_userpass holds a control character; it is left out");
			continue;
		}
		conf_put(c, account.substr(0, eq));
		conf_put(c, " ");
		conf_put(c, account.substr(eq + 1));
		conf_put(c, "\n");
	}
	if (conf_write(c))
		vx_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", c.path.c_str());
	// The mode makes it executable, as openvpn runs it for each login through
	// auth-user-pass-verify.
	conf_file s("/tmp/openvpn/quickAuth.sh", 0700);
	conf_put(s, ovpn_script_head);
	conf_put(s, auth_script);
	if (conf_write(s))
		vx_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ",
		           s.path.c_str());
}

// Stops DHCP between the bridged LAN and the tunnel. The rule is needed for both directions:
// PREROUTING with "i" for frames that come from the tunnel, POSTROUTING with "o" for those going
// into it.
#define DHCP_RULE(op, dir, io)                                                                                         \
	"ebtables -t nat -" op " " dir " -" io                                                                         \
	" $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n"
// Unlike the client's macro of the same name, this takes the match as an argument, so the rows can
// limit masquerading to the tunnel's network.
#define MASQ(ipt, op, rule, tail) ipt " -t nat -" op " POSTROUTING " rule " -j MASQUERADE" tail "\n"
#define V4_NET "-s $(nvram get openvpn_net)/$(nvram get openvpn_tunmask)"
#define V6_NET "-s $(nvram get openvpn_v6netmask)"
#define QUIET " >/dev/null 2>&1"

// The firewall additions go into /tmp/openvpnsrv_fw.sh, with the script's
// variables expanded as it runs; the firewall replays that file.
constexpr ovpn_row route_up_rows[] = {
	{TAP, 0, "brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n"},
	{WSHAPER, 0, "startservice set_routes -f\nrestart firewall\nsleep 5\n"},
	{TUN, 0, "nvram set dnsmasq_addifvpn=$dev\nservice dnsmasq restart\n"},
	{0, 0, "cat << EOF > /tmp/openvpnsrv_fw.sh\n#!/bin/sh\n"},
	{TAP | MCAST, 0, ovpn_block_multicast},
	{TAP | DHCPBL | PROXY0, 0,
         "insmod ebtables\ninsmod ebt_ip\ninsmod ebtable_filter\ninsmod ebtable_nat\n" DHCP_RULE("D", "PREROUTING", "i")
                 DHCP_RULE("D", "POSTROUTING", "o") DHCP_RULE("I", "PREROUTING", "i")
                         DHCP_RULE("I", "POSTROUTING", "o")},
	{FW, 0,
         "iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
         "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n"},
	{MIT, 0,
         "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
         "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"},
	{TUN | CNWAN | NET4, 0,
         MASQ("iptables", "D", V4_NET " -o $(get_wanface)", QUIET)
                 MASQ("iptables", "A", V4_NET " -o $(get_wanface)", "")},
	{TUN | CNWAN | NET6, 0,
         MASQ("ip6tables", "D", V6_NET " -o $(get_wanface)", QUIET)
                 MASQ("ip6tables", "A", V6_NET " -o $(get_wanface)", "")},
	{TUN | CNLAN | NET4, 0,
         MASQ("iptables", "D", "-o br+ " V4_NET, QUIET) MASQ("iptables", "A", "-o br+ " V4_NET, "")},
	{TUN | CNLAN | NET6, 0,
         MASQ("ip6tables", "D", "-o br+ " V6_NET, QUIET) MASQ("ip6tables", "A", "-o br+ " V6_NET, "")},
	{0, 0, "EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\nexit 0\n"},
};

// A delete works just when its text equals that of the added rule, so a change in route_up_rows
// has to be made here too. The bridge and dnsmasq rows come after the firewall rows, and "exit 0"
// has to stay last.
constexpr ovpn_row route_down_rows[] = {
	{TAP | MCAST, 0, "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n"},
	{TAP | DHCPBL | PROXY0, 0, DHCP_RULE("D", "PREROUTING", "i") DHCP_RULE("D", "POSTROUTING", "o")},
	{FW, 0,
         "iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
         "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n"},
	{MIT, 0, "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"},
	{CNWAN | NET4, 0, MASQ("iptables", "D", V4_NET " -o $(get_wanface)", "")},
	{CNWAN | NET6, 0, MASQ("ip6tables", "D", V6_NET " -o $(get_wanface)", QUIET)},
	{CNLAN | NET4, 0, MASQ("iptables", "D", "-o br+ " V4_NET, "")},
	{CNLAN | NET6, 0, MASQ("ip6tables", "D", "-o br+ " V6_NET, QUIET)},
	{TUN, 0, "nvram unset dnsmasq_addifvpn\nservice dnsmasq restart\n"},
	{TAP, 0, "brctl delif br0 $dev\nifconfig $dev down\n"},
	{0, 0, "exit 0\n"},
};

}  // namespace

// Serves both daemons: the name "openvpncl" leads to /tmp/openvpncl/openvpn.conf and "openvpn" to
// /tmp/openvpn/openvpn.conf. The configuration has to be written before the call.
void launch_openvpn(const char *program, const char *name)
{
	std::string conf = vx_sprintf("/tmp/%s/openvpn.conf", name);
	// Decides two things that belong together: whether the cryptodev module is loaded or removed,
	// and whether openvpn is told to use that engine.
	bool engine = nvram_matchi("use_crypto", 1);
	(engine ? insmod : rmmod)("cryptodev");
	vx_logstart("openvpn",
	            ovpn_run(engine ? "%s --config %s --daemon --engine devcrypto" : "%s --config %s --daemon",
	                     {program, conf}, true));
}

void start_openvpnserver()
{
	if (!on("openvpn_enable"))
		return;
	insmod("tun");
	ovpn_modprobe("geniv seqiv ctr", "ghash_generic gcm ccm ovpn-dco-v2");
	update_timezone();
	// Decides where the per-client files live: under /jffs when it is mounted, otherwise in /tmp.
	// The FLASH bit carries the same answer to the client-config-dir rows, so the path written
	// here and the one in the configuration agree.
	bool flash = jffs_mounted();
	vx_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");
	vx_mkdir("/tmp/openvpn", 0700);
	vx_mkdir("/tmp/openvpn/ccd", 0700);
	for (const auto &k : key_files)
		write_nvram(k.file, k.key);
	if (flash) {
		// Parents come before children, as each call makes one directory.
		for (const char *dir : {"/jffs/etc", "/jffs/etc/openvpn", "/jffs/etc/openvpn/ccd"})
			vx_mkdir(dir, 0700);
	}
	// On /jffs an empty setting leaves an existing DEFAULT file alone; in /tmp the file is written
	// in any case, even empty.
	if (!flash || !nvram_empty("openvpn_ccddef")) {
		conf_file c(flash ? "/jffs/etc/openvpn/ccd/DEFAULT" : "/tmp/openvpn/ccd/DEFAULT", 0700);
		conf_put(c, nvram_safe_get("openvpn_ccddef"));
		conf_write(c);
	}
	unsigned have = conditions(flash);
	// The additional lines may hold inline keys: the configuration is private.
	conf_file c("/tmp/openvpn/openvpn.conf", 0600);
	// The user's own lines follow the keys and rows, so they can add to what the settings
	// produced. The result goes to disk in the condition further down.
	ovpn_key_lines(c, {"openvpn", "/tmp/openvpn", "crt", "cert.pem", "key", "key.pem"});
	ovpn_rows(c, have, config_rows);
	conf_put(c, nvram_safe_get("openvpn_config"));
	conf_put(c, "\n");
	// The two hooks have no rows, just the script head and the user's text. They are written even
	// when that text is empty, because the configuration names both files. A failure in any of the
	// three ends the start.
	if (ovpn_write("/tmp/openvpn/clcon.sh", 0700, 0, nullptr, 0, ovpn_script_head, "openvpn_clcon") ||
	    ovpn_write("/tmp/openvpn/cldiscon.sh", 0700, 0, nullptr, 0, ovpn_script_head, "openvpn_cldiscon") ||
	    conf_write(c))
		return;
	// Has to precede the launch: the USERS row of the configuration points to the script written
	// here.
	if (have & USERS)
		write_accounts();
	if (ovpn_write("/tmp/openvpn/route-up.sh", 0700, have, route_up_rows, ovpn_script_head) ||
	    ovpn_write("/tmp/openvpn/route-down.sh", 0700, have, route_down_rows, ovpn_script_head))
		return;
	// The link gives the server a process name of its own, so that stopping "openvpnserver" does
	// not hit the client, and stopping "openvpn" does not hit the server.
	vx_symlink("/usr/sbin/openvpn", "/tmp/openvpnserver");
	launch_openvpn("/tmp/openvpnserver", "openvpn");
}

void stop_openvpnserver()
{
	// On a false result the files and rules stay. Otherwise the daemon goes first, as it still
	// needs route-down.sh while ending.
	if (!stop_process("openvpnserver", "OpenVPN daemon (Server)"))
		return;
	// Outside the tunnel script there is no $dev, so tap2 is named outright, the device that the
	// configuration gives each tap server. The rule may already be gone by then, and the result is
	// not used.
	ovpn_run("ebtables -t nat -D POSTROUTING -o tap2 -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j "
	         "DROP");
	ovpn_run("ebtables -t nat -D PREROUTING -i tap2 -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j "
	         "DROP");
	for (const auto &k : key_files)
		vx_unlink(k.file);
	for (const char *f : run_files)
		vx_unlink(f);
}

// The sys pair acts when openvpn_onwan is "0" and the wan pair when it is "1", so one event does
// not start the server twice. With any other value none of the four does anything.
void start_openvpnserversys()
{
	if (nvram_match("openvpn_onwan", "0"))
		start_openvpnserver();
}

void stop_openvpnserversys()
{
	if (nvram_match("openvpn_onwan", "0"))
		stop_openvpnserver();
}

// start_openvpnserver still tests openvpn_enable itself, so this asks just about the moment of the
// start.
void start_openvpnserverwan()
{
	if (nvram_match("openvpn_onwan", "1"))
		start_openvpnserver();
}

// Reads the setting at the time of the call, like its counterpart, so start and stop pair up as
// long as openvpn_onwan stays the same between them.
void stop_openvpnserverwan()
{
	if (nvram_match("openvpn_onwan", "1"))
		stop_openvpnserver();
}
