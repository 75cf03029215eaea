// The routing daemons: bird's file for RIP, OSPF and BGP from the working
// mode and the interface choice, and olsrd's file for the mesh mode.
#include "tests/device/device.h"

#include <filesystem>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Every expected bird.conf starts with these lines. The router id is the lan_ipaddr that routed()
// seeds, so the two must change together. The blank at the end of the device line is part of the
// expected text.
const lines bird_head = {
	"router id 192.168.1.1;",
	"protocol kernel { learn; persist; scan time 10; import all; export all; }",
	"protocol device { scan time 10; } ",
	"protocol direct { interface \"*\";}",
};

// Works on a copy, so the shared head stays as it is for the next row. An empty body gives the
// head alone, which is what the refused BGP rows expect.
lines with_head(const lines &body)
{
	lines all = bird_head;
	all.insert(all.end(), body.begin(), body.end());
	return all;
}

// Seeds a complete set of valid values first and the case's own settings after them. The order
// matters: a row such as the one with an empty routing_ospf_passwd relies on its value replacing
// "s3cret". wk_mode and dr_setting have no default here, so a row that leaves out dr_setting, as
// the BGP rows do, runs without one being seeded.
void routed(const device &d, const settings &more)
{
	d.seed({{"lan_ipaddr", "192.168.1.1"},
	        {"lan_ifname", "br0"},
	        {"wan_ifname", "eth1"},
	        {"routing_ospf_passwd", "s3cret"},
	        {"routing_bgp_as", "65001"},
	        {"routing_bgp_neighbor_ip", "10.0.0.2"},
	        {"routing_bgp_neighbor_as", "65002"}});
	d.seed(more);
}

}  // namespace

