// The WAN bring-up: the interface's MAC, MTU and queue, the client each
// connection type starts, the PPP types' files, and taking the WAN down.
#include "tests/device/device.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A router whose WAN is the switch's second VLAN, with a VDSL port and a
// radio.
constexpr const char *board = "brand=0\n"
			      "sysmac=02:00:5e:10:00:01\n"
			      "iface=lo 00:00:00:00:00:00 loopback\n"
			      "iface=eth0 02:00:5e:10:00:01 ether\n"
			      "iface=eth2 02:00:5e:10:00:04 ether\n"
			      "iface=vlan1 02:00:5e:10:00:01 vlan\n"
			      "iface=vlan2 02:00:5e:10:00:01 vlan\n"
			      "iface=wlan0 02:00:5e:10:00:03 wireless\n"
			      "radios=1\n";

// The factory settings the bring-up reads.
void seed_wan(const device &d, const char *proto)
{
	// The values are text, as the settings hold them. With cloning off and a zero def_hwaddr the
	// WAN's MAC comes from sysmac, and an idle time of 5 reaches pppd as 300 seconds. A test
	// overrides a key by seeding it again after this call, so the order of the two calls matters.
	d.seed({{"wan_proto", proto}, {"lan_ifname", "br0"}, {"wan_ifname", "vlan2"}, {"mtu_enable", "0"},
	        {"wan_mtu", "1500"}, {"wan_vdsl", "0"}, {"dtag_vlan8", "0"}, {"dtag_bng", "0"},
	        {"mac_clone_enable", "0"}, {"def_hwaddr", "00:00:00:00:00:00"}, {"wan_ipaddr", "10.0.0.2"},
	        {"wan_netmask", "255.255.255.0"}, {"ppp_username", "alice"}, {"ppp_passwd", "secret"},
	        {"ppp_idletime", "5"}, {"ppp_demand", "0"}, {"pptp_use_dhcp", "0"}, {"l2tp_use_dhcp", "0"}});
}

// The interface table with vlan2 at an MTU of its own, and extra lines.
void seed_ifaces(const device &d, const std::string &extra = "")
{
	// vlan2 differs from the other ports in both MTU (1480) and queue length (500), so a journal
	// line with those numbers shows that they were read from the interface and are not the usual
	// 1500 and 1000. The extra text is appended as it stands, so each line in it needs its own
	// line end.
	d.write("/sim/ifaces", "lo kind=loopback flags=73 mtu=65536 txq=1000 index=1 mac=00:00:00:00:00:00\n"
	                       "eth0 kind=ether flags=0 mtu=1500 txq=1000 index=2 mac=02:00:5e:10:00:01\n"
	                       "eth2 kind=ether flags=0 mtu=1500 txq=1000 index=3 mac=02:00:5e:10:00:04\n"
	                       "vlan2 kind=vlan flags=0 mtu=1480 txq=500 index=4 mac=02:00:5e:10:00:01\n"
	                       "wlan0 kind=wireless flags=0 mtu=1500 txq=1000 index=5 mac=02:00:5e:10:00:03\n" +
	                           extra);
}

// Until the DHCP client and the WAN-up sequence are merged in, their
// placeholders only log that they ran; then the client's launch names its
// interface and the WAN-up sequence logs the address it brought up.
bool dhcpc_started(const device &d, const std::string &ifname)
{
	// The space after the name ends the match there: a search for eth2 would otherwise also accept
	// a client on eth2.0008.
	return d.journal_find("launch udhcpc -i " + ifname + " ") >= 0;
}
bool dhcpc_started(const device &d)
{
	return d.journal_find("launch udhcpc ") >= 0;
}
int wan_done_at(const device &d)
{
	// Gives the journal index of whichever of the two lines is present, with the first one
	// preferred, and a negative number when neither is there. Callers also compare it with the
	// index of other lines to check the order.
	int at = d.journal_find("log service: wan_done: not built yet");
	return at >= 0 ? at : d.journal_find("log wan: WAN is up.");
}


}  // namespace

