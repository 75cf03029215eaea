// Name lookups on a live router: the hosts file, then the resolver's servers,
// inside a network namespace with a small DNS server of the test's own.
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until end of file, so it returns once the command has closed its output. The exit status
// is not passed on: a command that cannot start and one that prints nothing both give an empty
// string.
std::string sh(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	char buf[4096];
	size_t n;
	while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	if (p)
		pclose(p);
	return out;
}

// Answers "known.test" with 10.20.30.40 after a CNAME, and every other name
// with NXDOMAIN; serves until killed.
constexpr const char *dns_server = R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("ready", flush=True)
while True:
    q, peer = s.recvfrom(512)
    i, name = 12, []
    while q[i]:
        name.append(q[i + 1:i + 1 + q[i]].decode()); i += q[i] + 1
    question = q[12:i + 5]
    if ".".join(name) == "known.test":
        cname = bytes([0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 1, 98, 0xc0, 18])
        a = bytes([0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 20, 30, 40])
        s.sendto(q[:2] + bytes([0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0]) + question + cname + a, peer)
    else:
        s.sendto(q[:2] + bytes([0x81, 0x83, 0, 1, 0, 0, 0, 0, 0, 0]) + question, peer)
)";

class live_resolve : public ::testing::Test {
protected:
	// These stay empty until SetUp reaches their step. gtest calls TearDown even after a skip or a
	// fatal failure in SetUp, so TearDown tests them to see what there is to undo.
	std::string ns, netns_dir, dir;

	void SetUp() override
	{
		std::string why;
		if (geteuid() != 0)
			why = "needs root for network namespaces";
		else if (system("command -v ip >/dev/null && command -v python3 >/dev/null") != 0)
			why = "needs ip (iproute2) and python3";
		NEED(why.empty(), why);
		// Namespace names are shared by the whole machine; the process id keeps parallel runs
		// apart.
		ns = "orvane-dns-" + std::to_string(getpid());
		ASSERT_EQ(system(("ip netns add " + ns).c_str()), 0);
		// A new network namespace starts with its loopback down, and both the server and the
		// queries use 127.0.0.1.
		system(("ip netns exec " + ns + " ip link set lo up").c_str());
		// "ip netns exec" puts these over /etc/resolv.conf and /etc/hosts.
		netns_dir = "/etc/netns/" + ns;
		system(("mkdir -p " + netns_dir).c_str());
		std::ofstream(netns_dir + "/resolv.conf") << "nameserver 127.0.0.1\n";
		std::ofstream(netns_dir + "/hosts") << "127.0.0.1 localhost\n192.168.7.7 gateway.lan gw\n";
		char tpl[] = "/tmp/orvane-dns-XXXXXX";
		dir = mkdtemp(tpl);
		std::ofstream(dir + "/server.py") << dns_server;
		// Runs in the background with its output in a file, so system() returns at once. The file
		// shows when the server is ready, and the pid file lets TearDown kill it.
		system(("ip netns exec " + ns + " python3 " + dir + "/server.py >" + dir + "/out 2>&1 & echo $! >" + dir +
		        "/pid")
		           .c_str());
		// Polls every 0.1 s, at most 50 times, so about 5 seconds; running out of time is reported
		// by the test body.
		for (int i = 0; i < 50 && sh("cat " + dir + "/out").find("ready") == std::string::npos; i++)
			usleep(100000);
	}

	void TearDown() override
	{
		if (!dir.empty()) {
			// The pid file lies in dir, so the kill has to come before the removal.
			system(("kill $(cat " + dir + "/pid) 2>/dev/null; rm -rf " + dir).c_str());
		}
		if (!ns.empty()) {
			system(("ip netns delete " + ns + " 2>/dev/null").c_str());
			system(("rm -rf " + netns_dir).c_str());
		}
	}

	std::string resolve(const std::string &name)
	{
		std::string out = sh("ip netns exec " + ns + " env -u ORVANE_ROOT ORVANE_LIVE=1 " + ORVANE_BUILD_DIR +
		                     "/platform_probe resolve " + name);
		if (!out.empty() && out.back() == '\n')
			out.pop_back();
		return out;
	}
};

}  // namespace

TEST_F(live_resolve, hosts_file_then_the_servers)
{
	ASSERT_NE(sh("cat " + dir + "/out").find("ready"), std::string::npos) << "the test's DNS server did not start";
	const struct {
		const char *name, *addr;
	} cases[] = {
		{"known.test", "10.20.30.40"},  // through a CNAME
		{"gw", "192.168.7.7"},          // the hosts file first
		{"GATEWAY.lan", "192.168.7.7"},
		{"unknown.test", "0.0.0.0"},
		{"10.1.2.3", "10.1.2.3"},
		{"bad..name", "0.0.0.0"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(resolve(c.name), c.addr) << c.name;
}
