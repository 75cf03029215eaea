// dnsmasq: its configuration file from the settings, its start, stop and
// restart, and what a bad setting may not do to the file.
#include "tests/device/device.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A router with its factory settings and the LAN bridge named, as the LAN
// start leaves it.
void factory(const device &d, const settings &more = {})
{
	// The defaults have to be stored before the bridge name, and the test's own settings come
	// last, so a case can replace any of them, even lan_ifname, as the case with a carriage return
	// in it does.
	d.service({"defaults", "start"});
	d.set("lan_ifname", "br0");
	d.seed(more);
}

// Reads the generated file under /tmp even when the daemon is launched with another one, so a test
// can check the generated text apart from the launch line. A test that indexes into the result
// must first check that it is not empty.
lines conf(const device &d)
{
	return lines_of(d.read("/tmp/dnsmasq.conf"));
}

// Compares whole lines, never a part of one: "port=0" is found only as an option of its own, not
// inside a longer value, which is what the tests for cut settings depend on.
bool has_line(const lines &l, const std::string &line)
{
	return std::find(l.begin(), l.end(), line) != l.end();
}

// An extra DHCP scope on br1 (192.168.2.1/24): 20 addresses from .100.
const settings scope_br1 = {{"mdhcpd_count", "1"},
                            {"mdhcpd", "br1>On>100>20>60"},
                            {"br1_ipaddr", "192.168.2.1"},
                            {"br1_netmask", "255.255.255.0"}};

