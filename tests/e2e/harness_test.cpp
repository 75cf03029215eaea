#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST(e2e_harness, smoke)
{
	NEED_LAB();
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	for (int s = 0; s < sides; s++) {
		run_result r = l.run(side(s), {"sh", "-c", "hostname; ip -o link; ls /proc | grep '^[0-9]'; ls -la /var /sbin/rc /etc/orvane; command -v service nvram; cat /proc/mounts"});
		printf("%d %s\n%s\n", r.status, r.out.c_str(), r.err.c_str());
	}
}
