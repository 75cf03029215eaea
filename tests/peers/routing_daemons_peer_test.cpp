// The routing and small daemons' files read by Debian's programs: bird 1.6
// parses the routing file of every mode, snmpd answers with the configured
// identity to the configured communities, and igmpproxy finds the
// interfaces its file names.
#include "tests/peers/peers.h"

#include "tests/need.h"

#include <string>
#include <unistd.h>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

bool has_program(const char *name)
{
	return spawn({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}).status == 0;
}

const settings routed = {
	{"lan_ipaddr", "192.168.1.1"},       {"lan_ifname", "br0"},       {"wan_ifname", "eth1"},
	{"routing_ospf_passwd", "s3cret"},   {"routing_bgp_as", "65001"}, {"routing_bgp_neighbor_ip", "10.0.0.2"},
	{"routing_bgp_neighbor_as", "65002"}};

// The interface names of a file's "phyint NAME" lines, aliases and lo aside.
std::vector<std::string> phyints(const std::string &conf)
{
	std::vector<std::string> names;
	for (const std::string &line : lines_of(conf)) {
		if (line.rfind("phyint ", 0) != 0)
			continue;
		std::string name = line.substr(7, line.find(' ', 7) - 7);
		if (name != "lo" && name.find(':') == std::string::npos)
			names.push_back(name);
	}
	return names;
}

}  // namespace

TEST(bird_peer, parses_the_file_of_every_mode)
{
	const struct {
		const char *name;
		settings values;
		const char *block;  // the protocol block the file must have, "" for none
	} cases[] = {
		{"rip on both sides", {{"wk_mode", "router"}, {"dr_setting", "3"}}, "protocol rip NORDLY_rip {"},
		{"rip on a wireless client's WAN",
	         {{"wk_mode", "router"}, {"dr_setting", "1"}, {"wlan0_mode", "sta"}},
	         "protocol rip NORDLY_rip {"},
		{"ospf with a password", {{"wk_mode", "ospf"}, {"dr_setting", "3"}}, "password \"s3cret\""},
		{"ospf without a password",
	         {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", ""}},
	         "interface \"br0\""},
		{"ospf with a password that would end its string",
	         {{"wk_mode", "ospf"}, {"dr_setting", "3"}, {"routing_ospf_passwd", "x\"; }; }; protocol static {"}},
	         "protocol ospf NORDLY_ospf {"},
		{"ospf with blanks and backslashes in the password",
	         {{"wk_mode", "ospf"}, {"dr_setting", "1"}, {"routing_ospf_passwd", "a b\\c'd"}},
	         "password \"a b\\c'd\""},
		{"bgp with its neighbour", {{"wk_mode", "bgp"}}, "neighbor 10.0.0.2 as 65002;"},
		{"bgp with 4-byte AS numbers",
	         {{"wk_mode", "bgp"}, {"routing_bgp_as", "4200000000"}, {"routing_bgp_neighbor_as", "4200000001"}},
	         "neighbor 10.0.0.2 as 4200000001;"},
		{"bgp without a neighbour", {{"wk_mode", "bgp"}, {"routing_bgp_neighbor_ip", ""}}, ""},
		{"bgp without its AS", {{"wk_mode", "bgp"}, {"routing_bgp_as", ""}}, ""},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		device d;
		d.seed(routed);
		d.seed(t.values);
		d.service({"zebra", "start"});
		std::string conf = d.read("/tmp/bird/bird.conf");
		peer_run r = run_peer("bird", d, "/tmp/bird/bird.conf");
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r)) << conf;
		if (*t.block) {
			EXPECT_NE(conf.find(t.block), std::string::npos) << conf;
		}
	}

	// The check can fail: the RIP line of older bird versions is refused.
	device d;
	d.seed(routed);
	d.seed({{"wk_mode", "router"}, {"dr_setting", "3"}});
	d.service({"zebra", "start"});
	std::string conf = d.read("/tmp/bird/bird.conf");
	size_t at = conf.find("\timport filter");
	ASSERT_NE(at, std::string::npos) << conf;
	d.write("/tmp/bird/honor.conf", conf.insert(at, "\thonor always;\n"));
	peer_run r = run_peer("bird", d, "/tmp/bird/honor.conf");
	EXPECT_NE(r.status, 0) << r.output;
	EXPECT_NE(r.output.find("syntax error"), std::string::npos) << r.output;
}