// Appends b to a copy of a, so the shared scope_br1 stays unchanged. A key in both lists is kept
// twice with b's pair later; the cases that replace mdhcpd_count or mdhcpd of scope_br1 count on
// the later value taking effect.
settings with(settings a, const settings &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace

// The reference for an untouched router: fifty addresses from .100 end at .149, since the first
// one counts too. The comparison is exact, so an option added to, dropped from or moved in the
// default file has to be changed here as well.
TEST(dnsmasq_start, factory_settings_give_the_whole_file_and_launch_it)
{
	device d;
	factory(d);
	ASSERT_EQ(d.service({"dnsmasq", "start"}).status, 0);
	EXPECT_TRUE(d.file_is("/tmp/dnsmasq.conf",
	                      {"interface=br0", "resolv-file=/tmp/resolv.dnsmasq", "dhcp-leasefile=/tmp/dnsmasq.leases",
	                       "dhcp-lease-max=50", "dhcp-option=br0,3,192.168.1.1", "dhcp-authoritative",
	                       "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m", "bogus-priv",
	                       "conf-file=/etc/rfc6761.conf", "clear-on-reload", "stop-dns-rebind",
	                       "dhcp-option=252,\"\\n\"", "cache-size=1500", "dns-forward-max=150"}));
	// The log line has to come before the launch, with the same command line in both.
	EXPECT_TRUE(d.journal_has({"log dnsmasq: launching dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
	                           "launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf"}));
	// The router's own programs ask the local dnsmasq, while dnsmasq reads its upstream servers
	// from the separate file named by resolv-file. That file must exist after a start even though
	// no server was configured here.
	EXPECT_EQ(d.read("/tmp/resolv.conf"), "nameserver 127.0.0.1\n");
	EXPECT_TRUE(d.exists("/tmp/resolv.dnsmasq"));
	EXPECT_EQ(d.read("/tmp/TZ"), "UTC0\n");
}

// The user's own file on the flash store is the one launched.
TEST(dnsmasq_start, a_configuration_directory_on_flash_is_launched_instead)
{
	device d;
	factory(d);
	// Both the mount entry and the directory are set up, as a directory alone would not show that
	// flash is mounted.
	d.write("/proc/mounts", "/dev/mtdblock/4 /jffs jffs2 rw 0 0\n");
	// mkdir makes one level at a time, so the parents have to come first.
	mkdir(d.path("/jffs").c_str(), 0755);
	mkdir(d.path("/jffs/etc").c_str(), 0755);
	mkdir(d.path("/jffs/etc/dnsmasq").c_str(), 0755);
	d.service({"dnsmasq", "start"});
	// No dnsmasq.conf was put in the directory: its presence alone moves the launch there. The
	// next check shows that the file under /tmp is generated all the same.
	EXPECT_TRUE(d.journal_has({"launch dnsmasq -u root -g root -C /jffs/etc/dnsmasq/dnsmasq.conf"}));
	EXPECT_TRUE(has_line(conf(d), "interface=br0"));
}

// Each case looks at the first line of the file, so it also fixes that this line comes before all
// other options. A DHCP relay takes br0 out, extra scopes and tunnels append theirs, and a hotspot
// goes in front, but not twice when it is br0 itself. With the PPTP server on, the line lists
// addresses instead of interfaces, starting with 127.0.0.1.
TEST(dnsmasq_start, the_interface_line_joins_its_parts_with_single_commas)
{
	const struct {
		const char *what;
		settings s;
		// The complete expected line, so a stray, doubled or missing comma fails. With a relay and
		// nothing else to serve it is the bare "interface=". A count of 2000000000 with one record
		// must still give one scope, which shows that the walk ends with the records and not with
		// the count.
		const char *line;
	} cases[] = {
		{"LAN only", {}, "interface=br0"},
		{"relay on the LAN", {{"dhcpfwd_enable", "1"}}, "interface="},
		{"relay, extra scope", with({{"dhcpfwd_enable", "1"}}, scope_br1), "interface=br1"},
		// The first scope after other text keeps its comma.
		{"relay, own interface, extra scope",
	         with({{"dhcpfwd_enable", "1"}, {"eth1_ipaddr", "10.0.0.1"}, {"eth1_bridged", "0"}}, scope_br1),
	         "interface=eth1,br1"},
		{"LAN and scope", scope_br1, "interface=br0,br1"},
		{"a scope count far past the records", with(scope_br1, {{"mdhcpd_count", "2000000000"}}),
	         "interface=br0,br1"},
		{"a scope that is off",
	         {{"mdhcpd_count", "1"},
	          {"mdhcpd", "br1>Off>100>20>60"},
	          {"br1_ipaddr", "192.168.2.1"},
	          {"br1_netmask", "255.255.255.0"}},
	         "interface=br0"},
		{"tunnels", {{"oet_tunnels", "2"}, {"oet1_en", "1"}, {"oet2_en", "0"}}, "interface=br0,oet1"},
		{"extra interfaces",
	         {{"dnsmasq_addif", "eth2,eth3"}, {"dnsmasq_addifvpn", "tun2"}},
	         "interface=br0,eth2,eth3,tun2"},
		{"empty extra interfaces", {{"dnsmasq_addif", ""}, {"dnsmasq_addifvpn", ""}}, "interface=br0"},
		{"PPTP server", {{"pptpd_enable", "1"}}, "listen-address=127.0.0.1,192.168.1.1"},
		{"PPTP server, empty extra address",
	         {{"pptpd_enable", "1"}, {"dnsmasq_addlisten", ""}},
	         "listen-address=127.0.0.1,192.168.1.1"},
		{"PPTP server, extra address, tunnel",
	         {{"pptpd_enable", "1"},
	          {"dnsmasq_addlisten", "10.1.1.1"},
	          {"oet_tunnels", "1"},
	          {"oet1_en", "1"},
	          {"oet1_ipaddr", "10.9.0.1"}},
	         "listen-address=127.0.0.1,192.168.1.1,10.9.0.1,10.1.1.1"},
		{"PPTP server, relay, extra scope", with({{"pptpd_enable", "1"}, {"dhcpfwd_enable", "1"}}, scope_br1),
	         "listen-address=127.0.0.1,192.168.2.1"},
		{"hotspot", {{"hotss_enable", "1"}, {"hotss_interface", "wlan0"}}, "interface=wlan0,br0"},
		{"hotspot on the LAN bridge", {{"chilli_enable", "1"}, {"chilli_interface", "br0"}}, "interface=br0"},
		{"hotspot, relay, extra scope",
	         with({{"hotss_enable", "1"}, {"hotss_interface", "wlan0"}, {"dhcpfwd_enable", "1"}}, scope_br1),
	         "interface=wlan0,br1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new device for each case, since settings left from an earlier one would change the
		// line.
		device d;
		factory(d, c.s);
		d.service({"dnsmasq", "start"});
		lines l = conf(d);
		// Ends the test here on an empty file, because l[0] below needs at least one line.
		ASSERT_FALSE(l.empty());
		EXPECT_EQ(l[0], c.line);
	}
}

// The relay hands out the LAN's addresses, so dnsmasq must not offer a LAN pool beside it. An
// extra scope brings the DHCP options back, but for that scope alone.
TEST(dnsmasq_start, with_a_relay_on_the_lan_only_served_scopes_get_a_dhcp_block)
{
	device d;
	factory(d, {{"dhcpfwd_enable", "1"}});
	d.service({"dnsmasq", "start"});
	// The second prefix covers both dhcp-leasefile and dhcp-lease-max.
	for (const std::string &l : conf(d))
		EXPECT_FALSE(l.starts_with("dhcp-range=") || l.starts_with("dhcp-lease")) << l;

	device s;
	factory(s, with({{"dhcpfwd_enable", "1"}}, scope_br1));
	s.service({"dnsmasq", "start"});
	lines l = conf(s);
	// The limit is 20, the scope's own count: the LAN's 50 addresses are not added while the relay
	// serves them. The range ends at 100 + 20 - 1 = 119.
	EXPECT_TRUE(has_in_order(l, {"dhcp-leasefile=/tmp/dnsmasq.leases", "dhcp-lease-max=20",
	                             "dhcp-option=br1,3,192.168.2.1", "dhcp-authoritative",
	                             "dhcp-range=br1,192.168.2.100,192.168.2.119,255.255.255.0,60m"}));
	EXPECT_FALSE(has_line(l, "dhcp-option=br0,3,192.168.1.1"));
}

TEST(dnsmasq_start, pools_end_inside_their_subnet)
{
	const struct {
		settings s;
		// A null log means the pool fits, and then no start_dnsmasq message of any kind may
		// appear.
		const char *range, *log;
	} cases[] = {
		{{{"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"}},
	         "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
	         nullptr},
		// A /16 holds a pool across the third octet.
		{{{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}, {"lan_netmask", "255.255.0.0"}},
	         "dhcp-range=br0,192.168.1.250,192.168.2.3,255.255.0.0,1440m",
	         nullptr},
		{{{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}},
	         "dhcp-range=br0,192.168.1.250,192.168.1.254,255.255.255.0,1440m",
	         "log start_dnsmasq: the pool of br0 passes the end of its subnet; it ends at 192.168.1.254"},
		{{{"lan_ipaddr", "10.0.0.1"}, {"lan_netmask", "255.255.255.128"}, {"dhcp_start", "10.0.0.100"}},
	         "dhcp-range=br0,10.0.0.100,10.0.0.126,255.255.255.128,1440m",
	         "log start_dnsmasq: the pool of br0 passes the end of its subnet; it ends at 10.0.0.126"},
		// An extra scope under its own mask.
		{{{"mdhcpd_count", "1"},
	          {"mdhcpd", "br1>On>200>100>60"},
	          {"br1_ipaddr", "192.168.2.1"},
	          {"br1_netmask", "255.255.255.0"}},
	         "dhcp-range=br1,192.168.2.200,192.168.2.254,255.255.255.0,60m",
	         "log start_dnsmasq: the pool of br1 passes the end of its subnet; it ends at 192.168.2.254"},
		{{{"mdhcpd_count", "1"},
	          {"mdhcpd", "br1>On>10>5"},
	          {"br1_ipaddr", "172.16.5.9"},
	          {"br1_netmask", "255.255.0.0"}},
	         "dhcp-range=br1,172.16.0.10,172.16.0.14,255.255.0.0,3660m",
	         nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.range);
		device d;
		factory(d, c.s);
		d.service({"dnsmasq", "start"});
		EXPECT_TRUE(has_line(conf(d), c.range)) << d.read("/tmp/dnsmasq.conf");
		if (c.log)
			EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
		else
			EXPECT_EQ(d.journal_find("log start_dnsmasq:"), -1) << d.journal();
	}
}

// Seven reservations are given, but static_leasenum is 6, so the seventh is left out although it
// is well formed. Of the six, three fail on a name or a MAC and are skipped one by one without
// stopping the others. A lease time of "static" or "0" becomes infinite, and 30 becomes 30m.
TEST(dnsmasq_start, static_leases_are_checked_field_by_field)
{
	device d;
	factory(d, {{"static_leasenum", "6"},
	            {"static_leases",
	             "00:11:22:33:44:55=laptop=192.168.1.10=static 00:11:22:33:44:56=phone=192.168.1.11=0 "
	             "00:11:22:33:44:57=tv=192.168.1.12=30 00:11:22:33:44:58=it's=192.168.1.13= "
	             "00:11:22:33:44:5=nas=192.168.1.14 00:11:22:33:44:59=-pc=192.168.1.15 "
	             "00:11:22:33:44:60=seventh=192.168.1.16"},
	            {"dnsmasq_lease_192.168.1.10", "old"},
	            {"dnsmasq_lease_192.168.1.12", "old"}});
	d.service({"dnsmasq", "start"});
	lines l = conf(d);
	// The limit is 50 pool addresses plus the 6 of static_leasenum, so skipped reservations still
	// count. The dhcp-host lines stand between the range and bogus-priv.
	EXPECT_TRUE(
		has_in_order(l, {"dhcp-lease-max=56", "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
	                         "dhcp-host=00:11:22:33:44:55,laptop,192.168.1.10,infinite",
	                         "dhcp-host=00:11:22:33:44:56,phone,192.168.1.11,infinite",
	                         "dhcp-host=00:11:22:33:44:57,tv,192.168.1.12,30m", "bogus-priv"}));
	for (const std::string &line : l)
		EXPECT_TRUE(!line.starts_with("dhcp-host=") || line.find(",192.168.1.1") != std::string::npos) << line;
	// The ordered check above lets other lines come between, so this count is what proves that no
	// fourth reservation got in.
	EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string &s) { return s.starts_with("dhcp-host="); }),
	          3);
	// The quote in the name is escaped in the message, which keeps the quoted value readable as
	// one piece.
	EXPECT_TRUE(d.journal_has(
		{"log start_dnsmasq: static lease name 'it\\'s' is not a DHCP client name; the static lease is skipped",
	         "log start_dnsmasq: static lease MAC '00:11:22:33:44:5' is not a MAC address; the static lease is "
	         "skipped",
	         "log start_dnsmasq: static lease name '-pc' is not a DHCP client name; the static lease is skipped"}));
	// The hosts file takes its names from the accepted reservations only, after localhost and the
	// router itself.
	EXPECT_TRUE(d.file_is("/tmp/hosts", {"127.0.0.1\tlocalhost", "192.168.1.1\tOrvane", "192.168.1.10\tlaptop",
	                                     "192.168.1.11\tphone", "192.168.1.12\ttv"}));
	// The recorded leases of changed reservations are dropped, once.
	EXPECT_EQ(d.get("dnsmasq_lease_192.168.1.10"), "");
	EXPECT_EQ(d.get("dnsmasq_lease_192.168.1.12"), "");
	// A lease recorded after the first start has to survive a restart with the same reservations.
	// Only when the reservation changes, here from a static lease to 60 minutes, is the record
	// dropped.
	d.set("dnsmasq_lease_192.168.1.10", "new");
	d.service({"dnsmasq", "restart"});
	EXPECT_EQ(d.get("dnsmasq_lease_192.168.1.10"), "new");
	// One record is left while static_leasenum still says 6; the missing ones must not disturb the
	// one that is there.
	d.set("static_leases", "00:11:22:33:44:55=laptop=192.168.1.10=60");
	d.service({"dnsmasq", "restart"});
	EXPECT_EQ(d.get("dnsmasq_lease_192.168.1.10"), "");
	EXPECT_TRUE(has_line(conf(d), "dhcp-host=00:11:22:33:44:55,laptop,192.168.1.10,60m"));
}

