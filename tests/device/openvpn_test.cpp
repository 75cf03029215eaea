// The OpenVPN server and client in a simulated device: their configuration
// files, keys, scripts, policy routing and stops.
#include "tests/device/device.h"

#include <string>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A server on udp and tun with its certificate settings filled in and optional features off. Keys
// left out count as unset for the firmware: openvpn_redirgate, the data ciphers and the user
// accounts are absent, so no line for them appears in server_built.
const settings server_base = {{"openvpn_enable", "1"},
                              {"openvpn_switch", "1"},
                              {"openvpn_port", "1194"},
                              {"openvpn_proto", "udp"},
                              {"openvpn_tuntap", "tun"},
                              {"openvpn_net", "10.8.0.0"},
                              {"openvpn_tunmask", "255.255.255.0"},
                              {"openvpn_lzo", "off"},
                              {"openvpn_scramble", "off"},
                              {"openvpn_tlscip", "0"},
                              {"openvpn_dh_btn", "1"},
                              {"openvpn_dupcn", "0"},
                              {"openvpn_proxy", "0"},
                              {"openvpn_onwan", "0"},
                              {"openvpn_ca", "CA"},
                              {"openvpn_crt", "CRT"},
                              {"openvpn_key", "KEY"},
                              {"openvpn_fw", "0"}};

// The client counterpart. wan_iface and wan_gateway are here because the kill switch rule names
// wan0 and the default route of table 10 goes via the gateway. openvpncl_nobind is left unset on
// purpose of no case but the static key one, which sets it to 0 and loses the nobind line.
const settings client_base = {{"openvpncl_enable", "1"},        {"openvpncl_tuntap", "tun"},
                              {"openvpncl_proto", "udp"},       {"openvpncl_remoteip", "198.51.100.2"},
                              {"openvpncl_remoteport", "1194"}, {"openvpncl_lzo", "off"},
                              {"openvpncl_scramble", "off"},    {"openvpncl_tlscip", "0"},
                              {"openvpncl_ca", "CA"},           {"openvpncl_client", "CRT"},
                              {"openvpncl_key", "KEY"},         {"openvpncl_spbr", "0"},
                              {"wan_gateway", "198.51.101.1"},  {"wan_iface", "wan0"}};

// Appends and does not replace: a key present in both lists stays twice, base value first. The
// callers count on the later pair winning when the list is seeded, as when openvpn_enable is "1"
// in server_base and "0" in more.
settings with(settings base, const settings &more)
{
	// base is a copy, so the shared constants stay as they are for the next case and the next
	// test.
	base.insert(base.end(), more.begin(), more.end());
	return base;
}

// ip answers a rule deletion with a failure, as when none is left: table
// 10's flush then stops at once.
void quiet_ip(const device &d)
{
	// The test joins the first two arguments, so only "ip rule delete ..." fails with 2; other
	// calls, such as "ip rule add" and "ip route flush", succeed.
	d.standin("ip", "#!/bin/sh\n[ \"$1 $2\" = 'rule delete' ] && exit 2\nexit 0\n");
}

// The order matters, since the cases below insert their extra lines by position: index 14 is
// client-connect and index 19 is fast-io. A line added or moved here must be matched by new
// offsets there. The last entry is no built line but the text of openvpn_config, which the test
// seeds for each case.
const lines server_built = {"ca /tmp/openvpn/ca.crt",
                            "cert /tmp/openvpn/cert.pem",
                            "key /tmp/openvpn/key.pem",
                            "keepalive 10 120",
                            "verb 3",
                            "mute 3",
                            "syslog",
                            "writepid /var/run/openvpnd.pid",
                            "management 127.0.0.1 14",
                            "management-log-cache 100",
                            "topology subnet",
                            "script-security 2",
                            "port 1194",
                            "proto udp",
                            "client-connect /tmp/openvpn/clcon.sh",
                            "client-disconnect /tmp/openvpn/cldiscon.sh",
                            "client-config-dir /tmp/openvpn/ccd",
                            "tls-server",
                            "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400",
                            "fast-io",
                            "mtu-disc yes",
                            "server 10.8.0.0 255.255.255.0",
                            "dev tun2",
                            "dh none",
                            "ecdh-curve secp384r1",
                            "route-up /tmp/openvpn/route-up.sh",
                            "route-pre-down /tmp/openvpn/route-down.sh",
                            "push \"explicit-exit-notify\""};

}  // namespace

