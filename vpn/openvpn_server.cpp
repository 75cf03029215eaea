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

#include <string>
#include <string_view>

namespace {

constexpr const char *tag = "start_openvpnserver";

// Written at every start, removed at every stop; all readable by root only.
constexpr struct {
	const char *file, *key;
} key_files[] = {
	{"/tmp/openvpn/dh.pem", "openvpn_dh"},       {"/tmp/openvpn/ca.crt", "openvpn_ca"},
	{"/tmp/openvpn/cert.pem", "openvpn_crt"},    {"/tmp/openvpn/ca.crl", "openvpn_crl"},
	{"/tmp/openvpn/key.pem", "openvpn_key"},     {"/tmp/openvpn/ta.key", "openvpn_tlsauth"},
	{"/tmp/openvpn/cert.p12", "openvpn_pkcs12"}, {"/tmp/openvpn/static.key", "openvpn_static"},
};

constexpr const char *run_files[] = {"/tmp/openvpn/ccd/DEFAULT", "/tmp/openvpn/openvpn.conf",
                                     "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh",
                                     "/tmp/openvpnsrv_fw.sh",    "/tmp/openvpn/openvpn-auth",
                                     "/tmp/openvpn/quickAuth.sh"};

constexpr const char dhcp_block[] =
	"ebtables -t nat -%c PREROUTING -i $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n"
	"ebtables -t nat -%c POSTROUTING -o $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n";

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

bool ipv6_tunnel()
{
	return on("ipv6_enable") && !nvram_empty("openvpn_v6netmask");
}

bool user_check()
{
	return on("openvpn_enuserpass") && nvram_geti("openvpn_userpassnum") != 0;
}

// The key lines both the server and the client start with.
void key_lines(conf_file &c)
{
	bool dh = !nvram_empty("openvpn_dh") && nvram_matchi("openvpn_dh_btn", 0);
	if (nvram_matchi("openvpn_tls_btn", 2) && !nvram_empty("openvpn_static")) {
		conf_put(c, "secret /tmp/openvpn/static.key\n");
		return;
	}
	if (dh)
		conf_put(c, "dh /tmp/openvpn/dh.pem\n");
	if (on("openvpn_pkcs") && !nvram_empty("openvpn_pkcs12")) {
		conf_put(c, "pkcs12 /tmp/openvpn/cert.p12\n");
		return;
	}
	for (const auto &[line, key] : {std::pair{"ca /tmp/openvpn/ca.crt\n", "openvpn_ca"},
	                                {"cert /tmp/openvpn/cert.pem\n", "openvpn_crt"},
	                                {"key /tmp/openvpn/key.pem\n", "openvpn_key"}})
		if (!nvram_empty(key))
			conf_put(c, line);
}

void built_lines(conf_file &c, bool flash)
{
	std::string proto = ovpn_value("openvpn", "proto");
	bool udp = ovpn_is_udp(proto);
	conf_printf(
		c,
		"keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\nmanagement 127.0.0.1 14\n"
		"management-log-cache 100\ntopology subnet\nscript-security 2\nport %s\nproto %s\n",
		ovpn_value("openvpn", "port").c_str(), proto.c_str());
	for (const char *k : {"auth", "cipher"})
		if (std::string v = ovpn_value("openvpn", k); !v.empty())
			conf_printf(c, "%s %s\n", k, v.c_str());
	ovpn_data_ciphers(c, "openvpn");
	conf_printf(c,
	            "client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n"
	            "client-config-dir %s/ccd\n",
	            flash ? "/jffs/etc/openvpn" : "/tmp/openvpn");
	if (std::string s = ovpn_value("openvpn", "scramble"); s != "off")
		conf_printf(c, "disable-dco\nscramble %s\n", s.c_str());
	ovpn_compression(c, "openvpn");
	if (!nvram_match("openvpn_auth", "none"))
		conf_put(c, "tls-server\n");
	if (on("openvpn_dupcn"))
		conf_put(c, "duplicate-cn\n");
	if (nvram_match("openvpn_dupcn", "0") && nvram_match("openvpn_proxy", "0"))
		conf_put(c, "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n");
	if (on("openvpn_cl2cl"))
		conf_put(c, "client-to-client\n");
	if (nvram_matchi("openvpn_redirgate", 1)) {
		conf_printf(c, "push \"redirect-gateway %sdef1\"\n", ipv6_tunnel() ? "ipv6 " : "");
	} else if (nvram_matchi("openvpn_redirgate", 2)) {
		// The LAN's network from its address and mask: a LAN wider than
		// /24 would otherwise push a route the clients refuse.
		std::string mask = get_lan_netmask(), net = inet_netaddr_of(get_lan_ipaddr(), mask);
		if (check_value(tag, "lan_ipaddr", net, kind::ipv4, "no route to the LAN is pushed"))
			conf_printf(c, "push \"route %s %s vpn_gateway\"\n", net.c_str(), mask.c_str());
	}
	if (std::string t = ovpn_value("openvpn", "tlscip"); t != "0")
		conf_printf(c, "tls-cipher %s\n", t.c_str());
	conf_put(c, udp ? "fast-io\n" : "tcp-nodelay\n");
	ovpn_mtu(c, "openvpn", udp);
	bool proxy = nvram_match("openvpn_proxy", "0");
	if (nvram_match("openvpn_tuntap", "tun")) {
		conf_printf(c, "server %s %s\ndev tun2\n", ovpn_value("openvpn", "net").c_str(),
		            ovpn_value("openvpn", "tunmask").c_str());
		if (ipv6_tunnel())
			conf_printf(c, "server-ipv6 %s\n", ovpn_value("openvpn", "v6netmask").c_str());
	} else if (nvram_match("openvpn_tuntap", "tap") && proxy) {
		conf_printf(c, "server-bridge %s %s %s %s\ndev tap2\n", ovpn_value("openvpn", "gateway").c_str(),
		            ovpn_value("openvpn", "mask").c_str(), ovpn_value("openvpn", "startip").c_str(),
		            ovpn_value("openvpn", "endip").c_str());
	} else {
		bool gw = nvram_match("openvpn_tuntap", "tap") && on("openvpn_proxy") &&
		          nvram_matchi("openvpn_redirgate", 1);
		conf_put(c, gw ? "server-bridge\ndev tap2\n" : "server-bridge nogw\ndev tap2\n");
	}
	ovpn_tls_key(c, "openvpn", "/tmp/openvpn", 0);
	if (nvram_matchi("openvpn_dh_btn", 1))
		conf_put(c, "dh none\necdh-curve secp384r1\n");
	conf_put(c, "route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n");
	if (!nvram_empty("openvpn_crl"))
		conf_put(c, "crl-verify /tmp/openvpn/ca.crl\n");
	if (on("wshaper_enable"))
		conf_put(c, "passtos\n");
	if (user_check())
		conf_put(c, "script-security 3\nusername-as-common-name\nverify-client-cert optional\n"
		            "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env\n");
}

int write_config(bool flash)
{
	// The additional lines may hold inline keys.
	conf_file c("/tmp/openvpn/openvpn.conf", 0600);
	key_lines(c);
	if (on("openvpn_switch"))
		built_lines(c, flash);
	conf_put(c, nvram_safe_get("openvpn_config"));
	conf_put(c, "\n");
	return conf_write(c);
}

// One "name password" line per account of "openvpn_userpass" ("NAME=PASSWORD"
// words), for the first "openvpn_userpassnum" of them.
void write_accounts()
{
	conf_file c("/tmp/openvpn/openvpn-auth", 0600);
	std::string list = nvram_safe_get("openvpn_userpass");
	int left = nvram_geti("openvpn_userpassnum");
	for (std::string_view account : foreach (list, " ")) {
		if (left-- <= 0)
			break;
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
		conf_printf(c, "%.*s %.*s\n", int(eq), account.data(), int(account.size() - eq - 1),
		            account.data() + eq + 1);
	}
	if (conf_write(c))
		vx_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", c.path.c_str());
	conf_file s("/tmp/openvpn/quickAuth.sh", 0700);
	conf_put(s, ovpn_script_head);
	conf_put(s, auth_script);
	if (conf_write(s))
		vx_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ",
		           s.path.c_str());
}

