// The LAN live: br0 built from the board's members with its address, routes
// and hosts file, a client reaching the router through each member, and br0
// taken apart again, as the kernel and the real ip command show them.
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sstream>

using namespace e2e;

namespace {

constexpr const char *members[] = {"vlan1", "vlan2"};
constexpr const char *client_ends[] = {"cl1", "cl2"};

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The flags of `ip link show` ("UP", "PROMISC" ...).
std::set<std::string> link_flags(const std::string &ip_link)
{
	std::set<std::string> out;
	size_t open = ip_link.find('<'), close = ip_link.find('>');
	if (open == std::string::npos || close == std::string::npos || close < open)
		return out;
	std::istringstream in(ip_link.substr(open + 1, close - open - 1));
	for (std::string flag; std::getline(in, flag, ',');)
		out.insert(flag);
	return out;
}

// The word after `word ` in text, or empty.
std::string word_after(const std::string &text, const std::string &word)
{
	size_t at = text.find(word + " ");
	if (at == std::string::npos)
		return "";
	at += word.size() + 1;
	return text.substr(at, text.find_first_of(" \n", at) - at);
}

std::string lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(tolower(c)); });
	return s;
}

// The lines of text without their trailing blanks.
std::set<std::string> line_set(const std::string &text)
{
	std::set<std::string> out;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		out.insert(l.substr(0, l.find_last_not_of(' ') + 1));
	return out;
}

// The settings the LAN start writes. The bridge's are each network's own; the
// neighbour table's defaults are kernel-wide and not seen in a network of its
// own: either way the machine's must stay as they were.
constexpr const char *lan_settings[] = {
	"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables", "bridge/bridge-nf-call-iptables",
	"ipv4/neigh/default/gc_thresh1",   "ipv4/neigh/default/gc_interval",
};

// What the router could change on the machine: those settings, interfaces.
struct machine_view {
	std::string settings;
	std::set<std::string> links;
};

machine_view look_at_machine()
{
	machine_view v;
	for (const char *f : lan_settings)
		v.settings += std::string(f) + "=" + read_file(std::string("/proc/sys/net/") + f).value_or("-\n");
	if (DIR *d = opendir("/sys/class/net")) {
		while (dirent *e = readdir(d))
			v.links.insert(e->d_name);
		closedir(d);
	}
	return v;
}

run_result ip_link(const lab &l, const std::string &name)
{
	return l.run(router, {"ip", "-d", "link", "show", "dev", name});
}

// A ping from the client through one member, the address on that end only;
// answered within deadline seconds, or not.
run_result ping_through(const lab &l, const char *end, int deadline)
{
	for (const char *e : client_ends)
		l.run(client, {"ip", "addr", "flush", "dev", e});
	run_result r = l.run(client, {"ip", "addr", "add", "192.168.1.100/24", "dev", end});
	if (r.status != 0)
		return r;
	return l.run(client, {"ping", "-c", "1", "-w", std::to_string(deadline), "192.168.1.1"});
}