// Each case starts the server on a new device and compares the file with server_built plus the
// lines its extra settings should add, at the place where they should stand.
TEST(openvpn_server, configuration_follows_the_settings)
{
	// Offset 14 puts the cipher line right after "proto udp". Its case sets openvpn_dc1 and
	// openvpn_dc3 only, so the expected list has one colon between the two names and no empty
	// entry for the missing second.
	lines with_ciphers = server_built;
	with_ciphers.insert(with_ciphers.begin() + 14, "data-ciphers AES-256-GCM:CHACHA20-POLY1305");
	lines lan16 = server_built, lan24 = server_built;
	lan16.insert(lan16.begin() + 19, "push \"route 10.1.0.0 255.255.0.0 vpn_gateway\"");
	lan24.insert(lan24.begin() + 19, "push \"route 192.168.1.0 255.255.255.0 vpn_gateway\"");
	// end() - 1 keeps the user's own push line last. The second script-security line overrides the
	// 2 further up: OpenVPN hands a password to a script through the environment (via-env) only at
	// level 3.
	lines users = server_built;
	users.insert(users.end() - 1, {"script-security 3", "username-as-common-name", "verify-client-cert optional",
	                               "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env"});
	const struct {
		const char *what;
		// Seeded after the base settings, so a case can also override one, as the last case does
		// with openvpn_switch.
		settings more;
		lines file;
	} cases[] = {
		{"built from the settings", {}, server_built},
		{"the second data cipher empty",
	         {{"openvpn_dc1", "AES-256-GCM"}, {"openvpn_dc3", "CHACHA20-POLY1305"}},
	         with_ciphers},
		{"a /16 LAN pushes its network",
	         {{"openvpn_redirgate", "2"}, {"lan_ipaddr", "10.1.2.3"}, {"lan_netmask", "255.255.0.0"}},
	         lan16},
		{"a /24 LAN pushes its network",
	         {{"openvpn_redirgate", "2"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}},
	         lan24},
		{"user names checked",
	         {{"openvpn_enuserpass", "1"}, {"openvpn_userpassnum", "1"}, {"openvpn_userpass", "a=b"}},
	         users},
		{"switch off: the key lines and the own lines only",
	         {{"openvpn_switch", "0"}, {"openvpn_tls_btn", "2"}, {"openvpn_static", "K"}},
	         {"secret /tmp/openvpn/static.key", "push \"explicit-exit-notify\""}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		// The own line is seeded in every case, which shows that it ends the file whether the rest
		// is built from the settings or, with the switch off, left out.
		d.seed(with(server_base, {{"openvpn_config", "push \"explicit-exit-notify\""}}));
		d.seed(c.more);
		d.service({"openvpnserver", "start"});
		EXPECT_TRUE(d.file_is("/tmp/openvpn/openvpn.conf", c.file));
		EXPECT_TRUE(d.journal_has({"log openvpn: OpenVPN daemon (Server) starting/restarting...",
		                           "launch /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon"}));
		// The server runs through a link with a name of its own. The stop signals "openvpnserver",
		// while the client is launched and signalled as "openvpn", so stopping one does not hit
		// the other.
		EXPECT_EQ(d.link_target("/tmp/openvpnserver"), "/usr/sbin/openvpn");
	}
}

// Settings for every kind of secret are filled in at once, even those that would not be used
// together, so that each file is written and its mode and removal can be checked.
TEST(openvpn_server, secrets_are_private_from_creation_and_gone_after_the_stop)
{
	device d;
	d.seed(with(server_base, {{"openvpn_enuserpass", "1"},
	                          {"openvpn_userpassnum", "2"},
	                          {"openvpn_userpass", "alice=pw1 bob=pw2"},
	                          {"openvpn_static", "S"},
	                          {"openvpn_tlsauth", "T"},
	                          {"openvpn_pkcs12", "P"}}));
	d.service({"openvpnserver", "start"});
	EXPECT_EQ(d.mode("/tmp/openvpn"), 0700u);
	EXPECT_EQ(d.mode("/tmp/openvpn/ccd"), 0700u);
	// Used twice: after the start each must have mode 0600, after the stop none may be left.
	// openvpn.conf is held to the same rule as the keys. A new secret file belongs in this list.
	const char *secrets[] = {"/tmp/openvpn/key.pem",  "/tmp/openvpn/ta.key",       "/tmp/openvpn/static.key",
	                         "/tmp/openvpn/cert.p12", "/tmp/openvpn/openvpn-auth", "/tmp/openvpn/openvpn.conf"};
	for (const char *f : secrets)
		EXPECT_EQ(d.mode(f), 0600u) << f;
	// Scripts need the execute bit, so they get 0700 where the secrets get 0600; group and others
	// have no access to either.
	for (const char *f : {"/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh", "/tmp/openvpn/quickAuth.sh",
	                      "/tmp/openvpn/clcon.sh", "/tmp/openvpn/cldiscon.sh"})
		EXPECT_EQ(d.mode(f), 0700u) << f;
	EXPECT_EQ(d.read("/tmp/openvpn/key.pem"), "KEY");
	d.service({"openvpnserver", "stop"});
	// The tap2 rule for DHCP (udp ports 67 and 68) is deleted although this server runs on tun:
	// the stop does not look at the device type to decide what to clean up.
	EXPECT_TRUE(d.journal_has({"signal 15 openvpnserver",
	                           "run ebtables -t nat -D POSTROUTING -o tap2 -p ipv4 --ip-proto udp --ip-sport 67:68 "
	                           "--ip-dport 67:68 -j DROP"}));
	for (const char *f : secrets)
		EXPECT_FALSE(d.exists(f)) << f;
	for (const char *f : {"/tmp/openvpn/route-up.sh", "/tmp/openvpn/quickAuth.sh", "/tmp/openvpn/ccd/DEFAULT",
	                      "/tmp/openvpn/dh.pem", "/tmp/openvpn/ca.crt"})
		EXPECT_FALSE(d.exists(f)) << f;
}

TEST(openvpn_server, accounts_are_written_as_listed_and_matched_as_whole_values)
{
	// Accounts are name=password pairs separated by blanks, stored one to a line as "name
	// password". The check script later reads what a remote user typed, so both the stored values
	// and the typed ones must be treated as plain text, not as shell code or patterns.
	device d;
	// A name that a shell would run, touching a file of the device.
	std::string evil = "$(touch${IFS}" + d.path("/x") + ")";
	// The name uses ${IFS} because a real blank would split it into two accounts. The list holds
	// four accounts against a count of 9: the one with a line end is dropped, as it would
	// otherwise add a second line to the account file, and the other three are kept.
	d.seed(with(server_base, {{"openvpn_enuserpass", "1"},
	                          {"openvpn_userpassnum", "9"},
	                          {"openvpn_userpass", "alice=pw1 " + evil + "=p;w bad=x\ny empty="}}));
	d.service({"openvpnserver", "start"});
	// More accounts asked for than listed; the one with a line end left out.
	EXPECT_TRUE(d.file_is("/tmp/openvpn/openvpn-auth", {"alice pw1", evil + " p;w", "empty "}));
	EXPECT_TRUE(d.journal_has(
		{"log openvpn: an account of openvpn_userpass holds a control character; it is left out"}));
	// The check run on the device's own account file.
	std::string script = d.read("/tmp/openvpn/quickAuth.sh");
	// The script names the account file by its path inside the device, but it is run directly
	// here, so the path is changed to the real one. Only the first occurrence is replaced; if the
	// path were not in the script, replace would throw and the test would fail.
	std::string at = "/tmp/openvpn/openvpn-auth";
	script.replace(script.find(at), at.size(), d.path(at));
	d.write("/check.sh", script, 0700);
	// Status 0 accepts the login, 1 refuses it. "ali.*" would pass if the name were used as a
	// pattern, and "alice " or "pw1 " if blanks were trimmed. The evil name with pw1 pairs one
	// account with another's password. "empty" is in the file, yet a login with an empty password
	// is refused.
	const struct {
		std::string user, pass;
		int status;
	} cases[] = {
		{"alice", "pw1", 0},  {"alice", "pw2", 1},  {"alice", "", 1},  {"ali.*", "pw1", 1},
		{"alice ", "pw1", 1}, {"alice", "pw1 ", 1}, {evil, "p;w", 0},  {evil, "pw1", 1},
		{"empty", "", 1},     {"", "", 1},          {"bob", "pw1", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.user + " / " + c.pass);
		// env -i leaves the script only the two variables given here, username and password, so
		// nothing from the test's own environment can influence the result.
		run_result r =
			spawn({"env", "-i", "username=" + c.user, "password=" + c.pass, "dash", d.path("/check.sh")});
		EXPECT_EQ(r.status, c.status) << r.err;
	}
	// The evil name has by now gone through the start and the check script; had a shell expanded
	// it at either point, this file would exist.
	EXPECT_FALSE(d.exists("/x"));
}

// Two service names share one server, and openvpn_onwan picks the one that acts: "0" the system
// one, "1" the WAN one. The other name must do nothing, both on start and on stop. The
// configuration file serves as the sign that the server is set up.
TEST(openvpn_server, starts_with_the_system_or_with_the_wan)
{
	for (const char *onwan : {"0", "1"}) {
		SCOPED_TRACE(onwan);
		device d;
		d.seed(with(server_base, {{"openvpn_onwan", onwan}}));
		d.service({"openvpnserversys", "start"});
		// With "1" the system start must leave no file; the WAN start that follows then creates
		// it. With "0" the file is already there and must still be there after the WAN start.
		EXPECT_EQ(d.exists("/tmp/openvpn/openvpn.conf"), onwan[0] == '0');
		d.service({"openvpnserverwan", "start"});
		EXPECT_TRUE(d.exists("/tmp/openvpn/openvpn.conf"));
		// First the stop under the name that is not in charge, which must leave the file, then the
		// one in charge, which removes it. In the other order the first check would prove nothing.
		d.service({onwan[0] == '0' ? "openvpnserverwan" : "openvpnserversys", "stop"});
		EXPECT_TRUE(d.exists("/tmp/openvpn/openvpn.conf"));
		d.service({onwan[0] == '0' ? "openvpnserversys" : "openvpnserverwan", "stop"});
		EXPECT_FALSE(d.exists("/tmp/openvpn/openvpn.conf"));
	}
	device off;
	off.seed(with(server_base, {{"openvpn_enable", "0"}}));
	off.service({"openvpnserver", "start"});
	// A disabled server does not even create its directory.
	EXPECT_FALSE(off.exists("/tmp/openvpn"));
}

// With the flash store mounted the client files live there, and an empty
// default is not written; without it the default is written even when empty.
TEST(openvpn_server, default_client_file_follows_the_flash_store)
{
	const struct {
		bool flash;
		// file is where the default client file is expected, or nullptr if none may be written;
		// dir_line is the directory the configuration must name.
		const char *ccddef, *file, *dir_line;
	} cases[] = {
		{true, "", nullptr, "client-config-dir /jffs/etc/openvpn/ccd"},
		{true, "push \"route 10.9.0.0 255.255.0.0\"", "/jffs/etc/openvpn/ccd/DEFAULT",
	         "client-config-dir /jffs/etc/openvpn/ccd"},
		{false, "", "/tmp/openvpn/ccd/DEFAULT", "client-config-dir /tmp/openvpn/ccd"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.flash ? "flash " : "") + c.ccddef);
		device d;
		// This line in the mount table is what makes the store count as mounted; no real mount
		// takes place.
		if (c.flash)
			d.write("/proc/mounts", "/dev/mtdblock4 /jffs jffs2 rw 0 0\n");
		d.seed(with(server_base, {{"openvpn_ccddef", c.ccddef}}));
		d.service({"openvpnserver", "start"});
		// Both places are checked in every case, so a file written to the wrong one, or to both,
		// is caught.
		EXPECT_EQ(d.exists("/jffs/etc/openvpn/ccd/DEFAULT"), c.file && c.flash);
		EXPECT_EQ(d.exists("/tmp/openvpn/ccd/DEFAULT"), !c.flash);
		if (c.file) {
			EXPECT_EQ(d.read(c.file), c.ccddef);
			EXPECT_EQ(d.mode(c.file), 0700u);
		}
		// The added line end makes the match run to the end of the line, so a longer path that
		// starts the same does not pass.
		EXPECT_NE(d.read("/tmp/openvpn/openvpn.conf").find(std::string(c.dir_line) + "\n"), std::string::npos);
	}
}

