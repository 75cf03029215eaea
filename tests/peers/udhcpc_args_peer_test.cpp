// The DHCP client's command line, as the real udhcpc reads it: the argument
// vector of a start in a simulated device, run in a network namespace of the
// test's own on a veth interface of that name. A client that took every
// option sends its first discover; one that refused an option exits before.
#include "tests/need.h"
#include "tests/device/device.h"

#include <unistd.h>

namespace {

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// The words start_dhcpc launched udhcpc with, as a stand-in received them.
std::vector<std::string> udhcpc_argv(const device &d, const std::vector<std::string> &start)
{
	d.standin("udhcpc", "#!/bin/sh\nprintf '%s\\0' udhcpc \"$@\" >\"$ORVANE_ROOT/args.new\"\n"
	                    "mv \"$ORVANE_ROOT/args.new\" \"$ORVANE_ROOT/udhcpc.args\"\n");
	std::vector<std::string> op = {"start_dhcpc"};
	op.insert(op.end(), start.begin(), start.end());
	d.run(probe(op));
	// The client is started in the background.
	for (int i = 0; i < 200 && !d.exists("/udhcpc.args"); i++)
		usleep(10000);
	std::string text = d.read("/udhcpc.args");
	std::vector<std::string> argv;
	for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
		argv.push_back(text.substr(at, end - at));
	return argv;
}

}  // namespace

TEST(peer_udhcpc, takes_the_command_line_of_each_kind_of_start)
{
	NEED(geteuid() == 0, "the namespace needs root");
	NEED(installed("udhcpc") && installed("ip") && installed("unshare"),
	     "udhcpc, ip and unshare are not installed (tools/deps)");
	const struct {
		const char *what;
		std::vector<std::pair<std::string, std::string>> settings;
		std::vector<std::string> start;  // interface, pid file, script ("-": none)
	} cases[] = {
		{"the WAN client's options",
	         {{"dhcpc_vendorclass", "acme box"}, {"dhcpc_requestip", "10.0.0.9"}, {"wan_hostname", "gw"}},
	         {"eth1", "-", "-"}},
		{"authentication, client id, vendor and user class",
	         {{"wan_proto", "dhcp_auth"},
	          {"dhcp_authentication", "0a0b"},
	          {"dhcp_clientid", "01:00:5e:10:00:02"},
	          {"dhcp_userclass", "abc def"},
	          {"dhcpc_vendorclass", "acme"}},
	         {"eth1", "-", "-"}},
		// Each of these alone would make udhcpc exit at once.
		{"values it could not read",
	         {{"wan_proto", "dhcp_auth"},
	          {"dhcp_authentication", "secret"},
	          {"dhcp_clientid", "01:zz"},
	          {"dhcpc_requestip", "home"}},
	         {"eth1", "-", "-"}},
		{"the LAN client", {{"lan_ifname", "br0"}, {"dhcpc_121", "0"}}, {"br0", "-", "-"}},
		{"the IPTV client", {{"wan_hostname", "gw"}}, {"vlan8", "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv"}},
	};
	std::string dir = temp_dir("udhcpc-peer");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		d.seed(c.settings);
		std::vector<std::string> argv = udhcpc_argv(d, c.start);
		ASSERT_GE(argv.size(), 7u);
		// Its files stay in the test's directory; it asks once and gives up.
		for (size_t k = 1; k + 1 < argv.size(); k++) {
			if (argv[k] == "-p")
				argv[k + 1] = dir + "/udhcpc.pid";
			if (argv[k] == "-s")
				argv[k + 1] = "/bin/true";
		}
		argv.insert(argv.end(), {"-n", "-q", "-t", "1", "-T", "1"});
		std::vector<std::string> cmd = {"unshare",
		                                "--net",
		                                "sh",
		                                "-c",
		                                "ip link add \"$1\" type veth peer name peer0 || exit 125\n"
		                                "ip link set \"$1\" up && ip link set peer0 up || exit 125\n"
		                                "shift\n"
		                                "exec \"$@\"",
		                                "sh",
		                                c.start[0]};
		cmd.insert(cmd.end(), argv.begin(), argv.end());
		run_result r = spawn(cmd, {}, 20);
		NEED(r.status != 125, "cannot make a network namespace with a veth pair: " + r.err);
		std::string said = r.out + r.err;
		EXPECT_NE(said.find("broadcasting discover"), std::string::npos) << said;
		EXPECT_EQ(said.find("malformed"), std::string::npos) << said;
	}
	remove_tree(dir);
}
