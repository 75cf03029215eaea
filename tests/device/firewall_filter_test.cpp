// The filter table of a firewall start in a simulated device: the table
// without a WAN address, the full INPUT chain, filtering off, the flood and
// remote-management rules, and values that would break the table.
#include "tests/device/device.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A static WAN with a full address, so a start builds the complete table and not the closed one.
// Tests seed their own settings after these and so replace single values, such as wan_ifname or
// sshd_port. The ports 8080 and 22 come back in the tarpit rules of the test with filtering off.
const settings wan_up = {{"wan_proto", "static"},
                         {"lan_ifname", "br0"},
                         {"lan_ipaddr", "192.168.1.1"},
                         {"block_wan", "1"},
                         {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"},
                         {"wan_netmask", "255.255.255.0"},
                         {"wan_gateway", "203.0.113.1"},
                         {"http_wanport", "8080"},
                         {"sshd_port", "22"},
                         {"dr_wan_rx", "0"},
                         {"dr_lan_rx", "0"}};

// The filter table of the buffer, "*filter" to "COMMIT", as lines.
lines filter_table(const device &d)
{
	std::string text = d.read("/tmp/.ipt");
	// The search includes the line break, so "*filter" has to end its line. Without a filter table
	// the list stays empty, and a comparison fails on that rather than on an exception.
	size_t at = text.find("*filter\n");
	lines out;
	if (at == std::string::npos)
		return out;
	// Takes lines up to the end of the buffer, so a table after the filter would show up as extra
	// lines. For "*filter\nCOMMIT\n" the steps are: at 0 and end 7, then at 8 and end 14, then at
	// 15, which is the size and ends the loop with two lines. A last line without a line break is
	// kept too, because end is then set to the size.
	for (size_t end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		out.push_back(text.substr(at, end - at));
	}
	return out;
}

lines filter_of(const settings &s, bool wan = true)
{
	device d;
	if (wan)
		d.seed(wan_up);
	// Seeded after wan_up, so that a test's value wins over the common one.
	d.seed(s);
	d.service({"firewall", "start"});
	return filter_table(d);
}

// The declarations up to the groups, and the groups.
lines declarations(bool logging)
{
	// The declarations come in a fixed order, and the full-table tests compare them line by line.
	// Logging puts four more chains between portscan and trigger_out, so the list has 50 lines
	// without it and 54 with it.
	lines l = {"*filter", ":INPUT ACCEPT [0:0]", ":FORWARD ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]",
	           ":SECURITY - [0:0]", ":tarpit - [0:0]", ":portscan - [0:0]"};
	if (logging)
		for (const char *c : {"logaccept", "logdrop", "logreject", "logreject_tcp"})
			l.push_back(std::string(":") + c + " - [0:0]");
	for (const char *c : {"trigger_out", "upnp", "lan2wan"})
		l.push_back(std::string(":") + c + " - [0:0]");
	// The two kinds of group chain alternate, grp_1, advgrp_1, grp_2 and so on up to 20. Two
	// separate loops would give the same names in an order that fails the comparison.
	for (int n = 1; n <= 20; n++) {
		l.push_back(":grp_" + std::to_string(n) + " - [0:0]");
		l.push_back(":advgrp_" + std::to_string(n) + " - [0:0]");
	}
	return l;
}

// The first list is taken by value, so the result grows in a copy and the caller's list stays as
// it was.
lines cat(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::string board_profile()
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compares whole lines. A rule with one option more counts as absent, so a check for absence has
// to give the exact line that would have been written.
bool has(const lines &l, const std::string &line)
{
	return std::find(l.begin(), l.end(), line) != l.end();
}

}  // namespace

// Nothing new from the WAN side, whatever its name: the LAN side is let in
// and routed between its networks, an isolated one only to DHCP and DNS.
TEST(filter_table, without_a_wan_address_the_closed_set)
{
	device d;
	// With bridging off, eth0 and wlan0 stand as interfaces of their own beside br0. br0 and eth0
	// are routed in all four combinations. wlan0 is isolated and appears in no FORWARD rule; in
	// INPUT its new connections get DHCP on port 67 and DNS on port 53 before the DROP, and the
	// accept after that is left with what is not new.
	d.seed({{"lan_ifname", "br0"}, {"wlan0_isolation", "1"}, {"wlan0_bridged", "0"}, {"eth0_bridged", "0"}});
	d.service({"firewall", "start"});
	EXPECT_EQ(filter_table(d),
	          cat(declarations(false), {
						   "-A portscan -j LOG --log-prefix \"portscan:\"",
						   "-A portscan -j DROP",
						   "-A INPUT -j SECURITY",
						   "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT",
						   "-A INPUT -i lo -j ACCEPT",
						   "-A INPUT -p udp --sport 67 --dport 68 -j ACCEPT",
						   "-A INPUT -i br0 -j ACCEPT",
						   "-A INPUT -i eth0 -j ACCEPT",
						   "-A INPUT -i wlan0 -p udp --dport 67 -j ACCEPT",
						   "-A INPUT -i wlan0 -p udp --dport 53 -j ACCEPT",
						   "-A INPUT -i wlan0 -p tcp --dport 53 -j ACCEPT",
						   "-A INPUT -i wlan0 -m state --state NEW -j DROP",
						   "-A INPUT -i wlan0 -j ACCEPT",
						   "-A INPUT -j DROP",
						   "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
						   "-A FORWARD -i br0 -o br0 -j ACCEPT",
						   "-A FORWARD -i br0 -o eth0 -j ACCEPT",
						   "-A FORWARD -i eth0 -o br0 -j ACCEPT",
						   "-A FORWARD -i eth0 -o eth0 -j ACCEPT",
						   "-A FORWARD -j DROP",
						   "-A tarpit -j DROP",
						   "COMMIT",
					   }));
	EXPECT_EQ(d.journal_find("not built: write_forward_chain"), -1) << d.journal();
}

TEST(filter_table, with_a_wan_address_the_full_input_chain_with_logging)
{
	// log_accepted and log_dropped turn the plain targets into logaccept and logdrop, which log
	// and then accept or drop. The loopback rule keeps its plain ACCEPT.
	lines t = filter_of({{"log_enable", "1"}, {"log_level", "1"}, {"log_accepted", "1"}, {"log_dropped", "1"}});
	lines input;
	// Chain declarations begin with a colon, so these prefixes pick rules alone. OUTPUT rules are
	// collected although none is expected, so an unexpected one fails the comparison. rfind with
	// position 0 looks at the start of the line and nowhere else.
	for (const std::string &l : t)
		if (l.rfind("-A INPUT", 0) == 0 || l.rfind("-A OUTPUT", 0) == 0 || l.rfind("-A log", 0) == 0 ||
		    l.rfind("-A tarpit", 0) == 0)
			input.push_back(l);
	const char *opts = " --log-tcp-sequence --log-tcp-options --log-ip-options";
	EXPECT_EQ(input, (lines{
	                         "-A INPUT -j SECURITY",
	                         "-A INPUT -m state --state RELATED,ESTABLISHED -j logaccept",
	                         "-A INPUT -i eth1 -p icmp -j logdrop",
	                         "-A INPUT -i eth1 -p igmp -j logdrop",
	                         "-A INPUT -i lo -m state --state NEW -j ACCEPT",
	                         "-A INPUT -i br0 -m state --state NEW -j logaccept",
	                         "-A INPUT -j tarpit",
	                         "-A tarpit -j logdrop",
	                         std::string("-A logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \"") + opts,
	                         "-A logaccept -j ACCEPT",
	                         std::string("-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \"") + opts,
	                         "-A logdrop -j DROP",
	                         "-A logreject -j REJECT",
	                         "-A logreject_tcp -p tcp -j REJECT --reject-with tcp-reset",
	                 }));
	lines head = declarations(true);
	// ASSERT ends the test here when the table is too short; otherwise t.begin() + head.size() in
	// the next check would run past the end of the list.
	ASSERT_GT(t.size(), head.size());
	EXPECT_EQ(lines(t.begin(), t.begin() + head.size()), head);
	EXPECT_EQ(t.back(), "COMMIT");
}

TEST(filter_table, filtering_off_tarpits_only_the_closed_management_ports)
{
	// Each closed port has a tarpit rule of its own, and opening a service takes its rules away:
	// web removes 8080, 80, 443 and 69, SSH removes 22, and telnet's 23 stays. A bad port costs
	// just its own rule, so an empty sshd_port drops the line for 22 and a bad http_wanport the
	// one for 8080. The final "-A INPUT -j tarpit" of the filtering table must not appear in any
	// case.
	const struct {
		const char *what;
		settings s;
		lines input;
	} cases[] = {
		{"nothing open",
	         {},
	         {"-A INPUT -j SECURITY", "-A INPUT -p tcp -i eth1 --dport 8080 -j tarpit",
	          "-A INPUT -p tcp -i eth1 --dport 80 -j tarpit", "-A INPUT -p tcp -i eth1 --dport 443 -j tarpit",
	          "-A INPUT -p tcp -i eth1 --dport 69 -j tarpit", "-A INPUT -i eth1 -p tcp --dport 22 -j tarpit",
	          "-A INPUT -p tcp -i eth1 --dport 23 -j tarpit"}},
		{"web and SSH open",
	         {{"remote_management", "1"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "22"}},
	         {"-A INPUT -j SECURITY", "-A INPUT -p tcp -i eth1 --dport 23 -j tarpit"}},
		{"an SSH port that is no port",
	         {{"sshd_port", ""}, {"http_wanport", "8080 -j ACCEPT"}},
	         {"-A INPUT -j SECURITY", "-A INPUT -p tcp -i eth1 --dport 80 -j tarpit",
	          "-A INPUT -p tcp -i eth1 --dport 443 -j tarpit", "-A INPUT -p tcp -i eth1 --dport 69 -j tarpit",
	          "-A INPUT -p tcp -i eth1 --dport 23 -j tarpit"}},
	};
	for (const auto &c : cases) {
		settings s = c.s;
		// Added to a copy, so the table of cases stays const and does not have to repeat the
		// setting.
		s.emplace_back("filter", "off");
		lines input;
		for (const std::string &l : filter_of(s))
			if (l.rfind("-A INPUT", 0) == 0)
				input.push_back(l);
		EXPECT_EQ(input, c.input) << c.what;
	}
}

// The SYN rule checks the list it fills; UDP replies are not capped; a
// rate or count that is not a positive number drops its rules.
TEST(filter_table, flood_limits)
{
	const settings floods = {{"block_syncflood", "1"}, {"block_udpflood", "1"}, {"block_pod", "1"}};
	// UDP and ICMP each use two rules: RETURN up to the limit, then DROP for what exceeds it. They
	// have to go together, because a DROP left without its RETURN would block that traffic
	// entirely. The first synflood line has no target and depends on no count, so it stays in each
	// case, while tcp_maxhit 0 removes the SYN rule behind it.
	const struct {
		const char *what;
		settings s;
		lines security;
	} cases[] = {
		{"defaults",
	         {},
	         {"-A SECURITY -i eth1 -m recent --rcheck --name synflood --seconds 60 --reap",
	          "-A SECURITY -i eth1 -p tcp -m tcp --syn -m recent --set --name synflood -m recent --rcheck --name "
	          "synflood --seconds 60 --hitcount 100 -j DROP",
	          "-A SECURITY -i eth1 -p udp -m state --state NEW -m limit --limit 5/s -j RETURN",
	          "-A SECURITY -i eth1 -p udp -m state --state NEW -j DROP",
	          "-A SECURITY -i eth1 -p icmp --icmp-type 8 -m limit --limit 5/s -j RETURN",
	          "-A SECURITY -i eth1 -p icmp --icmp-type 8 -j DROP"}},
		{"empty and bad counts",
	         {{"tcp_maxhit", "0"}, {"udp_maxhit", ""}, {"icmp_maxhit", "5/s -j ACCEPT"}},
	         {"-A SECURITY -i eth1 -m recent --rcheck --name synflood --seconds 60 --reap"}},
		// The limit match refuses more than 10000 a second.
		{"rates too fast",
	         {{"udp_maxhit", ""}, {"icmp_maxhit", "20000"}},
	         {"-A SECURITY -i eth1 -m recent --rcheck --name synflood --seconds 60 --reap",
	          "-A SECURITY -i eth1 -p tcp -m tcp --syn -m recent --set --name synflood -m recent --rcheck --name "
	          "synflood --seconds 60 --hitcount 100 -j DROP"}},
	};
	for (const auto &c : cases) {
		// Built by hand rather than through filter_of, because the journal is needed below as well
		// as the table.
		device d;
		d.seed(wan_up);
		d.seed(floods);
		d.seed(c.s);
		d.service({"firewall", "start"});
		lines security;
		for (const std::string &l : filter_table(d))
			if (l.rfind("-A SECURITY", 0) == 0)
				security.push_back(l);
		EXPECT_EQ(security, c.security) << c.what;
		// Both cases with settings have an empty udp_maxhit, so both must log it. The defaults
		// case does not set it, which is different: unset gives 5 a second, empty is refused.
		if (!c.s.empty()) {
			EXPECT_NE(d.journal().find("udp_maxhit '' is not a rate of 1 to 10000 a second"), std::string::npos)
				<< d.journal();
		}
	}
}

// Restricted to a source range, the accepts take only what the DNAT let in.
TEST(filter_table, remote_management_accepts)
{
	// The outside ports 2222 and 2323 are chosen to differ from the inside ports 22 and 23. DNAT
	// rewrites a packet before it reaches INPUT, so the accepts have to name the LAN address and
	// the inside port; a rule with 2222 would not match there.
	const settings all = {{"remote_management", "1"}, {"remote_mgt_ssh", "1"},    {"sshd_enable", "1"},
	                      {"sshd_wanport", "2222"},   {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},
	                      {"telnet_wanport", "2323"}, {"limit_ssh", "1"}};
	const struct {
		const char *what;
		settings s;
		const char *dnat;
	} cases[] = {
		{"any source", {}, ""},
		{"any source by its address", {{"remote_ip_any", "0"}, {"remote_ip", "0.0.0.0 0"}}, ""},
		{"a source range", {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.0 255"}},
	         " -m conntrack --ctstate DNAT"},
	};
	for (const auto &c : cases) {
		settings s = all;
		s.insert(s.end(), c.s.begin(), c.s.end());
		lines t = filter_of(s);
		std::string d = c.dnat;
		// For SSH the jump to logbrute has to stand before the accept on the same port. After it,
		// no packet would reach the jump, since the accept ends the chain.
		EXPECT_TRUE(has_in_order(t, {
		                                ":logbrute - [0:0]",
		                                "-A logbrute -j DROP",
		                                "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 80" + d + " -j ACCEPT",
		                                "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 22" + d + " -j logbrute",
		                                "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 22" + d + " -j ACCEPT",
		                                "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 23" + d + " -j ACCEPT",
		                        }))
			<< c.what;
	}
}

// Settings that name interfaces or ports (a bad one skips its rule), and
// the accepts for the wireless guest bridge.
TEST(filter_table, interface_and_port_settings_by_kind)
{
	// A line that is not to be written is spelled as it would look if the value went in unchecked.
	// "eth2 bad/name" shows that a list is checked name by name: eth2 keeps its rule. The long
	// name has 21 characters against the kernel's 15, and 65536 is one above the highest port.
	const struct {
		settings s;
		const char *line;
		bool written;
	} cases[] = {
		{{{"wl0_br1_enable", "1"}}, "-A OUTPUT -o br1 -j ACCEPT", true},
		{{{"wl0_br1_enable", "1"}, {"wl_br1_nat", "2"}}, "-A OUTPUT -o br1 -j ACCEPT", false},
		{{{"no_route_if", "eth2 bad/name"}}, "-A INPUT -p udp -i eth2 --dport 520 -j DROP", true},
		{{{"no_route_if", "bad/name"}}, "-A INPUT -p udp -i bad/name --dport 520 -j DROP", false},
		{{{"no_firewall_if", "wlan1"}}, "-A INPUT -i wlan1 -m state --state NEW -j ACCEPT", true},
		{{{"no_firewall_if", "averyveryverylongname"}},
	         "-A INPUT -i averyveryverylongname -m state --state NEW -j ACCEPT", false},
		{{{"openvpn_enable", "1"}, {"openvpn_proto", "tcp-server"}, {"openvpn_port", "1194"}},
	         "-A INPUT -i eth1 -p tcp --dport 1194 -j ACCEPT", true},
		{{{"openvpn_enable", "1"}, {"openvpn_proto", "udp"}, {"openvpn_port", "65536"}},
	         "-A INPUT -i eth1 -p udp --dport 65536 -j ACCEPT", false},
		{{{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "22"}, {"sshd_port", "x"}},
	         "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport x -j ACCEPT", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(has(filter_of(c.s), c.line), c.written) << c.line;
}

// Each bridge that exists comes up, with its address when it has one.
TEST(filter_table, extra_bridges_are_brought_up_and_accepted)
{
	device d(board_profile() + "iface=br1 02:00:5e:10:00:11 bridge\niface=br2 02:00:5e:10:00:12 bridge\n");
	d.seed(wan_up);
	d.seed({{"bridges", "br1>On>32768>1500 br3>On br2>On >Off br4"},
	        {"br1_ipaddr", "10.9.0.1"},
	        {"br1_netmask", "255.255.255.0"},
	        {"br2_ipaddr", "10.9.1.1"},
	        {"br2_netmask", "0.0.0.0"}});
	d.service({"firewall", "start"});
	// The bridge accepts have to stand before the final tarpit jump in INPUT, or their packets
	// would not get to them.
	EXPECT_TRUE(has_in_order(filter_table(d), {"-A INPUT -i br1 -j ACCEPT", "-A INPUT -i br2 -j ACCEPT",
	                                           "-A INPUT -j tarpit", "-A OUTPUT -o br1 -j ACCEPT",
	                                           "-A OUTPUT -o br2 -j ACCEPT"}));
	for (const char *absent : {"br3", "br4"})
		EXPECT_EQ(d.read("/tmp/.ipt").find(absent), std::string::npos) << absent;
	EXPECT_TRUE(d.journal_has({"run ifconfig br1 10.9.0.1 netmask 255.255.255.0 up", "run ifconfig br2 up",
	                           "run ifconfig br1 10.9.0.1 netmask 255.255.255.0 up", "run ifconfig br2 up"}));
}

// A WAN or LAN name that is no interface name would take the next option as
// the interface, and the restore would refuse the whole table.
TEST(filter_table, a_wan_or_lan_name_that_is_no_interface_name)
{
	// Built as for a WAN without address: closed.
	lines bad_wan = filter_of({{"wan_ifname", "eth1 -j ACCEPT"}});
	// The missing tarpit jump and the FORWARD DROP tell the closed table from the full one, which
	// ends its INPUT chain in tarpit.
	EXPECT_FALSE(has(bad_wan, "-A INPUT -j tarpit"));
	EXPECT_TRUE(has(bad_wan, "-A INPUT -j SECURITY"));
	EXPECT_TRUE(has(bad_wan, "-A FORWARD -j DROP"));
	// The search is for the bare name, so neither the refused value nor its valid beginning may be
	// used in a rule.
	for (const std::string &l : bad_wan)
		EXPECT_EQ(l.find("eth1"), std::string::npos) << l;
	lines no_lan = filter_of({{"lan_ifname", ""}});
	EXPECT_TRUE(has(no_lan, "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT"));
	// Two spaces after -i are what an empty name would leave, and iptables would then read the
	// following option as the interface.
	for (const std::string &l : no_lan)
		EXPECT_EQ(l.find("-i  "), std::string::npos) << l;
}