TEST(wan_start, a_plain_wan_is_prepared_and_then_addressed)
{
	// Any word outside the known types is a static address.
	for (const char *proto : {"static", "fixed", ""}) {
		SCOPED_TRACE(proto);
		device d(board);
		seed_wan(d, proto);
		seed_ifaces(d);
		d.seed({{"wl0_mode", "infra"}, {"wl0_ssid", "our net"}});
		ASSERT_EQ(d.service({"wan_boot", "start"}).status, 0);
		// The MAC is sysmac with its last byte one higher, 01 to 02. It is set between taking the
		// interface down and bringing it up, and the MTU and queue written back are the 1480 and
		// 500 of the seeded table. The address comes last, after the radio and the host names.
		EXPECT_TRUE(d.journal_has({"run rmmod n_hdlc", "run ifconfig vlan2 allmulti promisc",
		                           "run iptables-restore /tmp/.ipt", "kernel ifconfig vlan2 down",
		                           "run ifconfig vlan2 down", "kernel ifconfig vlan2 hw ether 02:00:5E:10:00:02",
		                           "kernel ifconfig vlan2 mtu 1480", "run ifconfig vlan2 txqueuelen 500",
		                           "kernel ifconfig vlan2 up", "run wl infra 0", "run wl ssid 'our net'",
		                           "kernel hostname ''", "kernel domainname ''",
		                           "kernel ifconfig vlan2 10.0.0.2 netmask 255.255.255.0"}))
			<< d.journal();
		int done = wan_done_at(d);
		EXPECT_GT(done, d.journal_find("kernel ifconfig vlan2 10.0.0.2"));
		EXPECT_GT(d.journal_find("launch gratarp vlan2"), done);
		// The bridge's spanning tree is set again last.
		EXPECT_EQ(d.journal_lines().back(), "kernel brctl stp br0 off");
		EXPECT_EQ(d.get("wan_hwaddr"), "02:00:5E:10:00:02");
		EXPECT_EQ(d.get("pppd_pppifname"), "");
		EXPECT_FALSE(dhcpc_started(d));
	}
}

TEST(wan_start, each_type_starts_its_client_on_its_interface)
{
	// An empty key means the type needs no setting beyond seed_wan's. l2tp and pppoe_dual appear
	// with their DHCP switch both on and off: with 1 a DHCP client has to start on the port, with
	// 0 the tunnel's daemon starts during the same bring-up. pppoe_dual shares its switch with
	// pptp.
	const struct {
		const char *proto, *key, *value;
		const char *dhcp_on;  // the interface of the DHCP client, null for none
		const char *marker;   // a journal line the type leads to
	} cases[] = {
		{"dhcp", "", "", "vlan2", nullptr},
		{"dhcp_auth", "", "", "vlan2", nullptr},
		{"heartbeat", "", "", "vlan2", nullptr},
		{"l2tp", "l2tp_use_dhcp", "1", "vlan2", nullptr},
		{"l2tp", "l2tp_use_dhcp", "0", nullptr, "launch xl2tpd"},
		{"pppoe_dual", "pptp_use_dhcp", "1", "vlan2", nullptr},
		{"pppoe_dual", "pptp_use_dhcp", "0", nullptr, "launch pppd file /tmp/ppp/options.pppoe"},
		{"pppoe", "", "", nullptr, "launch pppd file /tmp/ppp/options.pppoe"},
		{"pptp", "", "", nullptr, "run pppd file /tmp/ppp/options.pptp"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " " + c.key + "=" + c.value);
		device d(board);
		seed_wan(d, c.proto);
		if (*c.key)
			d.set(c.key, c.value);
		// A leftover server from an earlier lease, put there so that the check below can see it
		// being cleared.
		d.set("wan_get_dns", "192.0.2.53");
		d.service({"wan_boot", "start"});
		if (c.dhcp_on)
			EXPECT_TRUE(dhcpc_started(d, c.dhcp_on)) << d.journal();
		else
			EXPECT_FALSE(dhcpc_started(d)) << d.journal();
		// An underlay's lease brings the servers of its own.
		if (c.dhcp_on && *c.key) {
			EXPECT_EQ(d.get("wan_get_dns"), "");
		}
		if (c.marker) {
			EXPECT_GE(d.journal_find(c.marker), 0) << d.journal();
		}
		EXPECT_EQ(d.journal_find("launch gratarp"), -1);
		EXPECT_GE(d.journal_find("kernel brctl stp br0 off"), 0);
	}
}

TEST(wan_start, the_multicast_proxy_stops_unless_the_line_keeps_its_iptv)
{
	// The rows with wan_vdsl=1 show that dtag_bng=1 without dtag_vlan8 stops the proxy, while
	// either dtag_vlan8=1 or dtag_bng=0 keeps it. With wan_vdsl=0 it stops even though dtag_vlan8
	// is 1. Empty values are not read as 0, so the last row leaves it running.
	const struct {
		const char *vlan8, *bng, *vdsl;
		bool stopped;
	} cases[] = {
		{"0", "1", "1", true}, {"1", "1", "1", false}, {"0", "0", "1", false},
		{"1", "0", "0", true}, {"", "", "", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("dtag_vlan8=") + c.vlan8 + " dtag_bng=" + c.bng + " wan_vdsl=" + c.vdsl);
		device d(board);
		seed_wan(d, "dhcp");
		d.seed({{"dtag_vlan8", c.vlan8}, {"dtag_bng", c.bng}, {"wan_vdsl", c.vdsl}});
		d.write("/sim/procs", "300 igmprt\n");
		d.service({"wan_boot", "start"});
		EXPECT_EQ(d.journal_find("signal 15 igmprt") >= 0, c.stopped);
	}
}