// Each row starts the service on a fresh device and compares the whole file, so an extra line
// fails as surely as a missing one. A value that does not fit costs only the part that needs it: a
// bad password drops the OSPF interface lines, a bad LAN name drops one RIP interface, and a bad
// BGP value drops the whole session. Even then the file is written and bird is launched.
TEST(zebra, the_file_for_each_mode_and_interface_choice)
{
	// The third entry closes the protocol block, so a RIP row lists its interface lines first and
	// these three after them.
	const lines rip_filters = {"\timport filter { print \"importing\"; accept; };",
	                           "\texport filter { print \"exporting\"; accept; };", "}"};
	// In these rows dr_setting 1 picks the WAN, 2 the LAN and 3 both. OSPF names the WAN first and
	// RIP the LAN first, and the comparison keeps that order. The AS rows sit on both sides of the
	// 4-byte limit: 4200000000 fits, while 4294967296 is 2 to the power of 32, one past the
	// largest value.
	const struct {
		const char *name;
		settings values;
		lines body;
		// An empty string only skips the check; it does not show that the journal is free of
		// messages.
		const char *logged;  // "" for none
	} cases[] = {
		{"ospf on both sides, WAN first",
	         {{"wk_mode", "ospf"}, {"dr_setting", "3"}},
	         {"protocol ospf NORDLY_ospf {", "area 0 {",
	          "interface \"eth1\" { cost 1; authentication simple; password \"s3cret\"; };",
	          "interface \"br0\" { cost 1; authentication simple; password \"s3cret\"; };", "};", "}"},
	         ""},
		{"ospf on the LAN, no password",
	         {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", ""}},
	         {"protocol ospf NORDLY_ospf {", "area 0 {",
	          "interface \"br0\" { cost 1; authentication simple; password \"\"; };", "};", "}"},
	         ""},
		{"a password that would end bird's string",
	         {{"wk_mode", "ospf"}, {"dr_setting", "3"}, {"routing_ospf_passwd", "a\"; }; protocol x {"}},
	         {"protocol ospf NORDLY_ospf {", "area 0 {", "};", "}"},
	         "log zebra: routing_ospf_passwd 'a\\\"; }; protocol x {' is not a text without double quotes or "
	         "control "
	         "characters; the OSPF interfaces are left out"},
		{"rip on both sides, without the line bird refuses",
	         {{"wk_mode", "router"}, {"dr_setting", "3"}},
	         {"protocol rip NORDLY_rip {", "\tinterface \"br0\" { };", "\tinterface \"eth1\" { };", rip_filters[0],
	          rip_filters[1], rip_filters[2]},
	         ""},
		{"rip on the WAN of a wireless client",
	         {{"wk_mode", "router"}, {"dr_setting", "1"}, {"wlan0_mode", "sta"}},
	         {"protocol rip NORDLY_rip {", "\tinterface \"wlan0\" { };", rip_filters[0], rip_filters[1],
	          rip_filters[2]},
	         ""},
		{"an interface name that would end bird's string",
	         {{"wk_mode", "router"}, {"dr_setting", "3"}, {"lan_ifname", "br\"0"}},
	         {"protocol rip NORDLY_rip {", "\tinterface \"eth1\" { };", rip_filters[0], rip_filters[1],
	          rip_filters[2]},
	         "log zebra: lan_ifname 'br\\\"0' is not an interface name without double quotes; its interface line "
	         "is "
	         "left out"},
		{"bgp with its neighbour",
	         {{"wk_mode", "bgp"}},
	         {"protocol bgp {", "local as 65001;", "neighbor 10.0.0.2 as 65002;", "export all;", "import all;",
	          "}"},
	         ""},
		{"bgp with a 4-byte AS",
	         {{"wk_mode", "bgp"}, {"routing_bgp_as", "4200000000"}},
	         {"protocol bgp {", "local as 4200000000;", "neighbor 10.0.0.2 as 65002;", "export all;", "import all;",
	          "}"},
	         ""},
		{"bgp without its AS", {{"wk_mode", "bgp"}, {"routing_bgp_as", ""}}, {}, ""},
		{"bgp without a neighbour", {{"wk_mode", "bgp"}, {"routing_bgp_neighbor_ip", ""}}, {}, ""},
		{"bgp with a neighbour that is no address",
	         {{"wk_mode", "bgp"}, {"routing_bgp_neighbor_ip", "10.0.0.2 as 1; }"}},
	         {},
	         "log zebra: routing_bgp_neighbor_ip '10.0.0.2 as 1; }' is not an IPv4 address; no BGP session is "
	         "configured"},
		{"bgp with an AS out of range",
	         {{"wk_mode", "bgp"}, {"routing_bgp_neighbor_as", "4294967296"}},
	         {},
	         ""},
	};
	// A new device for each row keeps the file, the settings and the bird entry of one row from
	// satisfying the checks of the next.
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		device d;
		routed(d, t.values);
		run_result r = d.service({"zebra", "start"});
		// The rows with rejected values expect 0 too: leaving out a part of the file is not a
		// failed start.
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(d.file_is("/tmp/bird/bird.conf", with_head(t.body)));
		// The file can hold the OSPF password in clear text, so it must be readable by its owner
		// alone.
		EXPECT_EQ(d.mode("/tmp/bird/bird.conf"), 0600u);
		EXPECT_EQ(d.mode("/tmp/bird/run"), 0744u);
		EXPECT_TRUE(d.journal_has({"launch bird -c /tmp/bird/bird.conf"}));
		if (*t.logged) {
			EXPECT_TRUE(d.journal_has({t.logged}));
		}
	}
}

