// The daemons beside the core services: the SNMP agent's file and reload,
// UPnP, the multicast proxy's file, wake-on-LAN, the traffic counter and the
// time client's stop.
#include "tests/device/device.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A daemon the device runs already.
void running(const device &d, const std::string &name)
{
	d.write("/sim/procs", d.read("/sim/procs") + "4242 " + name + "\n");
}

int count(const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
		n++;
	return n;
}

}  // namespace

TEST(snmp, the_file_in_snmpds_words)
{
	device d;
	d.seed({{"snmpd_enable", "1"},
	        {"snmpd_syslocation", "Rack 4, \"cold\" aisle"},
	        {"snmpd_syscontact", "Ops <ops@example.net>"},
	        {"snmpd_sysname", "gw-1"},
	        {"snmpd_rocommunity", "read only"},
	        {"snmpd_rwcommunity", "s\\e\"cret"}});
	run_result r = d.service({"snmp", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.file_is("/tmp/snmpd.conf",
	                      {"syslocation Rack 4, \"cold\" aisle", "syscontact Ops <ops@example.net>", "sysname gw-1",
	                       "rocommunity \"read only\"", R"(rwcommunity "s\\\\e\"cret")", "sysservices 9",
	                       "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh"}));
	EXPECT_EQ(d.mode("/tmp/snmpd.conf"), 0600u);
	EXPECT_TRUE(d.journal_has({"launch snmpd -c /tmp/snmpd.conf"}));

	// Nothing set: the two fixed lines only.
	device empty;
	empty.seed({{"snmpd_enable", "1"}});
	empty.service({"snmp", "start"});
	EXPECT_TRUE(empty.file_is("/tmp/snmpd.conf",
	                          {"sysservices 9", "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh"}));
}

TEST(snmp, a_value_with_a_line_end_adds_no_line)
{
	device d;
	d.seed({{"snmpd_enable", "1"},
	        {"snmpd_syscontact", "me\nextend x /bin/sh -c id"},
	        {"snmpd_rocommunity", "pub\nrwcommunity open"},
	        {"snmpd_sysname", "gw"}});
	d.service({"snmp", "start"});
	EXPECT_TRUE(d.file_is("/tmp/snmpd.conf",
	                      {"sysname gw", "sysservices 9", "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh"}));
	EXPECT_TRUE(d.journal_has({"log snmpd: snmpd_syscontact 'me\\nextend x /bin/sh -c id' is not a text without "
	                           "control characters; its line is left out"}));
}

