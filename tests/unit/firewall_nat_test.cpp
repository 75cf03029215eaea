// The nat table builders, the trigger_out rules and the range splitter, in
// the simulated device the unit tests share; every key set is restored.
#include "firewall/firewall.h"
#include "platform/nvram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Sets keys for one scope and puts back what was there.
struct scoped_settings {
	// The value is optional because a key that did not exist and a key set to an empty string must
	// be put back differently: nullopt makes the destructor unset the key, while an empty string
	// is written back as such.
	std::vector<std::pair<std::string, std::optional<std::string>>> saved;
	explicit scoped_settings(const settings &s)
	{
		// Each old value is read before its key is overwritten. A key listed twice is therefore
		// saved twice, the second time with the value the first entry gave it.
		for (const auto &[k, v] : s) {
			saved.push_back({k, nvram_exists(k) ? std::optional(nvram_safe_get(k)) : std::nullopt});
			nvram_set(k, v);
		}
	}
	~scoped_settings()
	{
		// Going backwards undoes the settings in the reverse of the order they were made, so for a
		// key listed twice the oldest value is written last and wins. Objects declared side by
		// side in a test are destroyed in reverse too, which gives the same result for layers: a
		// case's wan_proto goes back to "static" from base first, and then base puts back what was
		// there before the test.
		for (auto it = saved.rbegin(); it != saved.rend(); ++it)
			if (it->second)
				nvram_set(it->first, *it->second);
			else
				nvram_unset(it->first);
	}
};

const settings base = {{"lan_ipaddr", "192.168.1.1"}, {"lan_ifname", "br0"},   {"lan_netmask", "255.255.255.0"},
                       {"wk_mode", "gateway"},        {"dnsmasq_enable", "0"}, {"upnp_enable", "1"},
                       {"wan_proto", "static"},       {"br0_nat", "1"}};

// The interface name and address here are the ones written out in the expected rules and in the
// lines that written() removes. Fields not set here keep what firewall_params starts with; a test
// that depends on another one sets it on the returned copy.
firewall_params wan_params()
{
	firewall_params p;
	p.wanface = "eth1";
	p.wanaddr = "203.0.113.2";
	p.lan_prefix = "192.168.1.";
	return p;
}

// Every line gets its line end, the last one too, because the rule writers end each rule that way.
// That also lets expected blocks be joined with a plain +, as the postrouting cases do.
std::string lines_of(std::initializer_list<const char *> l)
{
	std::string s;
	for (const char *x : l)
		s += std::string(x) + "\n";
	return s;
}

// The buffer a builder wrote, less the lines every gateway start has.
std::string written(const std::function<void()> &build)
{
	// The rule buffer is shared by the builders, so it is emptied first; otherwise rules of an
	// earlier case would show up in this one's result.
	clear_rule_buffer();
	build();
	std::string out, all = rule_buffer();
	// The first occurrence of each of these lines is cut out of a copy, and the buffer itself
	// stays as it was built. A line written twice would leave one behind and fail the comparison.
	// A line that is absent is passed over, so builders that do not write them, and cases that
	// expect no rules, can use the same helper.
	for (const char *fixed :
	     {"-A PREROUTING -p icmp -d 203.0.113.2 -j DNAT --to-destination 192.168.1.1\n", "-A PREROUTING -j upnp\n",
	      "-A PREROUTING -d 203.0.113.2 -j TRIGGER --trigger-type dnat\n"}) {
		size_t at = all.find(fixed);
		if (at != std::string::npos)
			all.erase(at, strlen(fixed));
	}
	// What remains keeps its order, so the comparisons check the sequence of the rules as well as
	// their text. In iptables the order decides which rule a packet meets first.
	return all;
}

}  // namespace