// Starting zebra also rewrites the routing_* flags from wk_mode and dr_setting. The last two
// columns follow dr_setting: 0 gives off and off, 1 the WAN only, 2 the LAN only, 3 both. A value
// outside that range, here 7, leaves the two interface flags as they were, while the protocol
// flags are still set.
TEST(zebra, derives_the_protocol_and_interface_flags)
{
	const struct {
		const char *mode, *dr;
		const char *rip, *ospf, *bgp, *wan, *lan;
	} cases[] = {
		{"router", "0", "on", "off", "off", "off", "off"}, {"ospf", "1", "off", "on", "off", "on", "off"},
		{"bgp", "2", "off", "off", "on", "off", "on"},     {"ospf", "3", "off", "on", "off", "on", "on"},
		{"ospf", "7", "off", "on", "off", "kept", "kept"},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.mode) + " " + t.dr);
		device d;
		// The seeds make a missing write visible. With both protocol flags on beforehand, an
		// expected "off" must have been written, and "kept" is a value the derivation does not
		// produce, so it survives only where nothing was stored.
		routed(d, {{"wk_mode", t.mode},
		           {"dr_setting", t.dr},
		           {"routing_ospf", "on"},
		           {"routing_rip2", "on"},
		           {"routing_wan", "kept"},
		           {"routing_lan", "kept"}});
		d.service({"zebra", "start"});
		EXPECT_EQ(d.get("routing_rip2"), t.rip);
		EXPECT_EQ(d.get("routing_ospf"), t.ospf);
		EXPECT_EQ(d.get("routing_bgp"), t.bgp);
		EXPECT_EQ(d.get("routing_wan"), t.wan);
		EXPECT_EQ(d.get("routing_lan"), t.lan);
	}
}

// An empty wk_mode counts as gateway. The seeds are the opposite of what the derivation gives for
// these modes: dr_setting 3 would turn routing_wan on, and a mode other than ospf would turn
// routing_ospf off. Unchanged values therefore prove that gateway mode returned before the
// derivation.
TEST(zebra, gateway_and_other_modes_start_nothing)
{
	for (const char *mode : {"gateway", "", "olsr", "static"}) {
		SCOPED_TRACE(mode);
		device d;
		routed(d, {{"wk_mode", mode}, {"dr_setting", "3"}, {"routing_ospf", "on"}, {"routing_wan", "off"}});
		d.service({"zebra", "start"});
		EXPECT_FALSE(d.exists("/tmp/bird/bird.conf"));
		EXPECT_EQ(d.journal_find("launch bird"), -1);
		bool gateway = std::string(mode) == "gateway" || !*mode;
		// Gateway mode changes no setting at all.
		EXPECT_EQ(d.get("routing_ospf"), gateway ? "on" : "off");
		// For olsr and static the flags are still derived, so dr_setting 3 turns the WAN flag on
		// although no bird is started.
		EXPECT_EQ(d.get("routing_wan"), gateway ? "off" : "on");
	}
}

TEST(zebra, a_running_bird_is_stopped_before_the_new_one_starts)
{
	device d;
	routed(d, {{"wk_mode", "ospf"}, {"dr_setting", "1"}});
	d.service({"zebra", "start"});
	// Without this the launch line of the first start would satisfy the check on the second.
	d.clear_journal();
	d.set("dr_setting", "3");
	d.service({"zebra", "start"});
	EXPECT_TRUE(d.journal_has(
		{"signal 15 bird", "log bird: daemon successfully stopped", "launch bird -c /tmp/bird/bird.conf"}));
	// The first and the last occurrence coincide when the name is in the process table once; a
	// second bird left running would put them at different positions.
	EXPECT_EQ(d.read("/sim/procs").find("bird"), d.read("/sim/procs").rfind("bird")) << d.read("/sim/procs");

	// A file that cannot be written keeps the old daemon on its old file.
	d.clear_journal();
	std::filesystem::remove(d.path("/tmp/bird/bird.conf"));
	// A directory at the file's path can be neither opened for writing nor replaced by renaming a
	// file over it, and the entry x inside keeps it from being removed as an empty one.
	std::filesystem::create_directories(d.path("/tmp/bird/bird.conf/x"));
	d.service({"zebra", "start"});
	// The new file has to be written before the old daemon is signalled; the other order would
	// leave the router without any bird after a failed write.
	EXPECT_EQ(d.journal_find("signal 15 bird"), -1) << d.journal();
	EXPECT_EQ(d.journal_find("launch bird"), -1);
}