TEST(snmp, a_running_agent_rereads_its_file_and_off_stops_it)
{
	device d;
	d.seed({{"snmpd_enable", "1"}, {"snmpd_sysname", "old"}});
	d.service({"snmp", "start"});
	d.set("snmpd_sysname", "new");
	d.clear_journal();
	d.service({"snmp", "restart"});
	EXPECT_NE(d.read("/tmp/snmpd.conf").find("sysname new\n"), std::string::npos);
	EXPECT_TRUE(d.journal_has({"signal 1 snmpd", "log snmpd: config reloaded"}));
	EXPECT_EQ(d.journal_find("launch snmpd"), -1) << d.journal();
	EXPECT_EQ(count(d.read("/sim/procs"), "snmpd"), 1);

	d.set("snmpd_enable", "0");
	d.clear_journal();
	d.service({"snmp", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 snmpd"}));
	EXPECT_EQ(d.journal_find("launch"), -1);
}

TEST(upnpd, signals_a_running_daemon_or_starts_one)
{
	const std::string usr1 = "signal " + std::to_string(SIGUSR1) + " upnpd";
	device d;
	d.seed({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"upnp_enable", "1"}});
	d.service({"upnpd", "start"});
	EXPECT_TRUE(d.journal_has({usr1, "launch upnpd -D -W eth1"}));
	d.clear_journal();
	d.service({"upnpd", "start"});
	EXPECT_TRUE(d.journal_has({usr1}));
	EXPECT_EQ(d.journal_find("launch"), -1);

	// Off: stopped, its pid file gone.
	d.write("/var/run/upnpd.pid", "4242\n");
	d.set("upnp_enable", "0");
	d.service({"upnpd", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 upnpd"}));
	EXPECT_FALSE(d.exists("/var/run/upnpd.pid"));

	// Without a WAN nothing at all happens, not even a stop.
	device none;
	none.seed({{"wan_proto", "disabled"}, {"wan_ifname", "eth1"}, {"upnp_enable", "0"}});
	running(none, "upnpd");
	none.clear_journal();
	none.service({"upnpd", "start"});
	EXPECT_EQ(none.journal_find("signal"), -1) << none.journal();
	EXPECT_EQ(none.journal_find("launch"), -1);
}

TEST(igmprt, upstream_downstream_and_when_it_starts)
{
	const settings base = {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}};
	const std::string up = "phyint eth1 upstream  ratelimit 0  threshold 1";
	const struct {
		const char *name;
		settings values;
		lines file;
		bool launched;
	} cases[] = {
		{"multicast into the LAN",
	         {{"block_multicast", "0"}},
	         {"quickleave", up, "phyint br0 downstream  ratelimit 0  threshold 1", "phyint lo disabled",
	          "phyint eth0 disabled", "phyint wlan0 disabled", "phyint lo disabled"},
	         true},
		{"blocked and no interface marked",
	         {{"block_multicast", "1"}},
	         {"quickleave", up, "phyint br0 disabled", "phyint br0:0 disabled", "phyint lo disabled",
	          "phyint eth0 disabled", "phyint wlan0 disabled", "phyint lo disabled"},
	         false},
		{"blocked, a routed interface marked",
	         {{"block_multicast", "1"}, {"wlan0_bridged", "0"}, {"wlan0_multicast", "1"}, {"eth0_multicast", "1"}},
	         {"quickleave", up, "phyint br0 disabled", "phyint br0:0 disabled", "phyint lo disabled",
	          "phyint eth0 disabled", "phyint wlan0 downstream  ratelimit 0  threshold 1", "phyint lo disabled"},
	         true},
		{"IPTV from the tunnel's own interface",
	         {{"block_multicast", "0"}, {"wan_proto", "pptp"}, {"tvnicfrom", "eth0"}},
	         {"quickleave", "phyint eth0 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0",
	          "phyint ppp0 disabled", "phyint br0 downstream  ratelimit 0  threshold 1", "phyint lo disabled",
	          "phyint eth1 disabled", "phyint wlan0 disabled", "phyint lo disabled"},
	         true},
		{"IPTV on the VDSL VLAN 8 profile",
	         {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "eth0"}},
	         {"quickleave", "phyint eth0 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0",
	          "phyint eth1 disabled", "phyint br0 downstream  ratelimit 0  threshold 1", "phyint lo disabled",
	          "phyint wlan0 disabled", "phyint lo disabled"},
	         true},
		{"the BNG profile over PPPoE has no IPTV interface",
	         {{"block_multicast", "0"},
	          {"wan_proto", "pppoe"},
	          {"dtag_vlan8", "1"},
	          {"dtag_bng", "1"},
	          {"wan_vdsl", "1"},
	          {"tvnicfrom", "eth0"}},
	         {"quickleave", "phyint ppp0 upstream  ratelimit 0  threshold 1",
	          "phyint br0 downstream  ratelimit 0  threshold 1", "phyint lo disabled", "phyint eth1 disabled",
	          "phyint wlan0 disabled", "phyint lo disabled"},
	         true},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		device d;
		d.seed(base);
		d.seed(t.values);
		run_result r = d.service({"igmprt", "start"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(d.file_is("/tmp/igmpproxy.conf", t.file));
		EXPECT_EQ(d.journal_find("launch igmprt /tmp/igmpproxy.conf") >= 0, t.launched) << d.journal();
	}
}

TEST(igmprt, a_running_proxy_a_missing_wan_and_a_file_that_cannot_be_written)
{
	device d;
	d.seed({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}, {"block_multicast", "0"}});
	running(d, "igmprt");
	d.service({"igmprt", "start"});
	EXPECT_TRUE(d.exists("/tmp/igmpproxy.conf"));
	EXPECT_EQ(d.journal_find("launch"), -1);

	std::filesystem::remove(d.path("/tmp/igmpproxy.conf"));
	std::filesystem::create_directories(d.path("/tmp/igmpproxy.conf/x"));
	d.write("/sim/procs", "");
	run_result r = d.service({"igmprt", "start"});
	EXPECT_EQ(r.status, 1);  // a file that cannot be written fails the start
	EXPECT_NE(r.err.find("/tmp/igmpproxy.conf: "), std::string::npos) << r.err;
	EXPECT_EQ(d.journal_find("launch"), -1);

	for (const settings &s : std::vector<settings>{{{"wan_proto", "disabled"}, {"wan_ifname", "eth1"}},
	                                               {{"wan_proto", "dhcp"}, {"wan_ifname", ""}}}) {
		device n;
		n.seed(s);
		n.service({"igmprt", "start"});
		EXPECT_FALSE(n.exists("/tmp/igmpproxy.conf"));
	}
}

TEST(small_daemons, wake_on_lan_traffic_counter_and_time_client)
{
	const struct {
		const char *row;
		settings values;
		const char *launched;  // "" for none
	} cases[] = {
		{"wol", {{"wol_enable", "1"}}, "launch wol"},
		{"wol", {{"wol_enable", "0"}}, ""},
		{"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}}, "launch ttraff"},
		{"ttraff", {{"ttraff_enable", "0"}, {"wan_proto", "dhcp"}}, ""},
		{"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "disabled"}}, ""},
		{"ttraff",
	         {{"ttraff_enable", "1"}, {"wan_proto", "disabled"}, {"ttraff_iface", "eth0"}},
	         "launch ttraff"},
		// A client bridge has no WAN to count.
		{"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}, {"wlan0_mode", "wet"}}, ""},
		{"ttraff",
	         {{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}, {"wlan0_mode", "wet"}, {"ttraff_iface", "eth0"}},
	         "launch ttraff"},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.row) + " " + t.values[0].second + " " + t.values.back().second);
		device d;
		d.seed(t.values);
		running(d, t.row);
		d.service({t.row, "start"});
		// The running one goes first, always.
		EXPECT_TRUE(d.journal_has({"signal 15 " + std::string(t.row)}));
		EXPECT_EQ(d.journal_find("launch") >= 0, *t.launched != 0) << d.journal();
		if (*t.launched) {
			EXPECT_TRUE(d.journal_has({"signal 15 " + std::string(t.row), t.launched}));
		}
	}

	device d;
	running(d, "ntpclient");
	d.service({"ntpc", "stop"});
	EXPECT_TRUE(d.journal_has(
		{"signal 15 ntpclient", "log ntpclient: Network Time Protocol client successfully stopped"}));
	EXPECT_EQ(d.read("/sim/procs").find("ntpclient"), std::string::npos);
}

// A router with every daemon switched on: the boot starts the on-demand ones
// and the traffic counter, the WAN's lease the routing daemon, UPnP and the
// multicast proxy.
TEST(small_daemons, a_boot_and_a_wan_lease_start_the_enabled_daemons)
{
	device d;
	auto boot = [&] {
		for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
			d.service({row, "start"});
	};
	boot();
	d.seed({{"wk_mode", "ospf"},
	        {"dr_setting", "3"},
	        {"snmpd_enable", "1"},
	        {"upnp_enable", "1"},
	        {"wol_enable", "1"},
	        {"ttraff_enable", "1"},
	        {"block_multicast", "0"}});
	d.run({"nvram", "commit"});
	d.power_cycle();
	d.clear_journal();
	boot();
	EXPECT_TRUE(d.journal_has({"launch ttraff"})) << d.journal();
	for (const char *daemon : {"launch snmpd -c /tmp/snmpd.conf", "launch wol"})
		EXPECT_GE(d.journal_find(daemon), 0) << daemon;
	d.clear_journal();
	run_result r = d.run({"dhcpc", "bound"}, {"interface=vlan2", "ip=198.51.100.5", "subnet=255.255.255.0",
	                                          "router=198.51.100.1", "dns=198.51.100.53", "lease=3600"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({"launch bird -c /tmp/bird/bird.conf", "launch upnpd -D -W vlan2",
	                           "launch igmprt /tmp/igmpproxy.conf"}))
		<< d.journal();
	EXPECT_NE(d.read("/tmp/bird/bird.conf").find("interface \"vlan2\""), std::string::npos);
}
