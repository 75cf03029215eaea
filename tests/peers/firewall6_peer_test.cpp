// The IPv6 filter of a firewall start replayed with the machine's ip6tables:
// in a network namespace of its own, the start's IPv4 buffer is loaded
// first (the IPv4 tunnel openings jump to its log chains), then every
// ip6tables command the start journalled, and every iptables command it ran
// after the restore, in journal order.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

const settings wan_up = {{"ipv6_enable", "1"},
                         {"wan_proto", "static"},
                         {"lan_ifname", "br0"},
                         {"lan_ipaddr", "192.168.1.1"},
                         {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"},
                         {"wan_netmask", "255.255.255.0"},
                         {"wan_gateway", "203.0.113.1"}};

settings with_wan(settings s)
{
	s.insert(s.begin(), wan_up.begin(), wan_up.end());
	return s;
}

settings plus(settings a, const settings &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

bool starts_with(const std::string &s, const char *prefix)
{
	return s.rfind(prefix, 0) == 0;
}

// The script that loads the IPv4 buffer and replays the commands. A failing
// command is counted and named; a delete may fail (the rule it keeps single
// is not there yet on a first start).
std::string replay_script(const device &d)
{
	std::string script = "iptables-restore <<'EOF' || { echo 'the IPv4 buffer was refused'; exit 1; }\n" +
	                     d.read("/tmp/.ipt") + "EOF\n" +
	                     "refused=0\n"
	                     "try() { \"$@\" || { refused=$((refused + 1)); echo \"refused: $*\"; }; }\n";
	std::vector<std::string> journal = d.journal_lines();
	size_t restore = journal.size(), last = 0;
	for (size_t i = 0; i < journal.size(); i++) {
		if (journal[i] == "run iptables-restore /tmp/.ipt" && restore == journal.size())
			restore = i;
		if (starts_with(journal[i], "run ip6tables "))
			last = i;
	}
	for (size_t i = 0; i < journal.size(); i++) {
		const std::string &l = journal[i];
		bool v6 = starts_with(l, "run ip6tables "),
		     v4 = starts_with(l, "run iptables ") && i > restore && i < last;
		if (!v6 && !v4)
			continue;
		std::string command = l.substr(4);
		if (command.find(" -D ") != std::string::npos)
			script += command + " 2>/dev/null || :\n";
		else
			script += "try " + command + "\n";
	}
	return script + "exit $refused\n";
}

}  // namespace

TEST(peer_filter6, every_ip6tables_command_of_a_start_is_accepted)
{
	const settings logging = {{"log_enable", "1"},  {"log_level", "2"},    {"log_accepted", "1"},
	                          {"log_dropped", "1"}, {"log_rejected", "1"}, {"filter_invalid", "1"}};
	const settings remote = {{"remote_management", "1"}, {"http_wanport", "8080"}, {"remote_mgt_ssh", "1"},
	                         {"sshd_enable", "1"},       {"sshd_wanport", "2222"}, {"sshd_port", "22"},
	                         {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},  {"telnet_wanport", "2323"}};
	const struct {
		const char *what;
		settings s;
		bool firmware_only;  // lines of the firmware's own extensions expected
	} cases[] = {
		{"IPv6 on, no WAN address", {{"ipv6_enable", "1"}}, false},
		{"WAN address", with_wan({}), false},
		{"logging on", with_wan(logging), false},
		{"logging on, filter off", with_wan(plus(logging, {{"filter", "off"}})), false},
		{"flood limits", with_wan({{"block_syncflood", "1"}, {"block_udpflood", "1"}, {"block_pod", "1"}}),
	         false},
		{"flood limits empty, bad or out of range",
	         with_wan({{"block_syncflood", "1"},
	                   {"tcp_maxhit", ""},
	                   {"block_udpflood", "1"},
	                   {"udp_maxhit", "x"},
	                   {"block_pod", "1"},
	                   {"icmp_maxhit", "0"}}),
	         false},
		{"port scans and tarpit", with_wan({{"block_portscan", "1"}, {"block_tarpit", "1"}}), true},
		{"remote management", with_wan(remote), false},
		{"routed interfaces", with_wan({{"wlan0_bridged", "0"}, {"eth0_bridged", "0"}}), false},
		{"6in4 tunnel with logging",
	         with_wan(plus(logging, {{"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "198.51.100.7"}})), false},
		{"6rd tunnel", with_wan({{"ipv6_typ", "ipv6rd"}}), false},
		{"mobile WAN", with_wan({{"wan_proto", "3g"}}), false},
		{"OpenVPN server over IPv6",
	         with_wan({{"openvpn_enable", "1"},
	                   {"openvpn_v6netmask", "64"},
	                   {"openvpn_proto", "udp6"},
	                   {"openvpn_port", "1194"},
	                   {"openvpn_tuntap", "tun"}}),
	         false},
		{"WAN priority marks", with_wan({{"wan_priority", "1"}, {"filter_tos", "1"}}), false},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		d.service({"firewall", "start"});
		ASSERT_NE(d.journal_find("run ip6tables -P INPUT DROP"), -1) << c.what << "\n" << d.journal();
		peer_run v4 = run_peer("iptables-load", d, "/tmp/.ipt");
		NEED_PEER(v4);
		ASSERT_TRUE(accepted(v4)) << c.what;
		d.write("/tmp/fw6-replay.sh", replay_script(d));
		peer_run r = run_peer("netfilter-script", d, "/tmp/fw6-replay.sh");
		EXPECT_TRUE(accepted(r)) << c.what << "\n" << d.read("/tmp/fw6-replay.sh");
		// Besides the IPv4 buffer's own.
		EXPECT_EQ(r.stripped > v4.stripped, c.firmware_only) << c.what;
	}
}
