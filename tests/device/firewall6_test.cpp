// The IPv6 filter of a firewall start in a simulated device: the ip6tables
// commands it runs after the IPv4 restore, the flood limits' defaults, the
// remote-management openings, what stays closed to the WAN link, and the
// values and extensions it refuses.
#include "platform/utils.h"
#include "tests/device/device.h"

#include <fstream>
#include <iterator>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Base settings of a router with a static WAN on eth1 and its LAN on br0. The eth1 and br0 in the
// expected rules come from here, so a change to either name must be carried into those rules.
const settings wan_up = {{"ipv6_enable", "1"},          {"wan_proto", "static"},          {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"},
                         {"lan_ipaddr", "192.168.1.1"}};

// The base pairs go in front, so a case's own pair for the same key comes later and must win when
// the device is seeded. For example, {"wan_proto", "disabled"} ends up behind the base's "static"
// and has to replace it.
settings with_wan(settings s)
{
	s.insert(s.begin(), wan_up.begin(), wan_up.end());
	return s;
}

// The journal of the IPv6 filter: after the IPv4 restore, up to the last
// ip6tables command.
lines filter6_journal(const device &d)
{
	// Returns an empty list when the restore is not in the journal, when no ip6tables command ran,
	// or when the last one ran before the restore. Other lines inside the window are kept, such as
	// insmod, log and plain iptables lines, so tests can check those too.
	lines all = d.journal_lines(), out;
	int restore = d.journal_find("run iptables-restore /tmp/.ipt");
	size_t last = 0;
	// A prefix match at position 0. The trailing space keeps a command with a longer name, or a
	// mention inside another line, from moving the end of the window.
	for (size_t i = 0; i < all.size(); i++)
		if (all[i].rfind("run ip6tables ", 0) == 0)
			last = i;
	// The sign of restore is tested in the loop condition because i is unsigned: with restore at
	// -1, i starts at 0 and the loop must still not run.
	for (size_t i = restore + 1; restore >= 0 && i <= last; i++)
		out.push_back(all[i]);
	return out;
}

// For tests that need no more than the filter's lines. The device is gone on return, so a test
// that also looks at the exit status or at the rest of the journal builds its own.
lines started(const settings &s, const std::string &board = "")
{
	device d(board);
	d.seed(s);
	d.service({"firewall", "start"});
	return filter6_journal(d);
}

// The lines that hold the text.
lines with_text(const lines &all, const std::string &text)
{
	// A plain, case-sensitive substring search that keeps journal order. Comparing the result with
	// a list therefore checks content, count and order at once, and a leading or trailing space in
	// the text matters.
	lines out;
	for (const std::string &l : all)
		if (l.find(text) != std::string::npos)
			out.push_back(l);
	return out;
}

// The board text as one string, so that a test can append interface lines to it. A file that
// cannot be opened gives an empty string, not an error.
std::string generic_board()
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(firewall6, builds_the_whole_filter_in_order_after_the_ipv4_restore)
{
	// Several orders here matter. Chains are flushed before -X, since a chain that holds rules or
	// is jumped to cannot be deleted, and -N comes before the first jump to a new chain. The
	// routing-header drops stand before the accept of established flows, which would otherwise let
	// such packets through. The flushes act on the filter table alone, so the mangle rule is
	// deleted before it is added, or each further start would leave one more copy.
	lines expected = {
		"run insmod nf_defrag_ipv6",
		"run insmod nf_log_ipv6",
		"run insmod ip6_tables",
		"run insmod nf_conntrack_ipv6",
		"run insmod ip6table_filter",
		"run insmod ip6table_mangle",
		"run ip6tables -F INPUT",
		"run ip6tables -F FORWARD",
		"run ip6tables -F OUTPUT",
		"run ip6tables -F",
		"run ip6tables -X",
		"run ip6tables -N tarpit",
		"run ip6tables -N portscan",
		"run ip6tables -N SECURITY",
		"run ip6tables -P INPUT DROP",
		"run ip6tables -P FORWARD DROP",
		"run ip6tables -P OUTPUT ACCEPT",
		"run ip6tables -A tarpit -j DROP",
		"run ip6tables -A portscan -j LOG --log-prefix portscan:",
		"run ip6tables -A portscan -j DROP",
		"run ip6tables -A INPUT -j SECURITY",
		"run ip6tables -A FORWARD -j SECURITY",
		"run ip6tables -A INPUT -m rt --rt-type 0 -j DROP",
		"run ip6tables -A FORWARD -m rt --rt-type 0 -j DROP",
		"run ip6tables -A OUTPUT -m rt --rt-type 0 -j DROP",
		"run ip6tables -A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
		"run ip6tables -A INPUT -i lo -j ACCEPT",
		"run ip6tables -A INPUT ! -i lo -s ::1/128 -j tarpit",
		"run ip6tables -A FORWARD -s ::1/128 -j tarpit",
		"run ip6tables -A INPUT -i eth1 -s fc00::/7 -j tarpit",
		"run ip6tables -A FORWARD -i eth1 -s fc00::/7 -j tarpit",
		"run ip6tables -A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
		"run ip6tables -A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j ACCEPT",
		"run ip6tables -A INPUT -i br0 -j ACCEPT",
		// Not from the WAN link: there only its own messages below get in.
		"run ip6tables -A INPUT ! -i eth1 -s fe80::/10 -j ACCEPT",
		"run ip6tables -A INPUT ! -i eth1 -d ff00::/8 -j ACCEPT",
		"run ip6tables -A FORWARD -m conntrack --ctstate NEW -i br0 -j ACCEPT",
		"run ip6tables -t mangle -D FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS "
		"--clamp-mss-to-pmtu",
		"run ip6tables -t mangle -A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS "
		"--clamp-mss-to-pmtu",
	};
	// Errors and echo may come from any host on the way, so neither source nor hop limit is
	// restricted.
	for (int t : {1, 2, 3, 4, 128, 129})
		expected.push_back(
			vx_sprintf("run ip6tables -A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j ACCEPT", t));
	// Neighbour discovery. Each router lowers the hop limit, so a packet that arrives with 255 was
	// sent on this link; one from further away cannot have that value.
	for (int t : {133, 134, 135, 136, 141, 142})
		expected.push_back(vx_sprintf(
			"run ip6tables -A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j ACCEPT",
			t));
	// Multicast listener messages stay on the link, which the link-local source expresses here
	// instead of a hop limit.
	for (int t : {130, 131, 132, 143})
		expected.push_back(vx_sprintf(
			"run ip6tables -A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -j ACCEPT", t));
	for (int t : {148, 149})
		expected.push_back(vx_sprintf(
			"run ip6tables -A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j ACCEPT",
			t));
	// Multicast router discovery is sent with a hop limit of 1, so these rules ask for 1 where the
	// neighbour messages ask for 255.
	for (int t : {151, 152, 153})
		expected.push_back(vx_sprintf("run ip6tables -A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type "
		                              "%d -m hl --hl-eq 1 -j ACCEPT",
		                              t));
	for (int t : {144, 145, 146, 147})
		expected.push_back(
			vx_sprintf("run ip6tables -A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j ACCEPT", t));
	// FORWARD gets the errors and echo alone. The link-scoped types accepted on INPUT have no
	// business crossing a router.
	for (int t : {1, 2, 3, 4, 128, 129})
		expected.push_back(
			vx_sprintf("run ip6tables -A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type %d -j ACCEPT", t));
	// The rejects close both chains. Rules are tried in order, so an accept appended after them
	// would have no effect.
	expected.push_back("run ip6tables -A INPUT -j REJECT --reject-with icmp6-adm-prohibited");
	expected.push_back("run ip6tables -A FORWARD -j REJECT --reject-with icmp6-adm-prohibited");

	device d;
	d.seed(wan_up);
	run_result r = d.service({"firewall", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	std::string got;
	for (const std::string &l : filter6_journal(d))
		got += l + "\n";
	EXPECT_TRUE(same_lines(got, expected));
}

// An unset ipv6_enable counts as on. The cases are seeded without the WAN base, so the DROP policy
// is shown to be set even when no WAN is configured.
TEST(firewall6, runs_unless_ipv6_is_switched_off)
{
	const struct {
		const char *what;
		settings s;
		bool runs;
	} cases[] = {
		{"on", {{"ipv6_enable", "1"}}, true},
		{"unset", {}, true},
		{"off", {{"ipv6_enable", "0"}}, false},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		d.service({"firewall", "start"});
		EXPECT_EQ(d.journal_find("run ip6tables -P INPUT DROP") != -1, c.runs) << c.what;
		// Always after the IPv4 restore.
		if (c.runs) {
			EXPECT_GT(d.journal_find("run ip6tables -F INPUT"),
			          d.journal_find("run iptables-restore /tmp/.ipt"))
				<< c.what;
		}
	}
}

// With logging on, jumps that would end in DROP, ACCEPT or REJECT go to logdrop, logaccept or
// logreject. The chains are created early and filled last, which works because a jump needs the
// chain to exist, not to hold rules. In each chain LOG comes before the verdict, since LOG lets
// the packet go on and a verdict ends it. The LOG in logaccept takes state NEW, so packets of
// established flows pass through it unlogged.
TEST(firewall6, logging_on_makes_the_log_chains_and_ends_in_them)
{
	device d;
	d.seed(with_wan({{"log_enable", "1"},
	                 {"log_level", "1"},
	                 {"log_accepted", "1"},
	                 {"log_dropped", "1"},
	                 {"log_rejected", "1"},
	                 {"filter_invalid", "1"},
	                 {"wan_gateway", "203.0.113.1"}}));
	d.service({"firewall", "start"});
	const char *opts = "--log-tcp-sequence --log-tcp-options --log-ip-options";
	EXPECT_TRUE(has_in_order(
		filter6_journal(d),
		{
			"run ip6tables -N SECURITY",
			"run ip6tables -N logdrop",
			"run ip6tables -N logaccept",
			"run ip6tables -N logreject",
			"run ip6tables -N logreject_tcp",
			"run ip6tables -P INPUT DROP",
			"run ip6tables -A tarpit -j logdrop",
			"run ip6tables -A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j logaccept",
			"run ip6tables -A INPUT -m conntrack --ctstate INVALID -j logdrop",
			"run ip6tables -A INPUT -j logreject",
			"run ip6tables -A FORWARD -j logreject",
			"run ip6tables -A logaccept -m state --state NEW -j LOG --log-prefix 'ACCEPT ' " +
				std::string(opts),
			"run ip6tables -A logaccept -j ACCEPT",
			"run ip6tables -A logdrop -m state --state NEW -j LOG --log-prefix 'DROP ' " +
				std::string(opts),
			"run ip6tables -A logdrop -m state --state INVALID -j LOG --log-prefix 'DROP ' " +
				std::string(opts),
			"run ip6tables -A logdrop -j DROP",
			"run ip6tables -A logreject -j LOG --log-prefix 'REJECT ' --log-ip-options",
			"run ip6tables -A logreject_tcp -j LOG --log-prefix 'REJECT ' " + std::string(opts),
			"run ip6tables -A logreject_tcp -p tcp -j REJECT --reject-with icmp6-adm-prohibited",
			"run ip6tables -A logreject -j REJECT",
		}));
	// The one use left is in logreject_tcp. Without logging the text ends both INPUT and FORWARD,
	// so a count above one would mean that an unlogged reject is still there.
	EXPECT_EQ(with_text(filter6_journal(d), "icmp6-adm-prohibited").size(), 1u) << d.journal();

	// Logging asked for at level 0 is off: no log chain, none referenced.
	lines off = started(with_wan({{"log_enable", "1"}, {"log_level", "0"}, {"log_dropped", "1"}}));
	// The leading space picks out names such as "-j logdrop" or "-N logaccept". It does not match
	// the portscan chain's "-j LOG --log-prefix", where LOG is in capitals and the option has
	// dashes in front, nor lines that begin with "log firewall:".
	EXPECT_TRUE(with_text(off, " log").empty()) << d.journal();
}

// The accepts are inserted with -I and match every packet, so rules further down the chain no
// longer decide anything. The closing rejects are then not added at all.
TEST(firewall6, filter_off_or_no_wan_accepts_at_the_head_of_the_chains)
{
	for (const settings &s : {settings{{"filter", "off"}}, settings{{"wan_proto", "disabled"}}}) {
		lines got = started(with_wan(s));
		std::string what = s[0].first + "=" + s[0].second;
		EXPECT_TRUE(
			has_in_order(got, {"run ip6tables -I INPUT -j ACCEPT", "run ip6tables -I FORWARD -j ACCEPT"}))
			<< what;
		EXPECT_TRUE(with_text(got, "-j REJECT --reject-with").empty()) << what;
	}
}

// Unset, empty or not a number the kernel takes, a limit is the IPv4
// filter's default; a refused limit would leave its DROP rule standing alone.
TEST(firewall6, flood_limits_fall_back_to_the_ipv4_defaults)
{
	// One value feeds two kinds of limit with different defaults: a rate of 5/s and a hit count of
	// 100. A 7 gives "7/s" and "7", while 10001 is just past the top and gives "5/s" and "100". An
	// unset value falls back silently; an empty one falls back with a log line.
	const struct {
		const char *value;  // nullptr: unset
		const char *rate, *hits;
		bool logged;
	} cases[] = {
		{nullptr, "5/s", "100", false},
		{"", "5/s", "100", true},
		{"x", "5/s", "100", true},
		{"0", "5/s", "100", true},
		{"10001", "5/s", "100", true},
		{"7", "7/s", "7", false},
		{"10000", "10000/s", "10000", false},
	};
	for (const auto &c : cases) {
		settings s = with_wan({{"block_syncflood", "1"}, {"block_udpflood", "1"}, {"block_pod", "1"}});
		if (c.value)
			for (const char *k : {"tcp_maxhit", "udp_maxhit", "icmp_maxhit"})
				s.push_back({k, c.value});
		device d;
		d.seed(s);
		d.service({"firewall", "start"});
		// The quoted form also serves as part of the expected log message, so an empty value must
		// show there as ''.
		std::string label = c.value ? vx_sprintf("'%s'", c.value) : "unset";
		// For UDP and echo requests the RETURN under the limit must come before the DROP: packets
		// within the rate go back to the calling chain, the excess falls through to the DROP.
		// Swapped, the DROP would take them all. The SYN rule needs no pair, because it records
		// the source and checks its count over 60 seconds in one rule.
		EXPECT_TRUE(has_in_order(
			filter6_journal(d),
			{
				"run ip6tables -A SECURITY -i eth1 -m recent --rcheck --name synflood --seconds 60 "
				"--reap",
				vx_sprintf("run ip6tables -A SECURITY -i eth1 -p tcp -m tcp --syn -m recent --set "
		                           "--name synflood -m "
		                           "recent --rcheck --name synflood --seconds 60 --hitcount %s -j DROP",
		                           c.hits),
				vx_sprintf("run ip6tables -A SECURITY -i eth1 -p udp -m conntrack --ctstate NEW -m "
		                           "limit --limit %s "
		                           "-j RETURN",
		                           c.rate),
				"run ip6tables -A SECURITY -i eth1 -p udp -m conntrack --ctstate NEW -j DROP",
				vx_sprintf("run ip6tables -A SECURITY -i eth1 -p ipv6-icmp --icmpv6-type 128 -j RETURN "
		                           "-m limit "
		                           "--limit %s",
		                           c.rate),
				"run ip6tables -A SECURITY -i eth1 -p ipv6-icmp --icmpv6-type 128 -j DROP",
			}))
			<< label;
		if (c.logged) {
			EXPECT_TRUE(d.journal_has(
				{vx_sprintf("log firewall: udp_maxhit %s is not a number from 1 to 10000; "
			                    "the default 5 is used",
			                    label.c_str())}))
				<< label;
		} else {
			// Searching for the start of the message is enough to show that no complaint about
			// this key was logged, whatever value it might quote.
			EXPECT_EQ(d.journal_find("log firewall: udp_maxhit"), -1) << label;
		}
	}
}

// The openings name http_lanport, sshd_port and 23 for telnet. The WAN ports 8080, 2222 and 2323
// are set to different numbers so that a rule using one of them by mistake would fail the
// comparison.
TEST(firewall6, remote_management_is_opened_as_over_ipv4)
{
	const settings remote = {{"remote_management", "1"}, {"http_wanport", "8080"},   {"http_lanport", "8081"},
	                         {"remote_mgt_ssh", "1"},    {"sshd_enable", "1"},       {"sshd_wanport", "2222"},
	                         {"sshd_port", "2200"},      {"remote_mgt_telnet", "1"}, {"telnetd_enable", "1"},
	                         {"telnet_wanport", "2323"}};
	// Web, SSH, telnet, in the order the filter adds them. The cases below pick from this list by
	// index, so a bad SSH port leaves entries 0 and 2.
	const lines openings = {"run ip6tables -A INPUT -i eth1 -p tcp --dport 8081 -j ACCEPT",
	                        "run ip6tables -A INPUT -i eth1 -p tcp --dport 2200 -j ACCEPT",
	                        "run ip6tables -A INPUT -i eth1 -p tcp --dport 23 -j ACCEPT"};
	const struct {
		const char *what;
		settings extra;
		lines opened;
		const char *logged;
	} cases[] = {
		{"from anywhere", {}, openings, nullptr},
		{"from anywhere, by the range's address",
	         {{"remote_ip_any", "0"}, {"remote_ip", "0.0.0.0 0"}},
	         openings,
	         nullptr},
		// The range is of IPv4 addresses: no IPv6 source is in it.
		{"from an IPv4 range",
	         {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.0 255"}},
	         {},
	         "log firewall: remote management is limited to IPv4 sources (remote_ip): not opened over IPv6"},
		{"an SSH port that is not one",
	         {{"sshd_port", "22 -j ACCEPT"}},
	         {openings[0], openings[2]},
	         "log firewall: sshd_port '22 -j ACCEPT' is not a port; its IPv6 opening is left out"},
		{"a web port out of range",
	         {{"http_lanport", "70000"}},
	         {openings[1], openings[2]},
	         "log firewall: the web interface port '70000' is not a port; its IPv6 opening is left out"},
	};
	for (const auto &c : cases) {
		settings s = with_wan(remote);
		// Appended last so that a case overrides the common settings: "22 -j ACCEPT" replaces the
		// 2200 of sshd_port. Such a value would add words to the command if it were used
		// unchecked.
		s.insert(s.end(), c.extra.begin(), c.extra.end());
		device d;
		d.seed(s);
		d.service({"firewall", "start"});
		lines got = filter6_journal(d);
		// Comparing the whole list also fails on an extra opening, which a search for the expected
		// rules alone would miss.
		lines opened = with_text(got, "-A INPUT -i eth1 -p tcp --dport");
		EXPECT_EQ(opened, c.opened) << c.what;
		// Between the accept of established flows and the loopback accept.
		if (!c.opened.empty()) {
			EXPECT_TRUE(has_in_order(
				got, {"run ip6tables -A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j "
			              "ACCEPT",
			              c.opened.front(), "run ip6tables -A INPUT -i lo -j ACCEPT"}))
				<< c.what;
		}
		if (c.logged) {
			EXPECT_TRUE(d.journal_has({c.logged})) << c.what << "\n" << d.journal();
		}
	}
}

// A routed interface gets two accepts, one for new forwarded flows and one for input. eth1 is
// marked as not bridged too, yet gets neither because it is the WAN.
TEST(firewall6, routed_interfaces_get_their_accepts_and_enslaved_ones_none)
{
	// br1 a bridge, wlan0 not enslaved, eth0 enslaved, eth1 the WAN.
	lines got = started(with_wan({{"wlan0_bridged", "0"}, {"eth1_bridged", "0"}}),
	                    generic_board() + "iface=br1 02:00:5e:10:00:11 bridge\n");
	EXPECT_TRUE(has_in_order(got, {"run ip6tables -A FORWARD -m conntrack --ctstate NEW -i br0 -j ACCEPT",
	                               "run ip6tables -A FORWARD -m conntrack --ctstate NEW -i wlan0 -j ACCEPT",
	                               "run ip6tables -A INPUT -i wlan0 -j ACCEPT",
	                               "run ip6tables -A FORWARD -m conntrack --ctstate NEW -i br1 -j ACCEPT",
	                               "run ip6tables -A INPUT -i br1 -j ACCEPT"}));
	// Two rules each for wlan0 and br1, so neither interface is handled twice.
	EXPECT_EQ(with_text(got, "-i wlan0").size() + with_text(got, "-i br1").size(), 4u);
	EXPECT_TRUE(with_text(got, "-i eth0").empty());
	// With -j directly after the name, this matches a rule that takes all traffic from the WAN.
	// The rules that narrow it down, such as "-i eth1 -s fc00::/7 -j tarpit", have other words in
	// between and are allowed.
	EXPECT_TRUE(with_text(got, "-i eth1 -j").empty());
}

TEST(firewall6, tunnels_open_their_ipv4_side)
{
	const struct {
		const char *typ, *end;
		lines v4;
		bool forward;
	} cases[] = {
		{"ipv6in4",
	         "198.51.100.7",
	         {"run iptables -I INPUT -p 41 -j ACCEPT", "run iptables -I INPUT -p icmp -s 198.51.100.7 -j ACCEPT"},
	         true},
		{"ipv6in4", "0.0.0.0", {"run iptables -I INPUT -p 41 -j ACCEPT"}, true},
		{"ipv6in4", "198.51.100.7 -j DROP", {"run iptables -I INPUT -p 41 -j ACCEPT"}, true},
		{"ipv6rd", "198.51.100.7", {"run iptables -I INPUT -p 41 -j ACCEPT"}, false},
		{"ipv6to4", "", {"run iptables -I INPUT -p 41 -j ACCEPT"}, false},
		{"ipv6native", "198.51.100.7", {}, false},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(with_wan({{"ipv6_typ", c.typ}, {"ipv6_tun_end_ipv4", c.end}}));
		d.service({"firewall", "start"});
		lines got = filter6_journal(d);
		std::string what = std::string(c.typ) + " " + c.end;
		// The space after iptables keeps ip6tables commands and iptables-restore out of the match.
		EXPECT_EQ(with_text(got, "run iptables "), c.v4) << what;
		EXPECT_EQ(with_text(got, "-o ip6tun").size(), c.forward ? 1u : 0u) << what;
		// A space in the address marks the malformed row, the one that must leave a log line.
		if (std::string(c.end).find(' ') != std::string::npos) {
			EXPECT_TRUE(
				d.journal_has({"log firewall: ipv6_tun_end_ipv4 '198.51.100.7 -j DROP' is not an IPv4 "
			                       "address; its ICMP opening is left out"}))
				<< what;
		}
	}
}

// The port opening and the tun accepts are decided separately: a bad port drops the first and
// keeps the others, while tap keeps the port and has no tun accepts. Without openvpn_v6netmask
// nothing is opened. Both udp6 and tcp-server are reduced to the plain protocol name that -p
// takes.
TEST(firewall6, openvpn_server_is_opened_over_ipv6)
{
	const settings on = {{"openvpn_enable", "1"},
	                     {"openvpn_v6netmask", "64"},
	                     {"openvpn_port", "1194"},
	                     {"openvpn_tuntap", "tun"}};
	const lines tun = {"run ip6tables -I INPUT -i tun2 -j ACCEPT", "run ip6tables -I FORWARD -i tun2 -j ACCEPT"};
	const struct {
		const char *what;
		settings extra;
		lines expected;
	} cases[] = {
		{"udp6",
	         {{"openvpn_proto", "udp6"}},
	         {"run ip6tables -I INPUT -p udp --dport 1194 -i eth1 -j ACCEPT", tun[0], tun[1]}},
		{"tcp-server",
	         {{"openvpn_proto", "tcp-server"}},
	         {"run ip6tables -I INPUT -p tcp --dport 1194 -i eth1 -j ACCEPT", tun[0], tun[1]}},
		{"tap",
	         {{"openvpn_proto", "udp"}, {"openvpn_tuntap", "tap"}},
	         {"run ip6tables -I INPUT -p udp --dport 1194 -i eth1 -j ACCEPT"}},
		{"a bad port", {{"openvpn_proto", "udp"}, {"openvpn_port", "1194 -j DROP"}}, tun},
		{"no IPv6 network", {{"openvpn_proto", "udp"}, {"openvpn_v6netmask", ""}}, {}},
	};
	for (const auto &c : cases) {
		settings s = with_wan(on);
		s.insert(s.end(), c.extra.begin(), c.extra.end());
		// Nothing else in this setup is inserted with -I, so the match returns the server's rules
		// alone and an empty list means none were made.
		EXPECT_EQ(with_text(started(s), "-I "), c.expected) << c.what;
	}
}

// The rule names ppp0, not the eth1 of wan_ifname. The filter's flushes do not reach the mangle
// table, so the delete before the insert is what keeps a repeated start at a single rule. The
// module is loaded first because the HL target comes from it.
TEST(firewall6, a_mobile_wan_sets_the_hop_limit_once)
{
	lines got = started(with_wan({{"wan_proto", "3g"}}));
	EXPECT_TRUE(has_in_order(got, {"run insmod xt_HL",
	                               "run ip6tables -t mangle -D POSTROUTING -o ppp0 -j HL --hl-set 65",
	                               "run ip6tables -t mangle -I POSTROUTING -o ppp0 -j HL --hl-set 65"}));
}

// A WAN name the kernel cannot have leaves out every rule naming it, and
// nothing else.
TEST(firewall6, a_bad_wan_name_leaves_out_its_rules)
{
	device d;
	d.seed(with_wan({{"wan_ifname", "eth1 -j ACCEPT"}, {"block_syncflood", "1"}, {"block_portscan", "1"}}));
	d.service({"firewall", "start"});
	lines got = filter6_journal(d);
	// Narrowed to commands first, because a log line quoting the bad name also contains "eth1" and
	// may fall inside the window.
	EXPECT_TRUE(with_text(with_text(got, "run ip6tables "), "eth1").empty()) << d.journal();
	EXPECT_TRUE(with_text(got, "-A SECURITY").empty());
	// The link-local and multicast accepts stay but lose their "! -i eth1" condition, as there is
	// no usable name to exclude.
	EXPECT_TRUE(has_in_order(got, {"run ip6tables -A INPUT -s fe80::/10 -j ACCEPT",
	                               "run ip6tables -A INPUT -d ff00::/8 -j ACCEPT",
	                               "run ip6tables -A INPUT -j REJECT --reject-with icmp6-adm-prohibited"}));
	EXPECT_TRUE(
		d.journal_has({"log firewall: the WAN interface 'eth1 -j ACCEPT' is not an interface name; its IPv6 "
	                       "rules are left out"}));
}

// The IPv6 lists decide for the IPv6 rules, the IPv4 lists for the buffer.
TEST(firewall6, rules_of_extensions_the_kernel_lacks_for_ipv6_are_left_out)
{
	// A missing list counts as offering everything, so rules are left out only when a list exists
	// and lacks the name. The last case shows that the two families are kept apart: TARPIT missing
	// from the IPv4 list is logged without "for IPv6", and the IPv6 rule is still made.
	const struct {
		const char *what;
		const char *v6_targets, *v6_matches, *v4_targets;  // nullptr: no list
		bool tarpit, psd;
		lines logged;
	} cases[] = {
		{"no lists", nullptr, nullptr, nullptr, true, true, {}},
		{"both offered", "TARPIT\nLOG\n", "psd\nrecent\n", nullptr, true, true, {}},
		{"neither offered",
	         "LOG\nREJECT\n",
	         "recent\n",
	         nullptr,
	         false,
	         false,
	         {"log firewall: the kernel lacks TARPIT for IPv6: 1 rules left out",
	          "log firewall: the kernel lacks psd for IPv6: 2 rules left out"}},
		{"only the IPv4 list lacks TARPIT",
	         nullptr,
	         nullptr,
	         "LOG\nTRIGGER\n",
	         true,
	         true,
	         {"log firewall: the kernel lacks TARPIT: 1 rules left out"}},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(with_wan({{"block_tarpit", "1"}, {"block_portscan", "1"}}));
		// The lists must be in place before the start, which decides by them which rules to make.
		if (c.v6_targets)
			d.write("/proc/net/ip6_tables_targets", c.v6_targets);
		if (c.v6_matches)
			d.write("/proc/net/ip6_tables_matches", c.v6_matches);
		if (c.v4_targets)
			d.write("/proc/net/ip_tables_targets", c.v4_targets);
		d.service({"firewall", "start"});
		lines got = filter6_journal(d);
		EXPECT_EQ(with_text(got, "-j TARPIT").size(), c.tarpit ? 1u : 0u) << c.what;
		// The two psd rules match the "2 rules left out" in the log, as the single TARPIT rule
		// matches its "1 rules".
		EXPECT_EQ(with_text(got, "-m psd").size(), c.psd ? 2u : 0u) << c.what;
		// The rest of the port-scan rules stay.
		EXPECT_EQ(with_text(got, "--name portscan").size(), 6u) << c.what;
		// The whole journal is searched, not the window after the restore, because a message about
		// the IPv4 rules need not fall inside it. The text stops before the extension's name so
		// that it catches both wordings.
		EXPECT_EQ(with_text(d.journal_lines(), "log firewall: the kernel lacks"), c.logged) << c.what;
	}
}
