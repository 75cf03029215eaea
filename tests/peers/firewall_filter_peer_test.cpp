// The filter table of a firewall start loaded for real by iptables-restore,
// in a network namespace of its own, for the configurations that shape it.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A static WAN with fixed addresses, so that a case gets rules that depend on a WAN address
// without asking for one over DHCP. Cases that leave it out, such as "factory settings", cover the
// table without that address.
const settings wan_up = {{"wan_proto", "static"},
                         {"lan_ifname", "br0"},
                         {"lan_ipaddr", "192.168.1.1"},
                         {"http_wanport", "8080"},
                         {"sshd_port", "22"},
                         {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"},
                         {"wan_netmask", "255.255.255.0"},
                         {"wan_gateway", "203.0.113.1"}};

// The case's own pairs end up behind those of wan_up. A key given twice stays in the list twice:
// "services on the WAN" holds wan_proto as static first and as dhcp last, so the order decides
// which one a reader going front to back meets last.
settings with_wan(settings s)
{
	s.insert(s.begin(), wan_up.begin(), wan_up.end());
	return s;
}

const settings remote_all = {{"remote_management", "1"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"},
                             {"sshd_wanport", "2222"},   {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},
                             {"telnet_wanport", "2323"}};

// Takes a by value, so shared constants such as remote_all and logging stay unchanged and calls
// can be nested to stack several groups of settings.
settings plus(settings a, const settings &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace

// Each case is loaded twice. The first load takes the whole buffer of a firewall start; the second
// takes a cut-down copy, so that its count of removed lines speaks for the filter rules and can be
// held against firmware_only.
TEST(peer_filter, every_configuration_of_the_filter_table_loads)
{
	const settings range = {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.0 255"}};
	const settings logging = {{"log_enable", "1"}, {"log_level", "2"}, {"log_accepted", "1"}, {"log_rejected", "1"}};
	const struct {
		const char *what;
		settings s;
		bool firmware_only;  // lines of the firmware's own extensions expected
	} cases[] = {
		{"factory settings", {}, false},
		{"no WAN address, isolated and routed interfaces",
	         {{"wlan0_isolation", "1"}, {"wlan0_bridged", "0"}, {"eth1_bridged", "0"}},
	         false},
		{"WAN address", with_wan({}), false},
		{"logging on", with_wan(logging), false},
		{"logging on, filter off", with_wan(plus(logging, {{"filter", "off"}})), false},
		{"filter off", with_wan({{"filter", "off"}}), false},
		{"remote web only", with_wan({{"remote_management", "1"}}), false},
		{"remote SSH only", with_wan({{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"}}),
	         false},
		{"remote telnet only",
	         with_wan({{"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"}, {"telnet_wanport", "2323"}}), false},
		{"remote management, all services", with_wan(remote_all), false},
		{"remote management from a source range", with_wan(plus(remote_all, range)), false},
		{"remote management from a range, filter off", with_wan(plus(plus(remote_all, range), {{"filter", "off"}})),
	         false},
		{"brute-force limits with logging",
	         with_wan(plus(plus(remote_all, logging), {{"limit_ssh", "1"}, {"limit_telnet", "1"},
	                                                   {"limit_pptp", "1"}, {"pptpd_enable", "1"}})),
	         false},
		{"flood limits",
	         with_wan({{"block_syncflood", "1"}, {"tcp_maxhit", "100"}, {"block_udpflood", "1"}, {"block_pod", "1"}}),
	         false},
		{"empty and bad flood counts",
	         with_wan({{"block_syncflood", "1"}, {"tcp_maxhit", "x"}, {"block_udpflood", "1"}, {"udp_maxhit", ""},
	                   {"block_pod", "1"}, {"icmp_maxhit", "0"}}),
	         false},
		{"port scans and tarpit", with_wan({{"block_portscan", "1"}, {"block_tarpit", "1"}}), true},
		{"services on the WAN",
	         with_wan({{"wan_proto", "dhcp"}, {"openvpn_enable", "1"}, {"openvpn_proto", "udp"},
	                   {"openvpn_port", "1194"}, {"openvpn_tuntap", "tun"}, {"ipv6_enable", "1"},
	                   {"wk_mode", "ospf"}, {"snmpd_enable", "1"}, {"block_snmp", "0"}, {"block_ident", "0"},
	                   {"filter_invalid", "1"}, {"no_route_if", "eth1"}, {"no_firewall_if", "wlan0"}}),
	         false},
		{"isolated and routed interfaces with a WAN",
	         with_wan({{"wlan0_isolation", "1"}, {"wlan0_bridged", "0"}}), false},
		{"extra bridge", with_wan({{"bridges", "br1>On>32768>1500"}, {"br1_ipaddr", "10.9.0.1"},
	                                   {"br1_netmask", "255.255.255.0"}}),
	         false},
	};
	for (const auto &c : cases) {
		// A fresh device for each case, so that no setting or file of the case before shapes this
		// one's rules.
		device d;
		peer_run r = firewall_loaded(d, c.s);
		// Must come before the first expectation: accepted also fails when the consumer could not
		// run, which would look like a refused buffer.
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << d.read("/tmp/.ipt");
		// The filter table alone (the nat table has firmware-only lines of its
		// own), less FORWARD, whose trigger jumps its own test counts.
		std::string ipt = d.read("/tmp/.ipt");
		size_t filter = ipt.find("*filter");
		// Without the marker the loop below would copy nothing, and an empty table would say
		// nothing about the rules.
		ASSERT_NE(filter, std::string::npos) << c.what;
		std::string table;
		for (size_t at = filter, end; at < ipt.size(); at = end + 1) {
			end = ipt.find('\n', at);
			// The eleven characters include the blank after FORWARD, so only rules appended to
			// that very chain are left out. Its ":FORWARD" policy line stays, and so do the chains
			// its rules jump to.
			if (ipt.compare(at, 11, "-A FORWARD ") != 0)
				table += ipt.substr(at, end - at + 1);
		}
		// Written under a name of its own, which leaves the buffer of the start as it was.
		d.write("/tmp/.ipt.filter", table);
		peer_run f = run_peer("iptables-load", d, "/tmp/.ipt.filter");
		EXPECT_TRUE(accepted(f)) << c.what;
		// Checked in both directions: "port scans and tarpit" must lose at least one line, and a
		// case marked false must lose none, so a firmware-only rule that turns up unasked is
		// caught too.
		EXPECT_EQ(f.stripped > 0, c.firmware_only) << c.what;
	}
}
