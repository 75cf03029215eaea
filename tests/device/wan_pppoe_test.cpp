// PPPoE beside a second network, the pppoecd instances and their disconnect
// program, the redial watchdog, dialling at once, the PPP modules and the
// PPPoE relay.
#include "tests/device/device.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each case builds its own device from this text. eth0, vlan1 and vlan2 share one hardware address
// and eth2 has its own. Tests that need another interface append to /sim/ifaces after reading it
// back, so these entries stay listed.
constexpr const char *board = "brand=0\n"
			      "sysmac=02:00:5e:10:00:01\n"
			      "iface=lo 00:00:00:00:00:00 loopback\n"
			      "iface=eth0 02:00:5e:10:00:01 ether\n"
			      "iface=eth2 02:00:5e:10:00:04 ether\n"
			      "iface=vlan1 02:00:5e:10:00:01 vlan\n"
			      "iface=vlan2 02:00:5e:10:00:01 vlan\n";

// PPPoE beside a static network on vlan2.
void seed_dual(const device &d)
{
	d.seed({{"wan_proto", "pppoe_dual"}, {"lan_ifname", "br0"}, {"wan_ifname", "vlan2"}, {"wan_iface", "vlan2"},
	        {"mtu_enable", "0"}, {"wan_mtu", "1500"}, {"wan_vdsl", "0"}, {"mac_clone_enable", "0"},
	        {"def_hwaddr", "00:00:00:00:00:00"}, {"pptp_use_dhcp", "0"}, {"wan_ipaddr_static", "10.1.0.2"},
	        {"wan_netmask_static", "255.255.0.0"}, {"pptp_wan_gateway_static", "10.1.0.1"},
	        {"ppp_username", "alice"}, {"ppp_passwd", "secret"}, {"ppp_redialperiod", "30"}});
}