// The scripts' "restart firewall" is the firmware command of that name.
TEST(openvpn_server, restart_command_restarts_the_named_service)
{
	device d;
	d.seed(server_base);
	d.service({"openvpnserver", "start"});
	// The first start has already logged the same launch line; without clearing it, the check
	// below would pass even if the restart launched nothing.
	d.clear_journal();
	EXPECT_EQ(d.run({"restart", "openvpnserver"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 openvpnserver", "launch /tmp/openvpnserver --config "
	                                                      "/tmp/openvpn/openvpn.conf --daemon"}));
	// With no service named the command must report failure.
	EXPECT_NE(d.run({"restart"}).status, 0);
}

TEST(openvpn_client, configuration_follows_the_settings)
{
	const lines head = {
		"management 127.0.0.1 16",         "management-log-cache 100", "verb 3",           "mute 3", "syslog",
		"writepid /var/run/openvpncl.pid", "resolv-retry infinite",    "script-security 2"};
	// Joins the expected file in the order the firmware writes it: key lines, the common head, the
	// lines of the case, the two route scripts, then the user's own text. own is always added, so
	// with openvpncl_config unset the last expected line is empty. keys is taken by value, so
	// certs is not changed.
	auto file = [&](lines keys, lines middle, const char *own = "") {
		keys.insert(keys.end(), head.begin(), head.end());
		keys.insert(keys.end(), middle.begin(), middle.end());
		keys.insert(keys.end(), {"route-up /tmp/openvpncl/route-up.sh",
		                         "route-pre-down /tmp/openvpncl/route-down.sh", own});
		return keys;
	};
	const lines certs = {"ca /tmp/openvpncl/ca.crt", "cert /tmp/openvpncl/client.crt",
	                     "key /tmp/openvpncl/client.key"};
	// The static key case also sets a login and the certificate type and expects no line for
	// either, nor "client", which would bring in TLS and pulling. The tcp case has no fast-io,
	// which is for udp. It lists server 4 without a port, so only server 3 yields a second remote
	// line. With policy routing the redirect-gateway pushed by the server is ignored, so the main
	// default route stays.
	const struct {
		const char *what;
		settings more;
		lines file;
	} cases[] = {
		{"certificates, a login, policy routing",
	         {{"openvpncl_upauth", "1"},
	          {"openvpncl_certtype", "1"},
	          {"openvpncl_spbr", "1"},
	          {"openvpncl_route", "192.168.1.100"},
	          {"openvpncl_tlsauth", "T"},
	          {"openvpncl_tls_btn", "0"}},
	         file(certs,
	              {"nobind", "client", "dev tun1", "proto udp", "auth-user-pass /tmp/openvpncl/credentials",
	               "remote 198.51.100.2 1194", "redirect-private def1", "pull-filter ignore \"redirect-gateway\"",
	               "mtu-disc yes", "remote-cert-tls server", "fast-io", "tls-auth /tmp/openvpncl/ta.key 1"})},
		{"static key: no pull, no TLS, a cipher openvpn has",
	         {{"openvpncl_tls_btn", "2"},
	          {"openvpncl_static", "S"},
	          {"openvpncl_upauth", "1"},
	          {"openvpncl_certtype", "1"},
	          {"openvpncl_tlscip", "1"},
	          {"openvpncl_auth", "SHA256"},
	          {"openvpncl_nobind", "0"},
	          {"openvpncl_spbr", "1"},
	          {"openvpncl_route", "192.168.1.100"}},
	         file({"secret /tmp/openvpncl/static.key"},
	              {"dev tun1", "proto udp", "cipher AES-256-CBC", "auth SHA256", "remote 198.51.100.2 1194",
	               "redirect-private def1", "pull-filter ignore \"redirect-gateway\"", "mtu-disc yes", "fast-io"})},
		{"tcp, several servers, compression, scrambling",
	         {{"openvpncl_proto", "tcp-client"},
	          {"openvpncl_multirem", "1"},
	          {"openvpncl_randomsrv", "1"},
	          {"openvpncl_remoteip3", "203.0.113.3"},
	          {"openvpncl_remoteport3", "443"},
	          {"openvpncl_remoteip4", "203.0.113.4"},
	          {"openvpncl_lzo", "compress lz4-v2"},
	          {"openvpncl_scramble", "obfuscate"},
	          {"openvpncl_scrmblpw", "pw"},
	          {"openvpncl_mtu", "1400"},
	          {"openvpncl_config", "verb 4"}},
	         file(certs,
	              {"nobind", "client", "dev tun1", "proto tcp-client", "remote 198.51.100.2 1194",
	               "server-poll-timeout 20", "remote-random", "remote 203.0.113.3 443", "disable-dco",
	               "scramble obfuscate pw", "compress lz4-v2", "tun-mtu 1400", "mtu-disc yes"},
	              "verb 4")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		quiet_ip(d);
		d.seed(client_base);
		// A second seed on top of client_base: a case's value replaces the base one, as
		// openvpncl_proto does in the tcp case.
		d.seed(c.more);
		d.service({"openvpn", "start"});
		EXPECT_TRUE(d.file_is("/tmp/openvpncl/openvpn.conf", c.file));
		EXPECT_TRUE(d.journal_has({"launch openvpn --config /tmp/openvpncl/openvpn.conf --daemon"}));
	}
}

TEST(openvpn_client, policy_routing_adds_only_the_rules_that_pass_their_checks)
{
	device d;
	quiet_ip(d);
	d.seed(with(client_base, {{"openvpncl_spbr", "1"},
	                          {"openvpncl_killswitch", "1"},
	                          {"openvpncl_route", "192.168.1.10\n# all of it\n192.168.2.0/24 # guests\r\n"
	                                              "iif br1\r\n10.0.0.256\n10.0.0.0/0\n10.0.0.0/33\n10.0.0.1/\n"
	                                              "1.2.3.4;reboot\niif br1;reboot\n"}}));
	d.service({"openvpn", "start"});
	// The prohibit route keeps marked hosts from leaking. If table 10 had no matching route, the
	// kernel would go on to the next rule and send their traffic out through the main table.
	EXPECT_TRUE(
		d.journal_has({"run ip route flush table 10", "run ip route add prohibit default table 10",
	                       "run ip rule add from 192.168.1.10 table 10",
	                       "run ip rule add from 192.168.2.0/24 table 10", "run ip rule add iif br1 table 10"}));
	// Each refused entry is named in the log by its own text, so the user can find it in the list.
	for (const char *bad : {"10.0.0.256", "10.0.0.0/0", "10.0.0.0/33", "10.0.0.1/", "1.2.3.4;reboot"})
		EXPECT_TRUE(d.journal_has({std::string("log openvpn: ip rule from ") + bad +
		                           " has NO valid IP address, not added to table 10"}))
			<< bad;
	// An interface rule is not an address, so it is checked for plain words instead and gets a
	// message of its own.
	EXPECT_TRUE(
		d.journal_has({"log start_openvpn: openvpncl_route 'iif br1;reboot' is not a rule of plain words; it "
	                       "is not added to table 10"}));
	EXPECT_EQ(d.journal_find("run ip rule add iif br1;reboot"), -1);
	// The scripts read the list in its checked form only.
	EXPECT_TRUE(d.file_is("/tmp/openvpncl/policy_ips", {"192.168.1.10", "192.168.2.0/24 ", "iif br1"}));
	// The kill switch of policy routing is the prohibit route, not a FORWARD drop.
	EXPECT_EQ(d.journal_find("run iptables -I FORWARD"), -1);
}

TEST(openvpn_client, wan_escape_and_unset_policy_routing)
{
	// With "2" table 10 has a default route through the WAN, so there is no prohibit route to act
	// as kill switch and the FORWARD drop is expected instead. Unset behaves like "2" for the
	// table, not like "0".
	const struct {
		const char *spbr;  // nullptr: unset
		bool killswitch;
		bool table;  // table 10 gets the rules and the WAN default
	} cases[] = {{"2", true, true}, {nullptr, false, true}, {"0", true, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.spbr ? c.spbr : "unset");
		device d;
		quiet_ip(d);
		settings s = client_base;
		// client_base holds openvpncl_spbr as "0", and appending a pair can only override it. To
		// get a device where the key is unset it has to be taken out of the list.
		std::erase_if(s, [](const auto &kv) { return kv.first == "openvpncl_spbr"; });
		if (c.spbr)
			s.push_back({"openvpncl_spbr", c.spbr});
		s.push_back({"openvpncl_killswitch", c.killswitch ? "1" : "0"});
		s.push_back({"openvpncl_route", "192.168.1.10"});
		d.seed(s);
		d.service({"openvpn", "start"});
		EXPECT_EQ(d.journal_find("run ip route add default via 198.51.101.1 table 10") >= 0, c.table);
		EXPECT_EQ(d.journal_find("run ip rule add from 192.168.1.10 table 10") >= 0, c.table);
		// In these three cases the drop rule follows the kill switch setting alone, with or
		// without table 10.
		EXPECT_EQ(d.journal_find("run iptables -I FORWARD -o wan0 -j DROP") >= 0, c.killswitch) << d.journal();
		std::string up = d.read("/tmp/openvpncl/route-up.sh");
		// The route-up script gets its vpn-pbr part only when the kill switch and table 10 are
		// both in use: in the first case here, but not in the other two.
		EXPECT_EQ(up.find("vpn-pbr") != std::string::npos, c.killswitch && c.table);
	}
}

TEST(openvpn_client, credentials_are_private_written_as_they_stand_and_gone_after_the_stop)
{
	device d;
	quiet_ip(d);
	// The name and password contain blanks, quotes, a dollar sign, a backslash and a hash, which a
	// shell or a quoting step would alter. OpenVPN reads the file as the name on line one and the
	// password on line two, so they must appear there unquoted.
	d.seed(with(client_base, {{"openvpncl_upauth", "1"},
	                          {"openvpncl_user", "al ice\"$x"},
	                          {"openvpncl_pass", "p w'\\#"},
	                          {"openvpncl_static", "S"},
	                          {"openvpncl_tlsauth", "T"},
	                          {"openvpncl_pkcs12", "P"}}));
	d.service({"openvpn", "start"});
	EXPECT_TRUE(d.file_is("/tmp/openvpncl/credentials", {"al ice\"$x", "p w'\\#"}));
	const char *secrets[] = {"/tmp/openvpncl/credentials", "/tmp/openvpncl/client.key",
	                         "/tmp/openvpncl/ta.key",      "/tmp/openvpncl/static.key",
	                         "/tmp/openvpncl/cert.p12",    "/tmp/openvpncl/openvpn.conf"};
	for (const char *f : secrets)
		EXPECT_EQ(d.mode(f), 0600u) << f;
	EXPECT_EQ(d.mode("/tmp/openvpncl"), 0700u);
	d.service({"openvpn", "stop"});
	// The stop clears table 10 and the drop rules although policy routing is "0" and no kill
	// switch is set here. It does not rely on the current settings, which may have changed since
	// the start.
	EXPECT_TRUE(d.journal_has({"signal 15 openvpn", "run ip route flush table 10",
	                           "run iptables -D FORWARD -o wan0 -j DROP",
	                           "run ip6tables -D FORWARD -o wan0 -j DROP", "run /usr/bin/controlovpnwdog.sh 0"}));
	for (const char *f : secrets)
		EXPECT_FALSE(d.exists(f)) << f;
	EXPECT_FALSE(d.exists("/tmp/openvpncl/route-up.sh"));

	// A password with a line end cannot be stored in a two-line file: OpenVPN would read only "b".
	// The start then writes no credentials file and logs why.
	device nl;
	quiet_ip(nl);
	nl.seed(with(client_base, {{"openvpncl_upauth", "1"}, {"openvpncl_user", "a"}, {"openvpncl_pass", "b\nc"}}));
	nl.service({"openvpn", "start"});
	EXPECT_FALSE(nl.exists("/tmp/openvpncl/credentials"));
	EXPECT_TRUE(nl.journal_has(
		{"log openvpn: openvpncl_user or openvpncl_pass holds a line end; no credentials are written"}));
}

TEST(openvpn_client, wan_events_stop_only_an_enabled_client)
{
	device d;
	quiet_ip(d);
	d.seed(client_base);
	d.service({"openvpn", "start"});
	// Set by hand after the start, to show that a stop caused by a WAN event leaves this key in
	// place.
	d.set("openvpn_get_dns", "10.8.0.1");
	d.clear_journal();
	d.service({"openvpn_wandone", "stop"});
	EXPECT_TRUE(d.journal_has({"signal 15 openvpn", "run iptables -D FORWARD -o wan0 -j DROP"}));
	// Unlike the full stop, which also deletes the IPv6 drop rule, this one removes only the IPv4
	// rule.
	EXPECT_EQ(d.journal_find("run ip6tables"), -1);
	EXPECT_EQ(d.get("openvpn_get_dns"), "10.8.0.1");

	device off;
	off.seed(with(client_base, {{"openvpncl_enable", "0"}}));
	// Gives the device a running process named openvpn, so there is something to signal. The
	// missing signal is then due to openvpncl_enable being "0" and not to an absent process.
	off.write("/sim/procs", "2000 openvpn\n");
	off.service({"openvpn_wandone", "stop"});
	EXPECT_EQ(off.journal_find("signal"), -1);
}