// Each block has to start on a multiple of its own size and end inside the range. For .5 to .10: 5
// is odd and stands alone as a /32; 6 starts a pair, 6-7, but not a group of four; 8 could start a
// larger block, but 8-11 would pass 10, so it takes 8-9; 10 is left as a /32. Every block is
// followed by a space, the last one included.
TEST(ip_range_blocks, cover_the_range_exactly_in_ascending_order)
{
	const struct {
		const char *start, *end, *blocks;
	} cases[] = {
		{"192.168.0.5", "192.168.0.10", "192.168.0.5/32 192.168.0.6/31 192.168.0.8/31 192.168.0.10/32 "},
		{"10.0.0.7", "10.0.0.7", "10.0.0.7/32 "},
		{"10.0.0.4", "10.0.0.5", "10.0.0.4/31 "},
		{"10.0.0.1", "10.0.0.2", "10.0.0.1/32 10.0.0.2/32 "},
		{"10.0.0.0", "10.0.0.255", "10.0.0.0/24 "},
		{"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
		{"10.0.0.0", "10.0.1.7", "10.0.0.0/24 10.0.1.0/29 "},
		{"10.0.0.250", "10.0.1.3", "10.0.0.250/31 10.0.0.252/30 10.0.1.0/30 "},
		{"10.0.0.9", "10.0.0.8", ""},
		{"10.0.0.1 -j ACCEPT", "10.0.0.9", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ip_range_blocks(c.start, c.end), c.blocks) << c.start << " " << c.end;
}

TEST(nat_prerouting, forwards_write_dnat_rules_and_defer_their_filter_lines)
{
	const struct {
		const char *what;
		settings s;
		std::string nat, deferred;
		std::string prefix = "192.168.1.";
		bool dmz = false;
		const char *wanface = "eth1";
	} cases[] = {
		{"single port, any source",
	         {{"forward_spec", "web:on:tcp:8080>192.168.1.20:80"}},
	         lines_of({"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
	                   "192.168.1.20:80"}),
	         lines_of({"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.20 --dport 80 -m conntrack --ctstate DNAT -j "
	                   "ACCEPT"})},
		{"single port, both protocols, a source, dual access",
	         {{"forward_spec", "g:on:both:53>192.168.1.5:5353<10.0.0.0/8"}, {"wan_proto", "pppoe_dual"}},
	         lines_of({"-A PREROUTING -p tcp -m tcp -s 10.0.0.0/8 -d 203.0.113.2 --dport 53 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.5:5353",
	                   "-A PREROUTING -i eth1 -p tcp -m tcp --dport 53 -j DNAT --to-destination 192.168.1.5:5353",
	                   "-A PREROUTING -p udp -m udp -s 10.0.0.0/8 -d 203.0.113.2 --dport 53 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.5:5353",
	                   "-A PREROUTING -i eth1 -p udp -m udp --dport 53 -j DNAT --to-destination 192.168.1.5:5353"}),
	         lines_of({"-A FORWARD -p tcp -m tcp -s 10.0.0.0/8 -d 192.168.1.5 --dport 5353 -m conntrack --ctstate "
	                   "DNAT -j ACCEPT",
	                   "-A FORWARD -p udp -m udp -s 10.0.0.0/8 -d 192.168.1.5 --dport 5353 -m conntrack --ctstate "
	                   "DNAT -j ACCEPT"})},
		{"single port to the router itself, off",
	         {{"forward_spec", "r:off:udp:161>192.168.1.1:161"}},
	         "",
	         lines_of({"-I INPUT -i eth1 -p udp -m udp -d 192.168.1.1 --dport 161 -j tarpit"})},
		{"bad values skip their entry only",
	         {{"forward_spec", "a:on:tcp:>192.168.1.2:80 b:on:tcp:99999>192.168.1.2:80 c:on:icmp:1>192.168.1.2:1 "
	                           "d:on:tcp:1>192.168.1.2:1<x -e:on:tcp:2>192.168.1.256:2 short:on:tcp:3 "
	                           "ok:on:udp:7>192.168.1.3:7"}},
	         lines_of({"-A PREROUTING -p udp -m udp -d 203.0.113.2 --dport 7 -j DNAT --to-destination "
	                   "192.168.1.3:7"}),
	         lines_of({"-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.3 --dport 7 -m conntrack --ctstate DNAT -j "
	                   "ACCEPT"})},
		{"range to a host number, full length",
	         {{"forward_port", "r:on:tcp:6000:6010:254"}},
	         lines_of({"-A PREROUTING -p tcp -d 203.0.113.2 --dport 6000:6010 -j DNAT --to-destination "
	                   "192.168.100.254"}),
	         lines_of({"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.100.254 --dport 6000:6010 -m conntrack "
	                   "--ctstate DNAT -j ACCEPT"}),
	         "192.168.100."},
		{"range off, both protocols, backwards and unknown addresses skipped",
	         {{"forward_port", "r:off:both:100:200:192.168.1.9 b:on:tcp:9:8:5 c:on:tcp:1:2:host"}},
	         "",
	         lines_of({"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.9 --dport 100:200 -j DROP",
	                   "-A FORWARD -i eth1  -p udp -m udp -d 192.168.1.9 --dport 100:200 -j DROP"})},
		{"range off for the DMZ host, by host number or address, leaves it reachable",
	         {{"dmz_enable", "1"},
	          {"dmz_ipaddr", "9"},
	          {"forward_port", "a:off:tcp:100:200:9 b:off:udp:300:400:192.168.1.9 c:off:tcp:500:600:10"}},
	         lines_of({"-A PREROUTING -d 203.0.113.2 -j DNAT --to-destination 192.168.1.9"}),
	         lines_of({"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.10 --dport 500:600 -j DROP"}),
	         "192.168.1.",
	         true},
		{"no WAN name: the rules that match on it are left out",
	         {{"forward_spec", "a:on:tcp:80>192.168.1.2:80 s:on:udp:53>192.168.1.3:53<10.0.0.0/8"},
	          {"forward_port", "r:on:tcp:100:200:5"},
	          {"wan_proto", "pppoe_dual"}},
	         lines_of({"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 80 -j DNAT --to-destination "
	                   "192.168.1.2:80",
	                   "-A PREROUTING -p udp -m udp -s 10.0.0.0/8 -d 203.0.113.2 --dport 53 -j DNAT "
	                   "--to-destination 192.168.1.3:53",
	                   "-A PREROUTING -p tcp -d 203.0.113.2 --dport 100:200 -j DNAT --to-destination 192.168.1.5"}),
	         lines_of({"-A FORWARD -p udp -m udp -s 10.0.0.0/8 -d 192.168.1.3 --dport 53 -m conntrack --ctstate "
	                   "DNAT -j ACCEPT"}),
	         "192.168.1.",
	         false,
	         ""},
		{"UPnP mappings, .0 and .255 and malformed ones skipped",
	         {{"forward_port0", "5000-5001>192.168.1.30:6000-6001:both:on:desc"},
	          {"forward_port1", "7000>192.168.1.0:7000:tcp:on"},
	          {"forward_port2", "7000>192.168.1.255:7000:tcp:on"},
	          {"forward_port3", "7000:192.168.1.7:7000:tcp:on"},
	          {"forward_port49", "8000>192.168.1.31:8000,udp,off"}},
	         lines_of({"-A upnp -i eth1 -p tcp -d 203.0.113.2 --dport 5000 -j DNAT --to-destination "
	                   "192.168.1.30:6000",
	                   "-A upnp -i eth1 -p udp -d 203.0.113.2 --dport 5000 -j DNAT --to-destination "
	                   "192.168.1.30:6000"}),
	         lines_of({"-A upnp -i eth1 -p tcp -m tcp -d 192.168.1.30 --dport 6000 -m conntrack --ctstate DNAT -j "
	                   "ACCEPT",
	                   "-A upnp -i eth1 -p udp -m udp -d 192.168.1.30 --dport 6000 -m conntrack --ctstate DNAT -j "
	                   "ACCEPT",
	                   "-A upnp -i eth1 -p udp -m udp -d 192.168.1.31 --dport 8000 -j DROP"})},
		{"one-to-one NAT, the off entry keeps its alias number",
	         {{"forward_ip", "a:off:203.0.113.10:192.168.1.10 b:on:203.0.113.11:192.168.1.11"}},
	         lines_of({"-A PREROUTING -i eth1 -d 203.0.113.11 -j DNAT --to-destination 192.168.1.11"}),
	         lines_of({"-A FORWARD -i eth1 -d 192.168.1.10 -j tarpit",
	                   "-A FORWARD -i eth1 -d 192.168.1.11 -m conntrack --ctstate DNAT -j ACCEPT"})},
		{"not a gateway: no DNAT, the forward opens the host's own port",
	         {{"wk_mode", "router"}, {"forward_spec", "web:on:tcp:8080>192.168.1.20:80"}},
	         "",
	         lines_of({"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.20 --dport 80 -j ACCEPT"})},
	};
	for (const auto &c : cases) {
		scoped_settings keep(base), set(c.s);
		firewall_params p = wan_params();
		p.lan_prefix = c.prefix;
		p.dmz = c.dmz;
		p.wanface = c.wanface;
		EXPECT_EQ(written([&] { write_nat_prerouting(p); }), c.nat) << c.what;
		EXPECT_EQ(deferred_rules, c.deferred) << c.what;
	}
	clear_rule_buffer();
}

TEST(nat_prerouting, remote_management_per_service_and_source_range)
{
	// The outer and inner ports differ on purpose, so that a mix-up would show: 8080 leads to 80,
	// 2222 to 22 and 2323 to 23.
	const settings services = {
		{"http_wanport", "8080"}, {"sshd_wanport", "2222"}, {"sshd_port", "22"}, {"telnet_wanport", "2323"}};
	const struct {
		const char *what;
		settings s;
		// These flags choose the services; the settings only supply ports and sources. A bad port
		// drops its service alone: "80 -j ACCEPT" is refused whole rather than cut to 80, and an
		// empty sshd_port drops ssh, while telnet stays. A source range without its end drops
		// every service instead of opening them to any source.
		bool web, ssh, telnet;
		std::string nat;
	} cases[] = {
		{"any source, all three",
	         {},
	         true,
	         true,
	         true,
	         lines_of(
			 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80",
	                  "-A PREROUTING -p tcp -d 203.0.113.2 --dport 2222 -j DNAT --to-destination 192.168.1.1:22",
	                  "-A PREROUTING -p tcp -d 203.0.113.2 --dport 2323 -j DNAT --to-destination 192.168.1.1:23"})},
		{"a range of 0.0.0.0 allows any source",
	         {{"remote_ip_any", "0"}, {"remote_ip", "0.0.0.0 0"}},
	         false,
	         false,
	         true,
	         lines_of(
			 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 2323 -j DNAT --to-destination 192.168.1.1:23"})},
		{"a range, split for each service",
	         {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.6 9"}},
	         true,
	         true,
	         false,
	         lines_of({"-A PREROUTING -p tcp -s 198.51.100.6/31 -d 203.0.113.2 --dport 8080 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.1:80",
	                   "-A PREROUTING -p tcp -s 198.51.100.8/31 -d 203.0.113.2 --dport 8080 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.1:80",
	                   "-A PREROUTING -p tcp -s 198.51.100.6/31 -d 203.0.113.2 --dport 2222 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.1:22",
	                   "-A PREROUTING -p tcp -s 198.51.100.8/31 -d 203.0.113.2 --dport 2222 -j DNAT "
	                   "--to-destination "
	                   "192.168.1.1:22"})},
		{"a port that is not one leaves its service out",
	         {{"http_wanport", "80 -j ACCEPT"}, {"sshd_port", ""}},
	         true,
	         true,
	         true,
	         lines_of(
			 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 2323 -j DNAT --to-destination 192.168.1.1:23"})},
		{"a range that is not addresses leaves remote management out",
	         {{"remote_ip_any", "0"}, {"remote_ip", "198.51.100.6"}},
	         true,
	         false,
	         false,
	         ""},
	};
	for (const auto &c : cases) {
		scoped_settings keep(base), ports(services), set(c.s);
		firewall_params p = wan_params();
		p.remote_web = c.web;
		p.remote_ssh = c.ssh;
		p.remote_telnet = c.telnet;
		// The inner web port is a global, not a field of p, so it is set by hand beside the flags.
		// It is the 80 in the expected web rules.
		web_lan_port = 80;
		EXPECT_EQ(written([&] { write_nat_prerouting(p); }), c.nat) << c.what;
	}
	clear_rule_buffer();
}

TEST(dns_redirect, lan_then_each_interface_that_asks_for_it)
{
	scoped_settings keep(base), set({{"dnsmasq_enable", "1"},
	                                 {"dns_redirect", "1"},
	                                 {"dns_redirectdot", "1"},
	                                 {"eth1_dns_redirect", "1"},
	                                 {"wlan1_dns_redirect", "1"},
	                                 {"wlan1_dns_ipaddr", "9.9.9.9"},
	                                 {"wlan2_dns_redirect", "1"},
	                                 {"wlan2_dns_ipaddr", "0.0.0.0"},
	                                 {"wlan3_dns_redirect", "0"},
	                                 {"br0_dns_redirect", "1"}});
	EXPECT_EQ(written([] { write_dns_redirect("eth1", "br0 eth1 wlan1 wlan2 wlan3"); }),
	          lines_of({"-A PREROUTING -i br0 -p udp --dport 853 -j DNAT --to 192.168.1.1:53",
	                    "-A PREROUTING -i br0 -p tcp --dport 853 -j DNAT --to 192.168.1.1:53",
	                    "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1",
	                    "-A PREROUTING -i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1",
	                    "-A PREROUTING -i wlan1 -p udp --dport 53 -j DNAT --to 9.9.9.9",
	                    "-A PREROUTING -i wlan1 -p tcp --dport 53 -j DNAT --to 9.9.9.9",
	                    "-A PREROUTING -i wlan2 -p udp --dport 53 -j DNAT --to 192.168.1.1",
	                    "-A PREROUTING -i wlan2 -p tcp --dport 53 -j DNAT --to 192.168.1.1"}));
	clear_rule_buffer();
}

TEST(port_triggers, one_rule_per_protocol_for_active_well_formed_entries)
{
	// This test calls its writer directly and not through written(), so it has to empty the buffer
	// itself.
	clear_rule_buffer();
	// The first port pair becomes both the --dport range and --trigger-match, the second becomes
	// --trigger-relate. "both" makes a tcp and a udp rule, each with --trigger-proto all. An entry
	// that is off, has an unknown protocol, runs backwards (9 to 8) or lacks its last ports is
	// skipped, and the entries after it are still read.
	write_port_triggers("irc:on:tcp:6660:6669:113:113 off:off:udp:1:2:3:4 bad:on:icmp:1:2:3:4 "
	                    "rev:on:tcp:9:8:1:2 g:on:both:27000:27000:27001:27030 short:on:tcp:1:2");
	EXPECT_EQ(
		rule_buffer(),
		lines_of(
			{"-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out --trigger-proto "
	                 "tcp --trigger-match 6660-6669 --trigger-relate 113-113",
	                 "-A trigger_out -p tcp --dport 27000:27000 -j TRIGGER --trigger-type out --trigger-proto all "
	                 "--trigger-match 27000-27000 --trigger-relate 27001-27030",
	                 "-A trigger_out -p udp --dport 27000:27000 -j TRIGGER --trigger-type out --trigger-proto all "
	                 "--trigger-match 27000-27000 --trigger-relate 27001-27030"}));
	clear_rule_buffer();
}

TEST(nat_postrouting, source_nat_and_loopback_by_settings)
{
	const settings routed = {
		{"wlan1_bridged", "0"},
		{"wlan1_ipaddr", "10.1.0.1"},
		{"wlan1_netmask", "255.255.0.0"},
		{"wlan2_bridged", "0"},
		{"wlan2_ipaddr", "10.2.0.1"},
		{"wlan2_netmask", "255.255.255.0"},
		{"wlan2_nat", "0"},
		{"wlan3_bridged", "1"},
		{"static_route", "10.9.0.0:255.255.0.0:0.0.0.0:1:br0:1 10.8.0.0:255.255.0.0:0.0.0.0:1:br0:0"}};
	const std::string snat = lines_of({"-A POSTROUTING -s 192.168.1.1/24 -o eth1 -j SNAT --to-source 203.0.113.2",
	                                   "-A POSTROUTING -s 10.9.0.0/16 -o eth1 -j SNAT --to-source 203.0.113.2",
	                                   "-A POSTROUTING -s 10.1.0.1/16 -o eth1 -j SNAT --to-source 203.0.113.2"});
	// The RETURN has to come first, or broadcasts would reach the MASQUERADE rule and lose their
	// source address. The MASQUERADE rule covers a client that reaches a server in its own network
	// through the WAN address: without it the server would answer the client directly, from an
	// address the client did not contact.
	const std::string wlan1_loop =
		lines_of({"-A POSTROUTING -o wlan1 -m pkttype --pkt-type broadcast -j RETURN",
	                  "-A POSTROUTING -o wlan1 -s 10.1.0.1/16 -d 10.1.0.1/16 -j MASQUERADE"});
	const std::string lan_loop =
		lines_of({"-A POSTROUTING -o br0 -m pkttype --pkt-type broadcast -j RETURN",
	                  "-A POSTROUTING -o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE"});
	const struct {
		const char *what;
		settings s;
		std::string rules;
	} cases[] = {
		{"loopback blocked", {{"block_loopback", "1"}, {"filter", "on"}}, snat},
		{"loopback blocked but for one interface",
	         {{"block_loopback", "1"}, {"filter", "on"}, {"wlan1_bloop", "0"}},
	         snat + wlan1_loop},
		{"filter off opens loopback whatever the settings say",
	         {{"block_loopback", "1"}, {"filter", "off"}, {"wlan1_bloop", "1"}},
	         snat + wlan1_loop + lan_loop},
		{"one-to-one NAT first, then the LAN",
	         {{"block_loopback", "1"}, {"filter", "on"}, {"forward_ip", "a:on:203.0.113.10:192.168.1.10"}},
	         "-A POSTROUTING -o eth1 -s 192.168.1.10 -j SNAT --to-source 203.0.113.10\n" + snat},
		{"not a gateway", {{"wk_mode", "router"}}, ""},
	};
	for (const auto &c : cases) {
		scoped_settings keep(base), ifs(routed), set(c.s);
		firewall_params p = wan_params();
		// The list holds the LAN and WAN interfaces as well; the expected rules show that br0 is
		// not handled a second time and that eth1 gets no source rule of its own.
		p.iflist = "br0 eth1 wlan1 wlan2 wlan3";
		EXPECT_EQ(written([&] { write_nat_postrouting(p); }), c.rules) << c.what;
	}
	clear_rule_buffer();
}
