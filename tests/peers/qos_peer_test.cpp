// The mangle rules of a shaping start loaded by the machine's iptables and
// ip6tables: in a network namespace of its own, the two restore blocks, then
// every rule the start added to a built-in chain, in journal order.
#include "tests/need.h"
#include "tests/peers/peers.h"

namespace {

std::string replay_script(const device &d)
{
	std::string script = "refused=0\n"
			     "try() { \"$@\" || { refused=$((refused + 1)); echo \"refused: $*\"; }; }\n"
			     "try iptables-restore --noflush /tmp/qos.ipt\n"
			     "try ip6tables-restore --noflush /tmp/qos.ip6t\n";
	for (const std::string &l : d.journal_lines())
		if ((l.rfind("run iptables -t mangle ", 0) == 0 || l.rfind("run ip6tables -t mangle ", 0) == 0) &&
		    l.find(" -D ") == std::string::npos)
			script += "try " + l.substr(4) + "\n";
	return script + "[ $refused = 0 ]\n";
}

}  // namespace

TEST(qos_peer, the_mangle_rules_of_a_start_load_in_both_families)
{
	device d;
	d.seed({{"wshaper_enable", "1"},
	        {"wshaper_uplink", "1000"},
	        {"wshaper_downlink", "8000"},
	        {"wan_proto", "static"},
	        {"wan_ifname", "eth1"},
	        {"wan_ipaddr", "198.51.100.2"},
	        {"wan_netmask", "255.255.255.0"},
	        {"ipv6_enable", "1"},
	        {"block_loopback", "0"},
	        {"wk_mode", "ospf"},
	        {"svqos_svcs", "dns both 53 100 | web tcp 80:81 10 | bulk udp 5000-5010 40 |"},
	        {"svqos_pkts", "ACK SYN ICMP"},
	        {"svqos_macs", "00:11:22:33:44:55 100 200 x 0 0 |"},
	        {"svqos_ips", "192.168.1.50 1 2 0 20 | 192.168.2.0/24 1 2 0 0 | 2001:db8::5 1 2 0 0 |"},
	        {"svqos_devs", "eth2 1 2 0 0 none | eth3 1 2 0 0 HTTP |"},
	        {"eth3_bridged", "1"}});
	ASSERT_EQ(d.service({"qos", "start"}).status, 0);
	d.write("/tmp/qos_replay.sh", replay_script(d));
	peer_run r = run_peer("netfilter-script", d, "/tmp/qos_replay.sh");
	NEED_PEER(r);
	EXPECT_TRUE(accepted(r)) << d.read("/tmp/qos_replay.sh");
	// The IMQ rules: the machine's kernel has no IMQ.
	EXPECT_EQ(r.stripped, 4) << r.output;
}