// The tunnel network settings the masquerading lines read back with nvram:
// checked here, as the firewall script runs what they expand to.
bool tunnel_net_ok()
{
	return check_value(tag, "openvpn_net", nvram_safe_get("openvpn_net"), kind::ipv4, "no masquerading") &&
	       check_value(tag, "openvpn_tunmask", nvram_safe_get("openvpn_tunmask"), kind::netmask, "no masquerading");
}

bool tunnel_net6_ok()
{
	return ipv6_tunnel() && check_value(tag, "openvpn_v6netmask", nvram_safe_get("openvpn_v6netmask"),
	                                    kind::ipv6_prefix, "no IPv6 masquerading");
}

// The masquerading of the tunnel's clients: -D and -A lines for route-up,
// the -D lines alone for route-down.
void masquerade(conf_file &c, bool up)
{
	constexpr const char *v4 = "-s $(nvram get openvpn_net)/$(nvram get openvpn_tunmask)",
			     *v6 = "-s $(nvram get openvpn_v6netmask)";
	bool four = tunnel_net_ok(), six = tunnel_net6_ok();
	for (const char *key : {"openvpn_allowcnwan", "openvpn_allowcnlan"}) {
		if (!on(key))
			continue;
		bool wan = key[12] == 'w';
		for (int family = 0; family < 2; family++) {
			if (!(family ? six : four))
				continue;
			const char *ipt = family ? "ip6tables" : "iptables", *src = family ? v6 : v4;
			std::string rule = wan ? vx_sprintf("%s -o $(get_wanface)", src) : vx_sprintf("-o br+ %s", src);
			if (up)
				conf_printf(c,
				            "%s -t nat -D POSTROUTING %s -j MASQUERADE >/dev/null 2>&1\n"
				            "%s -t nat -A POSTROUTING %s -j MASQUERADE\n",
				            ipt, rule.c_str(), ipt, rule.c_str());
			else
				conf_printf(c, "%s -t nat -D POSTROUTING %s -j MASQUERADE%s\n", ipt, rule.c_str(),
				            family ? " >/dev/null 2>&1" : "");
		}
	}
}