// A line end in a setting would start an option of its own: the value is
// cut there, with a log line, except in the user's own options.
TEST(dnsmasq_start, settings_stay_on_their_line)
{
	const struct {
		// Each value hides port=0 behind a line end. Free text and numbers keep the part before
		// it, while an address or a domain name is refused as a whole; bogus-priv is then expected
		// just to show that the rest of the file was still written. The log is compared as a
		// prefix, so it may be shortened, and null means that no message is checked.
		const char *key, *value, *line, *log;
	} cases[] = {
		{"dnsmasq_addif", "eth1\nport=0", "interface=br0,eth1,br1",
	         "log start_dnsmasq: dnsmasq_addif 'eth1\\nport=0' is not a text without control characters; "
	         "it is cut at the first one"},
		{"lan_ifname", "br0\rport=0", "interface=br0,br1", "log start_dnsmasq: lan_ifname 'br0\\rport=0'"},
		{"dhcp_lease", "60\nport=0", "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,60m",
	         "log start_dnsmasq: dhcp_lease '60\\nport=0'"},
		{"wan_domain", "home.lan\nport=0", "domain=home.lan", "log start_dnsmasq: wan_domain"},
		{"dnsmasq_cachesize", "300\nport=0", "cache-size=300", nullptr},
		{"wan_wins", "10.0.0.5\nport=0", "bogus-priv",
	         "log start_dnsmasq: wan_wins '10.0.0.5\\nport=0' is not an IPv4 address; no WINS server is handed "
	         "out"},
		{"dhcp_start", "192.168.1.100\nport=0", "bogus-priv",
	         "log start_dnsmasq: dhcp_start '192.168.1.100\\nport=0' is not an IPv4 address; the LAN pool is "
	         "skipped"},
		{"wan_get_domain", "isp.example\nport=0", "bogus-priv",
	         "log start_dnsmasq: wan_get_domain 'isp.example\\nport=0' is not a domain name; no domain is set"},
		{"mdhcpd", "br1>On>100>20>60\nport=0", "dhcp-range=br1,192.168.2.100,192.168.2.119,255.255.255.0,60m",
	         "log start_dnsmasq: mdhcpd lease '60\\nport=0'"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		device d;
		// The tested key goes last, so it replaces the bridge name from factory() or the mdhcpd
		// record of scope_br1.
		factory(d, with(scope_br1, {{c.key, c.value}}));
		d.service({"dnsmasq", "start"});
		lines l = conf(d);
		EXPECT_TRUE(has_line(l, c.line)) << d.read("/tmp/dnsmasq.conf");
		// The real point of each case: the text after the line end must not become an option.
		EXPECT_FALSE(has_line(l, "port=0")) << d.read("/tmp/dnsmasq.conf");
		if (c.log) {
			EXPECT_GE(d.journal_find(c.log), 0) << d.journal();
		}
	}
	device d;
	// The user's own options may span lines and are copied as they are, at the end of the file. As
	// they bring their own cache-size, the default one of 1500 must be gone.
	factory(d, {{"dnsmasq_options", "cache-size=300\nlocal-ttl=60"}});
	d.service({"dnsmasq", "start"});
	lines l = conf(d);
	EXPECT_TRUE(
		has_in_order(l, {"dhcp-option=252,\"\\n\"", "dns-forward-max=150", "cache-size=300", "local-ttl=60"}));
	EXPECT_EQ(l.back(), "local-ttl=60");
	EXPECT_FALSE(has_line(l, "cache-size=1500"));
}

// Each case names only the lines its settings affect, with a neighbour where the place matters.
// Other lines may come between them, so a case proves presence and order but not that something is
// absent.
TEST(dnsmasq_start, settings_give_their_lines_in_order)
{
	const struct {
		const char *what;
		settings s;
		// Some values are built from several settings: without DNS service the clients get the
		// servers of wan_dns and then those of wan_get_dns in one option, and an IPv6 lease time
		// of 0 is written as infinite.
		lines in_order;
	} cases[] = {
		{"strict order",
	         {{"dnsmasq_strict", "1"}},
	         {"resolv-file=/tmp/resolv.dnsmasq", "strict-order", "dhcp-leasefile=/tmp/dnsmasq.leases"}},
		{"router advertisements, SLAAC",
	         {{"ipv6_enable", "1"}},
	         {"resolv-file=/tmp/resolv.dnsmasq", "dhcp-range=::1000,::ffff,constructor:br0,ra-names,slaac,1440m",
	          "ra-param=br0,10,1800", "enable-ra", "quiet-dhcp6", "quiet-ra",
	          "dhcp-leasefile=/tmp/dnsmasq.leases"}},
		{"router advertisements only, two interfaces",
	         {{"ipv6_enable", "1"}, {"dnsipv6_rastate", "2"}, {"dnsipv6_interfaces", "br0 br1"}},
	         {"dhcp-range=::,constructor:br0,ra-only", "ra-param=br0,10,1800",
	          "dhcp-range=::,constructor:br1,ra-only", "ra-param=br1,10,1800", "enable-ra"}},
		{"stateless, infinite",
	         {{"ipv6_enable", "1"}, {"dnsipv6_rastate", "0"}, {"dnsipv6_leasetime", "0"}},
	         {"dhcp-range=::1000,::ffff,constructor:br0,ra-names,ra-stateless,infinite"}},
		{"configured domain first",
	         {{"wan_domain", "home.lan"}, {"wan_get_domain", "isp.example"}},
	         {"domain=home.lan", "dhcp-leasefile=/tmp/dnsmasq.leases"}},
		{"the lease's domain", {{"wan_get_domain", "isp.example"}}, {"domain=isp.example"}},
		{"leases in the settings",
	         {{"dhcpd_usenvram", "1"}},
	         {"leasefile-ro", "dhcp-script=/etc/lease_update.sh", "dhcp-lease-max=50"}},
		{"WINS",
	         {{"wan_wins", "10.0.0.5"}},
	         {"dhcp-option=br0,3,192.168.1.1", "dhcp-option=44,10.0.0.5", "dhcp-authoritative"}},
		{"no DNS",
	         {{"dns_dnsmasq", "0"}, {"wan_dns", "1.1.1.1 9.9.9.9"}, {"wan_get_dns", "10.64.0.1"}},
	         {"dhcp-option=br0,3,192.168.1.1", "port=0", "dhcp-option=option:dns-server,1.1.1.1,9.9.9.9,10.64.0.1",
	          "dhcp-authoritative"}},
		{"flags",
	         {{"dnssec_proxy", "1"}, {"dnsmasq_rc", "1"}, {"dnsmasq_add_mac", "1"}},
	         {"clear-on-reload", "proxy-dnssec", "dhcp-rapid-commit", "stop-dns-rebind", "add-mac",
	          "dhcp-option=252,\"\\n\""}},
		{"sizes",
	         {{"dnsmasq_cachesize", "4000"}, {"dnsmasq_forward_max", "300"}},
	         {"cache-size=4000", "dns-forward-max=300"}},
		{"DNS-over-HTTPS switch-off names",
	         {{"dns_redirectdot", "1"}},
	         {"dns-forward-max=150", "address=/use-application-dns.net/mask.icloud.com/mask-h2.icloud.com/"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		factory(d, c.s);
		d.service({"dnsmasq", "start"});
		EXPECT_TRUE(has_in_order(conf(d), c.in_order)) << d.read("/tmp/dnsmasq.conf");
	}
}

TEST(dnsmasq_start, leases_go_to_flash_when_it_is_mounted_and_writable)
{
	for (bool mounted : {false, true}) {
		SCOPED_TRACE(mounted);
		device d;
		factory(d, {{"dhcpd_usejffs", "1"}});
		// The directory exists in both rounds, so the mount entry is the only difference: a plain
		// /jffs directory in RAM must not be taken for flash.
		mkdir(d.path("/jffs").c_str(), 0755);
		if (mounted)
			d.write("/proc/mounts", "/dev/mtdblock/4 /jffs jffs2 rw 0 0\n");
		d.service({"dnsmasq", "start"});
		const char *file = mounted ? "/jffs/dnsmasq.leases" : "/tmp/dnsmasq.leases";
		EXPECT_TRUE(has_line(conf(d), std::string("dhcp-leasefile=") + file));
		// After the start the lease file has to be there when flash is used, and must not be left
		// in the unmounted directory otherwise.
		EXPECT_EQ(d.exists("/jffs/dnsmasq.leases"), mounted);
	}
}

TEST(dnsmasq_start, the_blocking_lists_have_their_counts)
{
	const struct {
		const char *ms, *ubnt;
		// The fixed counts, 371 and 6 and together 377, notice a list that was cut or extended; a
		// change to a list file needs a change here too.
		long servers;
	} cases[] = {{"0", "0", 0}, {"1", "0", 371}, {"0", "1", 6}, {"1", "1", 377}};
	for (const auto &c : cases) {
		device d;
		factory(d, {{"dnsmasq_ms_telemetry", c.ms}, {"dnsmasq_ubnt_telemetry", c.ubnt}});
		d.service({"dnsmasq", "start"});
		lines l = conf(d);
		long servers = 0;
		lines got, want;
		for (const std::string &line : l)
			if (line.starts_with("server=/")) {
				servers++;
				got.push_back(line);
				// "server=/" is 8 characters long, so the search starts at the name. The next
				// slash must be the last character: one name for each line, with no server address
				// after it.
				EXPECT_TRUE(line.ends_with("/") && line.find('/', 8) == line.size() - 1) << line;
			}
		EXPECT_EQ(servers, c.servers) << c.ms << c.ubnt;
		// Each name of the lists as it stands there, in its order.
		for (const auto &[on, file] : {std::pair{c.ms, "ms_telemetry.list"}, {c.ubnt, "ubnt_telemetry.list"}}) {
			std::string text = read_file(std::string(ORVANE_SOURCE_DIR "/data/dnsmasq/") + file);
			// Walks the list line by line and is skipped when the switch is not "1". It relies on
			// a newline after every name, the last one included, because the next name starts one
			// past the newline found.
			for (size_t at = 0, end; *on == '1' && at < text.size(); at = end + 1) {
				end = text.find('\n', at);
				want.push_back("server=/" + text.substr(at, end - at) + "/");
			}
		}
		// Compares the order as well, with the ms list ahead of the ubnt list when both are on.
		EXPECT_EQ(got, want) << c.ms << c.ubnt;
		if (c.servers) {
			// The lists come after all other options.
			EXPECT_TRUE(l.back().starts_with("server=/"));
		}
	}
}

TEST(dnsmasq_start, the_switch_decides_whether_it_runs)
{
	// A LAN DHCP server needs it on: the switch is turned on for good.
	device on;
	// The factory LAN settings include a DHCP server, so the start overrides the switch and stores
	// the new value.
	factory(on, {{"dnsmasq_enable", "0"}});
	on.service({"dnsmasq", "start"});
	EXPECT_EQ(on.get("dnsmasq_enable"), "1");
	EXPECT_GE(on.journal_find("launch dnsmasq "), 0);

	device off;
	// With lan_proto static there is no DHCP server that needs dnsmasq, so the switch is obeyed
	// and a start works as a stop: the running daemon is signalled, its resolver file is removed
	// and no configuration is written.
	factory(off, {{"dnsmasq_enable", "0"}, {"lan_proto", "static"}});
	// A process has to be listed, or there would be nothing to stop and no signal to find.
	off.write("/sim/procs", "1500 dnsmasq\n");
	off.write("/tmp/resolv.dnsmasq", "nameserver 10.64.0.1\n");
	off.service({"dnsmasq", "start"});
	EXPECT_EQ(off.get("dnsmasq_enable"), "0");
	EXPECT_TRUE(off.journal_has({"signal 15 dnsmasq", "log dnsmasq: daemon successfully stopped"}));
	EXPECT_EQ(off.journal_find("launch dnsmasq"), -1);
	EXPECT_FALSE(off.exists("/tmp/dnsmasq.conf"));
	EXPECT_FALSE(off.exists("/tmp/resolv.dnsmasq"));
}

// The steps share one device and build on each other: a stop with no daemon, a restart, a real
// stop, and then clearing the resolver. The resolver file goes away only with a daemon that was
// really stopped.
TEST(dnsmasq_stop, stop_restart_and_clearing_the_resolver)
{
	device d;
	factory(d);
	d.write("/tmp/resolv.dnsmasq", "nameserver 10.64.0.1\n");
	d.service({"dnsmasq", "stop"});
	EXPECT_TRUE(d.exists("/tmp/resolv.dnsmasq"));  // nothing was stopped
	EXPECT_EQ(d.journal_find("signal"), -1);

	d.service({"dnsmasq", "start"});
	// Without this the launch of the first start would satisfy the check on the restart.
	d.clear_journal();
	EXPECT_EQ(d.run({"restart_dns"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 dnsmasq", "launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf"}));
	d.service({"dnsmasq", "stop"});
	EXPECT_FALSE(d.exists("/tmp/resolv.dnsmasq"));

	d.service({"dnsmasq", "start"});
	d.clear_journal();
	EXPECT_EQ(d.service({"dns_clear_resolv", "start"}).status, 0);
	EXPECT_TRUE(d.journal_has({"signal 15 dnsmasq"}));
	// Clearing leaves a single blank in the file instead of removing it, so no name server is
	// listed.
	EXPECT_EQ(d.read("/tmp/resolv.conf"), " ");
	// The probe prints -1 when no such process runs: the daemon was stopped and not launched
	// again.
	EXPECT_EQ(d.run(probe({"pidof", "dnsmasq"})).out, "-1\n");
}

// The old file and the running daemon stay when the new file cannot be made.
TEST(dnsmasq_start, a_file_that_cannot_be_written_starts_nothing)
{
	device d;
	factory(d);
	// A directory at the file's place makes the write fail even for root, whom permission bits
	// would not stop. The entry inside keeps it from being removed as an empty directory.
	mkdir(d.path("/tmp/dnsmasq.conf").c_str(), 0755);
	d.write("/tmp/dnsmasq.conf/keep", "x");
	run_result r = d.service({"dnsmasq", "start"});
	// Only the path is compared, as the wording of the system's error may differ.
	EXPECT_NE(r.err.find("/tmp/dnsmasq.conf: "), std::string::npos) << r.err;
	EXPECT_EQ(d.journal_find("launch dnsmasq"), -1);
	EXPECT_NE(r.status, 0);
}

// dnsmasq reads its file before it forks: its exit with an error is a failed
// start, said in the log and in the status, for a start and a restart.
TEST(dnsmasq_start, a_dnsmasq_that_exits_at_start_is_a_failed_start)
{
	device d;
	factory(d);
	// Takes the place of the simulated daemon and fails at once, as dnsmasq does on a bad option.
	d.standin("dnsmasq", "#!/bin/sh\necho 'dnsmasq: bad option at line 1' >&2\nexit 1\n");
	for (const char *cmd : {"start", "restart"}) {
		SCOPED_TRACE(cmd);
		// Each round needs its own launch and failure lines, not those left by the round before.
		d.clear_journal();
		EXPECT_EQ(d.service({"dnsmasq", cmd}).status, 1);
		EXPECT_TRUE(d.journal_has({"launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
		                           "log dnsmasq: dnsmasq failed to start (status 1)"}))
			<< d.journal();
	}
	// The same start without the failing program must return 0 and log no failure, which shows
	// that the message depends on the daemon's exit status.
	device ok;
	factory(ok);
	EXPECT_EQ(ok.service({"dnsmasq", "start"}).status, 0);
	EXPECT_EQ(ok.journal_find("log dnsmasq: dnsmasq failed"), -1);
}
