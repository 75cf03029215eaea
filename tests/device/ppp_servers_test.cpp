// The PPTP and PPPoE servers: their pppd options, secrets and hooks, their
// start and stop, and the peer records the hooks keep, matched by exact field.
#include "tests/device/device.h"

#include <algorithm>
#include <string>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

const settings pptpd_base = {{"pptpd_enable", "1"},         {"pptpd_mtu", "1436"},
                             {"pptpd_mru", "1436"},         {"pptpd_conn", "8"},
                             {"pptpd_lip", "192.168.1.1"},  {"pptpd_rip", "192.168.1.200-208"},
                             {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                             {"lan_ifname", "br0"},         {"wan_wins", "0.0.0.0"},
                             {"dnsmasq_enable", "1"},       {"pptpd_auth", "alice * secret *"}};

const settings pppoe_base = {
	{"pppoeserver_enabled", "1"},
	{"pppoeserver_interface", "br0"},
	{"pppoeserver_chaps", "alice:pw1:0.0.0.0:on #bob:p#w:10.0.0.9:on carol:x:0.0.0.0:off short:x:on"},
	{"pppoeserver_bsdcomp", "0"},
	{"pppoeserver_deflate", "0"},
	{"pppoeserver_lzs", "0"},
	{"pppoeserver_mppc", "0"},
	{"pppoeserver_encryption", "0"},
	{"pppoeserver_mtu", "1492"},
	{"pppoeserver_mru", "1492"},
	{"pppoeserver_lcpechoint", "30"},
	{"pppoeserver_lcpechofail", "5"},
	{"pppoeserver_idle", "600"},
	{"pppoeserver_sessionlimit", "1"},
	{"pppoeserver_clcount", "8"},
	{"pppoeserver_pool", "192.168.1.200"},
	{"lan_ipaddr", "192.168.1.1"},
	{"wan_proto", "dhcp"},
	{"wan_wins", "0.0.0.0"},
	{"wan_dns", "10.0.0.53"},
	{"filter", "on"}};

// Compares whole journal lines, so a longer command that merely contains the text is not counted.
// The tests subtract such counts to see whether rules added and rules deleted balance.
int count(const device &d, const std::string &line)
{
	lines j = d.journal_lines();
	return int(std::count(j.begin(), j.end(), line));
}

const lines pptpd_options = {"lock",
                             "name *",
                             "nobsdcomp",
                             "nodeflate",
                             "auth",
                             "refuse-pap",
                             "refuse-eap",
                             "refuse-chap",
                             "refuse-mschap",
                             "require-mschap-v2",
                             "mppe stateless",
                             "mppc",
                             "debug",
                             "logfd 2",
                             "ms-ignore-domain",
                             "chap-secrets /tmp/pptpd/chap-secrets",
                             "ip-up-script /tmp/pptpd/ip-up",
                             "ip-down-script /tmp/pptpd/ip-down",
                             "proxyarp",
                             "ipcp-accept-local",
                             "ipcp-accept-remote",
                             "lcp-echo-failure 15",
                             "lcp-echo-interval 4",
                             "lcp-echo-adaptive",
                             "mtu 1436",
                             "mru 1436",
                             "ms-dns 192.168.1.1"};
}  // namespace

