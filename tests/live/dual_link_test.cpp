// Dual-link routing on a real kernel, with the real ip and iptables, inside
// network and mount namespaces of the test's own (the settings store lives in
// a private /tmp): what two starts leave in the routing tables, the policy
// rules and the mangle table.
#include "tests/need.h"
#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// The script's output split at its "--- NAME" lines.
std::map<std::string, std::vector<std::string>> sections(const std::string &out)
{
	// Lines before the first marker belong to no section and are dropped.
	std::map<std::string, std::vector<std::string>> s;
	std::string name;
	for (std::string l : lines_of(out)) {
		// ip ends many route lines with a space, which would defeat the exact comparisons in the
		// test.
		while (!l.empty() && l.back() == ' ')
			l.pop_back();
		// The bare s[name] creates the entry at once, so a section with no lines still exists as
		// an empty list.
		if (l.rfind("--- ", 0) == 0)
			name = l.substr(4), s[name];
		else if (!name.empty())
			s[name].push_back(l);
	}
	return s;
}

size_t count(const std::vector<std::string> &v, const std::string &line)
{
	return size_t(std::count(v.begin(), v.end(), line));
}

}  // namespace

TEST(live_duallink, two_starts_leave_one_rule_and_routes_the_kernel_took)
{
	NEED(geteuid() == 0, "needs root for network and mount namespaces");
	NEED(spawn({"iptables", "-V"}).status == 0, "needs iptables (package iptables)");
	// marked is the routing table that packets with mark 0x1 must be sent to in that role.
	const struct {
		const char *role, *marked;
	} roles[] = {{"master", "200"}, {"slave", "100"}};
	for (const auto &c : roles) {
		SCOPED_TRACE(c.role);
		const std::string b = build_dir();
		std::string script = mount_private_tmp() + " || exit 99\n"
			"ip link set lo up\n"
			"for n in 0 1; do\n"
			"  ip link add wlan$n type veth peer name wlan${n}p && ip link set wlan${n}p up &&\n"
			"  ip link set wlan$n up || exit 98\n"
			"done\n"
			"ip addr add 192.168.5.1/24 dev wlan0 && ip addr add 10.20.30.40/20 dev wlan1 || exit 97\n"
			"unset ORVANE_ROOT; export ORVANE_LIVE=1\n"
			"for kv in duallink=" + std::string(c.role) +
			" wlan0_ipaddr=192.168.5.1 wlan0_netmask=255.255.255.0 wlan0_duallink_parent=192.168.5.254"
			" wlan1_ipaddr=10.20.30.40 wlan1_netmask=255.255.240.0 wlan1_duallink_parent=10.20.16.1; do\n"
			"  " + b + "/nvram set $kv || exit 96\n"
			"done\n" +
			b + "/service duallink start 2>/dev/null\n" + b + "/service duallink start 2>/dev/null\n"
			"echo '--- rules'; ip rule show\n"
			"echo '--- 100'; ip route show table 100\n"
			"echo '--- 200'; ip route show table 200\n"
			"echo '--- mangle'; iptables -t mangle -S PREROUTING\n";
		// Each role gets fresh namespaces, so the first role's rules and routes cannot show up in
		// the second's.
		run_result r = spawn({"unshare", "--net", "--mount", "sh", "-c", script});
		NEED(r.status == 0, "namespaces do not work here: status " + std::to_string(r.status) + " " + r.err);
		auto s = sections(r.out);
		// The kernel gives a rule added without a priority the one just below main's 32766. A
		// further one would land at 32764 and escape this count, hence the size check that
		// follows.
		EXPECT_EQ(count(s["rules"], std::string("32765:\tfrom all fwmark 0x1 lookup ") + c.marked), 1u)
			<< r.out;
		EXPECT_EQ(s["rules"].size(), 4u) << "local, main, default and the mark rule only:\n" << r.out;
		// Comparing the whole list also catches a stray or repeated route.
		EXPECT_EQ(s["100"], (std::vector<std::string>{"default via 192.168.5.254 dev wlan0",
		                                              "192.168.5.0/24 dev wlan0 scope link src 192.168.5.1"}));
		EXPECT_EQ(s["200"], (std::vector<std::string>{"default via 10.20.16.1 dev wlan0",
		                                              "10.20.16.0/20 dev wlan0 scope link src 10.20.30.40"}));
		// The full mask replaces the entire mark, leaving exactly the 0x1 that the policy rule
		// matches.
		EXPECT_EQ(s["mangle"], (std::vector<std::string>{"-P PREROUTING ACCEPT",
		                                                 "-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff"}));
	}
}