TEST(wan_start, the_mtu_settings_are_corrected_and_applied)
{
	// pppoe is held between 576 and 1492, and with the setting off 1492 is stored and the setting
	// switched on. pptp has 1460 as its top, and with the setting off 1000 is raised to 1200. For
	// dhcp the lower bound alone shows: 1600 is kept, 500 becomes 576, and with the setting off
	// 1400 goes back to 1500.
	const struct {
		const char *proto, *enable, *mtu;
		const char *stored_mtu, *stored_enable;
		int applied;  // vlan2 had 1480: the PPP types and 1500 keep that
	} cases[] = {
		{"pppoe", "1", "1600", "1492", "1", 1480},
		{"pppoe", "1", "500", "576", "1", 1480},
		{"pppoe", "0", "1400", "1492", "1", 1480},
		{"pppoe_dual", "1", "1492", "1492", "1", 1480},
		{"pptp", "1", "1600", "1460", "1", 1480},
		{"pptp", "0", "1000", "1200", "0", 1480},
		{"l2tp", "0", "1300", "1300", "0", 1480},
		{"dhcp", "1", "1600", "1600", "1", 1600},
		{"dhcp", "1", "500", "576", "1", 576},
		{"dhcp", "1", "1500", "1500", "1", 1480},
		{"dhcp", "0", "1400", "1500", "0", 1480},
		{"static", "1", "1400", "1400", "1", 1400},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " mtu_enable=" + c.enable + " wan_mtu=" + c.mtu);
		device d(board);
		seed_wan(d, c.proto);
		seed_ifaces(d);
		d.seed({{"mtu_enable", c.enable}, {"wan_mtu", c.mtu}});
		d.service({"wan_boot", "start"});
		EXPECT_EQ(d.get("wan_mtu"), c.stored_mtu);
		EXPECT_EQ(d.get("mtu_enable"), c.stored_enable);
		// The number is what vlan2 itself receives. For a PPP type it stays at 1480 because the
		// stored MTU is meant for the link on top, where pppd gets it from its options file.
		EXPECT_GE(d.journal_find("kernel ifconfig vlan2 mtu " + std::to_string(c.applied)), 0) << d.journal();
	}
}

TEST(wan_start, the_wan_mac_follows_the_first_rule_that_applies)
{
	// Cloning applies when def_hwaddr is a real address; an all-zero one falls through to sysmac
	// plus one. With port_swap the base is et1macaddr, and adding one carries into the next byte:
	// 44:FF becomes 45:00. Brand 48409 takes sysmac unchanged.
	const struct {
		const char *brand;
		std::vector<std::pair<std::string, std::string>> settings;
		const char *mac;  // null: no MAC is set
	} cases[] = {
		{"0", {{"mac_clone_enable", "1"}, {"def_hwaddr", "00:11:22:33:44:55"}}, "00:11:22:33:44:55"},
		{"0", {{"mac_clone_enable", "1"}, {"def_hwaddr", "00:00:00:00:00:00"}}, "02:00:5E:10:00:02"},
		{"0", {{"mac_clone_enable", "0"}, {"def_hwaddr", "00:11:22:33:44:55"}}, "02:00:5E:10:00:02"},
		{"0", {{"port_swap", "1"}, {"et1macaddr", "00:11:22:33:44:FF"}}, "00:11:22:33:45:00"},
		{"48409", {}, "02:00:5E:10:00:01"},
		// The WAN on the LAN bridge's name keeps its MAC.
		{"0", {{"wan_iface", "br0"}}, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "brand " << c.brand << " case " << (&c - cases));
		// The first line of the board, "brand=0" and its line end, is 8 characters long; cutting
		// it off lets the row's brand take its place.
		device d("brand=" + std::string(c.brand) + "\n" + std::string(board).substr(8));
		seed_wan(d, "dhcp");
		d.seed(c.settings);
		d.service({"wan_boot", "start"});
		if (c.mac)
			EXPECT_TRUE(d.journal_has({"run ifconfig vlan2 down", std::string("kernel ifconfig vlan2 hw ether ") +
			                                                         c.mac}))
				<< d.journal();
		else
			EXPECT_EQ(d.journal_find("kernel ifconfig br0 hw ether"), -1) << d.journal();
	}
}