int write_route_scripts()
{
	bool tap = nvram_match("openvpn_tuntap", "tap"), tun = nvram_match("openvpn_tuntap", "tun");
	bool dhcp_block_on = tap && on("openvpn_dhcpbl") && nvram_match("openvpn_proxy", "0");
	bool multicast = tap && on("openvpn_blockmulticast");
	conf_file u("/tmp/openvpn/route-up.sh", 0700);
	conf_put(u, ovpn_script_head);
	if (tap)
		conf_put(u, "brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n");
	if (on("wshaper_enable"))
		conf_put(u, "startservice set_routes -f\nrestart firewall\nsleep 5\n");
	if (tun)
		conf_put(u, "nvram set dnsmasq_addifvpn=$dev\nservice dnsmasq restart\n");
	conf_put(u, "cat << EOF > /tmp/openvpnsrv_fw.sh\n#!/bin/sh\n");
	if (multicast)
		conf_put(u, ovpn_block_multicast);
	if (dhcp_block_on) {
		conf_put(u, "insmod ebtables\ninsmod ebt_ip\ninsmod ebtable_filter\ninsmod ebtable_nat\n");
		conf_printf(u, dhcp_block, 'D', 'D');
		conf_printf(u, dhcp_block, 'I', 'I');
	}
	if (nvram_default_matchi("openvpn_fw", 1, 0))
		conf_put(u, "iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
		            "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n");
	if (on("openvpn_mit"))
		conf_put(u, "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
		            "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n");
	if (tun)
		masquerade(u, true);
	conf_put(u, "EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\nexit 0\n");

	conf_file d("/tmp/openvpn/route-down.sh", 0700);
	conf_put(d, ovpn_script_head);
	if (multicast)
		conf_put(d, "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n");
	if (dhcp_block_on)
		conf_printf(d, dhcp_block, 'D', 'D');
	if (nvram_default_matchi("openvpn_fw", 1, 0))
		conf_put(d, "iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
		            "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n");
	if (on("openvpn_mit"))
		conf_put(d, "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n");
	masquerade(d, false);
	if (tun)
		conf_put(d, "nvram unset dnsmasq_addifvpn\nservice dnsmasq restart\n");
	if (tap)
		conf_put(d, "brctl delif br0 $dev\nifconfig $dev down\n");
	conf_put(d, "exit 0\n");
	return conf_write(u) || conf_write(d) ? -1 : 0;
}

