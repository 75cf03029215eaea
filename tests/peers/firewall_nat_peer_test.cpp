// The nat table of a firewall start loaded for real by iptables-restore, in a
// network namespace of its own, for each kind of forward and source NAT.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The base for the cases with a WAN. Loopback blocking is off here and turned on by "filter off
// with routed interfaces and routes", so the table is loaded both ways.
const settings wan = {{"wan_proto", "static"},          {"wan_ipaddr", "203.0.113.2"},
                      {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
                      {"wan_ifname", "eth1"},           {"lan_ipaddr", "192.168.1.1"},
                      {"lan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"},
                      {"dnsmasq_enable", "1"},          {"br0_nat", "1"},
                      {"block_loopback", "0"}};

// Each service has its own switch and WAN port, and the WAN ports differ from one another: 8080,
// 2222 and 2323. Kept apart from wan so that the same services can be loaded with and without a
// source range.
const settings remote = {{"remote_management", "1"}, {"http_wanport", "8080"},   {"remote_mgt_ssh", "1"},
                         {"sshd_wanport", "2222"},   {"sshd_port", "22"},        {"sshd_enable", "1"},
                         {"remote_mgt_telnet", "1"}, {"telnet_wanport", "2323"}, {"telnetd_enable", "1"}};

// Works on a copy of base, so wan serves many cases unchanged. The added pairs come last: the
// dual-access case holds wan_proto as static and then as pptp.
settings with(settings base, const settings &more)
{
	base.insert(base.end(), more.begin(), more.end());
	return base;
}

}  // namespace

// A case passes when its whole buffer loads, so a bad line in another table fails it as well. The
// number of removed firmware-only lines is not checked here.
TEST(peer_firewall_nat, every_form_of_the_nat_table_loads)
{
	// Lists mix entries that are on and off, and tcp, udp and both, because each may be written as
	// a different rule. The first case leaves out wan, which shows the table without a WAN
	// address.
	const struct {
		const char *what;
		settings s;
	} cases[] = {
		{"no WAN address, DNS redirection", {{"dns_redirect", "1"}, {"dns_redirectdot", "1"}}},
		{"WAN address only", wan},
		{"remote management from any source", with(wan, remote)},
		{"remote management from a range",
	         with(with(wan, remote), {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.5 10"}})},
		{"single-port forwards on and off, with and without a source",
	         with(wan,
	              {{"forward_spec", "a:on:tcp:8080>192.168.1.20:80 b:off:udp:53>192.168.1.21:53 "
	                                "c:on:both:25>192.168.1.22:25<198.51.100.0/24 d:on:tcp:443>192.168.1.1:443"}})},
		{"range forwards on and off, host numbers",
	         with(wan, {{"forward_port", "r:on:both:6000:6010:254 s:off:both:7000:7100:192.168.1.9"}})},
		{"UPnP mappings", with(wan, {{"upnp_enable", "1"},
	                                     {"forward_port0", "5000-5001>192.168.1.30:6000-6001:both:on:x"},
	                                     {"forward_port1", "8000>192.168.1.31:8000,udp,off"}})},
		{"one-to-one NAT",
	         with(wan, {{"forward_ip", "a:on:203.0.113.10:192.168.1.10 b:off:203.0.113.11:192.168.1.11"}})},
		{"DMZ", with(wan, {{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}})},
		{"dual-access WAN", with(wan, {{"wan_proto", "pptp"},
	                                       {"wan_dualaccess", "1"},
	                                       {"forward_spec", "a:on:tcp:80>192.168.1.2:80"},
	                                       {"forward_port", "r:on:both:100:200:3"}})},
		{"filter off with routed interfaces and routes",
	         with(wan, {{"filter", "off"},
	                    {"block_loopback", "1"},
	                    {"eth2_bridged", "0"},
	                    {"eth2_ipaddr", "10.1.0.1"},
	                    {"eth2_netmask", "255.255.0.0"},
	                    {"static_route", "10.9.0.0:255.255.0.0:0.0.0.0:1:br0:1"}})},
	};
	for (const auto &c : cases) {
		// The device is new for each case, so forwards of an earlier case cannot remain in the
		// settings.
		device d;
		peer_run r = firewall_loaded(d, c.s);
		// Ends the test at the first case if the load cannot be tried at all, for instance without
		// root.
		NEED_PEER(r);
		// Stays an expectation, not an assertion, so the remaining forms are still loaded after
		// one is refused.
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << d.read("/tmp/.ipt") << r.output;
	}
}
