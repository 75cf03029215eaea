// The tunnel clients of the WAN: PPTP's pppd options, L2TP through xl2tpd
// and its control pipe, the heartbeat login and its hooks.
#include "tests/device/device.h"

#include <string>
#include <sys/stat.h>

namespace {
// The board each test's device is built from: loopback, eth0, and two VLAN interfaces that share
// eth0's hardware address. vlan2 is the one seed_wan makes the WAN, so the route and interface
// names expected in the journals depend on it.
constexpr const char *board = "brand=0\n"
			      "sysmac=02:00:5e:10:00:01\n"
			      "iface=lo 00:00:00:00:00:00 loopback\n"
			      "iface=eth0 02:00:5e:10:00:01 ether\n"
			      "iface=vlan1 02:00:5e:10:00:01 vlan\n"
			      "iface=vlan2 02:00:5e:10:00:01 vlan\n";

// Lays down a full baseline for the given protocol, with the PPTP and L2TP keys both set whichever
// one is chosen. Call it first: a later seed or set of the same key wins, so a test lists only
// what differs from this baseline.
void seed_wan(const device &d, const char *proto)
{
	// Two of these values lie idle until a switch turns them on. wan_mtu gives no mtu line while
	// mtu_enable is 0, and ppp_idletime counts only with ppp_demand 1. The idle time is in
	// minutes: 2 becomes "idle 120" in the PPTP options.
	d.seed({{"wan_proto", proto},
	        {"lan_ifname", "br0"},
	        {"wan_ifname", "vlan2"},
	        {"mtu_enable", "0"},
	        {"wan_mtu", "1500"},
	        {"wan_ipaddr", "10.0.0.2"},
	        {"wan_netmask", "255.255.255.0"},
	        {"ppp_username", "alice"},
	        {"ppp_passwd", "secret"},
	        {"ppp_idletime", "5"},
	        {"ppp_demand", "0"},
	        {"pptp_use_dhcp", "0"},
	        {"l2tp_use_dhcp", "0"},
	        {"pptp_wan_gateway", "0.0.0.0"},
	        {"l2tp_wan_gateway", "0.0.0.0"},
	        {"pptp_server_name", "vpn.example.net"},
	        {"l2tp_server_name", "lns.example.net"},
	        {"l2tp_server_ip", "198.51.100.9"}});
}


// The fixed end of each expected PPTP options file, in file order, since the text is compared
// exactly. "noipdefault" therefore stands twice in the on-demand file: once from the demand block
// and once from here.
const lines pptp_tail = {"default-asyncmap",
                         "nopcomp",
                         "noaccomp",
                         "novj",
                         "nobsdcomp",
                         "nodeflate",
                         "lcp-echo-failure 20",
                         "lcp-echo-interval 3",
                         "lcp-echo-adaptive",
                         "noipdefault",
                         "lock",
                         "noauth"};

// The redial watchdog was started (its routine may still log that it is
// not built yet).
bool redial_started(const device &d)
{
	// journal_find gives the index of the matching journal line or -1, so a match on the first
	// line, index 0, must count as found.
	return d.journal_find("log service: start_redial") >= 0 || d.journal_find("launch /tmp/ppp/redial") >= 0;
}

// Takes the first list by value and extends that copy, so shared lists such as pptp_tail stay
// unchanged and calls can be nested.
lines concat(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
}  // namespace

// Boots a fresh device for each case and compares the options file as one text rather than line by
// line, because whether the last line ends in a newline is part of what is checked.
TEST(pptp_options, follow_the_settings_and_keep_the_pty_line_whole)
{
	const struct {
		const char *what;
		// Settings laid over seed_wan's baseline; an empty list means the baseline as it stands.
		std::vector<std::pair<std::string, std::string>> settings;
		lines file;       // "" as the last line: the extra options without a line end
		const char *log;  // a log line the settings lead to, or null
	} cases[] = {
		{"plain",
	         {},
	         concat({"defaultroute", "usepeerdns", "pty 'pptp vpn.example.net --localbind 10.0.0.2 --nolaunchpppd'",
	                 "user 'alice'", "mppe required,stateless"},
	                pptp_tail),
	         nullptr},
		{"no reorder buffer, synchronous, no encryption, an MTU, extra options",
	         {{"pptp_reorder", "0"},
	          {"pptp_synchronous", "1"},
	          {"pptp_encrypt", "0"},
	          {"mtu_enable", "1"},
	          {"wan_mtu", "1400"},
	          {"pptp_extraoptions", "refuse-pap debug"}},
	         concat(concat({"defaultroute", "usepeerdns",
	                        "pty 'pptp vpn.example.net --localbind 10.0.0.2 --nolaunchpppd --nobuffer --sync'",
	                        "sync", "user 'alice'", "mtu 1400", "nomppe", "noccp"},
	                       pptp_tail),
	                {"refuse-pap debug"}),
	         nullptr},
		{"on demand",
	         {{"ppp_demand", "1"}, {"ppp_idletime", "2"}},
	         concat({"defaultroute", "usepeerdns", "pty 'pptp vpn.example.net --localbind 10.0.0.2 --nolaunchpppd'",
	                 "user 'alice'", "idle 120", "demand", "persist", "10.64.64.64:10.112.112.112",
	                 "ipcp-accept-remote", "ipcp-accept-local", "connect true", "noipdefault", "ktune",
	                 "mppe required,stateless"},
	                pptp_tail),
	         nullptr},
		// An empty word would take --nolaunchpppd as the address.
		{"no address of its own",
	         {{"wan_ipaddr", ""}},
	         concat({"defaultroute", "usepeerdns", "pty 'pptp vpn.example.net --nolaunchpppd'", "user 'alice'",
	                 "mppe required,stateless"},
	                pptp_tail),
	         "log write_pptp_options: wan_ipaddr '' is not an IPv4 address; the tunnel binds to any address"},
		{"extra options of two lines",
	         {{"pptp_extraoptions", "debug\nplugin /tmp/x.so"}},
	         concat({"defaultroute", "usepeerdns", "pty 'pptp vpn.example.net --localbind 10.0.0.2 --nolaunchpppd'",
	                 "user 'alice'", "mppe required,stateless"},
	                pptp_tail),
	         "log write_pptp_options: pptp_extraoptions 'debug\\nplugin /tmp/x.so' is not a text on one line; the "
	         "extra options are left out"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d(board);
		seed_wan(d, "pptp");
		d.seed(c.settings);
		// Gives the server name a fixed address without a real lookup. The pty line is still
		// expected to carry the name, not 198.51.100.7.
		d.standin("getIPFromName", "#!/bin/sh\necho 198.51.100.7\n");
		d.service({"wan_boot", "start"});
		std::string text = d.read("/tmp/ppp/options.pptp");
		std::string expected;
		for (const std::string &l : c.file)
			expected += l + "\n";
		// The extra options are written as they stand, without a line end.
		if (expected.ends_with("refuse-pap debug\n"))
			expected.pop_back();
		// An exact match, so an extra, missing or reordered option fails as surely as a wrong
		// value.
		EXPECT_EQ(text, expected);
		if (c.log) {
			EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
		}
		// pppd must start in each case, also where a log line is expected: an unusable local
		// address or extra option is left out, and the tunnel still comes up without it.
		EXPECT_GE(d.journal_find("run pppd file /tmp/ppp/options.pptp"), 0);
	}
}

// Unlike the local address or the extra options, the server cannot be left out, so a bad one means
// no options file at all. The values each break the line in another way: a semicolon ends the
// command, a quote closes the quoted word, $( ) is a command substitution, and an empty name
// leaves no word for the server.
TEST(pptp_options, a_server_that_would_leave_the_pty_line_is_refused)
{
	// pppd runs the pty line through a shell.
	for (const char *server : {"vpn.example.net; reboot", "a'b", "$(reboot)", ""}) {
		SCOPED_TRACE(server);
		device d(board);
		seed_wan(d, "pptp");
		d.set("pptp_server_name", server);
		d.service({"wan_boot", "start"});
		EXPECT_FALSE(d.exists("/tmp/ppp/options.pptp"));
		// The search text stops at the opening quote so that it fits all four values, the empty
		// one included.
		EXPECT_GE(d.journal_find("log write_pptp_options: pptp_server_name '"), 0) << d.journal();
		// The hooks are linked all the same.
		EXPECT_TRUE(d.exists("/tmp/ppp/ip-up"));
	}
}

// Pins the limit at 79 bytes for the L2TP user name and password, and the refusal of line breaks
// for L2TP and the heartbeat login. A refused account must leave no secrets file and launch no
// daemon; shortening it would log in with a different account.
TEST(ppp_accounts, too_long_or_two_lines_are_refused_not_cut)
{
	// One byte past the limit and exactly on it, so an off-by-one in either direction fails a
	// case.
	const std::string long_name(80, 'u'), fits(79, 'u');
	const struct {
		const char *proto;
		std::string user, passwd;
		const char *log;  // null: the account is taken
	} cases[] = {
		{"l2tp", "alice", "pw\nplugin /tmp/x.so",
	         "log start_l2tp: ppp_passwd holds a control character; L2TP is not started"},
		{"l2tp", long_name, "pw", "log start_l2tp: ppp_username 'uuuu"},
		{"l2tp", "alice", std::string(80, 'p'),
	         "log start_l2tp: ppp_passwd is longer than 79 bytes; L2TP is not started"},
		{"l2tp", fits, std::string(79, 'p'), nullptr},
		{"heartbeat", "alice\nauthserver evil", "pw",
	         "log start_heartbeat: ppp_username 'alice\\nauthserver evil' holds a control character; the login is not "
	         "started"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.user + " " + c.passwd);
		device d(board);
		seed_wan(d, c.proto);
		d.seed({{"ppp_username", c.user}, {"ppp_passwd", c.passwd}});
		// The heartbeat login is started by its own boot service, while the L2TP cases go through
		// the general WAN start.
		if (std::string(c.proto) == "heartbeat")
			d.service({"heartbeat_boot", "start"});
		else
			d.service({"wan_boot", "start"});
		bool taken = !c.log;
		// A heartbeat login never expects pap-secrets, since its user name and password go into
		// bpalogin.conf instead.
		EXPECT_EQ(d.exists("/tmp/ppp/pap-secrets"), taken && std::string(c.proto) != "heartbeat");
		// Any of the three programs counts as a start. Comparing with taken checks both ways: an
		// accepted account must launch one of them, and a refused one none.
		EXPECT_EQ(d.journal_find("launch xl2tpd") >= 0 || d.journal_find("run pppd") >= 0 ||
		                  d.journal_find("launch bpalogin") >= 0,
		          taken)
			<< d.journal();
		if (c.log) {
			EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
			// The password is never shown.
			EXPECT_EQ(d.journal().find(c.passwd), std::string::npos);
		} else {
			// The secrets line has the user, any server, the password and any address, in that
			// order, with user and password in double quotes. With 79-byte values it also shows
			// that nothing was cut.
			EXPECT_TRUE(d.file_is("/tmp/ppp/pap-secrets", {"\"" + c.user + "\" * \"" + c.passwd + "\" *"}));
		}
	}
}

TEST(l2tp, writes_its_files_starts_xl2tpd_and_dials_through_the_control_pipe)
{
	device d(board);
	seed_wan(d, "l2tp");
	// The underlay's lease came first: its bound event starts the client.
	d.seed({{"l2tp_use_dhcp", "1"},
	        {"l2tp_req_chap", "0"},
	        {"l2tp_req_auth", "1"},
	        {"mtu_enable", "1"},
	        {"wan_mtu", "1400"},
	        {"ipv6_enable", "1"},
	        {"ppp_username", "o'brien a\\b"}});
	// An old secrets file readable by all is replaced, not kept with its mode.
	d.write("/tmp/ppp/pap-secrets", "old\n", 0644);
	ASSERT_EQ(d.service({"l2tp_boot", "start"}).status, 0);
	EXPECT_TRUE(d.file_is("/tmp/xl2tpd/xl2tpd.conf",
	                      {"[global]", "port = 1701", "debug avp = no", "debug network = no", "debug packet = no",
	                       "debug state = no", "debug tunnel = no", "[lac lns.example.net]", "lns = 198.51.100.9",
	                       "require chap = no", "refuse pap = yes", "redial = yes", "redial timeout = 15",
	                       "require authentication = yes", "name = o'brien a\\b",
	                       "pppoptfile = /tmp/ppp/options.l2tp", "length bit = yes"}));
	EXPECT_TRUE(d.file_is("/tmp/ppp/options.l2tp", {"mtu 1400",
	                                                "mru 1400",
	                                                "defaultroute",
	                                                "usepeerdns",
	                                                "user 'o\\'brien a\\\\b'",
	                                                "default-asyncmap",
	                                                "crtscts",
	                                                "nopcomp",
	                                                "refuse-eap",
	                                                "noaccomp",
	                                                "mppe required,stateless",
	                                                "require-mschap-v2",
	                                                "novj",
	                                                "nobsdcomp",
	                                                "nodeflate",
	                                                "lcp-echo-failure 12",
	                                                "lcp-echo-interval 30",
	                                                "lcp-echo-adaptive",
	                                                "lock",
	                                                "noauth",
	                                                "+ipv6"}));
	for (const char *f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
		EXPECT_TRUE(d.file_is(f, {"\"o\\'brien a\\\\b\" * \"secret\" *"})) << f;
		EXPECT_EQ(d.mode(f), 0600u) << f;
	}
	// Root's hook links and the control pipe: nobody else may write there.
	EXPECT_EQ(d.mode("/tmp/ppp"), 0755u);
	EXPECT_EQ(d.mode("/tmp/xl2tpd"), 0755u);
	EXPECT_EQ(d.mode("/var/run/xl2tpd"), 0700u);
	// Forwarding is the firewall's to switch on, once its filter is loaded.
	EXPECT_FALSE(d.exists("/proc/sys/net/ipv4/ip_forward"));
	EXPECT_EQ(d.read("/var/run/xl2tpd/l2tp-control"), "c lns.example.net\n");
	EXPECT_TRUE(d.journal_has(
		{"run insmod n_hdlc", "run insmod ipv6", "run insmod l2tp_ppp", "launch xl2tpd", "sleep 1"}))
		<< d.journal();
	EXPECT_EQ(d.journal_find("shell "), -1);

	// A redial reuses the files and dials again.
	d.write("/tmp/ppp/pap-secrets", "kept\n", 0600);
	d.write("/var/run/xl2tpd/l2tp-control", "");
	d.clear_journal();
	d.service({"l2tp_redial", "start"});
	EXPECT_EQ(d.read("/tmp/ppp/pap-secrets"), "kept\n");
	EXPECT_EQ(d.journal_find("run insmod l2tp_ppp"), -1);
	EXPECT_TRUE(d.journal_has({"launch xl2tpd", "sleep 1"}));
	EXPECT_EQ(d.read("/var/run/xl2tpd/l2tp-control"), "c lns.example.net\n");
}

// With l2tp_use_dhcp left at 0, the WAN start sets up vlan2 from the static settings itself.
// l2tp_server_ip is empty, so the server's address must be looked up before xl2tpd.conf and the
// host route can be written.
TEST(l2tp, the_static_underlay_resolves_the_server_before_the_files)
{
	device d(board);
	seed_wan(d, "l2tp");
	d.seed({{"l2tp_wan_gateway", "10.0.0.1"}, {"wan_dns", "192.0.2.53"}, {"l2tp_server_ip", ""}});
	// Answers only for the configured server name; a lookup of anything else prints nothing and
	// the expected address would be missing.
	d.standin("getIPFromName", "#!/bin/sh\n[ \"$1\" = lns.example.net ] && echo 198.51.100.9\n");
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.journal_has(
		{"kernel ifconfig vlan2 10.0.0.2 netmask 255.255.255.0",
	         "kernel route add -host 192.0.2.53 netmask 255.255.255.255 gw 10.0.0.1 dev vlan2",
	         "kernel route add default gw 10.0.0.1 dev vlan2", "kernel route del default gw 10.0.0.1 dev vlan2",
	         "kernel route add -host 198.51.100.9 netmask 255.255.255.255 gw 10.0.0.1 dev vlan2", "launch xl2tpd"}))
		<< d.journal();
	// The address found is stored back into the setting, where the stop service can find it to
	// delete the route.
	EXPECT_EQ(d.get("l2tp_server_ip"), "198.51.100.9");
	// The line breaks on both sides make this match a whole line, so a longer address with the
	// same beginning does not pass.
	EXPECT_NE(d.read("/tmp/xl2tpd/xl2tpd.conf").find("\nlns = 198.51.100.9\n"), std::string::npos);
}

// On demand, the start either waits for LAN traffic or dials at once, depending on action_service.
// The options file is the same in both cases.
TEST(l2tp, on_demand_listens_or_dials_when_asked)
{
	for (const char *action : {"", "start_l2tp"}) {
		SCOPED_TRACE(action);
		device d(board);
		seed_wan(d, "l2tp");
		d.seed({{"ppp_demand", "1"}, {"ppp_idletime", "3"}, {"action_service", action}});
		d.service({"l2tp_boot", "start"});
		std::string options = d.read("/tmp/ppp/options.l2tp");
		// One unbroken block, so order and neighbours count too. The idle time of 3 minutes
		// becomes 180 seconds. Unlike PPTP's on-demand options, there is no "demand" or "persist"
		// line between them.
		EXPECT_NE(options.find("user 'alice'\nidle 180\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\n"
		                       "connect true\nktune\ndefault-asyncmap\n"),
		          std::string::npos)
			<< options;
		if (*action) {
			// Asked to connect now: the dial goes into the control pipe.
			EXPECT_EQ(d.journal_find("run listen"), -1);
			// The request is used up by the start; left in place, it would make the next on-demand
			// start dial as well.
			EXPECT_EQ(d.get("action_service"), "");
			EXPECT_EQ(d.read("/var/run/xl2tpd/l2tp-control"), "c " + d.get("l2tp_server_name") + "\n");
		} else {
			EXPECT_FALSE(d.exists("/var/run/xl2tpd/l2tp-control"));
			// The listener watches br0, the LAN interface from seed_wan, and comes after xl2tpd. A
			// listener that never ran gives -1, which is never greater, so that fails too.
			EXPECT_GT(d.journal_find("run listen br0"), d.journal_find("launch xl2tpd"));
		}
	}
}

// The server name is used as a section header and as a word in the control pipe, so "]", a space
// or a line break is refused. The address stands on a line of its own, where a line break would
// add a second setting.
TEST(l2tp, a_server_name_that_would_leave_its_section_or_line_is_refused)
{
	const struct {
		const char *key, *value, *log;
	} cases[] = {
		{"l2tp_server_name", "lns]\n[global",
	         "log start_l2tp: l2tp_server_name 'lns]\\n[global' is not a tunnel name"},
		{"l2tp_server_name", "lns]x", "log start_l2tp: l2tp_server_name 'lns]x' is not a tunnel name"},
		// The control pipe would dial the tunnel "my".
		{"l2tp_server_name", "my lns", "log start_l2tp: l2tp_server_name 'my lns' is not a tunnel name"},
		{"l2tp_server_ip", "1.2.3.4\nport = 9",
	         "log start_l2tp: l2tp_server_ip '1.2.3.4\\nport = 9' is not a text"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		device d(board);
		seed_wan(d, "l2tp");
		d.set("l2tp_use_dhcp", "1");  // keeps the address as set
		d.set(c.key, c.value);
		d.service({"l2tp_boot", "start"});
		// The logged value shows a line break as \n, so a refused setting still takes a single log
		// line.
		EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
		EXPECT_FALSE(d.exists("/tmp/xl2tpd/xl2tpd.conf"));
		EXPECT_EQ(d.journal_find("launch xl2tpd"), -1);
	}
}

// Each stop service deletes only the host route to its own server and ends only its own daemons.
// Both tunnels are set up at once so that one stop overreaching into the other would show.
TEST(vpn_stop, routes_to_the_servers_go_with_their_daemons)
{
	device d(board);
	seed_wan(d, "l2tp");
	d.seed({{"pptp_server_ip", "198.51.100.7"}});
	d.write("/sim/routes", "vlan2 0 198.51.100.9 0.0.0.0 255.255.255.255\nvlan2 0 198.51.100.7 0.0.0.0 "
	                       "255.255.255.255\n");
	d.write("/sim/procs", "11 pppd\n12 xl2tpd\n13 listen\n14 pptp\n");
	d.service({"l2tp", "stop"});
	EXPECT_TRUE(d.journal_has({"kernel route del -host 198.51.100.9 netmask 255.255.255.255 dev vlan2",
	                           "signal 15 pppd", "signal 15 xl2tpd", "signal 15 listen"}))
		<< d.journal();
	// Only pptp survives the L2TP stop, although pppd, which PPTP also uses, is ended with it.
	EXPECT_EQ(d.read("/sim/procs"), "14 pptp\n");
	d.service({"pptp", "stop"});
	EXPECT_TRUE(d.journal_has(
		{"kernel route del -host 198.51.100.7 netmask 255.255.255.255 dev vlan2", "signal 15 pptp"}));
	EXPECT_EQ(d.read("/sim/routes"), "");
}

TEST(heartbeat, the_server_follows_the_setting_the_domain_or_the_gateway)
{
	const struct {
		const char *server_ip, *domain;
		const char *name;    // "hb_server_name"
		lines server_lines;  // authserver and authdomain
		bool gateway_log;
	} cases[] = {
		{"10.1.2.3", "east.hb.example.net", "10.1.2.3", {"authserver 10.1.2.3"}, false},
		{"0.0.0.0",
	         "east.hb.example.net",
	         "sm-server.east.hb.example.net",
	         {"authserver sm-server", "authdomain east.hb.example.net"},
	         false},
		{"",
	         "west.hb.example.net",
	         "sm-server.west.hb.example.net",
	         {"authserver sm-server", "authdomain west.hb.example.net"},
	         false},
		{"0.0.0.0", "other.example.net", "10.0.0.1", {"authserver 10.0.0.1"}, true},
		{"", "", "10.0.0.1", {"authserver 10.0.0.1"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.server_ip) + " " + c.domain);
		device d(board);
		seed_wan(d, "heartbeat");
		d.seed({{"hb_server_ip", c.server_ip}, {"wan_get_domain", c.domain}, {"wan_gateway", "10.0.0.1"}});
		d.write("/tmp/bpalogin.conf", "old\n", 0644);
		d.service({"heartbeat_boot", "start"});
		lines file = concat({"username alice", "password secret"}, c.server_lines);
		file = concat(file, {"localport 5050", "logging syslog", "debuglevel 2", "minheartbeatinterval 60",
		                     "maxheartbeatinterval 420", "connectedprog hb_connect",
		                     "disconnectedprog hb_disconnect"});
		EXPECT_TRUE(d.file_is("/tmp/bpalogin.conf", file));
		EXPECT_EQ(d.mode("/tmp/bpalogin.conf"), 0600u);
		EXPECT_EQ(d.get("hb_server_name"), c.name);
		// The choice at debug level, the fall-back to the gateway at error level.
		EXPECT_GE(d.journal_find("log heartbeat.debug: hb_server_ip[" + std::string(c.server_ip) +
		                         "] wan_get_domain[" + c.domain + "]"),
		          0)
			<< d.journal();
		EXPECT_EQ(d.journal_find("log heartbeat.err: Can't find HB server from domain! Use gateway.") >= 0,
		          c.gateway_log);
		EXPECT_TRUE(d.journal_has({"log heartbeat: Connecting to HB server [" + std::string(c.name) + "]",
		                           "launch bpalogin -c /tmp/bpalogin.conf"}))
			<< d.journal();
		EXPECT_TRUE(redial_started(d));
	}
}

// One device goes through four stages, so each relies on the state left by the one before: a start
// refused for the wrong type, a redial, a start refused for its server setting, and a stop.
TEST(heartbeat, starts_only_for_its_type_and_redials_without_a_second_watchdog)
{
	device d(board);
	seed_wan(d, "dhcp");
	d.service({"heartbeat_boot", "start"});
	EXPECT_FALSE(d.exists("/tmp/bpalogin.conf"));
	EXPECT_EQ(d.journal_find("launch bpalogin"), -1);

	d.set("wan_proto", "heartbeat");
	d.write("/tmp/hb_connect_success", "");
	d.clear_journal();
	d.service({"heartbeat_redial", "start"});
	// A redial launches bpalogin with an extra -t, and must not start the watchdog again.
	EXPECT_GE(d.journal_find("launch bpalogin -c /tmp/bpalogin.conf -t"), 0) << d.journal();
	EXPECT_FALSE(redial_started(d));

	// A server setting of two lines would add a line of its own.
	d.set("hb_server_ip", "10.1.2.3\nauthserver 6.6.6.6");
	d.clear_journal();
	d.service({"heartbeat_boot", "start"});
	EXPECT_GE(d.journal_find("log start_heartbeat: hb_server_ip '10.1.2.3\\nauthserv"), 0) << d.journal();
	EXPECT_EQ(d.journal_find("launch bpalogin"), -1);

	d.write("/sim/procs", "21 bpalogin\n");
	d.write("/tmp/ppp/link", "ppp0");
	d.service({"heartbeat", "stop"});
	EXPECT_EQ(d.read("/sim/procs"), "");
	EXPECT_FALSE(d.exists("/tmp/ppp/link"));
}

// The login makes no PPP link: the WAN is the port that holds the lease, so
// the cloned MAC, the lease, NAT, the WAN's protections and the login's own
// rule are all on it.
TEST(heartbeat, the_wan_is_the_port_that_holds_the_lease)
{
	device d(board);
	d.service({"defaults", "start"});
	seed_wan(d, "heartbeat");
	d.seed({{"mac_clone_enable", "1"}, {"def_hwaddr", "00:11:22:33:44:55"}, {"lan_ipaddr", "192.168.1.1"}});
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.journal_has({"kernel ifconfig vlan2 hw ether 00:11:22:33:44:55",
	                           "launch udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O "
	                           "msstaticroutes -O staticroutes"}))
		<< d.journal();
	EXPECT_EQ(d.journal().find("ppp0"), std::string::npos) << d.journal();
	d.clear_journal();
	d.run({"dhcpc", "bound"}, {"interface=vlan2", "ip=10.0.0.5", "subnet=255.255.255.0", "router=10.0.0.1",
	                           "dns=10.0.0.53", "lease=3600"});
	std::string ipt = d.read("/tmp/.ipt");
	for (const char *rule : {"-A POSTROUTING -s 192.168.1.1/24 -o vlan2 -j SNAT --to-source 10.0.0.5",
	                         "-A INPUT -i vlan2 -p icmp -j DROP"})
		EXPECT_NE(ipt.find(rule), std::string::npos) << rule << "\n" << ipt;
	d.clear_journal();
	d.run({"hb_connect", "5050", "x", "10.0.0.1"});
	EXPECT_TRUE(
		d.journal_has({"log wan: WAN is up. IP: 10.0.0.5",
	                       "run iptables -I INPUT -i vlan2 -p udp -s 10.0.0.1 -d 10.0.0.5 --dport 5050 -j ACCEPT"}))
		<< d.journal();
}

// Runs the two programs named as connectedprog and disconnectedprog in bpalogin.conf, with the
// arguments given by hand.
TEST(heartbeat, the_hooks_bring_the_wan_up_and_down)
{
	device d(board);
	seed_wan(d, "heartbeat");
	d.seed({{"wan_iface", "vlan2"}});
	d.write("/tmp/ppp/link", "a");
	run_result r = d.run({"hb_connect", "5050", "b c", "10.9.8.7"});
	// A completed login hook exits with 1, not 0; the call with too few arguments further down
	// must give some other status.
	EXPECT_EQ(r.status, 1) << r.err;
	// The second argument is appended to what the link file holds: "a" and "b c" make "ab c".
	EXPECT_EQ(d.read("/tmp/ppp/link"), "ab c");
	EXPECT_TRUE(d.journal_has({"log heartbeat: The user has been logged in successfully"}));
	int up = d.journal_find("log wan: WAN is up. IP: ");
	int rule = d.journal_find("run iptables -I INPUT -i ");
	EXPECT_GE(up, 0) << d.journal();
	// The two journal positions show the order: the firewall rule comes after the WAN is reported
	// up.
	EXPECT_GT(rule, up) << d.journal();
	// The rule takes its source from the third argument and its port from the first, while the
	// destination is wan_ipaddr from the settings.
	EXPECT_NE(d.journal_lines()[size_t(rule)].find(" -p udp -s 10.9.8.7 -d 10.0.0.2 --dport 5050 -j ACCEPT"),
	          std::string::npos)
		<< d.journal_lines()[size_t(rule)];

	// Peer values stay words of their own.
	d.clear_journal();
	d.run({"hb_connect", "5050; reboot", "x", "1.2.3.4 -j DROP"});
	EXPECT_GE(d.journal_find("run iptables -I INPUT -i "), 0);
	for (const std::string &l : d.journal_lines())
		EXPECT_TRUE(!l.starts_with("shell ") || l.find("reboot") == std::string::npos) << l;
	// The quotes in the journal mark one argument: the whole text stays the value of -s, and "-j
	// DROP" does not become an option of the rule.
	EXPECT_NE(d.journal().find("-s '1.2.3.4 -j DROP' "), std::string::npos) << d.journal();

	EXPECT_NE(d.run({"hb_connect", "5050"}).status, 1);

	d.clear_journal();
	d.run({"hb_disconnect", "1"});
	EXPECT_TRUE(d.journal_has({"log heartbeat: The user has been logged out"}));
	EXPECT_EQ(d.journal_find("kernel led 4 off"), -1) << d.journal();
	EXPECT_FALSE(d.exists("/tmp/ppp/link"));

	// The first disconnect removed the link file, so it is written again to show that this call
	// removes it too.
	d.write("/tmp/ppp/link", "x");
	d.clear_journal();
	d.run({"hb_disconnect", "0"});
	// The argument decides the LED: 0 turns LED 4 off, 1 leaves it alone. The link file goes in
	// both cases.
	EXPECT_GE(d.journal_find("kernel led 4 off"), 0) << d.journal();
	EXPECT_FALSE(d.exists("/tmp/ppp/link"));
}
