// The FORWARD chain of a firewall start in a simulated device: every rule in
// its place, where the established-traffic accept stands, the rules that
// switch off, guest isolation, and settings that must not reach a rule.
#include "tests/device/device.h"

#include <algorithm>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The generic board's eth1 as WAN with an address; its lo, eth0 and wlan0
// are the other interfaces.
const settings wan_up = {{"wan_proto", "static"},        {"lan_ifname", "br0"},
                         {"lan_ipaddr", "192.168.1.1"},  {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"},  {"wan_netmask", "255.255.255.0"},
                         {"wan_gateway", "203.0.113.1"}, {"block_multicast", "1"}};

// Searching backwards from position 0 can match at the start alone, so this is a prefix test that
// does not scan the rest of the line.
bool starts(const std::string &l, const char *prefix)
{
	return l.rfind(prefix, 0) == 0;
}

// The FORWARD lines of the filter table with the lines written between them
// ("-I INPUT"), then the trigger chain, in buffer order.
lines forward_of(const device &d)
{
	// The prefixes leave out declarations and the other chains. trigger_out is kept because its
	// rules are written behind the FORWARD chain, which lets one list show the order of both.
	std::string text = d.read("/tmp/.ipt");
	lines out;
	// substr throws when its start lies beyond the text, and npos would. Limited to the size, a
	// buffer without a filter table gives an empty list.
	for (const std::string &l : lines_of(text.substr(std::min(text.find("*filter\n"), text.size()))))
		if (starts(l, "-A FORWARD") || starts(l, "-I INPUT") || starts(l, "-A trigger_out"))
			out.push_back(l);
	return out;
}

lines forward_chain(const settings &s, std::string *journal = nullptr)
{
	device d;
	d.seed(wan_up);
	d.seed(s);
	d.service({"firewall", "start"});
	// The device ends with this function, so a test that wants the journal gets a copy through the
	// pointer; the default nullptr skips that.
	if (journal)
		*journal = d.journal();
	return forward_of(d);
}

// The lines from the first that starts with from up to, not including, the
// first after it that starts with to.
lines between(const lines &l, const char *from, const char *to)
{
	// For the lines A, M, X, T with from M and to T the result is M, X. The end is looked for only
	// after the start was found, so an earlier line that begins with to does not stop the search.
	// Without a start the result is empty; without an end it runs to the last line.
	lines out;
	bool in = false;
	for (const std::string &line : l) {
		if (in && starts(line, to))
			break;
		in |= starts(line, from);
		if (in)
			out.push_back(line);
	}
	return out;
}

bool has(const lines &l, const std::string &line)
{
	for (const std::string &x : l)
		if (x == line)
			return true;
	return false;
}

// The jumps for each interface other than the WAN and br0, on a WAN.
lines interface_jumps(const char *ifname)
{
	// The three lines stand together and in this order for each interface. The first one, which
	// names the WAN, is expected because the tests that use this have a WAN address.
	std::string i = ifname;
	return {"-A FORWARD -i eth1 -o " + i + " -j TRIGGER --trigger-type in",
	        "-A FORWARD -i " + i + " -j trigger_out", "-A FORWARD -i " + i + " -m state --state NEW -j ACCEPT"};
}

lines cat(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace

// Everything on at once, for the order of the steps.
TEST(forward_chain, every_rule_in_its_place)
{
	std::string journal;
	// Several values include parts that must leave no rule: in filter_port, "disable:1:2" is
	// switched off and "tcp:5" has no second port. "both" gives a TCP and a UDP rule, with TCP
	// going to tarpit and UDP to DROP.
	lines l = forward_chain({{"chilli_enable", "1"},
	                         {"chilli_interface", "wlan0"},
	                         {"block_portscan", "1"},
	                         {"openvpncl_enable", "1"},
	                         {"openvpncl_killswitch", "1"},
	                         {"wlan0_isolation", "1"},
	                         {"wlan0_bridged", "0"},
	                         {"wlan0_nat", "1"},
	                         {"filter_invalid", "1"},
	                         {"dtag_vlan8", "1"},
	                         {"wan_vdsl", "1"},
	                         {"tvnicfrom", "eth0"},
	                         {"block_java", "1"},
	                         {"block_cookie", "1"},
	                         {"pptpd_lockdown", "1"},
	                         {"filter_port", "tcp:100:200 udp:53:53 both:6000:6001 disable:1:2 tcp:5"},
	                         {"wl0_br1_enable", "1"},
	                         {"wl0_br1_nat", "1"},
	                         {"pptp_pass", "1"},
	                         {"l2tp_pass", "0"},
	                         {"ipsec_pass", "0"},
	                         {"block_multicast", "0"},
	                         {"forward_port", "web:on:tcp:8000:8001:192.168.1.20"},
	                         {"dmz_enable", "1"},
	                         {"dmz_ipaddr", "50"},
	                         {"privoxy_transp_enable", "1"},
	                         {"port_trigger", "irc:on:tcp:6667:6667:113:113"}},
	                        &journal);
	lines expected = {
		"-A FORWARD -i wlan0 -m coova --name chilli -j ACCEPT",
		"-A FORWARD -o wlan0 -m coova --name chilli --dest -j ACCEPT",
		"-A FORWARD -i eth1 -m recent --name portscan --rcheck --seconds 3600 -j DROP",
		"-A FORWARD -i eth1 -m recent --name portscan --remove",
		"-A FORWARD -i eth1 -p tcp -m tcp --dport 139 -m recent --name portscan --set -j portscan",
		"-A FORWARD -i eth1 -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j DROP",
		"-A FORWARD -j SECURITY",
		"-A FORWARD -o eth1 -j DROP",
		"-A FORWARD -i wlan0 -d 192.168.1.1/255.255.255.0 -m state --state NEW -j DROP",
		"-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
		"-A FORWARD ! -s 203.0.113.2 -o eth1 -p tcp -m state --state INVALID -j tarpit",
		"-A FORWARD -j upnp",
		"-A FORWARD -i eth0 -j ACCEPT",
		"-A FORWARD -o eth0 -j ACCEPT",
		"-A FORWARD -i wlan0 -j lan2wan",
		"-A FORWARD -j lan2wan",
		"-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 5 -j REJECT --reject-with tcp-reset",
		"-A FORWARD -i br0 -o br0 -j ACCEPT",
		"-A FORWARD -i br0 -j DROP",
		"-A FORWARD -i br0 -p tcp --dport 100:200 -j tarpit",
		"-A FORWARD -i br0 -p udp --dport 53:53 -j DROP",
		"-A FORWARD -i br0 -p tcp --dport 6000:6001 -j tarpit",
		"-A FORWARD -i br0 -p udp --dport 6000:6001 -j DROP",
		"-A FORWARD -i br0 -o br1 -j ACCEPT",
		"-A FORWARD -o br0 -i br1 -m state --state ESTABLISHED,RELATED -j ACCEPT",
		"-A FORWARD -i br1 -o eth1 -j ACCEPT",
		"-A FORWARD -o eth1 -s 192.168.1.1/24 -p tcp --dport 1723 -j ACCEPT",
		"-A FORWARD -o eth1 -s 192.168.1.1/24 -p gre -j ACCEPT",
		"-A FORWARD -o eth1 -p udp --dport 1701 -j tarpit",
		"-A FORWARD -o eth1 -p udp --dport 500 -j tarpit",
		"-A FORWARD -i eth0 -p udp --destination 224.0.0.0/4 -j ACCEPT",
		"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.20 --dport 8000:8001 -m conntrack --ctstate DNAT -j "
		"ACCEPT",  // deferred
		"-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in",
		"-A FORWARD -i br0 -j trigger_out",
		"-A FORWARD -o br0 -d 192.168.1.50 -j ACCEPT",
	};
	// The interfaces come in the order lo, eth0, wlan0. They are joined from single lists because
	// wlan0 has two more lines in front of its jumps, one for isolation and one for the proxy
	// port.
	expected = cat(cat(expected, interface_jumps("lo")), interface_jumps("eth0"));
	expected = cat(expected, {"-A FORWARD -i br0 -o wlan0 -m state --state NEW -j DROP",
	                          "-I INPUT -i wlan0 -d 192.168.1.1/255.255.255.0 -p tcp --dport 8118 -j ACCEPT"});
	// The catch-all has to be the last FORWARD rule, as nothing behind it would be reached. The
	// trigger_out rule follows it in the buffer but belongs to another chain.
	expected = cat(cat(expected, interface_jumps("wlan0")),
	               {"-A FORWARD -i br0 -m state --state NEW -j ACCEPT", "-A FORWARD -j tarpit",
	                "-A trigger_out -p tcp -m tcp --dport 6667:6667 -j TRIGGER --trigger-type out --trigger-proto "
	                "tcp --trigger-match 6667-6667 --trigger-relate 113-113"});
	// The whole list is compared, so a new rule in the chain has to be entered here at its exact
	// place.
	EXPECT_EQ(l, expected);
	// The line break in the search fixes the end of the line, so a module whose name merely begins
	// like one of these does not count.
	for (const char *line :
	     {"run insmod xt_coova", "log openvpn: General Killswitch for OpenVPN enabled via Firewall",
	      "run insmod ipt_webstr", "run insmod nf_conntrack_proto_gre"})
		EXPECT_NE(journal.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << journal;
}

// Active restrictions move the established accept behind lan2wan and the web
// filter, so that established traffic passes both; the flag comes from the
// settings alone.
TEST(forward_chain, established_accept_stands_before_or_after_the_policy)
{
	// Kept as a std::string because it is used three ways: inserted into the expected list, given
	// as the start for between, and counted.
	const std::string accept = "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT";
	// after says whether the settings count as active restrictions. A rule counts with $STAT:1 and
	// with $STAT:2 but not with $STAT:0, and the groups end at 20, so a host list for group 21
	// changes nothing.
	const struct {
		const char *what;
		settings s;
		bool after;
	} cases[] = {
		{"no restrictions", {}, false},
		{"a web host of group 3", {{"filter_web_host3", "example.com"}}, true},
		{"a URL of group 20", {{"filter_web_url20", "ads"}}, true},
		{"a rule always on", {{"filter_rule5", "$STAT:1$NAME:kids$DENY:1$$"}}, true},
		{"a scheduled rule", {{"filter_rule1", "$STAT:2$NAME:night$$"}}, true},
		{"a rule switched off", {{"filter_rule1", "$STAT:0$NAME:off$$"}}, false},
		{"group 21 is not one", {{"filter_web_host21", "example.com"}}, false},
	};
	for (const auto &c : cases) {
		settings s = c.s;
		// Turns the web filter on in each case, so that its line is there to show on which side of
		// it the accept stands.
		s.emplace_back("block_activex", "1");
		lines l = forward_chain(s);
		lines expected = {
			"-A FORWARD -j upnp", "-A FORWARD -j lan2wan",
			"-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 2 -j REJECT --reject-with tcp-reset",
			"-A FORWARD -i br0 -o br0 -j ACCEPT"};
		// For after the accept goes in front of the last line: upnp, lan2wan, web filter, accept,
		// br0 to br0. Otherwise it goes first and the other four follow.
		expected.insert(c.after ? expected.end() - 1 : expected.begin(), accept);
		EXPECT_EQ(between(l, c.after ? "-A FORWARD -j upnp" : accept.c_str(), "-A FORWARD -i eth1 -o br0"),
		          expected)
			<< c.what;
		// between starts at the upnp jump when after is set, so a second accept further up would
		// escape the comparison. The count over the whole chain catches it.
		int count = 0;
		for (const std::string &line : l)
			count += line == accept;
		EXPECT_EQ(count, 1) << c.what;
	}
}

// The rules that a setting turns off, each checked with the setting that
// turns it on.
TEST(forward_chain, rules_that_switch_off)
{
	const std::string killswitch = "-A FORWARD -o eth1 -j DROP";
	const std::string webstr_prefix = "-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content ";
	// An empty line means that no single rule is looked for; the case then checks that there is no
	// webstr rule whatever its content number.
	const struct {
		const char *what;
		settings s;
		std::string line;
		bool present;
	} cases[] = {
		{"kill switch", {{"openvpncl_enable", "1"}, {"openvpncl_killswitch", "1"}}, killswitch, true},
		{"kill switch with policy routing",
	         {{"openvpncl_enable", "1"}, {"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "1"}},
	         killswitch,
	         false},
		{"web filter", {{"block_proxy", "1"}}, webstr_prefix + "8 -j REJECT --reject-with tcp-reset", true},
		{"web filter, nothing blocked", {}, "", false},
		{"web filter with filtering off",
	         {{"block_proxy", "1"}, {"filter", "off"}},
	         webstr_prefix + "8 -j REJECT --reject-with tcp-reset",
	         false},
		{"multicast on the WAN",
	         {{"block_multicast", "0"}},
	         "-A FORWARD -i eth1 -p udp --destination 224.0.0.0/4 -j ACCEPT",
	         true},
		{"multicast blocked", {}, "-A FORWARD -i eth1 -p udp --destination 224.0.0.0/4 -j ACCEPT", false},
		{"IPTV on its own interface",
	         {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "eth0"}},
	         "-A FORWARD -i eth1 -p udp --destination 224.0.0.0/4 -j ACCEPT",
	         false},
		{"catch-all with filtering off", {{"filter", "off"}}, "-A FORWARD -j tarpit", false},
		{"catch-all", {}, "-A FORWARD -j tarpit", true},
	};
	for (const auto &c : cases) {
		std::string journal;
		lines l = forward_chain(c.s, &journal);
		// An empty string never equals a rule, so the check is left out for the case that has no
		// line to look for.
		if (!c.line.empty()) {
			EXPECT_EQ(has(l, c.line), c.present) << c.what;
		}
		bool webstr = false;
		for (const std::string &line : l)
			webstr |= line.find("-m webstr") != std::string::npos;
		// For the web filter cases the match is searched in all lines as well. An exact line that
		// is absent would not rule out a filter written with another number.
		if (c.line.empty() || c.line.starts_with(webstr_prefix)) {
			EXPECT_EQ(webstr, c.present) << c.what;
		}
		// Rule and log line go together: with policy routing the kill switch must not be announced
		// either.
		if (c.line == killswitch) {
			EXPECT_EQ(journal.find("General Killswitch") != std::string::npos, c.present) << c.what;
		}
	}
}

// Without a forward, a mapping or a one-to-one entry the trigger jumps follow
// the multicast rule directly; with a forward its lines stand between them.
TEST(forward_chain, deferred_lines_stand_between_multicast_and_the_trigger_jumps)
{
	const char *multicast = "-A FORWARD -i eth1 -p udp --destination 224.0.0.0/4 -j ACCEPT";
	const char *trigger = "-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in";
	// With nothing deferred, the multicast line is the entire stretch up to the trigger jump.
	EXPECT_EQ(between(forward_chain({{"block_multicast", "0"}}), multicast, trigger), lines{multicast});
	// Both entries leave a line, in the order of the setting. The one switched on is accepted only
	// if DNAT let it in; the one switched off becomes a DROP on its port without that condition.
	EXPECT_EQ(
		between(forward_chain({{"block_multicast", "0"},
	                               {"forward_port", "a:on:udp:5000:5000:192.168.1.7 b:off:tcp:22:22:192.168.1.8"}}),
	                multicast, trigger),
		(lines{multicast,
	               "-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.7 --dport 5000:5000 -m conntrack --ctstate DNAT "
	               "-j ACCEPT",
	               "-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.8 --dport 22:22 -j DROP"}));
}

// An isolated interface reaches neither the LAN network nor br0 for new
// connections, and the WAN as any other interface.
TEST(forward_chain, isolated_interfaces)
{
	lines l = forward_chain({{"wlan0_isolation", "1"}, {"lan_netmask", "255.255.0.0"}});
	// Isolation takes two rules, one against the LAN network as destination and one on the way
	// from br0 to wlan0. The second has to stand before the general accept of new connections from
	// br0, which would let that traffic through.
	EXPECT_TRUE(has_in_order(l, {"-A FORWARD -j SECURITY",
	                             "-A FORWARD -i wlan0 -d 192.168.1.1/255.255.0.0 -m state --state NEW -j DROP",
	                             "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
	                             "-A FORWARD -i br0 -o wlan0 -m state --state NEW -j DROP",
	                             "-A FORWARD -i eth1 -o wlan0 -j TRIGGER --trigger-type in",
	                             "-A FORWARD -i wlan0 -j trigger_out",
	                             "-A FORWARD -i wlan0 -m state --state NEW -j ACCEPT"}));
	// The counter-check: interfaces without the isolation setting keep their three jumps and get
	// no DROP.
	for (const char *other : {"lo", "eth0"}) {
		EXPECT_FALSE(has(l, std::string("-A FORWARD -i br0 -o ") + other + " -m state --state NEW -j DROP"));
		EXPECT_TRUE(has_in_order(l, interface_jumps(other)));
	}
	for (const std::string &line : l)
		EXPECT_EQ(line.find("8118"), std::string::npos) << "the proxy port is only opened with privoxy";
}

// A setting that is not of its kind leaves its rule out with one log line,
// and adds nothing.
TEST(forward_chain, settings_that_fail_their_check_leave_their_rule_out)
{
	const struct {
		const char *what;
		settings s;
		const char *log, *absent;  // a word of the rule that must not appear
	} cases[] = {
		{"TV interface with an option",
	         {{"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "eth0 -j ACCEPT"}},
	         "tvnicfrom 'eth0 -j ACCEPT' is not an interface name",
	         "eth0 -j ACCEPT -j"},
		{"hotspot interface too long",
	         {{"hotss_enable", "1"}, {"hotss_interface", "wlan0-guest-hotspot"}, {"chilli_interface", "wlan0"}},
	         "hotss_interface 'wlan0-guest-hotspot' is not an interface name",
	         "coova"},
		{"port range backwards",
	         {{"filter_port", "tcp:200:100"}},
	         "filter_port range 200-100 runs backwards",
	         "--dport 200"},
		{"port not a number", {{"filter_port", "udp:x:5"}}, "filter_port 'x' is not a port", "--dport x"},
		{"port too large", {{"filter_port", "both:1:70000"}}, "filter_port '70000' is not a port", "70000"},
		{"DMZ host out of range",
	         {{"dmz_enable", "1"}, {"dmz_ipaddr", "255"}},
	         "dmz_ipaddr '255' is not a host number",
	         "192.168.1.255"},
		{"DMZ host with an option",
	         {{"dmz_enable", "1"}, {"dmz_ipaddr", "5 -j DROP"}},
	         "dmz_ipaddr '5 -j DROP' is not a host number",
	         "-d 192.168.1.5"},
		{"DMZ host without a LAN address",
	         {{"dmz_enable", "1"}, {"dmz_ipaddr", "5"}, {"lan_ipaddr", "none"}},
	         "the DMZ address 'xxx.xxx.xxx.5' is not an IPv4 address",
	         "xxx"},
	};
	for (const auto &c : cases) {
		std::string journal;
		lines l = forward_chain(c.s, &journal);
		// The tail "; rule skipped" and the line break are common to all these messages and are
		// added here, so the table holds just the part that differs.
		EXPECT_NE(journal.find(std::string(c.log) + "; rule skipped\n"), std::string::npos) << c.what << "\n"
												    << journal;
		for (const std::string &line : l)
			EXPECT_EQ(line.find(c.absent), std::string::npos) << c.what << ": " << line;
		// Finding the catch-all shows that the chain was still written to its end after the
		// skipped rule.
		EXPECT_TRUE(has(l, "-A FORWARD -j tarpit")) << c.what << ": the chain is still whole";
	}
}

// The routing protocols of a router that is no gateway pass through.
TEST(forward_chain, routing_protocols)
{
	// BGP and OLSR each need two rules, because the known port can be on the source or the
	// destination side, depending on who sent the packet. The plain "router" mode gets no protocol
	// rule at all.
	const struct {
		const char *mode;
		lines rules;
	} cases[] = {
		{"ospf", {"-A FORWARD -p ospf -j ACCEPT"}},
		{"bgp", {"-A FORWARD -p tcp --sport 179 -j ACCEPT", "-A FORWARD -p tcp --dport 179 -j ACCEPT"}},
		{"olsr", {"-A FORWARD -p udp --dport 698 -j ACCEPT", "-A FORWARD -p udp --sport 698 -j ACCEPT"}},
		{"router", {}},
	};
	for (const auto &c : cases) {
		lines l = forward_chain({{"wk_mode", c.mode}});
		lines found;
		// The spaces around the port numbers keep an address or a longer number that contains 179
		// or 698 from matching.
		for (const std::string &line : l)
			if (line.find(" 179 ") != std::string::npos || line.find(" 698 ") != std::string::npos ||
			    line.find("ospf") != std::string::npos)
				found.push_back(line);
		EXPECT_EQ(found, c.rules) << c.mode;
		// Also fixes the place of the rules, behind the accept from br0 to br0. For "router" the
		// joined list is that accept alone.
		EXPECT_TRUE(has_in_order(l, cat({"-A FORWARD -i br0 -o br0 -j ACCEPT"}, c.rules))) << c.mode;
	}
}