TEST(wan_start, a_wireless_client_keeps_its_mac_and_an_unknown_one_is_reported)
{
	// The client carries the WAN; its MAC would come from the board's PCI
	// setting, which is empty here.
	device d("brand=48409\n" + std::string(board).substr(8));
	seed_wan(d, "dhcp");
	// In station mode wlan0 replaces vlan2 as the WAN, so the checks below look at wlan0 although
	// wan_ifname still says vlan2.
	d.set("wlan0_mode", "sta");
	run_result r = d.service({"wan_boot", "start"});
	EXPECT_NE(r.err.find("Write WAN mac fail : \n"), std::string::npos) << r.err;
	EXPECT_EQ(d.journal_find("kernel ifconfig wlan0 hw ether"), -1);
	EXPECT_TRUE(d.journal_has({"kernel ifconfig wlan0 down", "kernel ifconfig wlan0 mtu 1500",
	                           "run ifconfig wlan0 txqueuelen 1000", "kernel ifconfig wlan0 up"}))
		<< d.journal();
	EXPECT_TRUE(dhcpc_started(d, "wlan0"));
	EXPECT_EQ(d.get("wan_hwaddr"), "02:00:5E:10:00:03");
}

TEST(wan_start, without_a_wan_of_its_own_the_lan_takes_over)
{
	// In the first row wan_iface and wan_ifname2 agree on br0, so the DHCP client runs on the
	// bridge. In the second they differ, and the start is finished with no client. The last row
	// has an ordinary WAN port, which is still prepared, but lan_dhcp=1 puts the client on br0 and
	// not on vlan2.
	const struct {
		const char *proto, *wan_iface, *wan_ifname2, *lan_dhcp;
		bool dhcp_on_lan, prepared;
	} cases[] = {
		// The WAN is the LAN bridge, which is also the chosen WAN port.
		{"dhcp", "br0", "br0", "0", true, false},
		{"dhcp", "br0", "vlan2", "0", false, false},
		{"disabled", "", "", "0", false, false},
		// A LAN that takes its address by DHCP, beside a WAN port.
		{"static", "", "", "1", true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " wan_iface=" + c.wan_iface + " wan_ifname2=" + c.wan_ifname2 +
		             " lan_dhcp=" + c.lan_dhcp);
		device d(board);
		seed_wan(d, c.proto);
		d.seed({{"wan_iface", c.wan_iface}, {"wan_ifname2", c.wan_ifname2}, {"lan_dhcp", c.lan_dhcp}});
		d.write("/sim/ifaces", "br0 kind=bridge flags=4163 mtu=1500 txq=0 index=1 mac=02:00:5e:10:00:01\n"
		                       "vlan2 kind=vlan flags=0 mtu=1500 txq=1000 index=2 mac=02:00:5e:10:00:01\n");
		d.service({"wan_boot", "start"});
		EXPECT_EQ(dhcpc_started(d, "br0"), c.dhcp_on_lan) << d.journal();
		// The WAN counts as up in exactly the rows without a client on br0; either the journal
		// line or the uptime file is accepted as proof. With a client running, the lease is still
		// to come and neither may exist.
		EXPECT_EQ(wan_done_at(d) >= 0 || d.exists("/tmp/.wanuptime"), !c.dhcp_on_lan) << d.journal();
		EXPECT_EQ(d.journal_find("kernel ifconfig vlan2 hw ether") >= 0, c.prepared) << d.journal();
		// The start ends there: nothing is addressed or named.
		EXPECT_EQ(d.journal_find("kernel ifconfig vlan2 10.0.0.2"), -1);
		EXPECT_EQ(d.journal_find("kernel hostname"), -1);
		if (!c.dhcp_on_lan) {
			EXPECT_EQ(d.get("wan_hwaddr"), "02:00:5E:10:00:01");
		}
	}
}

