// Device nodes on a live device get the mode the boot asks for: the umask
// must not narrow it. Made in a fresh tmpfs of a private mount namespace.
#include "tests/need.h"
#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

TEST(live_nodes, a_node_has_the_mode_asked_for_whatever_the_umask)
{
	NEED(geteuid() == 0, "needs root for a private mount namespace and mknod");
	NEED(system("unshare --mount --propagation private true 2>/dev/null") == 0, "unshare --mount does not work here");
	std::string probe = std::string(ORVANE_BUILD_DIR) + "/platform_probe";
	// The probe asks for 0644.
	std::string script = mount_private_tmp() + " || exit 3; umask 077; "
	                     "env -u ORVANE_ROOT ORVANE_LIVE=1 '" + probe + "' mknod /tmp/node b 179 0 || exit 4; "
	                     "stat -c '%F %a' /tmp/node";
	FILE *p = popen(("unshare --mount --propagation private sh -c \"" + script + "\"").c_str(), "r");
	ASSERT_NE(p, nullptr);
	char buf[128] = "";
	std::string out = fgets(buf, sizeof buf, p) ? buf : "";
	EXPECT_EQ(pclose(p), 0);
	EXPECT_EQ(out, "block special file 644\n");
}