TEST(pppoe_dual, writes_the_dual_options_and_starts_pppd_after_the_old_one)
{
	device d(board);
	seed_dual(d);
	// On demand and with IPv6: the dual link still persists, and asks for
	// no fixed interface identifier.
	d.seed({{"ppp_demand", "1"}, {"ppp_idletime", "5"}, {"ipv6_enable", "1"}, {"pppoe_service", "isp"}});
	// The start signals a pppd only when the process table lists one, so the old process has to be
	// planted before the "signal 15 pppd" line can appear.
	d.write("/sim/procs", "4242 pppd\n");
	// A leftover of the pppoecd path, where this name is a link to /sbin/rc. The pppd start has to
	// remove it.
	d.write("/tmp/ppp/set-pppoepid", "stale");
	ASSERT_EQ(d.service({"wan_boot", "start"}).status, 0);
	// The seeded MTU is 1500, yet mtu and mru are 1492, because PPPoE takes 8 bytes of each
	// Ethernet payload: 1500 - 8 = 1492. The seeded idle time of 5 leaves no idle option behind,
	// since this link persists.
	EXPECT_TRUE(d.file_is("/tmp/ppp/options.pppoe",
	                      {"plugin /usr/lib/rp-pppoe.so", " rp_pppoe_service isp", "nic-vlan2", "noccp", "nomppc",
	                       "noipdefault", "noauth", "defaultroute", "noaccomp", "nobsdcomp", "nodeflate", "nopcomp",
	                       "nomppe", "usepeerdns", "user 'alice'", "password 'secret'", "default-asyncmap",
	                       "mtu 1492", "mru 1492", "persist", "lcp-echo-interval 3", "lcp-echo-failure 20", "lcp-echo-adaptive", "+ipv6",
	                       "ipv6 ,"}));
	// The options file holds the password in clear text, so only its owner may read it; the
	// directory itself stays open to all for listing.
	EXPECT_EQ(d.mode("/tmp/ppp/options.pppoe"), 0600u);
	EXPECT_EQ(d.mode("/tmp/ppp"), 0755u);
	// pppd runs these hooks by path. Both lead to the one rc binary, which picks its task by the
	// name it was called under, as the "ip-up" run in the next test does.
	for (const char *hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"})
		EXPECT_EQ(d.link_target(hook), "/sbin/rc") << hook;
	EXPECT_FALSE(d.exists("/tmp/ppp/set-pppoepid"));
	// The lines follow the sequence of a start: vlan2 gets its static address, the old pppd is
	// ended, the module is loaded, then pppd and its watchdog are launched. A new pppd started
	// before the old one ended would compete with it for the link.
	EXPECT_TRUE(d.journal_has({"kernel ifconfig vlan2 10.1.0.2 netmask 255.255.0.0", "signal 15 pppd",
	                           "log pppd: pppoe process successfully stopped", "run insmod pppoe",
	                           "launch pppd file /tmp/ppp/options.pppoe", "launch /tmp/ppp/redial 30"}))
		<< d.journal();
	EXPECT_EQ(d.journal_find("launch udhcpc"), -1);

	// A redial keeps the watchdog that runs.
	d.clear_journal();
	// The journal was cleared first, because the launch line of the watchdog from wan_boot would
	// otherwise make the second check below fail.
	d.service({"wan_redial", "start"});
	EXPECT_GE(d.journal_find("launch pppd file /tmp/ppp/options.pppoe"), 0) << d.journal();
	EXPECT_EQ(d.journal_find("launch /tmp/ppp/redial"), -1);
}

TEST(pppoe_dual, the_wan_comes_up_only_on_the_link_of_the_new_pppd)
{
	// The name the last link left, whether its interface is gone or still
	// listed: the WAN-up sequence would set routes and addresses on it.
	for (const char *ifaces : {"", "ppp0 kind=ppp flags=4305 mtu=1492 txq=3 index=9 addr=10.64.0.2 "
	                               "mask=255.255.255.255 peer=10.64.0.1\n"}) {
		// Four combinations in all: no old name or "ppp0", each with that interface gone or
		// listed. The worst is "ppp0" still listed with an address, as it looks exactly like a
		// working link.
		for (const char *left : {"", "ppp0"}) {
			SCOPED_TRACE(std::string("pppoe_ifname '") + left + "', " + (*ifaces ? "listed" : "gone"));
			device d(board);
			seed_dual(d);
			d.set("pppoe_ifname", left);
			if (*ifaces)
				d.write("/sim/ifaces", d.read("/sim/ifaces") + ifaces);
			// The launch of pppd is only recorded here and no ip-up follows, so an empty
			// pppoe_ifname afterwards means the start itself cleared the old name, and a "WAN is
			// up" line could only come from that old link.
			d.service({"wan_boot", "start"});
			EXPECT_GE(d.journal_find("launch pppd file /tmp/ppp/options.pppoe"), 0);
			EXPECT_EQ(d.journal_find("log wan: WAN is up."), -1) << d.journal();
			EXPECT_EQ(d.journal_find("kernel route add default dev ppp0"), -1);
			EXPECT_EQ(d.get("pppoe_ifname"), "");
		}
	}

	// The link's own ip-up then brings the WAN up on it.
	device d(board);
	seed_dual(d);
	// Unlike the listed case above, this ppp0 has no address yet; the addresses arrive with the
	// ip-up call.
	d.write("/sim/ifaces", d.read("/sim/ifaces") + "ppp0 kind=ppp flags=4305 mtu=1492 txq=3 index=9\n");
	d.service({"wan_boot", "start"});
	d.clear_journal();
	// The arguments follow pppd's convention for ip-up: interface, device, speed, local address,
	// remote address. pppd passes the same facts in the environment, so both are given. The
	// cleared journal ties the "WAN is up" line to this call and not to the start.
	d.run({"ip-up", "ppp0", "vlan2", "0", "10.64.0.2", "10.64.0.1"},
	      {"IFNAME=ppp0", "IPLOCAL=10.64.0.2", "IPREMOTE=10.64.0.1"});
	EXPECT_EQ(d.get("pppoe_ifname"), "ppp0");
	EXPECT_GE(d.journal_find("log wan: WAN is up."), 0) << d.journal();
}

TEST(pppoe_dual, removes_the_vlans_a_vdsl_start_left)
{
	// The removals run from the last listed interface to the first: with eth2.0008 listed before
	// eth2.0007, eth2.0007 goes first, and the second row shows the reverse. They do not depend on
	// wan_ifname, as both vlan2 and eth2 rows remove them.
	const struct {
		const char *wan_ifname;
		lines left, removed;  // interfaces there, the removals in order
	} cases[] = {
		{"vlan2", {"eth2.0008", "eth2.0007"}, {"run vconfig rem eth2.0007", "run vconfig rem eth2.0008"}},
		{"eth2", {"eth2.0007", "eth2.0008"}, {"run vconfig rem eth2.0008", "run vconfig rem eth2.0007"}},
		{"eth2", {"eth2.0007"}, {"run vconfig rem eth2.0007"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.wan_ifname);
		device d(board);
		seed_dual(d);
		d.set("wan_ifname", c.wan_ifname);
		std::string ifaces = d.read("/sim/ifaces");
		for (const std::string &name : c.left)
			ifaces += name + " kind=vlan flags=0 mtu=1500 txq=0 index=20\n";
		d.write("/sim/ifaces", ifaces);
		d.service({"wan_boot", "start"});
		// The whole list of removals is compared, so an extra or repeated vconfig call fails as
		// well as a missing one.
		lines removals;
		for (const std::string &l : d.journal_lines())
			if (l.starts_with("run vconfig rem "))
				removals.push_back(l);
		EXPECT_EQ(removals, c.removed) << d.journal();
		// A missing removal would give -1 and pass this comparison, which is why it relies on the
		// list check before it. What is added here is the order: the last VLAN is gone before pppd
		// is launched.
		EXPECT_LT(d.journal_find(c.removed.back()), d.journal_find("launch pppd file"));
		// The line breaks on both sides make this a whole-line match, so "nic-eth2.0007" cannot
		// stand in for "nic-eth2".
		EXPECT_NE(d.read("/tmp/ppp/options.pppoe").find("\nnic-" + std::string(c.wan_ifname) + "\n"),
		          std::string::npos);
	}
}

// pppd's peers hold the account in 80-byte buffers, and a line end in the
// password would start an option of its own: such an account is not cut
// into another one but refused, unlogged, and nothing is dialled.
TEST(ppp_account, longer_than_79_bytes_or_two_lines_is_refused_not_cut)
{
	// The two sides of the limit: 79 characters and the closing null fill an 80-byte buffer
	// exactly, and 80 characters are one too many.
	const std::string fits(79, 'u'), too_long(80, 'p');
	const char *long_line = " is longer than 79 bytes; the PPP link is not started";
	const struct {
		const char *proto, *user_key;
		std::string user, passwd;
		bool dials;
		const char *refused, *why;  // the key in the log line, and why
	} cases[] = {
		{"pppoe", "ppp_username", fits, fits, true, nullptr, nullptr},
		{"pppoe", "ppp_username", too_long, "secret", false, "ppp_username", long_line},
		{"pppoe", "ppp_username", "alice", too_long, false, "ppp_passwd", long_line},
		{"pppoe", "ppp_username", "alice", "pw\nplugin /tmp/x.so", false, "ppp_passwd",
		 " holds a control character; the PPP link is not started"},
		{"pppoe_dual", "ppp_username", "alice", too_long, false, "ppp_passwd", long_line},
		{"pppoe_dual", "ppp_username", fits, fits, true, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + std::to_string(c.user.size()) + "/" +
		             std::to_string(c.passwd.size()));
		device d(board);
		seed_dual(d);
		// This comes after seed_dual so that the protocol and account of the row replace the
		// values set there.
		d.seed({{"wan_proto", c.proto}, {c.user_key, c.user}, {"ppp_passwd", c.passwd}});
		d.service({"wan_boot", "start"});
		EXPECT_EQ(d.exists("/tmp/ppp/options.pppoe"), c.dials);
		EXPECT_EQ(d.journal_find("launch pppd") >= 0, c.dials) << d.journal();
		if (c.dials) {
			// The user line and the password line are matched whole and next to each other, quotes
			// included, so a 79-byte value that lost its last byte would fail.
			EXPECT_NE(d.read("/tmp/ppp/options.pppoe").find("user '" + c.user + "'\npassword '" + c.passwd + "'\n"),
			          std::string::npos);
			// The rows that dial have null in refused and why, and the string comparisons below
			// must not be reached with a null pointer.
			continue;
		}
		// The user name is shown, escaped; the password never.
		bool passwd = c.refused == std::string("ppp_passwd");
		// The position from journal_find serves as an index into journal_lines, which gives the
		// full line so that its ending can be compared with the reason.
		std::string line = d.journal_lines()[size_t(d.journal_find(std::string("log start_wan: ") + c.refused))];
		EXPECT_TRUE(line.ends_with(c.why)) << line;
		if (passwd) {
			// Looking for the last 8 bytes catches a partly printed password too. In the two-line
			// row they are "tmp/x.so", which has no line break, so an escaped copy would also be
			// found.
			EXPECT_EQ(d.journal().find(c.passwd.substr(c.passwd.size() - 8)), std::string::npos)
				<< "the password is logged";
		}
	}

	// The secrets of a PPTP link likewise.
	device p(board);
	seed_dual(p);
	p.seed({{"wan_proto", "pptp"}, {"ppp_passwd", too_long}});
	p.service({"wan_boot", "start"});
	EXPECT_FALSE(p.exists("/tmp/ppp/pap-secrets"));
	EXPECT_EQ(p.journal_find("run pppd"), -1) << p.journal();
}

TEST(pppoe_stop, ends_pppd_and_takes_a_vdsl_vlan_down)
{
	// VLAN removal needs both the plain pppoe row and wan_vdsl at 1. The dual row leaves the VLAN
	// alone even with wan_vdsl at 1. The two rows also log different words, "process" and
	// "daemon".
	const struct {
		const char *row, *vdsl, *stopped;
		lines vdsl_lines;
	} cases[] = {
		{"pppoe", "1", "log pppd: pppoe process successfully stopped",
		 {"run ifconfig eth2.0007 down", "run vconfig rem eth2.0007"}},
		{"pppoe", "0", "log pppd: pppoe process successfully stopped", {}},
		{"pppoe_dual", "1", "log pppd: pppoe daemon successfully stopped", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.row) + " vdsl " + c.vdsl);
		device d(board);
		d.seed({{"wan_vdsl", c.vdsl}, {"wan_iface", "eth2.0007"}});
		d.write("/sim/procs", "4242 pppd\n");
		d.write("/tmp/ppp/link", "up");
		ASSERT_EQ(d.service({c.row, "stop"}).status, 0);
		EXPECT_FALSE(d.exists("/tmp/ppp/link"));
		lines expected = {"signal 15 pppd", c.stopped};
		expected.insert(expected.end(), c.vdsl_lines.begin(), c.vdsl_lines.end());
		EXPECT_TRUE(d.journal_has(expected)) << d.journal();
		// The expected list alone would not notice an unwanted vconfig call, so its absence is
		// checked for the rows that name none.
		EXPECT_EQ(d.journal_find("run vconfig") >= 0, !c.vdsl_lines.empty());
	}
}

TEST(pppoecd, a_dropped_demand_link_restarts_its_instance)
{
	const struct {
		int n;
		const char *launch;  // the launch, with the instance's keys
		const char *link, *dns_key;
	} cases[] = {
		{0,
		 "launch pppoecd vlan2 -u alice -p secret -r 1492 -t 1492 -i 300 -I 10 -T 20 -P 0 -N 5 -C "
		 "disconnected_pppoe -R -s isp -a ac0 -L 10.9.9.9 -k",
		 "/tmp/ppp/link", "wan_get_dns"},
		{1,
		 "launch pppoecd vlan2 -u bob -p 'pw 2' -r 1492 -t 1492 -i 300 -I 10 -T 20 -P 1 -N 5 -C "
		 "disconnected_pppoe -s isp1 -L 10.9.9.9 -k",
		 "/tmp/ppp/link_1", "wan_get_dns_1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.n);
		device d(board);
		// Both instances are filled in at once with different values, so one that reads the
		// other's key shows up as a wrong user, service or process id.
		d.seed({{"wan_ifname", "vlan2"}, {"wan_mtu", "1492"}, {"ppp_idletime", "5"}, {"ppp_redialperiod", "30"},
		        {"ppp_username", "alice"}, {"ppp_passwd", "secret"}, {"ppp_username_1", "bob"},
		        {"ppp_passwd_1", "pw 2"}, {"ppp_demand", "1"}, {"ppp_demand_1", "1"}, {"ppp_service", "isp"},
		        {"ppp_service_1", "isp1"}, {"ppp_ac", "ac0"}, {"ppp_static", "1"}, {"ppp_static_ip", "10.9.9.9"},
		        {"pppoe_pid0", "4321"}, {"pppoe_pid1", "4322"}, {"pppoe_ifname0", "ppp0"},
		        {"pppoe_ifname1", "ppp1"}, {c.dns_key, "192.0.2.53"}});
		d.write(c.link, "up");
		d.write("/tmp/ppp/options.pppoe", "old");
		// The argument is the instance number. The relaunched pppoecd gets the name of this same
		// program after -C, and the instance number after -P.
		run_result r = d.run({"disconnected_pppoe", std::to_string(c.n)});
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(d.journal_has({"run kill " + std::to_string(4321 + c.n), "run insmod pppoe", c.launch}))
			<< d.journal();
		EXPECT_FALSE(d.exists(c.link));
		EXPECT_FALSE(d.exists("/tmp/ppp/options.pppoe"));
		EXPECT_EQ(d.link_target("/tmp/ppp/set-pppoepid"), "/sbin/rc");
		EXPECT_EQ(d.get(c.dns_key), "");
		// The password is on pppoecd's command line: the launch is not logged.
		EXPECT_EQ(d.journal_find("log pppoecd:"), -1) << d.journal();
		// No link came up under the new name: the WAN is not brought up,
		// after six tries a second apart.
		EXPECT_EQ(d.journal_find("log wan: WAN is up."), -1);
		size_t sleeps = 0;
		for (const std::string &l : d.journal_lines())
			sleeps += l == "sleep 1";
		EXPECT_EQ(sleeps, 6u);
		EXPECT_EQ(d.get(c.n ? "pppoe_ifname1" : "pppoe_ifname0"), "");
	}
}

TEST(pppoecd, the_disconnect_program_acts_only_for_a_demand_link_with_a_real_pid)
{
	// The first four rows do nothing: no demand link, a start_pppoe action pending, an instance
	// number outside 0 and 1, and an empty argument. In the last four pppoecd is launched even
	// when the stored pid is refused; only the kill is skipped. A pid of 0 is refused because kill
	// would take it as the caller's whole process group.
	const struct {
		const char *arg, *demand, *action, *pid;
		bool restarts;
		const char *kill;  // the kill line, or the refusal
	} cases[] = {
		{"0", "0", "", "4321", false, nullptr},
		{"0", "1", "start_pppoe", "4321", false, nullptr},
		{"2", "1", "", "4321", false, nullptr},
		{"", "1", "", "4321", false, nullptr},
		// "kill -1" would end every process.
		{"0", "1", "", "-1", true, "log disconnected_pppoe: pppoe_pid0 '-1' is not a process id; no process is ended"},
		{"0", "1", "", "", true, "log disconnected_pppoe: pppoe_pid0 '' is not a process id; no process is ended"},
		{"0", "1", "", "0", true, "log disconnected_pppoe: pppoe_pid0 '0' is not a process id; no process is ended"},
		{"0", "1", "", "4321", true, "run kill 4321"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.arg) + " demand " + c.demand + " action '" + c.action + "' pid " + c.pid);
		device d(board);
		d.seed({{"wan_ifname", "vlan2"}, {"ppp_demand", c.demand}, {"action_service", c.action},
		        {"pppoe_pid0", c.pid}, {"pppoe_ifname0", "ppp0"}});
		run_result r = d.run({"disconnected_pppoe", c.arg});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(d.journal_find("launch pppoecd ") >= 0, c.restarts) << d.journal();
		if (c.kill) {
			EXPECT_GE(d.journal_find(c.kill), 0) << d.journal();
			// A refusal line must come without any kill, and a real pid must come with one.
			EXPECT_EQ(d.journal_find("run kill") >= 0, std::string(c.kill).starts_with("run kill"));
		} else {
			EXPECT_EQ(d.journal_find("run kill"), -1);
			// The old interface name is still there, so the program stopped before it touched the
			// state of the link; a restart clears that name.
			EXPECT_EQ(d.get("pppoe_ifname0"), "ppp0");
		}
	}
}

// The factory value: a check every 30 seconds, pppoecd's redial count from it.
TEST(redial, the_factory_period_is_thirty_seconds)
{
	device d(board);
	d.service({"defaults", "start"});
	EXPECT_EQ(d.get("ppp_redialperiod"), "30");
	d.service({"redial", "start"});
	EXPECT_GE(d.journal_find("launch /tmp/ppp/redial 30"), 0) << d.journal();
}

TEST(redial, the_watchdog_is_started_once_and_stopped)
{
	device d(board);
	d.set("ppp_redialperiod", "45");
	// A watchdog that already runs is ended before the new one is launched, which keeps a repeated
	// start from leaving two of them redialling.
	d.write("/sim/procs", "77 redial\n");
	ASSERT_EQ(d.service({"redial", "start"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 redial", "log redial: ppp redial daemon successfully stopped",
	                           "launch /tmp/ppp/redial 45", "log ppp_redial: ppp_redial successfully started"}))
		<< d.journal();
	EXPECT_EQ(d.link_target("/tmp/ppp/redial"), "/sbin/redial");

	d.clear_journal();
	// With no watchdog in the process table the start has nothing to signal, yet it still launches
	// one.
	d.write("/sim/procs", "");
	d.service({"redial", "start"});
	EXPECT_EQ(d.journal_find("signal 15 redial"), -1);
	EXPECT_GE(d.journal_find("launch /tmp/ppp/redial 45"), 0);

	d.write("/sim/procs", "78 redial\n");
	d.clear_journal();
	d.service({"redial", "stop"});
	EXPECT_TRUE(d.journal_has({"signal 15 redial", "log redial: ppp redial daemon successfully stopped"}));
	EXPECT_EQ(d.journal_find("launch"), -1);
}

TEST(force_to_dial, dials_each_type_its_own_way)
{
	// A null dial means that the request leaves no journal line, as an L2TP dial is a write to the
	// control pipe. The name "lns\nd lns" would be read there as two commands, "c lns" and then "d
	// lns", and "a; reboot #" would be split at its blanks. The log shows the line break escaped,
	// which keeps the refusal on one line.
	const struct {
		const char *proto, *server;
		const char *dial;     // the journal line after the second's wait
		const char *control;  // what xl2tpd's control pipe receives, or null
	} cases[] = {
		{"l2tp", "lns.example.net", nullptr, "c lns.example.net\n"},
		// xl2tpd reads one command a line and splits it at blanks: a name
		// that would be another command or a shorter name is not dialled.
		{"l2tp", "a; reboot #",
		 "log start_force_to_dial: l2tp_server_name 'a; reboot #' is not a tunnel name (one word, no \"]\"); nothing "
		 "is dialled",
		 nullptr},
		{"l2tp", "lns\nd lns",
		 "log start_force_to_dial: l2tp_server_name 'lns\\nd lns' is not a tunnel name (one word, no \"]\"); nothing "
		 "is dialled",
		 nullptr},
		{"pppoe", "", "run ping -c 1 10.0.0.1", nullptr},
		{"dhcp", "", "run ping -c 1 10.0.0.1", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.server);
		device d(board);
		d.seed({{"wan_proto", c.proto}, {"l2tp_server_name", c.server}, {"wan_gateway", "10.0.0.1"}});
		d.run({"mkdir", "-p", d.path("/var/run/xl2tpd")});  // xl2tpd's, where its pipe is
		ASSERT_EQ(d.service({"force_to_dial", "start"}).status, 0);
		// The comparison below is exact, so apart from the one-second wait and the row's own line
		// nothing else may be journalled.
		lines expected = {"sleep 1"};
		if (c.dial)
			expected.push_back(c.dial);
		EXPECT_EQ(d.journal_lines(), expected);
		// A refused name must not leave even a partial command behind, so the control file may not
		// exist at all.
		if (c.control)
			EXPECT_EQ(d.read("/var/run/xl2tpd/l2tp-control"), c.control);
		else
			EXPECT_FALSE(d.exists("/var/run/xl2tpd/l2tp-control"));
	}
}

TEST(ppp_modules, load_in_order_and_unload_all_but_zlib)
{
	// insmod does not resolve dependencies, so each module must follow those it needs: ppp_generic
	// after slhc, ppp_async after crc-ccitt and ppp_generic, ppp_deflate after the zlib pair, and
	// pppoe after pppox.
	device d(board);
	d.service({"pppmodules", "start"});
	lines loaded;
	for (const char *m : {"zlib_inflate", "zlib_deflate", "slhc", "crc-ccitt", "ppp_generic", "bsd_comp",
	                      "ppp_deflate", "ppp_async", "ppp_synctty", "ppp_mppe", "pppox", "pppoe"})
		loaded.push_back(std::string("run insmod ") + m);
	EXPECT_EQ(d.journal_lines(), loaded);
	d.clear_journal();
	d.service({"pppmodules", "stop"});
	// Users are unloaded before what they use, since rmmod refuses a module still in use. The list
	// is not an exact mirror of the load order: slhc goes before crc-ccitt here too, which works
	// because neither needs the other.
	lines removed;
	for (const char *m : {"pppoe", "pppox", "ppp_mppe", "ppp_synctty", "ppp_async", "ppp_deflate", "bsd_comp",
	                      "ppp_generic", "slhc", "crc-ccitt"})
		removed.push_back(std::string("run rmmod ") + m);
	EXPECT_EQ(d.journal_lines(), removed);
}

TEST(pppoe_relay, restarts_when_enabled_and_only_stops_otherwise)
{
	// Both rows call start, not stop: with the relay disabled, a start still has to end the one
	// that runs, so that switching the setting off takes effect.
	for (const char *enable : {"1", "0"}) {
		SCOPED_TRACE(enable);
		device d(board);
		d.seed({{"pppoerelay_enable", enable}, {"wan_ifname", "vlan2"}});
		d.write("/sim/procs", "90 pppoe-relay\n");
		d.service({"pppoerelay", "start"});
		// The running relay is stopped in both rows. Only the enabled row then adds a launch, with
		// -S naming the side of the PPPoE servers (vlan2) and -C the side of the clients (br0).
		lines expected = {"signal 15 pppoe-relay", "log pppoe-relay: daemon successfully stopped"};
		if (*enable == '1')
			expected.push_back("run pppoe-relay -S vlan2 -C br0");
		EXPECT_TRUE(d.journal_has(expected)) << d.journal();
		EXPECT_EQ(d.journal_find("run pppoe-relay") >= 0, *enable == '1');
	}
}

}  // namespace