// snmpd on a loopback port of a network namespace of its own, with a
// persistent directory of its own: it takes the file without a word about
// it and answers sysName and sysContact, by numeric OID, with the values set,
// to each community as the router wrote it.
TEST(snmpd_peer, answers_with_the_identity_to_each_community)
{
	NEED(geteuid() == 0, "the agent needs root for its namespaces");
	NEED(has_program("snmpd") && has_program("snmpget"), "snmpd or snmpget is not installed (tools/deps)");
	const std::string ro = "read only", rw = "it's \"a\\b\"";
	device d;
	d.seed({{"snmpd_enable", "1"},
	        {"snmpd_sysname", "gw \"one\", 2"},
	        {"snmpd_syscontact", "Ops <ops@example.net> 'night'"},
	        {"snmpd_syslocation", "Rack 4"},
	        {"snmpd_rocommunity", ro},
	        {"snmpd_rwcommunity", rw}});
	d.service({"snmp", "start"});
	std::string dir = temp_dir("snmpd-peer");
	write_file(dir + "/snmpd.conf", d.read("/tmp/snmpd.conf"));
	std::string get = "snmpget -m '' -v2c -t 1 -r 2 -Oqv udp:127.0.0.1:11161 .1.3.6.1.2.1.1.5.0 .1.3.6.1.2.1.1.4.0";
	run_result r = spawn({"unshare", "--net", "--mount", "--pid", "--fork", "sh", "-c",
	                      "ip link set lo up || exit 125\n"
	                      "export SNMP_PERSISTENT_DIR=\"$1\"/persist MIBS=\n"
	                      "snmpd -f -Le -C -c \"$1\"/snmpd.conf udp:127.0.0.1:11161 2>\"$1\"/log & s=$!\n"
	                      "for i in $(seq 50); do\n"
	                      "  " + get +
	                              " -c \"$2\" >/dev/null 2>&1 && break; sleep 0.1\n"
	                              "done\n"
	                              "echo ro; " +
	                              get +
	                              " -c \"$2\"\n"
	                              "echo rw; " +
	                              get +
	                              " -c \"$3\"\n"
	                              "kill $s; wait",
	                      "sh", dir, ro, rw},
	                     {}, 40);
	ASSERT_NE(r.status, 125) << r.err;
	const std::string answer = "\"gw \\\"one\\\", 2\"\n\"Ops <ops@example.net> 'night'\"\n";
	EXPECT_EQ(r.out, "ro\n" + answer + "rw\n" + answer) << r.err;
	std::string log = read_file(dir + "/log");
	EXPECT_EQ(log.find("snmpd.conf"), std::string::npos) << log;
	EXPECT_EQ(log.find("arning"), std::string::npos) << log;
	EXPECT_NE(log.find("NET-SNMP version"), std::string::npos) << log;
	remove_tree(dir);
}

// igmpproxy reads the file and finds each interface it names. This kernel
// has no multicast routing, so it stops after that; its messages tell.
TEST(igmpproxy_peer, finds_the_interfaces_of_the_file)
{
	NEED(geteuid() == 0, "the interfaces need root for their namespace");
	NEED(has_program("igmpproxy"), "igmpproxy is not installed (tools/deps)");
	const struct {
		const char *name;
		settings values;
		const char *upstream;
	} cases[] = {
		{"the WAN upstream, the LAN downstream", {{"block_multicast", "0"}}, "eth1"},
		{"blocked, a routed interface marked",
	         {{"block_multicast", "1"}, {"wlan0_bridged", "0"}, {"wlan0_multicast", "1"}},
	         "eth1"},
		{"IPTV from the tunnel's interface",
	         {{"block_multicast", "0"}, {"wan_proto", "pptp"}, {"tvnicfrom", "eth0"}},
	         "eth0"},
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		device d;
		d.seed({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}});
		d.seed(t.values);
		d.service({"igmprt", "start"});
		std::string conf = d.read("/tmp/igmpproxy.conf");
		std::string dir = temp_dir("igmpproxy-peer");
		write_file(dir + "/igmpproxy.conf", conf);
		// Each interface a veth end with an address of its own network.
		std::string setup = "ip link set lo up || exit 125\n";
		std::vector<std::string> names = phyints(conf);
		for (size_t i = 0; i < names.size(); i++)
			setup += "ip link add " + names[i] + " type veth peer name p" + std::to_string(i) +
			         " || exit 125\nip addr add 10.77." + std::to_string(i) + ".1/24 dev " + names[i] +
			         "\nip link set " + names[i] + " up\nip link set p" + std::to_string(i) + " up\n";
		run_result r = spawn({"unshare", "--net", "--mount", "--pid", "--fork", "sh", "-c",
		                      setup + "exec timeout 5 igmpproxy -d -v -v \"$1\"/igmpproxy.conf", "sh", dir},
		                     {}, 20);
		remove_tree(dir);
		ASSERT_NE(r.status, 125) << r.err;
		std::string said = r.out + r.err;
		for (const std::string &n : names)
			EXPECT_NE(said.find("Found config for " + n + "\n"), std::string::npos) << n << "\n" << said;
		EXPECT_NE(said.find("Config: IF: Config for interface " + std::string(t.upstream) +
		                    ".\nConfig: IF: Got upstream token."),
		          std::string::npos)
			<< said;
		for (const char *bad : {"Unknown token", "Unable to load config file"})
			EXPECT_EQ(said.find(bad), std::string::npos) << bad << "\n" << conf << said;
		EXPECT_NE(said.find("Quick leave mode enabled"), std::string::npos) << said;
	}
}
