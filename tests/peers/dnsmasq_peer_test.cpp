// The DNS and DHCP server's file as dnsmasq reads it: one line it refuses
// and the LAN has neither DHCP nor DNS.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

const settings scopes = {{"mdhcpd_count", "3"},         {"mdhcpd", "br1>On>100>20>60 br2>On>200>100 br3>fwd>10>5>30"},
                         {"br1_ipaddr", "192.168.2.1"}, {"br1_netmask", "255.255.255.0"},
                         {"br2_ipaddr", "10.10.0.1"},   {"br2_netmask", "255.255.255.0"},
                         {"br3_ipaddr", "10.20.0.1"},   {"br3_netmask", "255.255.255.0"}};

}  // namespace

// Acceptance by dnsmasq is the whole verdict here: what the file says for a row is not compared,
// so a row shows that its combination of settings yields a readable file, not that a given line is
// in it.
TEST(peer_dnsmasq, every_form_of_the_file_passes_dnsmasq_test)
{
	// In the row with line ends, a value copied raw would put its tail on a line of its own:
	// "300\nx=y" would leave "x=y", which is no dnsmasq option, and the file would be refused.
	const struct {
		const char *what;
		settings s;
		// Rows that stop after their settings get false, so only those that name it carry the br1
		// to br3 scopes.
		bool extra_scopes = false;
	} cases[] = {
		{"factory settings", {}},
		{"DHCP off", {{"lan_proto", "static"}}},
		{"relay on the LAN", {{"dhcpfwd_enable", "1"}}},
		{"static leases",
	         {{"static_leasenum", "5"},
	          {"static_leases", "00:11:22:33:44:55=laptop=192.168.1.10=static 00:11:22:33:44:56=tv=192.168.1.11=30 "
	                            "00:11:22:33:44:57=it's=192.168.1.12 00:11:22:33:44:58=-pc=192.168.1.13 "
	                            "00:11:22:33:44:59=a#b=192.168.1.14"}}},
		{"several extra DHCP interfaces", {}, true},
		{"relay, own interface, extra scopes",
	         {{"dhcpfwd_enable", "1"}, {"eth1_ipaddr", "10.0.0.1"}, {"eth1_bridged", "0"}},
	         true},
		{"PPTP server, relay, extra scopes, empty extra address",
	         {{"pptpd_enable", "1"}, {"dhcpfwd_enable", "1"}, {"dnsmasq_addlisten", ""}},
	         true},
		{"hotspot", {{"hotss_enable", "1"}, {"hotss_interface", "wlan0"}}},
		{"DNSSEC", {{"dnssec_proxy", "1"}, {"dnsmasq_rc", "1"}, {"dnsmasq_add_mac", "1"}}},
		{"DNS off, strict order",
	         {{"dns_dnsmasq", "0"},
	          {"dnsmasq_strict", "1"},
	          {"wan_dns", "1.1.1.1 9.9.9.9"},
	          {"wan_wins", "10.0.0.5"}}},
		{"IPv6 router advertisements", {{"ipv6_enable", "1"}, {"dnsipv6_interfaces", "br0 br1"}}},
		{"IPv6 advertisements only", {{"ipv6_enable", "1"}, {"dnsipv6_rastate", "2"}}},
		{"IPv6 stateless", {{"ipv6_enable", "1"}, {"dnsipv6_rastate", "0"}, {"dnsipv6_leasetime", "0"}}},
		{"authoritative, leases in the settings", {{"auth_dnsmasq", "1"}, {"dhcpd_usenvram", "1"}}},
		{"not authoritative", {{"auth_dnsmasq", "0"}}},
		{"telemetry lists and redirect",
	         {{"dnsmasq_ms_telemetry", "1"}, {"dnsmasq_ubnt_telemetry", "1"}, {"dns_redirectdot", "1"}}},
		{"pools past their subnet",
	         {{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}, {"mdhcpd", "br1>On>250>20"}},
	         true},
		{"settings with line ends",
	         {{"dnsmasq_addif", "eth1\nport=x"},
	          {"dhcp_lease", "60\nbogus"},
	          {"wan_domain", "home.lan\n#"},
	          {"wan_get_domain", "bad domain"},
	          {"dnsmasq_cachesize", "300\nx=y"}}},
		{"the user's options", {{"dnsmasq_options", "cache-size=300\nlocal-ttl=60\n"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		// Defaults go in first, then the LAN interface, then the row, so that the later value
		// stands where two set the same name.
		d.service({"defaults", "start"});
		d.set("lan_ifname", "br0");
		// Must come before the row's own settings: "pools past their subnet" replaces the mdhcpd
		// of scopes with one br1 pool from 250, whose 20 addresses would run to 269, while keeping
		// br1's address and netmask.
		if (c.extra_scopes)
			d.seed(scopes);
		d.seed(c.s);
		d.service({"dnsmasq", "start"});
		peer_run r = run_peer("dnsmasq", d, "/tmp/dnsmasq.conf");
		NEED_PEER(r);
		// An expectation, not an assertion, so one refused file does not hide the rows after it.
		EXPECT_TRUE(accepted(r)) << d.read("/tmp/dnsmasq.conf");
	}
}

// One value dnsmasq cannot read took the LAN's DHCP and DNS down: each is
// checked by kind, its line (or its item) is left out with one log line, and
// the rest of the file still passes.
TEST(peer_dnsmasq, a_value_it_cannot_read_is_left_out_and_the_file_passes)
{
	// Each row spoils a setting on top of otherwise good ones. The name "bridge-of-guests", for
	// example, has 16 characters, one more than Linux allows an interface.
	const struct {
		settings s;
		// The journal shows the value escaped: a real line end in the setting is expected here as
		// a backslash and an n.
		const char *log;     // the start of the refusal's log line
		// Searched for in the whole file, so it must be text that no valid line contains. For the
		// lease "1d" it is "1dm", the bad value with the minutes suffix; for a bad br2 address or
		// netmask it is "br2" itself, as the entire scope has to go.
		const char *absent;  // what no line of the file may hold
	} cases[] = {
		{{{"pptpd_enable", "1"}, {"lan_ipaddr", "192.168.1.1\ndhcp-script=/tmp/x.sh"}},
	         "log start_dnsmasq: lan_ipaddr '192.168.1.1\\ndhcp-script=/tmp/x.sh' is not a unicast IPv4 address",
	         "/tmp/x.sh"},
		{{{"lan_ipaddr", "192.168.1.1 "}}, "log start_dnsmasq: lan_ipaddr '192.168.1.1 '", "192.168.1.1 "},
		{{{"pptpd_enable", "1"}, {"lan_ipaddr", ""}}, "log start_dnsmasq: lan_ipaddr '0.0.0.0'", "0.0.0.0"},
		{{{"dhcp_lease", "1d"}}, "log start_dnsmasq: dhcp_lease '1d' is not a lease time in minutes", "1dm"},
		{{{"wan_domain", "home\"lan"}},
	         "log start_dnsmasq: wan_domain 'home\\\"lan' is not a domain name",
	         "home"},
		{{{"wan_domain", "-home.lan"}}, "log start_dnsmasq: wan_domain '-home.lan'", "-home"},
		{{{"br1_ipaddr", "192.168.2.1/24"}}, "log start_dnsmasq: br1_ipaddr '192.168.2.1/24'", "br1"},
		{{{"br2_ipaddr", "10.10.0.1 x"}}, "log start_dnsmasq: br2_ipaddr '10.10.0.1 x'", "br2"},
		{{{"br2_netmask", "255.0.255.0"}}, "log start_dnsmasq: br2_netmask '255.0.255.0'", "br2"},
		{{{"mdhcpd", "br1>On>100>20>1d br2>On>200>100"}}, "log start_dnsmasq: mdhcpd lease '1d'", "1dm"},
		{{{"mdhcpd", "br1>On>100>20 bridge-of-guests>On>200>100"},
	          {"bridge-of-guests_ipaddr", "10.10.0.1"},
	          {"bridge-of-guests_netmask", "255.0.0.0"}},
	         "log start_dnsmasq: mdhcpd interface 'bridge-of-guests'",
	         "guests"},
		{{{"ipv6_enable", "1"}, {"dnsipv6_leasetime", "1d"}},
	         "log start_dnsmasq: dnsipv6_leasetime '1d'",
	         "1dm"},
		{{{"ipv6_enable", "1"}, {"dnsipv6_range_start", "zz"}},
	         "log start_dnsmasq: dnsipv6_range_start 'zz'",
	         "::zz"},
		{{{"ipv6_enable", "1"}, {"dnsipv6_range_end", "1::2::3"}},
	         "log start_dnsmasq: dnsipv6_range_end",
	         "1::2::3"},
		{{{"ipv6_enable", "1"}, {"dnsipv6_ralifetime", "long"}},
	         "log start_dnsmasq: dnsipv6_ralifetime 'long'",
	         "long"},
		{{{"ipv6_enable", "1"}, {"dnsipv6_interfaces", "br0 b,r1"}},
	         "log start_dnsmasq: dnsipv6_interfaces 'b,r1'",
	         "b,r1"},
		{{{"dnsmasq_addif", "eth1,-x y"}}, "log start_dnsmasq: dnsmasq_addif '-x y'", "-x"},
		{{{"dnsmasq_addifvpn", "tun 0"}}, "log start_dnsmasq: dnsmasq_addifvpn 'tun 0'", "tun 0"},
		{{{"pptpd_enable", "1"}, {"dnsmasq_addlisten", "10.0.0.1,n10"}},
	         "log start_dnsmasq: dnsmasq_addlisten 'n10'",
	         "n10"},
		{{{"lan_ifname", "br0 x"}}, "log start_dnsmasq: lan_ifname 'br0 x' is not an interface name", "br0 x"},
		{{{"hotss_enable", "1"}, {"hotss_interface", "wl 0"}},
	         "log start_dnsmasq: hotss_interface 'wl 0'",
	         "wl 0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.log);
		device d;
		d.service({"defaults", "start"});
		d.set("lan_ifname", "br0");
		// Seeded for every row, so that the br1 and br2 rows have a working scope to spoil and the
		// others have more lines that must survive.
		d.seed(scopes);
		d.seed(c.s);
		// A refused value is logged but does not make the service's start fail.
		EXPECT_EQ(d.service({"dnsmasq", "start"}).status, 0);
		std::string file = d.read("/tmp/dnsmasq.conf");
		// The result is a position in the journal, where 0 is a valid hit and a negative number
		// means not found.
		EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
		EXPECT_EQ(file.find(c.absent), std::string::npos) << file;
		peer_run r = run_peer("dnsmasq", d, "/tmp/dnsmasq.conf");
		NEED_PEER(r);
		// The absent text alone would not show that the remaining lines still fit together once
		// one is dropped.
		EXPECT_TRUE(accepted(r)) << file;
	}
}
