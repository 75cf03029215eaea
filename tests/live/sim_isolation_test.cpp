// A simulated device leaves the machine's /tmp alone: every kind of
// operation, and links in the device that point at /tmp, run with a fresh,
// empty tmpfs on /tmp in a private mount namespace, and /tmp must still be
// empty afterwards. (Native only: it needs
// root for the namespace.)
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string slurp(const std::string &file)
{
	std::ifstream f(file);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

std::string sh_word(const std::string &w)
{
	std::string out = "'";
	for (char c : w)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

}  // namespace

TEST(sim_isolation, the_machines_tmp_stays_empty)
{
	NEED(geteuid() == 0, "needs root for a private mount namespace");
	NEED(system("unshare --mount --propagation private true 2>/dev/null") == 0, "unshare --mount does not work here");
	char tpl[] = "/var/tmp/orvane-iso-XXXXXX";
	ASSERT_NE(mkdtemp(tpl), nullptr);
	// The programs too live outside /tmp, which the namespace hides (a build
	// directory may well be under it).
	std::string dir = tpl, dev = dir + "/device", bin = dir + "/bin", probe = bin + "/platform_probe";
	std::string build = ORVANE_BUILD_DIR;
	ASSERT_EQ(system(("mkdir " + sh_word(bin) + " && cp " + sh_word(build + "/service") + " " + sh_word(build + "/nvram") +
	                  " " + sh_word(build + "/platform_probe") + " " + sh_word(build + "/service.links") + " " +
	                  sh_word(bin))
	                     .c_str()),
	          0);
	ASSERT_EQ(system((std::string(ORVANE_SOURCE_DIR) + "/tools/simdev -b " + sh_word(bin) + " " + sh_word(dev) +
	                  " >/dev/null")
	                     .c_str()),
	          0);

	// A tree copied from a router image links out of itself (var -> /tmp/var),
	// and a link planted where a file is written points at the machine's /tmp.
	ASSERT_EQ(system(("rm -rf " + sh_word(dev + "/var") + " && mkdir " + sh_word(dev + "/tmp/var")).c_str()), 0);
	ASSERT_EQ(symlink("/tmp/var", (dev + "/var").c_str()), 0);
	ASSERT_EQ(symlink("/tmp/planted", (dev + "/tmp/resolv.conf").c_str()), 0);

	const std::vector<std::vector<std::string>> ops = {
		{"run", "ip", "link", "add", "orvane0", "type", "bridge"},
		{"launch", "dnsmasq", "-C", "/tmp/dnsmasq.conf"},
		{"capture", "/tmp/out", "iptables-restore", "/tmp/.ipt"},
		{"shell", "touch /tmp/escaped"},
		{"ifconfig", "eth0", "4163", "10.99.0.1", "255.255.255.0"},
		{"addbr", "br0"},
		{"mount", "tmpfs", "/tmp/mnt", "tmpfs", "0"},
		{"mknod", "/tmp/node", "c", "1", "3"},
		{"create", "/tmp/secret", "600", "x"},
		{"nvset", "k", "v"},
		{"sleep", "5"},
		{"run", "/sbin/service", "init_start", "start"},
		{"run", "nvram", "commit"},
		{"run", "/sbin/service", "mkfiles", "start"},
		{"create", "/var/log/x", "644", "x"},
		{"create", "/tmp/../../../../../../../../../tmp/climbed", "644", "x"},
	};
	std::string script = "mount -t tmpfs orvane-empty /tmp || exit 3; export ORVANE_ROOT=" + sh_word(dev) + "; ";
	for (const auto &op : ops) {
		script += sh_word(probe);
		for (const std::string &w : op)
			script += " " + sh_word(w);
		script += " >/dev/null 2>&1; ";
	}
	// A device named by the machine's root is refused, not run.
	for (const char *r : {"/", "/tmp/.."})
		script += "ORVANE_ROOT=" + std::string(r) + " " + sh_word(probe) + " create /tmp/rooted 644 x >/dev/null 2>&1; ";
	script += "ls -A /tmp >" + sh_word(dev + "/host-tmp");
	int st = system(("unshare --mount --propagation private sh -c " + sh_word(script)).c_str());
	EXPECT_EQ(st, 0);
	EXPECT_EQ(slurp(dev + "/host-tmp"), "");
	// What the operations wrote went into the device.
	EXPECT_EQ(access((dev + "/tmp/secret").c_str(), F_OK), 0);
	EXPECT_EQ(access((dev + "/tmp/nvram/nvram.db").c_str(), F_OK), 0);
	EXPECT_NE(access((dev + "/tmp/escaped").c_str(), F_OK), 0);  // shell lines are recorded, not run
	// The links led where they lead on the device.
	EXPECT_EQ(access((dev + "/tmp/var/log/x").c_str(), F_OK), 0);
	EXPECT_EQ(access((dev + "/tmp/climbed").c_str(), F_OK), 0);
	EXPECT_EQ(slurp(dev + "/tmp/resolv.conf"), " ");
	EXPECT_EQ(system(("rm -rf " + sh_word(dir)).c_str()), 0);
}
