// Access restrictions live: a group in force keeps its LAN client from the
// ISP side, and the run-time switches ("filter add/del" as cron runs them,
// "filtersync") change that in the loaded tables without a firewall rebuild.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// A second address of the client, in no group.
constexpr const char *other_client = "192.168.1.101";
const std::string isp_answer = std::string("isp ") + wan_addr + "\n";
// A user chain of the loaded filter table, which a rebuild would remove.
constexpr const char *marker = "kept_by_switches";

// The router up with group 1 refusing the client's first address (host
// number 100) all Internet access; the ISP host serving on 7000. The
// schedule is the test's, and the firewall not started yet.
void bring_up_group(lab &l)
{
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l, {"filter_rule1=$STAT:1$NAME:kids$$", "filter_ip_grp1=100"}));
	run_result r = l.run(client, {"ip", "addr", "add", std::string(other_client) + "/24", "dev", "cl1"});
	ASSERT_EQ(r.status, 0) << r.err;
	serve(l, isp, 7000, "isp");
}

// The firewall started, and a marker chain added to what it loaded.
void start_and_mark(const lab &l)
{
	ASSERT_NO_FATAL_FAILURE(start_firewall(l));
	run_result r = l.run(router, {"iptables", "-N", marker});
	ASSERT_EQ(r.status, 0) << r.err;
}

// lan2wan as the router's kernel holds it.
std::string lan2wan(const lab &l)
{
	run_result r = l.run(router, {"iptables", "-S", "lan2wan"});
	EXPECT_EQ(r.status, 0) << r.err;
	return r.out;
}

// The group's client and the other address against the ISP host, the jumps
// in lan2wan, and the loaded table still the one the firewall start made.
void expect_in_force(const lab &l, bool in_force, const std::string &when)
{
	std::optional<std::string> client_gets = ask(l, client, isp_addr, 7000, client_addr);
	if (in_force)
		EXPECT_FALSE(client_gets) << when << ": the group's client reaches the ISP";
	else
		EXPECT_EQ(client_gets, isp_answer) << when << ": the group's client";
	EXPECT_EQ(ask(l, client, isp_addr, 7000, other_client), isp_answer) << when << ": a client in no group";
	EXPECT_EQ(count(lan2wan(l), "-A lan2wan -j grp_1\n"), in_force ? 1 : 0) << when;
	EXPECT_EQ(l.run(router, {"iptables", "-S", marker}).status, 0) << when << ": the firewall was rebuilt";
}

void run_ok(const lab &l, const strings &argv)
{
	run_result r = l.run(router, argv);
	ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
}

std::string trimmed(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

// A schedule from `from` to `to` minutes from now, on the weekday it starts,
// in the router's local time.
std::string window(const lab &l, int from, int to)
{
	long now = std::stol(l.run(router, {"date", "+%s"}).out);
	auto at = [&](int minutes, const char *format) {
		return trimmed(l.run(router, {"date", "-d", "@" + std::to_string(now + minutes * 60L), format}).out);
	};
	return at(from, "+%H:%M") + " " + at(to, "+%H:%M") + " " + at(from, "+%w");
}

}  // namespace

TEST(e2e_groups, filter_del_and_add_switch_a_group_in_force)
{
	NEED_LAB("socat", "ss", "iptables", "iptables-restore", "iptables-save");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_group(l));
	// Group 2, for a client not on the LAN, stays in force after group 1.
	ASSERT_NO_FATAL_FAILURE(set(l, {"filter_tod1=0:0 23:59 0-6", "filter_rule2=$STAT:1$$", "filter_ip_grp2=150",
	                                "filter_tod2=0:0 23:59 0-6"}));
	ASSERT_NO_FATAL_FAILURE(start_and_mark(l));
	expect_in_force(l, true, "always on");
	std::string started = lan2wan(l);
	ASSERT_LT(started.find("-j grp_1\n"), started.find("-j grp_2\n")) << started;

	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filter", "del", "1"}));
	expect_in_force(l, false, "after filter del 1");
	// Twice on is still one jump.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filter", "add", "1"}));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filter", "add", "1"}));
	expect_in_force(l, true, "after filter add 1");
	EXPECT_EQ(lan2wan(l), started) << "group 1 back before group 2";
}

TEST(e2e_groups, filtersync_follows_a_window_moved_around_the_clock)
{
	NEED_LAB("socat", "ss", "iptables", "iptables-restore", "iptables-save", "date");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_group(l));
	std::string now = window(l, -2, 10), ended = window(l, -20, -5);
	ASSERT_NO_FATAL_FAILURE(set(l, {"filter_tod1=" + now}));
	ASSERT_NO_FATAL_FAILURE(start_and_mark(l));
	expect_in_force(l, true, "started inside " + now);

	// The first filtersync records the group as put in force by its
	// schedule; the jump it inserts replaces the one there.
	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filtersync"}));
	EXPECT_EQ(l.nvram_get("tod1_enabled"), "1");
	expect_in_force(l, true, "filtersync inside " + now);

	ASSERT_NO_FATAL_FAILURE(set(l, {"filter_tod1=" + ended}));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filtersync"}));
	EXPECT_EQ(l.nvram_get("tod1_enabled"), "");
	expect_in_force(l, false, "filtersync after " + ended);

	ASSERT_NO_FATAL_FAILURE(set(l, {"filter_tod1=" + now}));
	ASSERT_NO_FATAL_FAILURE(run_ok(l, {"/sbin/filtersync"}));
	expect_in_force(l, true, "filtersync inside " + now + " again");
}