// Compares the whole generated file, so the order of the lines and the tabs between words count as
// well.
TEST(olsrd, the_generated_file)
{
	device d;
	// A record in olsrd_interfaces is a name and nine values joined by ">", and a blank separates
	// records. The eth2 record counts from 1 to 8 and ends in 0.5, so two swapped fields would
	// show: 1 and 2 are the Hello interval and validity, 3 and 4 Tc, 5 and 6 Mid, 7 and 8 Hna, and
	// 0.5 is the link quality multiplier.
	d.seed({{"wk_mode", "olsr"},
	        {"lan_ipaddr", "10.9.8.1"},
	        {"olsrd_pollsize", "0.1"},
	        {"olsrd_redundancy", "2"},
	        {"olsrd_coverage", "7"},
	        {"olsrd_lqfisheye", "1"},
	        {"olsrd_lqaging", "0.1"},
	        {"olsrd_lqlevel", "2"},
	        {"olsrd_smartgw", "0"},
	        {"olsrd_hysteresis", "0"},
	        {"olsrd_interfaces", "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1 eth2>1>2>3>4>5>6>7>8>0.5"},
	        {"olsrd_hna", "10.1.0.0 255.255.0.0"}});
	run_result r = d.service({"olsrd", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.file_is(
		"/tmp/olsrd.conf",
		{"DebugLevel\t0",
	         "IpVersion\t4",
	         "AllowNoInt\tyes",
	         "Pollrate\t0.1",
	         "TcRedundancy\t2",
	         "MprCoverage\t7",
	         "MainIp 10.9.8.1",
	         "SmartGateway no",
	         "LinkQualityFishEye\t1",
	         "LinkQualityAging\t0.1",
	         "LinkQualityAlgorithm    \"etx_ff\"",
	         "UseHysteresis\tno",
	         "LinkQualityLevel\t2",
	         "LoadPlugin \"olsrd_dyn_gw.so\"",
	         "{",
	         "\tPlParam \"ping\"\t\"8.8.8.8\"\tPlParam \"ping\"\t\"8.8.4.4\"\tPlParam \"ping\"\t\"141.1.1.1\"}",
	         "LoadPlugin \"olsrd_httpinfo.so\"",
	         "{",
	         "\tPlParam \"port\"\t\"8080\"",
	         "\tPlParam \"Host\"\t\"127.0.0.1\"",
	         "\tPlParam \"Net\"\t\"10.9.8.0 255.255.255.0\"",
	         "}",
	         "IpcConnect",
	         "{",
	         "\tMaxConnections\t1",
	         "\tHost\t127.0.0.1",
	         "\tNet\t10.9.8.0 255.255.255.0",
	         "}",
	         "Interface \"wlan0\"",
	         "{",
	         "\tHelloInterval\t2.0",
	         "\tHelloValidityTime\t20.0",
	         "\tTcInterval\t5.0",
	         "\tTcValidityTime\t300.0",
	         "\tMidInterval\t5.0",
	         "\tMidValidityTime\t300.0",
	         "\tHnaInterval\t5.0",
	         "\tHnaValidityTime\t300.0",
	         "\tLinkQualityMult\tdefault\t1",
	         "}",
	         "Interface \"eth2\"",
	         "{",
	         "\tHelloInterval\t1",
	         "\tHelloValidityTime\t2",
	         "\tTcInterval\t3",
	         "\tTcValidityTime\t4",
	         "\tMidInterval\t5",
	         "\tMidValidityTime\t6",
	         "\tHnaInterval\t7",
	         "\tHnaValidityTime\t8",
	         "\tLinkQualityMult\tdefault\t0.5",
	         "}",
	         "Hna4{",
	         "10.1.0.0 255.255.0.0",
	         "}"}));
	EXPECT_TRUE(d.journal_has({"run insmod ipip", "launch olsrd"}));
}

TEST(olsrd, smart_gateway_hysteresis_and_records_that_do_not_fit)
{
	device d;
	// Of the three interface records only eth1 is complete and clean. The first has a double quote
	// in its name, and eth0 stops after three of its nine values. The poll rate consists of two
	// words.
	d.seed({{"wk_mode", "olsr"},
	        {"lan_ipaddr", "10.9.8.1"},
	        {"ipv6_enable", "0"},
	        {"olsrd_pollsize", "0.1 x"},
	        {"olsrd_smartgw", "1"},
	        {"olsrd_hysteresis", "1"},
	        {"olsrd_lqlevel", "2"},
	        {"olsrd_interfaces", "wl\"an0>1>2>3>4>5>6>7>8>1 eth0>1>2>3 eth1>1>2>3>4>5>6>7>8>1"}});
	d.service({"olsrd", "start"});
	std::string conf = d.read("/tmp/olsrd.conf");
	// Starting olsrd in this mode turns the setting on by itself, against the seeded 0.
	EXPECT_EQ(d.get("ipv6_enable"), "1");
	// The newline on both sides makes each entry match a whole line. LinkQualityLevel is expected
	// as 0 although 2 was seeded: with hysteresis on, the seeded level is not used.
	for (const char *line : {"\nSmartGateway yes\n", "\nSmartGatewayUplink \"both\"\n", "\nRtTableDefault auto\n",
	                         "\nSmartGatewaySpeed 128 1024\n", "\nUseHysteresis\tyes\n", "\nLinkQualityLevel\t0\n",
	                         "\nInterface \"eth1\"\n"})
		EXPECT_NE(conf.find(line), std::string::npos) << line << conf;
	// These are bare fragments, so even a partly written line or block for a refused value is
	// found.
	for (const char *line : {"Pollrate", "SmartGateway no", "wl\"an0", "\"eth0\""})
		EXPECT_EQ(conf.find(line), std::string::npos) << line << conf;
	// The empty value in the third message is the first field the eth0 record lacks, and it drops
	// the whole block instead of leaving one with gaps. The backslash before the quote comes from
	// the way the value is logged.
	EXPECT_TRUE(
		d.journal_has({"log olsrd: olsrd_pollsize '0.1 x' is not a single word; its line is left out",
	                       "log olsrd: olsrd_interfaces 'wl\\\"an0' is not an interface name without double "
	                       "quotes; its interface block is left out",
	                       "log olsrd: olsrd_interfaces '' is not a single word; its interface block is left out",
	                       "launch olsrd"}));
}

// A non-empty olsrd_conf replaces the generated file byte for byte. The olsrd_hna seeded next to
// it must leave no trace, since the comparison is with the user's text alone.
TEST(olsrd, the_users_own_file_and_other_modes)
{
	device d;
	const std::string own = "DebugLevel 1\nInterface \"wlan0\" { }\n";
	d.seed({{"wk_mode", "olsr"},
	        {"lan_ipaddr", "10.9.8.1"},
	        {"olsrd_conf", own},
	        {"olsrd_hna", "10.0.0.0 255.0.0.0"}});
	d.service({"olsrd", "start"});
	EXPECT_EQ(d.read("/tmp/olsrd.conf"), own);
	EXPECT_TRUE(d.journal_has({"launch olsrd"}));

	// Started again, the running one goes first.
	d.clear_journal();
	d.service({"olsrd", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 olsrd", "launch olsrd"}));

	// A second device, so that neither the file nor the journal of the olsr case can be mistaken
	// for this one's.
	device gw;
	gw.seed({{"wk_mode", "ospf"}, {"lan_ipaddr", "10.9.8.1"}});
	gw.service({"olsrd", "start"});
	EXPECT_FALSE(gw.exists("/tmp/olsrd.conf"));
	EXPECT_EQ(gw.journal_find("launch olsrd"), -1);
}
