// The command that makes an 802.1ad interface, as the machine's ip reads it:
// run inside a network namespace of the test's own, on a veth parent
// (kernels built without the dummy driver still have veth).
#include "tests/need.h"
#include "tests/device/device.h"

#include <unistd.h>

namespace {

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// The words of a journal line that holds no quoted word.
std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> w;
	for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
		size_t end = std::min(line.find(' ', at), line.size());
		w.push_back(line.substr(at, end - at));
		at = end;
	}
	return w;
}

}  // namespace

TEST(peer_vlan, the_dot1ad_command_is_one_ip_accepts)
{
	NEED(geteuid() == 0, "the namespace needs root");
	NEED(installed("ip") && installed("unshare"), "ip and unshare are not installed (tools/deps)");
	device d;
	d.seed({{"vlan_tags", "eth0>200>3>1"}});
	d.service({"vlantagging", "start"});
	int at = d.journal_find("run ip link add ");
	ASSERT_GE(at, 0) << d.journal();
	std::vector<std::string> cmd = words_of(d.journal_lines()[size_t(at)].substr(4));
	// The parent exists; then the command, and what the kernel made of it.
	std::vector<std::string> argv = {"unshare", "--net", "sh", "-c",
	                                 "ip link add eth0 type veth peer name eth0p || exit 125\n"
	                                 "\"$@\" || exit\n"
	                                 "ip -d link show eth0.200",
	                                 "sh"};
	argv.insert(argv.end(), cmd.begin(), cmd.end());
	run_result r = spawn(argv);
	NEED(r.status != 125, "cannot make a network namespace with a veth pair: " + r.err);
	// A kernel without 802.1Q support refuses the type only after ip has
	// read the whole line; a line ip cannot read ends before that.
	if (r.status == 2 && r.err.find("Unknown device type") != std::string::npos)
		return;
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("vlan protocol 802.1ad id 200"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("egress-qos-map { 0:3 1:3 2:3 3:3 4:3 5:3 6:3 7:3 }"), std::string::npos) << r.out;
}