TEST(wan_start, pppoe_writes_its_options_and_starts_pppd)
{
	device d(board);
	seed_wan(d, "pppoe");
	// The MTU of 1480 is inside pppoe's range and is passed on as both mtu and mru. The service
	// name has a space, so it must come out quoted to stay one word for pppd.
	d.seed({{"mtu_enable", "1"}, {"wan_mtu", "1480"}, {"ppp_mppe", "require-mppe-128"}, {"ppp_mlppp", "1"},
	        {"ipv6_enable", "1"}, {"pppoe_service", "isp one"}, {"pppoe_host_uniq", "7f01"}});
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.file_is("/tmp/ppp/options.pppoe",
	                      {"plugin /usr/lib/rp-pppoe.so", " rp_pppoe_service 'isp one' host-uniq 7f01", "nic-vlan2",
	                       "noccp", "nomppc", "noipdefault", "noauth", "defaultroute", "noaccomp", "nobsdcomp",
	                       "nodeflate", "nopcomp", "require-mppe-128", "mp", "usepeerdns", "user 'alice'",
	                       "password 'secret'", "default-asyncmap", "mtu 1480", "mru 1480", "persist",
	                       "lcp-echo-interval 3", "lcp-echo-failure 20", "lcp-echo-adaptive", "+ipv6"}));
	// The options hold the account's password in clear text, so the file may be readable by its
	// owner alone.
	EXPECT_EQ(d.mode("/tmp/ppp/options.pppoe"), 0600u);
	// pppd runs these two paths when the link comes up or goes down; as links to rc they bring
	// control back into the program under test.
	for (const char *hook : {"/tmp/ppp/ip-up", "/tmp/ppp/ip-down"})
		EXPECT_EQ(d.link_target(hook), "/sbin/rc") << hook;
	EXPECT_TRUE(d.journal_has({"kernel ifconfig vlan2 up", "run insmod pppoe",
	                           "launch pppd file /tmp/ppp/options.pppoe", "launch /tmp/ppp/redial ''",
	                           "kernel brctl stp br0 off"}))
		<< d.journal();
	// The face is the PPP link; the MAC is that of the port under it.
	EXPECT_GE(d.journal_find("run ifconfig ppp0 txqueuelen 1000"), 0);
	EXPECT_EQ(d.get("wan_hwaddr"), "02:00:5E:10:00:02");

	// A redial does not start a second redial watchdog.
	d.clear_journal();
	d.service({"wan_redial", "start"});
	EXPECT_GE(d.journal_find("launch pppd file /tmp/ppp/options.pppoe"), 0);
	EXPECT_EQ(d.journal_find("launch /tmp/ppp/redial"), -1);
}

TEST(wan_start, ppp_accounts_stay_on_their_line_of_pppd_files)
{
	// A quote would end the word and a line end start an option of its own:
	// pppd would load a plug-in or run a program from the account's text.
	device d(board);
	seed_wan(d, "pppoe");
	// Each value tries another way out of its word: the user name has a quote, a backslash and
	// double quotes, the password closes its quote to add a plugin option, and the service name
	// holds a line end.
	d.seed({{"ppp_username", "o'neil \\ \"x\""}, {"ppp_passwd", "pw' plugin /tmp/x.so '"},
	        {"pppoe_service", "isp\nconnect /tmp/run"}});
	d.service({"wan_boot", "start"});
	std::string options = d.read("/tmp/ppp/options.pppoe");
	// Inside single quotes the quote, the backslash and the double quote each get a backslash in
	// front, so o'neil becomes o\'neil and the word ends at the final quote.
	EXPECT_NE(options.find("user 'o\\'neil \\\\ \\\"x\\\"'\n"), std::string::npos) << options;
	EXPECT_NE(options.find("password 'pw\\' plugin /tmp/x.so \\''\n"), std::string::npos) << options;
	// The service name is cut at its line end instead of being escaped: isp remains, and it needs
	// no quotes.
	EXPECT_NE(options.find(" rp_pppoe_service isp\n"), std::string::npos) << options;
	EXPECT_EQ(options.find("\nconnect /tmp/run"), std::string::npos) << options;
	EXPECT_GE(d.journal_find("log start_wan: pppoe_service "), 0) << d.journal();

	// The interface's name is checked likewise: PPPoE over no interface does
	// not start.
	device n(board);
	seed_wan(n, "pppoe");
	n.set("wan_ifname", "vlan2\nplugin /tmp/x.so");
	n.service({"wan_boot", "start"});
	EXPECT_FALSE(n.exists("/tmp/ppp/options.pppoe"));
	EXPECT_EQ(n.journal_find("launch pppd"), -1);
	EXPECT_GE(n.journal_find("log start_wan: wan_ifname 'vlan2\\nplugin /tmp/x.so' is not an interface name; PPPoE is "
	                         "not started"),
	          0)
		<< n.journal();

	// The secrets files are quoted with double quotes, so a"b is written as a\"b and c\d as c\\d.
	// PAP and CHAP get the same line, in the order client, server, secret, addresses, with a star
	// for any server and any address.
	device p(board);
	seed_wan(p, "pptp");
	p.seed({{"ppp_username", "a\"b"}, {"ppp_passwd", "c\\d"}});
	p.service({"wan_boot", "start"});
	for (const char *f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
		EXPECT_TRUE(p.file_is(f, {"\"a\\\"b\" * \"c\\\\d\" *"})) << f;
		EXPECT_EQ(p.mode(f), 0600u) << f;
	}
}