TEST(pptpd, start_writes_the_server_files_and_launches_it)
{
	device d;
	d.seed(pptpd_base);
	d.service({"pptpd", "start"});
	EXPECT_TRUE(d.file_is("/tmp/pptpd/options.pptpd", pptpd_options));
	EXPECT_TRUE(d.file_is("/tmp/pptpd/pptpd.conf",
	                      {"connections 8", "localip 192.168.1.1", "remoteip 192.168.1.200-208"}));
	// The pptpd_auth value is already in the form of a secrets line and arrives unchanged.
	EXPECT_TRUE(d.file_is("/tmp/pptpd/chap-secrets", {"alice * secret *"}));
	// The file holds passwords in clear text, so its owner alone may read it.
	EXPECT_EQ(d.mode("/tmp/pptpd/chap-secrets"), 0600u);
	EXPECT_EQ(d.mode("/tmp/pptpd/ip-up"), 0744u);
	EXPECT_EQ(d.mode("/tmp/pptpd"), 0744u);
	// pppd passes the interface as "$1" and the other values in the environment. The arguments
	// after peer_down must keep this order, because the peer_down command takes them by position:
	// process id, name, seconds, bytes sent, bytes received. The quotes keep a name with a blank
	// in one argument. The iptables lines delete rules by their full text, so they must repeat the
	// rule exactly.
	EXPECT_TRUE(
		d.file_is("/tmp/pptpd/ip-down",
	                  {"#!/bin/sh",
	                   "service pptpd main peer_down \"$PPPD_PID\" \"$PEERNAME\" \"$CONNECT_TIME\" \"$BYTES_SENT\" "
	                   "\"$BYTES_RCVD\"",
	                   "iptables -D INPUT -i \"$1\" -j ACCEPT", "iptables -D FORWARD -i \"$1\" -j ACCEPT",
	                   "iptables -t nat -D PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination "
	                   "192.168.1.255",
	                   ""}));
	// The daemon gets both files by path, so the two paths here must be the ones whose contents
	// are checked above.
	EXPECT_TRUE(d.journal_has({"run insmod gre", "run insmod pptp",
	                           "launch pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"}));
	// The daemon is found by its name: no link of the program's stands before it.
	EXPECT_FALSE(d.exists("/sbin/pptpd"));
	// The stop takes the secrets with it.
	d.service({"pptpd", "stop"});
	EXPECT_FALSE(d.exists("/tmp/pptpd/chap-secrets"));
}

