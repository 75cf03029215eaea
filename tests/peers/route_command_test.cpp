// The static-route and policy-rule commands of the route set-up, as the
// machine's ip reads them: run inside a network namespace of the test's own,
// on a veth pair standing in for the LAN bridge.
#include "tests/need.h"
#include "tests/device/device.h"

#include <unistd.h>

namespace {

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

}  // namespace

TEST(peer_routes, static_routes_and_policy_rules_are_commands_ip_accepts)
{
	NEED(geteuid() == 0, "the namespace needs root");
	NEED(installed("ip") && installed("unshare"), "ip and unshare are not installed (tools/deps)");
	device d;
	d.seed({{"wan_proto", "disabled"},
	        {"static_route", "10.0.0.0:255.0.0.0:192.168.1.2:0:any "
	                         "172.16.0.0:255.255.0.0:0.0.0.0:5:br0:x:1f:192.168.1.1:link:100:1400:1360"},
	        {"pbr_rule", "bf:192.168.1.10:10.0.0.0/8:100:0x10:0x1/0xff:x:100 "
	                     "280:x:x:x:x:x:x:200:x:br0"}});
	d.service({"set_routes", "start"});
	// The commands, one a line: journal words hold no quotes here.
	std::string commands;
	for (const std::string &l : d.journal_lines())
		if (l.starts_with("run ip "))
			commands += l.substr(4) + "\n";
	ASSERT_NE(commands.find("ip rule add"), std::string::npos) << d.journal();
	// A removal of a rule that is not there fails, as it may on the router;
	// every addition must be read and made.
	run_result r =
		spawn({"unshare", "--net", "sh", "-c",
	               "ip link add br0 type veth peer name br0p || exit 125\n"
	               "ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up && ip link set br0p up || exit 125\n"
	               "while read -r line; do\n"
	               "  $line 2>&1 || case $line in *' add '*) echo \"refused: $line\"; exit 1 ;; esac\n"
	               "done\n"
	               "ip route show table all; ip rule show"},
	              {}, 30, commands);
	NEED(r.status != 125, "cannot make a network namespace with a veth pair: " + r.err);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	for (const char *made :
	     {"10.0.0.0/8 via 192.168.1.2", "172.16.0.0/16 dev br0 table 100", "mtu 1400", "advmss 1360",
	      "not from 192.168.1.10 to 10.0.0.0/8", "fwmark 0x1/0xff", "iif br0 lookup 200"})
		EXPECT_NE(r.out.find(made), std::string::npos) << made << "\n" << r.out;
}
