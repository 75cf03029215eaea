// The firewall's lock live: starts that overlap run one at a time, a holder
// that is stuck is taken over by one waiter only, and a start killed while
// it holds the lock keeps no one waiting.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace e2e;

namespace {

// Hooks at both ends of the locked part of a start: a second start inside
// it is written down.
constexpr const char *hooks =
	"mkdir -p /tmp/etc/config; rm -rf /tmp/fw_running; : >/tmp/fw_overlaps; : >/tmp/fw_done;"
	"printf '#!/bin/sh\\nmkdir /tmp/fw_running 2>/dev/null || echo overlap >>/tmp/fw_overlaps\\nsleep 0.2\\n'"
	" >/tmp/etc/config/probe.prewall;"
	"printf '#!/bin/sh\\nrmdir /tmp/fw_running\\necho done >>/tmp/fw_done\\n' >/tmp/etc/config/probe.firewall;"
	"chmod 700 /tmp/etc/config/probe.prewall /tmp/etc/config/probe.firewall";

void run_ok(const lab &l, const std::string &line, int limit = 30)
{
	run_result r = l.run(router, {"sh", "-ec", line}, limit);
	ASSERT_EQ(r.status, 0) << line << ": " << r.err;
}

}  // namespace

TEST(e2e_firewall_lock, overlapping_starts_run_one_at_a_time_and_a_killed_one_leaves_no_lock)
{
	NEED_LAB("flock", "iptables-restore");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, hooks));

	// A holder stuck past the ten seconds, then eight starts at once.
	int stuck = l.start(router, {"flock", "/tmp/.fw_lock", "sleep", "14"});
	ASSERT_NO_FATAL_FAILURE(run_ok(l, "while [ ! -e /tmp/.fw_lock ]; do sleep 0.05; done"));
	ASSERT_NO_FATAL_FAILURE(
		run_ok(l, "for i in 1 2 3 4 5 6 7 8; do service firewall start >/dev/null 2>&1 & done; wait", 120));
	l.stop(stuck);
	EXPECT_EQ(l.read(router, "/tmp/fw_overlaps").value_or("?"), "") << "starts ran together";
	EXPECT_EQ(count(l.read(router, "/tmp/fw_done").value_or(""), "done"), 8) << "every start ran";

	// A start killed while it holds the lock.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, "service firewall start >/dev/null 2>&1 & p=$!;"
	                                  " while [ ! -e /tmp/fw_running ]; do :; done; kill -9 $p; sleep 0.5;"
	                                  " rm -rf /tmp/fw_running; : >/tmp/fw_overlaps"));
	auto before = std::chrono::steady_clock::now();
	run_result r = l.service({"firewall", "start"}, 60);
	auto took = std::chrono::steady_clock::now() - before;
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_LT(took, std::chrono::seconds(5)) << "the next start waited for a dead holder";
	EXPECT_EQ(l.run(router, {"cat", "/proc/sys/net/ipv4/ip_forward"}).out, "1\n");
}