TEST(pptpd, settings_reach_the_options_only_as_their_kind)
{
	// Every case starts from pptpd_base with its own values on top. The lines in added must turn
	// up in the options file, and log is the journal entry for the value that was refused.
	const struct {
		const char *what;
		settings set;
		lines added;  // after the common options
		// The journal writes a line end inside a value as a backslash and an n, hence the doubled
		// backslash in the expected text. One bad value therefore stays on one journal line.
		const char *log;
	} cases[] = {
		{"a line end in the MTU adds no option",
	         {{"pptpd_mtu", "1400\nplugin /tmp/evil.so"}},
	         {},
	         "log start_pptpd: pptpd_mtu '1400\\nplugin /tmp/evil.so' is not a number from 0 to 65535; the mtu "
	         "option is left out"},
		{"WINS and DNS servers, IPv6, forced MPPE",
	         {{"wan_wins", "10.0.0.3"},
	          {"pptpd_wins2", "10.0.0.4"},
	          {"pptpd_dns1", "10.0.0.5\nname x"},
	          {"pptpd_dns2", "10.0.0.6"},
	          {"ipv6_enable", "1"},
	          {"pptpd_forcemppe", "1"}},
	         {"ms-wins 10.0.0.3", "ms-wins 10.0.0.4", "ms-dns 10.0.0.6", "+ipv6"},
	         "log start_pptpd: pptpd_dns1 '10.0.0.5\\nname x' is not an IPv4 address; the ms-dns option is left "
	         "out"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		d.seed(pptpd_base);
		// Seeding again replaces just the named settings, so pptpd_mtu becomes the two-line value
		// while the rest of the base stays.
		d.seed(c.set);
		d.service({"pptpd", "start"});
		std::string file = d.read("/tmp/pptpd/options.pptpd");
		// A refused value must vanish as a whole. Keeping the leading 1400 and writing the rest on
		// the next line would hand pppd a plugin option.
		EXPECT_EQ(file.find("plugin"), std::string::npos) << file;
		EXPECT_EQ(file.find("\nname x"), std::string::npos) << file;
		for (const std::string &l : c.added)
			EXPECT_NE(file.find("\n" + l + "\n"), std::string::npos) << l << "\n" << file;
		// journal_find gives a negative number when the text is absent, so zero or more means
		// found.
		EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
	}
}

TEST(pptpd, off_by_default_and_radius_without_secret_writes_no_client_files)
{
	device d;
	// The settings are not seeded here: the boot step itself must leave both servers at "0", and
	// the two starts further down then rely on those values.
	d.service({"post_sysinit", "start"});
	EXPECT_EQ(d.get("pptpd_enable"), "0");
	EXPECT_EQ(d.get("pppoeserver_enabled"), "0");
	// Drops what the boot step logged, so that a launch found below can come from these two starts
	// alone.
	d.clear_journal();
	d.service({"pptpd", "start"});
	d.service({"pppoeserver", "start"});
	EXPECT_LT(d.journal_find("launch pptpd"), 0) << d.journal();
	EXPECT_LT(d.journal_find("launch pppoe-server"), 0) << d.journal();

	// A second device, so the RADIUS settings cannot mix with the defaults filled in above. It is
	// started twice, first without the shared secret and then with it.
	device r;
	r.seed(pptpd_base);
	r.seed({{"pptpd_radius", "1"}, {"pptpd_radserver", "10.0.0.7"}});
	r.service({"pptpd", "start"});
	std::string file = r.read("/tmp/pptpd/options.pptpd");
	// rfind with position 0 can match nowhere but at the start of the text, so this asks whether
	// the file begins with the three plugin lines.
	EXPECT_EQ(
		file.rfind(
			"plugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pptpd/radius/radiusclient.conf\n",
			0),
		0u)
		<< file;
	// The servers file pairs an address with its secret; with no pptpd_radpass seeded there is
	// nothing to pair, and no file is made.
	EXPECT_FALSE(r.exists("/tmp/pptpd/radius/servers"));
	r.seed({{"pptpd_radpass", "s3cret"}, {"pptpd_acctport", "1813"}});
	r.service({"pptpd", "start"});
	EXPECT_TRUE(r.file_is("/tmp/pptpd/radius/servers", {"10.0.0.7\ts3cret"}));
	EXPECT_EQ(r.mode("/tmp/pptpd/radius/servers"), 0600u);
	std::string conf = r.read("/tmp/pptpd/radius/radiusclient.conf");
	// No authentication port is seeded, so authserver carries the service name "radius", while the
	// seeded accounting port 1813 is written as a number.
	EXPECT_NE(conf.find("\nauthserver 10.0.0.7:radius\nacctserver 10.0.0.7:1813\n"), std::string::npos) << conf;
}

TEST(pptpd, a_link_going_down_adds_to_its_own_peer_only)
{
	device d;
	// The fields are process id, interface, local address, peer address and name. The values are
	// near misses on purpose: 12 is the beginning of 123, and "j.doe" read as a pattern would also
	// match "jxdoe". A search by substring or pattern would remove or change the wrong peer.
	d.write("/tmp/pptp_connected",
	        "12 ppp0 192.168.1.1 192.168.1.200 j.doe\n123 ppp1 192.168.1.1 192.168.1.201 jxdoe\n");
	// The last three fields are seconds, kilobytes sent and kilobytes received, and whatever
	// stands before them is the name. That is how "ann lee" can contain a blank.
	d.write("/tmp/pptp_peer.db", "jxdoe 5 2 2\nj.doe 10 1 1\nann lee 1 1 1\n");
	// Time 30 s, 2048 bytes sent, 4096 received: kilobytes in the totals.
	run_result r = d.service({"pptpd", "main", "peer_down", "12", "j.doe", "30", "2048", "4096"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.file_is("/tmp/pptp_connected", {"123 ppp1 192.168.1.1 192.168.1.201 jxdoe"}));
	// The totals for j.doe grow from 10 1 1 by 30 seconds, 2048/1024 = 2 and 4096/1024 = 4, which
	// gives 40 3 5. The changed record moves to the end, and the others keep their order.
	EXPECT_TRUE(d.file_is("/tmp/pptp_peer.db", {"jxdoe 5 2 2", "ann lee 1 1 1", "j.doe 40 3 5"}));
	// A name with a blank is one name; a new peer gets its link's own totals.
	d.service({"pptpd", "main", "peer_down", "99", "ann lee", "1", "1024", "0"});
	// Process ids 98 and 99 have no line in the connected file, yet the totals are still updated.
	// A name not yet in the file is added with this link's figures.
	d.service({"pptpd", "main", "peer_down", "98", "new", "7", "0", "0"});
	EXPECT_TRUE(d.file_is("/tmp/pptp_peer.db", {"jxdoe 5 2 2", "j.doe 40 3 5", "ann lee 2 2 1", "new 7 0 0"}));
	// Neither a start nor a stop nor the hook's door.
	r = d.service({"pptpd", "main", "status"});
	EXPECT_EQ(r.status, 22);
	EXPECT_EQ(r.err, "usage: poptop [start|stop|restart]\n");
}

TEST(pptpd, the_stop_saves_the_totals_whenever_the_flash_store_is_usable)
{
	device d;
	d.seed(pptpd_base);
	// Together these settings make /jffs usable as the store; switching off usb_enable alone, as
	// done further down, is enough to stop the copy.
	d.seed({{"usb_enable", "1"}, {"usb_storage", "1"}, {"usb_automnt", "1"}, {"usb_mntpoint", "jffs"}});
	d.write("/tmp/pptp_peer.db", "alice 1 2 3\n");
	// A stop of its own, in a process that started nothing.
	d.service({"pptpd", "stop"});
	EXPECT_TRUE(d.journal_has({"run /bin/cp /tmp/pptp_peer.db /jffs/etc/pptpd/"})) << d.journal();
	// Without this the copy logged by the first stop would still be found after the second.
	d.clear_journal();
	d.seed({{"usb_enable", "0"}});
	d.service({"pptpd", "stop"});
	EXPECT_LT(d.journal_find("run /bin/cp"), 0) << d.journal();
}

TEST(pppoe_server, start_writes_options_secrets_and_hooks)
{
	device d;
	d.seed(pppoe_base);
	d.service({"pppoeserver", "start"});
	// The order is checked along with the text. The LAN bridge br0 brings proxyarp and ktune,
	// whereas the test with eth2 expects noktune and no proxyarp. The idle, echo, mtu and mru
	// figures come from pppoe_base, and ms-dns from its wan_dns.
	EXPECT_TRUE(d.file_is("/tmp/pppoeserver/pppoe-server-options", {"nobsdcomp",
	                                                                "nodeflate",
	                                                                "nolzs",
	                                                                "nomppc",
	                                                                "nomppe",
	                                                                "auth",
	                                                                "refuse-eap",
	                                                                "refuse-pap",
	                                                                "refuse-chap",
	                                                                "refuse-mschap",
	                                                                "require-mschap-v2",
	                                                                "nopcomp",
	                                                                "default-mru",
	                                                                "mtu 1492",
	                                                                "mru 1492",
	                                                                "default-asyncmap",
	                                                                "noipdefault",
	                                                                "netmask 255.255.255.255",
	                                                                "ip-up-script /tmp/pppoeserver/ip-up.sh",
	                                                                "ip-down-script /tmp/pppoeserver/ip-down.sh",
	                                                                "lcp-echo-adaptive",
	                                                                "lcp-echo-interval 30",
	                                                                "lcp-echo-failure 5",
	                                                                "lcp-echo-adaptive",
	                                                                "idle 600",
	                                                                "proxyarp",
	                                                                "ktune",
	                                                                "ms-dns 10.0.0.53",
	                                                                "chap-secrets /tmp/pppoeserver/chap-secrets"}));
	// "#" would start a comment: quoted. Off and short entries are left out.
	EXPECT_TRUE(d.file_is("/tmp/pppoeserver/chap-secrets", {"alice * pw1 *", "'#bob' * 'p#w' 10.0.0.9"}));
	EXPECT_EQ(d.mode("/tmp/pppoeserver/chap-secrets"), 0600u);
	EXPECT_EQ(d.mode("/tmp/pppoeserver/ip-down.sh"), 0700u);
	// pppd calls the hook with the interface as "$1" and the peer's address as "$5". The command's
	// arguments are thus process id, interface, address and name, the order in which the peer
	// record test passes them.
	EXPECT_TRUE(d.file_is("/tmp/pppoeserver/ip-up.sh",
	                      {"#!/bin/sh", "iptables -I INPUT -i \"$1\" -j ACCEPT",
	                       "addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\""}));
	// The figures come from the settings: -x from the session limit, -N from the client count, -R
	// from the pool, and -L from the address of the interface given with -I.
	EXPECT_TRUE(d.journal_has({"launch pppoe-server -k -I br0 -L 192.168.1.1 -i -x 1 -N 8 -R 192.168.1.200 -X "
	                           "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"}));
	// A second start stops the first and leaves one pair of rules.
	d.service({"pppoeserver", "start"});
	// Inserts minus deletes is the number of rules still in place. Two starts with one stop
	// between them give 2 - 1 = 1; without that stop the result would be 2.
	EXPECT_EQ(count(d, "run /usr/sbin/iptables -I FORWARD -i ppp+ -j ACCEPT") -
	                  count(d, "run /usr/sbin/iptables -D FORWARD -i ppp+ -j ACCEPT"),
	          1)
		<< d.journal();
	// The first start finds no server to end, so the one signal belongs to the second start.
	EXPECT_EQ(count(d, "signal 15 pppoe-server"), 1) << d.journal();
	d.service({"pppoeserver", "stop"});
	EXPECT_FALSE(d.exists("/tmp/pppoeserver/chap-secrets"));
	EXPECT_FALSE(d.exists("/tmp/pppoeserver/pppoe-server-options"));
	// After the final stop every insert of this rule has its matching delete, so no forwarding
	// rule outlives the server.
	EXPECT_EQ(count(d, "run /usr/sbin/iptables -I FORWARD -o ppp+ -j ACCEPT"),
	          count(d, "run /usr/sbin/iptables -D FORWARD -o ppp+ -j ACCEPT"));
}

TEST(pppoe_server, other_interface_radius_and_refused_values)
{
	device d;
	d.seed(pppoe_base);
	d.seed({{"pppoeserver_interface", "eth2"},
	        {"eth2_ipaddr", "10.9.0.1"},
	        {"pppoeserver_idle", "0\nplugin /tmp/x.so"},
	        {"pppoeradius_enabled", "1"},
	        {"pppoeserver_authserverip", "10.0.0.7"},
	        {"pppoeserver_authserverport", "1812"},
	        {"pppoeserver_acctserverport", "1813"},
	        {"pppoeserver_sharedkey", "k3y"},
	        {"pppoeserver_authserverip_backup", "0.0.0.0"}});
	d.service({"pppoeserver", "start"});
	std::string opts = d.read("/tmp/pppoeserver/pppoe-server-options");
	EXPECT_NE(opts.find("\nnoktune\n"), std::string::npos) << opts;
	EXPECT_EQ(opts.find("proxyarp"), std::string::npos) << opts;
	// The whole idle option is dropped, not cut down to the 0 before the line end; the next check
	// makes sure that the second line of the value is gone too.
	EXPECT_EQ(opts.find("idle"), std::string::npos) << opts;
	EXPECT_EQ(opts.find("/tmp/x.so"), std::string::npos) << opts;
	EXPECT_EQ(opts.find("defaultroute"), std::string::npos) << opts;
	EXPECT_NE(opts.find("\nlogin\nplugin radius.so\n"), std::string::npos) << opts;
	EXPECT_TRUE(d.file_is("/tmp/pppoeserver/radius/servers", {"10.0.0.7 k3y"}));
	EXPECT_EQ(d.mode("/tmp/pppoeserver/radius/servers"), 0600u);
	std::string conf = d.read("/tmp/pppoeserver/radius/radiusclient.conf");
	EXPECT_NE(conf.find("\nauthserver 10.0.0.7:1812\nacctserver 10.0.0.7:1813\n"), std::string::npos) << conf;
	// With RADIUS checking the passwords, the accounts in pppoeserver_chaps are not written to a
	// local file.
	EXPECT_FALSE(d.exists("/tmp/pppoeserver/chap-secrets"));
	// The address after -L follows the interface: it is eth2_ipaddr here, where the br0 test has
	// lan_ipaddr.
	EXPECT_TRUE(d.journal_has({"launch pppoe-server -k -I eth2 -L 10.9.0.1 -i -x 1 -N 8 -R 192.168.1.200 -X "
	                           "/var/run/pppoeserver.pid -O /tmp/pppoeserver/pppoe-server-options"}));
	// With a backup server both appear.
	d.seed({{"pppoeserver_authserverip_backup", "10.0.0.8"},
	        {"pppoeserver_authserverport_backup", "1812"},
	        {"pppoeserver_acctserverport_backup", "1813"},
	        {"pppoeserver_sharedkey_backup", "b4k"}});
	d.service({"pppoeserver", "start"});
	EXPECT_TRUE(d.file_is("/tmp/pppoeserver/radius/servers", {"10.0.0.7 k3y", "10.0.0.8 b4k"}));
	conf = d.read("/tmp/pppoeserver/radius/radiusclient.conf");
	// The primary server comes first on both lines, and each address keeps its own port.
	EXPECT_NE(conf.find("\nauthserver 10.0.0.7:1812, 10.0.0.8:1812\nacctserver 10.0.0.7:1813, 10.0.0.8:1813\n"),
	          std::string::npos)
		<< conf;
}

TEST(pppoe_server, peer_records_match_exact_fields)
{
	device d;
	// The arguments are process id, interface, address and name. As in the PPTP test, the values
	// overlap: 12 begins 123 and bob begins bobby.
	d.run({"addpppoeconnected", "12", "ppp0", "192.168.1.200", "bob"});
	d.run({"addpppoeconnected", "123", "ppp1", "192.168.1.201", "bobby"});
	// A name comes from the remote side and may hold blanks and shell characters. It has to land
	// in the file as plain text, which the tab between the fields makes possible.
	d.run({"addpppoeconnected", "7", "ppp2", "192.168.1.202", "a b;$(reboot)*"});
	EXPECT_TRUE(
		d.file_is("/tmp/pppoe_connected", {"12\tppp0\t192.168.1.200\tbob", "123\tppp1\t192.168.1.201\tbobby",
	                                           "7\tppp2\t192.168.1.202\ta b;$(reboot)*"}));
	d.write("/tmp/pppoe_uptime", "bob\t100\nbobby\t200\n");
	// One call clears two files: the connection with id 12 and the uptime line of bob. Both 123
	// and bobby must survive it.
	EXPECT_EQ(d.run({"delpppoeconnected", "12", "bob"}).status, 0);
	EXPECT_TRUE(d.file_is("/tmp/pppoe_connected",
	                      {"123\tppp1\t192.168.1.201\tbobby", "7\tppp2\t192.168.1.202\ta b;$(reboot)*"}));
	EXPECT_TRUE(d.file_is("/tmp/pppoe_uptime", {"bobby\t200"}));
	// Unlike the PPTP totals, these are replaced and not summed: bob's 10 followed by 20 leaves
	// 20, not 30. The name moves from first argument to last field in the file.
	d.run({"addpppoetime", "bobby", "50", "500", "5000"});
	d.run({"addpppoetime", "bob", "10", "100", "1000"});
	d.run({"addpppoetime", "bob", "20", "200", "2000"});
	EXPECT_TRUE(d.file_is("/tmp/pppoe_peer.db", {"50\t\t500\t\t5000\t\tbobby", "20\t\t200\t\t2000\t\tbob"}));
	// A line end would make a record of its own.
	EXPECT_NE(d.run({"addpppoeconnected", "8", "ppp3", "192.168.1.203", "eve\n1\tppp9\tx\ty"}).status, 0);
	// The refused call must not have written the harmless first part of the name either.
	EXPECT_EQ(d.read("/tmp/pppoe_connected").find("eve"), std::string::npos);
}

TEST(pppoe_server, the_stop_saves_the_totals_to_a_usable_flash_store)
{
	device d;
	d.seed(pppoe_base);
	d.seed({{"usb_enable", "1"}, {"usb_storage", "1"}, {"usb_automnt", "1"}, {"usb_mntpoint", "jffs"}});
	d.service({"pppoeserver", "start"});
	// A start fetches the totals saved earlier, and the stop below carries them back the other
	// way.
	EXPECT_TRUE(d.journal_has({"run /bin/cp /jffs/etc/pppoeserver/pppoe_peer.db /tmp/"})) << d.journal();
	// Written after the start, in the place of what the hooks would have recorded while the server
	// ran.
	d.write("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\tbob\n");
	d.service({"pppoeserver", "stop"});
	EXPECT_TRUE(d.journal_has({"run /bin/cp /tmp/pppoe_peer.db /jffs/etc/pppoeserver"})) << d.journal();
}
