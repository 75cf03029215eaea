// The rule buffer of a firewall start loaded for real by iptables-restore, in
// a network namespace of its own, for each form the mangle table takes.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

std::string board_with_vlan()
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	return text + "iface=eth1.2 02:00:5e:10:00:02 vlan\n";
}

}  // namespace

TEST(peer_firewall, every_form_of_the_buffer_loads)
{
	const struct {
		const char *what;
		settings s;
	} cases[] = {
		{"factory settings", {}},
		{"logging on", {{"log_enable", "1"}, {"log_level", "2"}}},
		{"WAN priority and TOS on a VLAN",
	         {{"wan_ifname", "eth1.2"}, {"wan_priority", "1"}, {"filter_tos", "1"}}},
		{"TOS on a plain WAN", {{"filter_tos", "1"}}},
		{"tethered WAN", {{"wan_proto", "iphone"}, {"wan_iface", "wwan0"}}},
		{"dual-link", {{"duallink", "slave"}}},
		{"WAN with an address",
	         {{"wan_proto", "static"},
	          {"wan_ipaddr", "203.0.113.2"},
	          {"wan_netmask", "255.255.255.0"},
	          {"wan_gateway", "203.0.113.1"}}},
	};
	for (const auto &c : cases) {
		device d(board_with_vlan());
		peer_run r = firewall_loaded(d, c.s);
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << d.read("/tmp/.ipt");
	}
}

// The load is real: a jump to a chain that is not there is refused, which
// iptables-restore --test lets through.
TEST(peer_firewall, the_load_refuses_what_a_syntax_check_passes)
{
	device d;
	d.write("/tmp/.ipt", "*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j nowhere\nCOMMIT\n");
	peer_run test = run_peer("iptables-restore", d, "/tmp/.ipt");
	NEED_PEER(test);
	peer_run load = run_peer("iptables-load", d, "/tmp/.ipt");
	EXPECT_TRUE(accepted(test));
	EXPECT_FALSE(accepted(load));
}