TEST(wan_start, pppoe_on_demand_takes_over_the_placeholder_link)
{
	device d(board);
	seed_wan(d, "pppoe");
	// ppp0 already exists with an address pair, as pppd leaves it when it waits for traffic in
	// demand mode. The start is expected to read its local address, mask and peer into the WAN
	// keys.
	seed_ifaces(d, "ppp0 kind=ppp flags=0 mtu=1492 txq=3 index=9 addr=10.112.112.112 mask=255.255.255.255 "
	               "peer=10.112.112.113\n");
	d.seed({{"ppp_demand", "1"}, {"action_service", "start_pppoe"}, {"ipv6_enable", "1"}});
	d.service({"wan_boot", "start"});
	std::string options = d.read("/tmp/ppp/options.pppoe");
	EXPECT_EQ(options.substr(0, 13), "connect true\n");
	// The idle time of 5 minutes is written as 300 seconds. The echo interval is 600 with 10
	// failures, against 3 and 20 on a permanent link, and the address pair matches the one on
	// ppp0.
	EXPECT_NE(options.find("demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\n"
	                       "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
	                       "ktune\n+ipv6\nipv6 ,::123\n"),
	          std::string::npos)
		<< options;
	EXPECT_EQ(d.get("wan_ipaddr"), "10.112.112.112");
	EXPECT_EQ(d.get("wan_netmask"), "255.255.255.255");
	EXPECT_EQ(d.get("wan_gateway"), "10.112.112.113");
	int done = wan_done_at(d);
	EXPECT_GT(done, d.journal_find("launch pppd file /tmp/ppp/options.pppoe"));
	// The ping to the peer is traffic on a demand link, which is what makes pppd dial. It has to
	// follow the two waits, once pppd is running and ppp0 is up.
	EXPECT_TRUE(d.journal_has({"launch pppd file /tmp/ppp/options.pppoe", "kernel ifconfig ppp0 up", "sleep 3",
	                           "sleep 1", "run ping -c 1 10.112.112.113"}));
	EXPECT_EQ(d.journal_find("launch /tmp/ppp/redial"), -1);
	EXPECT_EQ(d.get("action_service"), "");

	// Without the link, the addresses are asked for four times, a second
	// apart, and nothing is stored.
	device n(board);
	seed_wan(n, "pppoe");
	n.seed({{"ppp_demand", "1"}, {"wan_ipaddr", "0.0.0.0"}});
	run_result r = n.service({"wan_boot", "start"});
	EXPECT_EQ(n.get("wan_ipaddr"), "0.0.0.0");
	EXPECT_EQ(n.get("wan_gateway"), "");
	size_t tries = 0;
	// Stepping one past each hit keeps find from returning the same one again. Four attempts and
	// eight messages make two messages for each attempt.
	for (size_t at = 0; (at = r.err.find("ppp0: ", at)) != std::string::npos; at++)
		tries++;
	EXPECT_EQ(tries, 8u) << r.err;
	EXPECT_GE(wan_done_at(n), 0);
}

TEST(wan_start, a_vdsl_line_runs_pppoe_over_vlan_7_and_iptv_over_vlan_8)
{
	device d(board);
	seed_wan(d, "pppoe");
	d.seed({{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}});
	d.write("/sim/procs", "300 igmprt\n");
	d.service({"wan_boot", "start"});
	// The switch's VLAN is no VDSL port: the line is on eth2.
	EXPECT_TRUE(d.journal_has({"run vconfig set_name_type DEV_PLUS_VID", "run vconfig add eth2 8",
	                           "run ifconfig eth2.0008 up", "run vconfig set_name_type DEV_PLUS_VID",
	                           "run vconfig add eth2 7", "run ifconfig eth2.0007 up",
	                           "launch pppd file /tmp/ppp/options.pppoe"}))
		<< d.journal();
	EXPECT_TRUE(dhcpc_started(d, "eth2.0008"));
	EXPECT_EQ(d.get("tvnicfrom"), "eth2.0008");
	EXPECT_NE(d.read("/tmp/ppp/options.pppoe").find("\nnic-eth2.0007\n"), std::string::npos);
	// IGMP proxying stays: the line has its IPTV VLAN.
	EXPECT_EQ(d.journal_find("signal 15 igmprt"), -1);

	// Once the line is no VDSL line, its VLANs go.
	d.clear_journal();
	// The second start runs on the same device, because the VLANs it has to remove are those the
	// first one made.
	d.set("wan_vdsl", "0");
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.journal_has({"run vconfig rem eth2.0008", "run vconfig rem eth2.0007"})) << d.journal();
	EXPECT_NE(d.read("/tmp/ppp/options.pppoe").find("\nnic-vlan2\n"), std::string::npos);
	EXPECT_GE(d.journal_find("signal 15 igmprt"), 0);
}