// A client hook: the user's script body, run by openvpn.
int write_hook(const char *path, const char *key)
{
	conf_file c(path, 0700);
	conf_put(c, ovpn_script_head);
	conf_put(c, nvram_safe_get(key));
	conf_put(c, "\n");
	return conf_write(c);
}

}  // namespace

void launch_openvpn(const char *program, const char *name)
{
	std::string conf = vx_sprintf("/tmp/%s/openvpn.conf", name);
	std::vector<std::string> argv = {program, "--config", conf, "--daemon"};
	if (nvram_matchi("use_crypto", 1)) {
		insmod("cryptodev");
		argv.insert(argv.end(), {"--engine", "devcrypto"});
	} else {
		rmmod("cryptodev");
	}
	vx_logstart("openvpn", _log_evalpid(argv, nullptr, 0, nullptr));
}

void start_openvpnserver()
{
	if (!on("openvpn_enable"))
		return;
	insmod("tun");
	ovpn_modprobe("geniv seqiv ctr", "ghash_generic gcm ccm ovpn-dco-v2");
	update_timezone();
	bool flash = jffs_mounted();
	vx_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");
	vx_mkdir("/tmp/openvpn", 0700);
	vx_mkdir("/tmp/openvpn/ccd", 0700);
	for (const auto &k : key_files)
		write_nvram(k.file, k.key);
	if (flash) {
		for (const char *dir : {"/jffs/etc", "/jffs/etc/openvpn", "/jffs/etc/openvpn/ccd"})
			vx_mkdir(dir, 0700);
	}
	if (!flash || !nvram_empty("openvpn_ccddef")) {
		conf_file c(flash ? "/jffs/etc/openvpn/ccd/DEFAULT" : "/tmp/openvpn/ccd/DEFAULT", 0700);
		conf_put(c, nvram_safe_get("openvpn_ccddef"));
		conf_write(c);
	}
	if (write_hook("/tmp/openvpn/clcon.sh", "openvpn_clcon") ||
	    write_hook("/tmp/openvpn/cldiscon.sh", "openvpn_cldiscon") || write_config(flash))
		return;
	if (user_check())
		write_accounts();
	if (write_route_scripts())
		return;
	vx_symlink("/usr/sbin/openvpn", "/tmp/openvpnserver");
	launch_openvpn("/tmp/openvpnserver", "openvpn");
}

void stop_openvpnserver()
{
	if (!stop_process("openvpnserver", "OpenVPN daemon (Server)"))
		return;
	for (const char *args :
	     {"-t nat -D POSTROUTING -o %s -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP",
	      "-t nat -D PREROUTING -i %s -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP"}) {
		std::vector<std::string> argv = argv_of(args, {"tap2"});
		argv.insert(argv.begin(), "ebtables");
		_evalpid(argv, nullptr, 0, nullptr);
	}
	for (const auto &k : key_files)
		vx_unlink(k.file);
	for (const char *f : run_files)
		vx_unlink(f);
}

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

void start_openvpnserverwan()
{
	if (nvram_match("openvpn_onwan", "1"))
		start_openvpnserver();
}

void stop_openvpnserverwan()
{
	if (nvram_match("openvpn_onwan", "1"))
		stop_openvpnserver();
}
