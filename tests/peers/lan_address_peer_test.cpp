// A LAN address that is no address (a trailing blank from a hand-edited
// setting): the clients named by a host number on the LAN's prefix are left
// out with a line each, where "xxx.xxx.xxx.50" made iptables-restore refuse
// the whole table.
#include "tests/need.h"
#include "tests/peers/peers.h"

TEST(peer_lan_address, a_malformed_lan_address_leaves_the_rule_set_loadable)
{
	device d;
	peer_run r = firewall_loaded(d, {{"wan_proto", "static"},
	                                 {"lan_ifname", "br0"},
	                                 {"lan_ipaddr", "192.168.1.1 "},
	                                 {"wan_ifname", "eth1"},
	                                 {"wan_ipaddr", "203.0.113.2"},
	                                 {"wan_netmask", "255.255.255.0"},
	                                 {"wan_gateway", "203.0.113.1"},
	                                 {"filter_rule1", "$STAT:1$$"},
	                                 {"filter_tod1", "0:0 23:59 0-6"},
	                                 {"filter_ip_grp1", "50 60-70"}});
	NEED_PEER(r);
	EXPECT_TRUE(accepted(r));
	std::string ipt = d.read("/tmp/.ipt");
	EXPECT_EQ(ipt.find("xxx."), std::string::npos) << ipt;
	EXPECT_GE(
		d.journal_find("log write_access_restrictions: filter_ip_grp1 'xxx.xxx.xxx.50' is not an IPv4 address; "
	                       "the client is skipped"),
		0)
		<< d.journal();
}