TEST(wan_start, pptp_reaches_its_server_through_the_static_underlay)
{
	device d(board);
	seed_wan(d, "pptp");
	d.seed({{"pptp_server_name", "vpn.example.net"}, {"pptp_wan_gateway", "10.0.0.1"}, {"wan_dns", "192.0.2.53"},
	        {"pptp_iptv", "1"}, {"wan_iface", "vlan2"}});
	d.standin("getIPFromName", "#!/bin/sh\n[ \"$1\" = vpn.example.net ] && echo 198.51.100.7\n");
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.journal_has({"run insmod pppoe", "run insmod gre", "run insmod pptp",
	                           "kernel ifconfig vlan2 10.0.0.2 netmask 255.255.255.0",
	                           "kernel route add -host 192.0.2.53 netmask 255.255.255.255 gw 10.0.0.1 dev vlan2",
	                           "kernel route add default gw 10.0.0.1 dev vlan2",
	                           "kernel route del default gw 10.0.0.1 dev vlan2",
	                           "kernel route del -host 192.0.2.53 netmask 255.255.255.255 gw 10.0.0.1 dev vlan2",
	                           "kernel route add -host 198.51.100.7 netmask 255.255.255.255 gw 10.0.0.1 dev vlan2",
	                           "run pppd file /tmp/ppp/options.pptp", "run iptables-restore /tmp/.ipt",
	                           "kernel brctl stp br0 off"}))
		<< d.journal();
	EXPECT_EQ(d.get("pptp_server_ip"), "198.51.100.7");
	EXPECT_EQ(d.get("pptp_ifname"), "vlan2");
	EXPECT_EQ(d.get("tvnicfrom"), "vlan2");
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "1");
	EXPECT_TRUE(d.file_is("/tmp/ppp/pap-secrets", {"\"alice\" * \"secret\" *"}));
	// The firewall is rebuilt after pppd is started.
	EXPECT_GT(d.journal_find("launch wland"), d.journal_find("run pppd file"));

	// A redial reuses the files of the first start; test mode never redials.
	for (const char *testmode : {"0", "1"}) {
		SCOPED_TRACE(testmode);
		d.set("wan_testmode", testmode);
		// A marker text in the secrets file shows whether it was written again: it survives a
		// plain redial and is replaced in test mode.
		d.write("/tmp/ppp/pap-secrets", "kept\n");
		d.clear_journal();
		run_result r = d.service({"wan_redial", "start"});
		// In test mode the redial has to behave like a first start, with its notice on the error
		// output, the modules loaded and the files written.
		bool fresh = *testmode == '1';
		EXPECT_EQ(r.err.find("[SERVICE WAN] testmode\n") != std::string::npos, fresh) << r.err;
		EXPECT_EQ(d.journal_find("run insmod gre") >= 0, fresh);
		EXPECT_EQ(d.read("/tmp/ppp/pap-secrets"), fresh ? "\"alice\" * \"secret\" *\n" : "kept\n");
		EXPECT_GE(d.journal_find("run pppd file /tmp/ppp/options.pptp"), 0);
	}
}

TEST(wan_start, pppoe_dual_sets_its_static_network_before_pppoe)
{
	device d(board);
	seed_wan(d, "pppoe_dual");
	d.seed({{"wan_iface", "vlan2"}, {"wan_ipaddr_static", "10.1.0.2"}, {"wan_netmask_static", "255.255.0.0"},
	        {"pptp_wan_gateway_static", "10.1.0.1"}, {"wan_dns", "192.0.2.53"}});
	d.write("/sim/routes", "vlan2 0 0.0.0.0 10.1.0.1 0.0.0.0\n");
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(d.journal_has({"run iptables-restore /tmp/.ipt", "kernel ifconfig vlan2 10.1.0.2 netmask 255.255.0.0",
	                           "kernel route add -host 192.0.2.53 netmask 255.255.255.255 gw 10.1.0.1 dev vlan2",
	                           "kernel route del default gw 10.1.0.1 dev vlan2", "run iptables-restore /tmp/.ipt",
	                           "launch pppd file /tmp/ppp/options.pppoe", "kernel brctl stp br0 off"}))
		<< d.journal();
	// The host route to the name server remains, so DNS still has a way through the underlay,
	// while the default route is gone and its place is free for the PPP link.
	EXPECT_EQ(d.read("/sim/routes"), "vlan2 0 192.0.2.53 10.1.0.1 255.255.255.255\n");
	EXPECT_TRUE(d.file_is("/tmp/resolv.dnsmasq", {"nameserver 192.0.2.53"}));
}

