// The IPv6 daemons' files read by Debian's own: radvd's configuration test,
// and the WIDE DHCPv6 client and server, which have no test mode: each runs
// in namespaces of its own on the interfaces its file names, and a good file
// keeps it running until the time-out, a bad one ends it at once.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <string>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// Debian's builds have no raw options: those lines are removed and counted.
int strip_raw_options(const device &d, const std::string &path)
{
	std::string out;
	int n = 0;
	for (const std::string &l : lines_of(d.read(path))) {
		if (l.find("send raw-option") != std::string::npos) {
			n++;
			continue;
		}
		out += l + "\n";
	}
	d.write(path, out, 0600);
	return n;
}

// dhcp6c on the WAN and dhcp6s on the LAN side, each on the device's file,
// side by side in a network namespace holding both interfaces, with their
// state directory and /run private: "dhcp6c STATUS dhcp6s STATUS", 124 for
// one that still ran after two seconds.
std::string run_dhcp6(const device &d)
{
	const char *script =
		"[ -d /var/lib/dhcpv6 ] || exit 125\n"
		"mount --bind \"$1\"/tmp /tmp && mount -t tmpfs orvane-dhcpv6 /var/lib/dhcpv6 && "
		"mount -t tmpfs orvane-run /run || exit 125\n"
		"ip link set lo up && ip link add eth1 type veth peer name p1 && ip link add br0 type veth peer name "
	        "p2 && "
		"ip link set eth1 up && ip link set br0 up || exit 125\n"
		"timeout 2 dhcp6c -f -d -c /tmp/dhcp6c.conf -p /tmp/dhcp6c.pid eth1 2>/tmp/dhcp6c.err & c=$!\n"
		"timeout 2 dhcp6s -f -d -c /tmp/dhcp6s.conf -P /tmp/dhcp6s.pid br0 2>/tmp/dhcp6s.err & s=$!\n"
		"wait $c; a=$?; wait $s; echo \"dhcp6c $a dhcp6s $?\"\n";
	run_result r = spawn({"unshare", "--net", "--mount", "sh", "-c", script, "sh", d.root}, {}, 20);
	if (r.status == 125)
		return "cannot make the namespaces: " + r.err;
	return r.out.substr(0, r.out.find('\n'));
}

settings pd_router(const settings &more)
{
	settings s = {{"ipv6_enable", "1"},    {"ipv6_typ", "ipv6pd"},
	              {"ipv6_pf_len", "56"},   {"dhcp6c_custom", "0"},
	              {"wan_proto", "dhcp"},   {"wan_iface", "eth1"},
	              {"wan_ifname", "eth1"},  {"lan_ifname", "br0"},
	              {"wan_mtu", "1500"},     {"radvd_enable", "1"},
	              {"dhcp6s_enable", "1"},  {"lan_hwaddr", "02:00:5e:00:00:01"},
	              {"dnsmasq_enable", "0"}, {"ipv6_prefix", "2001:db8:77:100::"}};
	s.insert(s.end(), more.begin(), more.end());
	return s;
}
}  // namespace

TEST(peer_ipv6, radvd_dhcp6c_and_dhcp6s_read_every_configuration)
{
	NEED(geteuid() == 0, "the DHCPv6 daemons run in namespaces of their own: root needed");
	for (const char *p : {"radvd", "dhcp6c", "dhcp6s"})
		NEED(installed(p), std::string(p) + " is not installed (tools/deps)");
	const struct {
		const char *what;
		settings s;
		int raw_options;  // lines Debian's client cannot read
	} cases[] = {
		{"delegated prefix, stateless, DNS from the lease",
	         pd_router({{"ipv6_get_dns", "2001:db8::53 2001:db8::54"}}), 0},
		{"stateful pool, manual and learnt DNS, a domain",
	         pd_router({{"dhcp6s_seq_ips", "1"},
	                    {"wan_dns", "192.0.2.1 2001:db8::35"},
	                    {"ipv6_get_dns", "2001:db8::1 2001:db8::2 2001:db8::3 2001:db8::4"},
	                    {"ipv6_get_domain", "isp.example"},
	                    {"dhcp6s_hosts", "host pc {\n\tduid 00:03:00:01:02:00:5e:00:00:09;\n};"}}),
	         0},
		{"native, the MTU rule", pd_router({{"ipv6_typ", "ipv6native"}, {"wan_mtu", "1492"}}), 0},
		{"6to4", pd_router({{"ipv6_typ", "ipv6to4"}}), 0},
		{"no WAN MTU, dnsmasq answering DNS", pd_router({{"wan_mtu", ""}, {"dnsmasq_enable", "1"}}), 0},
		{"authenticated WAN, prefix for two bridges",
	         pd_router({{"wan_proto", "dhcp_auth"},
	                    {"dhcp6c_authentication", "0a0b0c"},
	                    {"dhcp6c_clientid", "0001"},
	                    {"dhcp6c_vendorclass", "router"},
	                    {"dhcp6c_userclass", "x"},
	                    {"dhcp6c_custom", "2"},
	                    {"dnsipv6_interfaces", "br0 eth1"},
	                    {"ipv6_pf_len", "60"}}),
	         5},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		for (const char *row : {"radvd", "dhcp6s", "dhcp6c"})
			d.service({row, "start"});
		run_result radvd = spawn({"radvd", "--configtest", "-C", d.path("/tmp/radvd.conf")});
		EXPECT_EQ(radvd.status, 0) << c.what << ":\n" << radvd.out << radvd.err << d.read("/tmp/radvd.conf");
		EXPECT_EQ(strip_raw_options(d, "/tmp/dhcp6c.conf"), c.raw_options) << c.what;
		EXPECT_EQ(run_dhcp6(d), "dhcp6c 124 dhcp6s 124")
			<< c.what << ":\n"
			<< d.read("/tmp/dhcp6c.err") << d.read("/tmp/dhcp6c.conf") << d.read("/tmp/dhcp6s.err")
			<< d.read("/tmp/dhcp6s.conf");
	}
	// and the check tells a bad file: a server stops at once on a broken range
	device bad;
	bad.seed(pd_router({}));
	bad.service({"dhcp6s", "start"});
	bad.write("/tmp/dhcp6s.conf", bad.read("/tmp/dhcp6s.conf") + "pool p { range 2001:db8:: to ; };\n");
	bad.write("/tmp/dhcp6c.conf", "interface eth1 { send ia-pd 0; };\nid-assoc pd 0 { prefix ::/ infinity; };\n");
	EXPECT_EQ(run_dhcp6(bad), "dhcp6c 1 dhcp6s 1");
}
