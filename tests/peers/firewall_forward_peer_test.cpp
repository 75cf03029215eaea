// The FORWARD chain of a firewall start loaded for real by iptables-restore,
// in a network namespace of its own, for the configurations that shape it.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Puts the settings every case shares in front of the case's own and returns one list, which
// firewall_loaded seeds on the device before it starts the firewall.
settings with_wan(const settings &s)
{
	settings all = {{"wan_proto", "static"},        {"lan_ifname", "br0"},         {"lan_ipaddr", "192.168.1.1"},
	                {"wan_ifname", "eth1"},         {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
	                {"wan_gateway", "203.0.113.1"}, {"block_multicast", "1"}};
	// The case's settings go last, so a key in both lists stands twice, with the case's value
	// after the base one: the IPTV cases give block_multicast 1, then 0.
	all.insert(all.end(), s.begin(), s.end());
	return all;
}

}  // namespace

TEST(peer_forward, every_configuration_of_the_forward_chain_loads)
{
	const settings logging = {{"log_enable", "1"}, {"log_level", "1"}};
	// Each row holds only what it adds to or changes in with_wan's base; the row with no settings
	// loads that base alone. The label goes into failure messages and nothing else, so it can be
	// reworded freely.
	const struct {
		const char *what;
		settings s;
	} cases[] = {
		{"WAN address", {}},
		{"logging on", logging},
		{"DMZ", {{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}}},
		{"isolated and routed interfaces",
	         {{"wlan0_isolation", "1"},
	          {"wlan0_bridged", "0"},
	          {"wlan0_nat", "1"},
	          {"eth0_bridged", "0"},
	          {"privoxy_transp_enable", "1"}}},
		{"kill switch", {{"openvpncl_enable", "1"}, {"openvpncl_killswitch", "1"}}},
		{"VPN pass-through on", {{"pptp_pass", "1"}, {"l2tp_pass", "1"}, {"ipsec_pass", "1"}}},
		{"VPN pass-through off", {{"pptp_pass", "0"}, {"l2tp_pass", "0"}, {"ipsec_pass", "0"}}},
		{"filter_port", {{"filter_port", "tcp:100:200 udp:53:53 both:6000:6001 disable:1:2"}}},
		{"webfilter with logging",
	         {{"block_java", "1"},
	          {"block_activex", "1"},
	          {"block_cookie", "1"},
	          {"block_proxy", "1"},
	          {"log_enable", "1"},
	          {"log_level", "2"}}},
		{"restrictions active", {{"filter_web_host1", "example.com"}, {"block_proxy", "1"}}},
		{"IPTV multicast on the WAN", {{"block_multicast", "0"}}},
		{"IPTV on its own interface",
	         {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "eth0"}}},
		{"OSPF", {{"wk_mode", "ospf"}}},
		{"BGP", {{"wk_mode", "bgp"}}},
		{"OLSR", {{"wk_mode", "olsr"}}},
		{"second bridge routed", {{"wl0_br1_enable", "1"}}},
		{"second bridge NAT 1", {{"wl0_br1_enable", "1"}, {"wl0_br1_nat", "1"}}},
		{"second bridge NAT 2", {{"wl0_br1_enable", "1"}, {"wl0_br1_nat", "2"}}},
		{"scan trap, invalid packets and lockdown",
	         {{"block_portscan", "1"}, {"filter_invalid", "1"}, {"pptpd_lockdown", "1"}}},
		{"hotspot", {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}}},
		{"hosted hotspot", {{"hotss_enable", "1"}, {"hotss_interface", "wlan0"}, {"hotss_operatorid", "op"}}},
		{"port forwards and triggers",
	         {{"forward_port", "a:on:tcp:8000:8001:192.168.1.20 b:off:both:9000:9000:192.168.1.21"},
	          {"port_trigger", "irc:on:tcp:6667:6667:113:113 game:on:both:5000:5001:6000:6001"}}},
		{"filter off", {{"filter", "off"}, {"block_proxy", "1"}, {"filter_port", "tcp:1:2"}}},
		{"extra bridge",
	         {{"bridges", "br1>On>32768>1500"}, {"br1_ipaddr", "10.9.0.1"}, {"br1_netmask", "255.255.255.0"}}},
	};
	for (const auto &c : cases) {
		// A new device for each case keeps one row's settings and files out of the next.
		device d;
		peer_run r = firewall_loaded(d, with_wan(c.s));
		// Has to come before accepted(), which counts a run that could not take place, with
		// r.missing set, as a failure.
		NEED_PEER(r);
		// The printed file is the one the firewall wrote: run_peer strips a copy, so the lines it
		// left out of the load still show here.
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << d.read("/tmp/.ipt");
		// The trigger jumps are the firmware's own: left out, every other line loaded.
		EXPECT_GT(r.stripped, 0) << c.what;
		// Searched with its newline, so a jump that carries further options after lan2wan does not
		// count.
		EXPECT_NE(d.read("/tmp/.ipt").find("-A FORWARD -j lan2wan\n"), std::string::npos) << c.what;
	}
}