TEST(wan_start, pptp_over_dhcp_waits_a_minute_for_the_lease)
{
	device d(board);
	seed_wan(d, "pptp");
	// dhcpc_done is what the wait looks at. If the 1 left from before were kept, the loop would
	// end at once with no sleep.
	d.seed({{"pptp_use_dhcp", "1"}, {"dhcpc_done", "1"}, {"wan_get_dns", "192.0.2.53"}});
	d.service({"wan_boot", "start"});
	EXPECT_TRUE(dhcpc_started(d, "vlan2"));
	lines j = d.journal_lines();
	int sleeps = 0;
	for (const std::string &l : j)
		sleeps += l == "sleep 1";
	// The stale flag was cleared before the client started.
	EXPECT_EQ(sleeps, 60);
	EXPECT_TRUE(d.journal_has({"run pppd file /tmp/ppp/options.pptp"}));
	EXPECT_EQ(d.journal_find("kernel route add default"), -1);
}

TEST(wan_start, l2tp_clears_the_default_routes_of_its_link)
{
	device d(board);
	seed_wan(d, "l2tp");
	d.set("l2tp_wan_gateway", "0.0.0.0");
	// Two default routes on ppp0 take two deletions, and the third deletion listed below finds
	// none left. The vlan2 network route is there to show that the clearing stays with the link.
	d.write("/sim/routes", "ppp0 0 0.0.0.0 10.0.0.1 0.0.0.0\nppp0 0 0.0.0.0 10.0.0.9 0.0.0.0\n"
	                       "vlan2 0 10.0.0.0 0.0.0.0 255.255.255.0\n");
	d.service({"wan_boot", "start"});
	EXPECT_EQ(d.read("/sim/routes"), "vlan2 0 10.0.0.0 0.0.0.0 255.255.255.0\n");
	EXPECT_TRUE(d.journal_has({"launch xl2tpd", "kernel route del default dev ppp0",
	                           "kernel route del default dev ppp0", "kernel route del default dev ppp0",
	                           "kernel brctl stp br0 off"}));
}

TEST(wan_stop, takes_every_client_down_then_the_interface)
{
	device d(board);
	seed_wan(d, "dhcp");
	// openvpn_onwan and openvpncl_enable are set so that the VPN processes count among those to
	// stop with the WAN; the other values are leftovers of a running one that the stop has to
	// reset.
	d.seed({{"wanup", "1"}, {"wan_get_dns", "192.0.2.53"}, {"pppd_pppifname", "ppp1"}, {"openvpn_onwan", "1"},
	        {"openvpncl_enable", "1"}});
	d.write("/tmp/.wanuptime", "100");
	d.write("/sim/procs", "101 xl2tpd\n102 bpalogin\n103 pptp\n104 openvpnserver\n105 openvpn\n106 ntpclient\n");
	ASSERT_EQ(d.service({"wan", "stop"}).status, 0);
	// The clients are signalled while the interface is still up, and it goes down last, through a
	// kernel call and then the ifconfig command.
	EXPECT_TRUE(d.journal_has({"kernel led 4 off", "signal 15 openvpnserver", "signal 15 openvpn",
	                           "signal 15 xl2tpd", "signal 15 bpalogin", "signal 15 pptp", "signal 15 ntpclient",
	                           "kernel ifconfig vlan2 down", "run ifconfig vlan2 down"}))
		<< d.journal();
	EXPECT_EQ(d.get("wanup"), "0");
	EXPECT_EQ(d.get("wan_get_dns"), "");
	EXPECT_EQ(d.get("pppd_pppifname"), "");
	EXPECT_FALSE(d.exists("/tmp/.wanuptime"));
}

TEST(wan_service, restarts_the_process_monitor_and_the_dynamic_dns_client)
{
	device d(board);
	d.write("/sim/procs", "4242 process_monitor\n4243 inadyn\n");
	d.seed({{"ddns_enable", "1"}, {"ddns_hostname", "gw.example.net"}, {"ddns_once", "1"}});
	d.service({"wan_service", "start"});
	// Both old processes are signalled before their replacements launch, so that two copies do not
	// run side by side.
	EXPECT_TRUE(d.journal_has({"signal 15 process_monitor", "signal 15 inadyn", "launch process_monitor",
	                           "launch inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
	                           "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l notice -C"}))
		<< d.journal();
}