void expect_lan_built(const lab &l, const std::string &default_route)
{
	run_result br = ip_link(l, "br0");
	ASSERT_EQ(br.status, 0) << br.err;
	EXPECT_TRUE(has(br.out, "\n    bridge ")) << br.out;
	EXPECT_TRUE(link_flags(br.out).count("UP")) << br.out;
	EXPECT_EQ(lower(word_after(br.out, "link/ether")), lower(l.nvram_get("lan_hwaddr"))) << br.out;
	for (const char *m : members) {
		run_result port = ip_link(l, m);
		EXPECT_TRUE(has(port.out, " master br0 ")) << port.out;
		EXPECT_TRUE(has(port.out, "\n    bridge_slave ")) << port.out;
		EXPECT_TRUE(link_flags(port.out).count("UP")) << m << " is down";
	}
	EXPECT_FALSE(has(ip_link(l, "wan0").out, " master ")) << "the WAN stays out of the bridge";

	std::string addr = l.run(router, {"ip", "-o", "-4", "addr", "show", "dev", "br0"}).out;
	EXPECT_TRUE(has(addr, "inet 192.168.1.1/24 brd 192.168.1.255 ")) << addr;
	std::set<std::string> routes = line_set(l.run(router, {"ip", "route", "show"}).out);
	std::set<std::string> expected = {"127.0.0.0/8 dev lo scope link",
	                                  "192.168.1.0/24 dev br0 proto kernel scope link src 192.168.1.1"};
	if (!default_route.empty())
		expected.insert(default_route);
	EXPECT_EQ(routes, expected);
	EXPECT_EQ(l.read(router, "/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lab.lan\n");

	for (const char *end : client_ends) {
		run_result r = ping_through(l, end, 3);
		EXPECT_EQ(r.status, 0) << end << "\n" << r.out << r.err;
	}
}

}  // namespace

// The generic board's members vlan1 and vlan2, with the WAN on a port of its
// own (wan0) so that both join br0; each leads to an end in the client.
TEST(e2e_lan, br0_is_built_reached_and_taken_apart)
{
	NEED_LAB("ping");
	machine_view before = look_at_machine();
	options o;
	o.links = {
		{isp, "wan0", "isp0", "198.51.100.1/24"}, {client, "vlan1", "cl1", ""}, {client, "vlan2", "cl2", ""}};
	o.nvram = {{"wan_ifname2", "wan0"},    {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
	           {"lan_gateway", "0.0.0.0"}, {"router_name", "gw"},         {"lan_domain", "lab.lan"}};
	{
		lab l(o);
		ASSERT_TRUE(l.up()) << l.error;
		// On a router the switch set-up brings the members up; the LAN start
		// bridges them.
		for (const char *m : members)
			ASSERT_TRUE(link_flags(ip_link(l, m).out).count("UP")) << m;

		// A restart takes the LAN down first: it comes back whole, and the
		// route through "lan_dhcpgw" replaces the one through "lan_gateway".
		const struct {
			const char *command;
			strings settings;
			const char *default_route;
		} starts[] = {
			{"start", {}, ""},
			{"restart",
		         {"lan_gateway=192.168.1.254", "lan_dhcpgw=192.168.1.253"},
		         "default via 192.168.1.253 dev br0"},
			// Over a running LAN: the bridge is deleted with its ports and made again.
			{"start", {"lan_dhcpgw="}, "default via 192.168.1.254 dev br0"},
		};
		for (const auto &s : starts) {
			SCOPED_TRACE(std::string(s.command) + " (" + s.default_route + ")");
			for (const std::string &setting : s.settings)
				ASSERT_EQ(l.run(router, {"nvram", "set", setting}).status, 0);
			run_result r = l.service({"lan", s.command});
			ASSERT_EQ(r.status, 0) << r.out << r.err;
			expect_lan_built(l, s.default_route);
		}

		run_result r = l.service({"lan", "stop"});
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		run_result br = ip_link(l, "br0");
		EXPECT_NE(br.status, 0) << br.out;
		for (const char *m : members) {
			run_result port = ip_link(l, m);
			ASSERT_EQ(port.status, 0) << m << port.err;
			EXPECT_FALSE(has(port.out, " master ")) << port.out;
			EXPECT_FALSE(has(port.out, "bridge_slave")) << port.out;
			EXPECT_FALSE(link_flags(port.out).count("UP")) << port.out;
		}
		EXPECT_EQ(line_set(l.run(router, {"ip", "route", "show"}).out),
		          std::set<std::string>{"127.0.0.0/8 dev lo scope link"});
		EXPECT_NE(ping_through(l, "cl1", 1).status, 0);
	}
	machine_view after = look_at_machine();
	EXPECT_EQ(after.settings, before.settings);
	EXPECT_EQ(after.links, before.links);
}
