// chilli's interface scripts run for real: Debian's iptables in a network
// namespace of their own, as chilli runs them when its tunnel comes and goes;
// and every generated script read by busybox's and dash's shells.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <string>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

// The rules a script run leaves, as iptables -S prints them, after the log
// chains and the portal interface exist: up twice (the first deletions find
// nothing: their complaints are not kept), then down.
const char *const replay = "set -u\n"
			   "cd /tmp\n"
			   "for c in logaccept logdrop; do iptables -N $c; done\n"
			   "ip link add \"$PORTAL\" type veth peer name portal-peer || exit 1\n"
			   "export DEV=tun0 NET=10.1.0.0 MASK=255.255.255.0\n"
			   "sh /tmp/chilli/ip-up.sh 2>/dev/null; sh /tmp/chilli/ip-up.sh\n"
			   "echo '== up'; iptables -S; iptables -t nat -S POSTROUTING\n"
			   "echo \"rp_filter $(cat \"/proc/sys/net/ipv4/conf/$PORTAL/rp_filter\")\"\n"
			   "sh /tmp/chilli/ip-down.sh\n"
			   "echo '== down'; iptables -S; iptables -t nat -S POSTROUTING\n";

std::string run_scripts(const device &d, const std::string &portal)
{
	d.write("/tmp/replay.sh", "PORTAL='" + portal + "'\n" + replay);
	peer_run r = run_peer("netfilter-script", d, "/tmp/replay.sh");
	EXPECT_TRUE(accepted(r));
	return r.output;
}
}  // namespace

TEST(peer_hotspot, the_scripts_add_their_rules_once_and_the_down_script_removes_them)
{
	const struct {
		const char *what;
		settings s;
		std::string portal;
		std::string up;  // the rules after two runs of ip-up.sh, in iptables -S form
		std::string rp_filter;
	} cases[] = {
		{"plain, logging, SNAT",
	         {{"log_enable", "1"}, {"log_level", "1"}},
	         "wlan0",
	         "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N logaccept\n-N logdrop\n"
	         "-A INPUT ! -s 10.1.0.0/24 -i wlan0 -j logdrop\n-A INPUT -i tun0 -j ACCEPT\n"
	         "-A FORWARD -o tun0 -j ACCEPT\n-A FORWARD -i tun0 -j ACCEPT\n"
	         "-P POSTROUTING ACCEPT\n-A POSTROUTING -s 10.1.0.0/24 -o vlan2 -j SNAT --to-source 198.51.100.7\n",
	         "rp_filter 1"},
		// the kernel takes shell text in a name: it stays a name
		{"hostile interface name, no WAN",
	         {{"wan_proto", "disabled"}, {"log_enable", "1"}, {"log_level", "2"}},
	         "w$(>pwn)`>q`",
	         "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N logaccept\n-N logdrop\n"
	         "-A INPUT ! -s 10.1.0.0/24 -i w$(>pwn)`>q` -j logdrop\n-A INPUT -i tun0 -j logaccept\n"
	         "-A FORWARD -o tun0 -j logaccept\n-A FORWARD -i tun0 -j logaccept\n"
	         "-P POSTROUTING ACCEPT\n-A POSTROUTING -s 10.1.0.0/24 -j MASQUERADE\n",
	         "rp_filter 1"},
	};
	for (const auto &c : cases) {
		device d;
		d.seed({{"wan_proto", "dhcp"}, {"wan_iface", "vlan2"}, {"wan_ipaddr", "198.51.100.7"},
		        {"chilli_enable", "1"}, {"chilli_interface", c.portal}});
		d.seed(c.s);
		d.service({"chilli", "start"});
		std::string out = run_scripts(d, c.portal);
		size_t up = out.find("== up\n"), rp = out.find("rp_filter "), down = out.find("== down\n");
		ASSERT_NE(down, std::string::npos) << c.what << "\n" << out;
		EXPECT_EQ(out.substr(up + 6, rp - up - 6), c.up) << c.what;
		EXPECT_EQ(out.substr(rp, out.find('\n', rp) - rp), c.rp_filter) << c.what;
		EXPECT_EQ(out.substr(down + 8),
		          "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N logaccept\n-N logdrop\n"
		          "-P POSTROUTING ACCEPT\n")
		        << c.what;
		EXPECT_FALSE(d.exists("/tmp/pwn") || d.exists("/tmp/q")) << c.what;
	}
}

TEST(peer_hotspot, every_generated_script_is_read_by_busybox_and_dash)
{
	NEED(spawn({"busybox", "true"}).status == 0, "busybox is not installed (tools/deps: busybox-static)");
	for (const settings &s : {settings{{"chilli_enable", "1"}, {"chilli_interface", "a'b\"c;d"}, {"jffs_mounted", "1"}},
	                          settings{{"hotss_enable", "1"}, {"hotss_interface", "br0"}, {"wan_proto", "disabled"}}}) {
		device d;
		d.seed({{"wan_iface", "ppp$(x)"}, {"wan_ipaddr", "198.51.100.7"}});
		d.seed(s);
		d.service({"chilli", "start"});
		for (const char *f : {"/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh"}) {
			ASSERT_TRUE(d.exists(f)) << f;
			EXPECT_TRUE(accepted(run_peer("dash", d, f))) << f;
			run_result bb = spawn({"busybox", "sh", "-n", d.path(f)});
			EXPECT_EQ(bb.status, 0) << f << ": " << bb.err;
		}
	}
}
