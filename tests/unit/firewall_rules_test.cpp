// The rule writers, the deferred lines, the targets, the values computed
// once per start and the leaving out of extensions the kernel lacks, in the
// simulated device the unit tests share (sim_root.cpp).
#include "firewall/firewall.h"
#include "platform/nvram.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// What one call appended to the buffer.
std::string appended(const std::function<void()> &write)
{
	// The result is whatever lies past the old end of the buffer, so a refused rule gives an empty
	// string. This holds only while the call appends; a call that shortened the buffer would make
	// substr throw.
	size_t before = rule_buffer().size();
	write();
	return rule_buffer().substr(before);
}

// Returns the whole journal, so the tests search it for a text instead of comparing it.
std::string journal()
{
	return f_read("/sim/journal");
}

}  // namespace

TEST(rule_writers, each_appends_one_line_with_its_prefix)
{
	// A prefix is joined to the rule by one space, and a null prefix adds neither text nor space.
	// ipt_append takes the chain name as part of its format. ipt_ttl65 inserts with -I, while the
	// other chain helpers append with -A.
	const struct {
		std::function<void()> write;
		const char *line;
	} cases[] = {
		{[] { ipt_write("COMMIT"); }, "COMMIT\n"},
		{[] { ipt_write_line(nullptr, "%s", ":upnp - [0:0]"); }, ":upnp - [0:0]\n"},
		{[] { ipt_write_line("-I INPUT", "-i %s -j ACCEPT", "br0"); }, "-I INPUT -i br0 -j ACCEPT\n"},
		{[] { ipt_prerouting("-i %s -j MARK --set-mark 1", "br0"); },
	         "-A PREROUTING -i br0 -j MARK --set-mark 1\n"},
		{[] { ipt_postrouting("-o %s -j MASQUERADE", "eth1"); }, "-A POSTROUTING -o eth1 -j MASQUERADE\n"},
		{[] { ipt_forward("-j %s", "ACCEPT"); }, "-A FORWARD -j ACCEPT\n"},
		{[] { ipt_upnp("-p tcp --dport %d -j ACCEPT", 80); }, "-A upnp -p tcp --dport 80 -j ACCEPT\n"},
		{[] { ipt_security("-j RETURN"); }, "-A SECURITY -j RETURN\n"},
		{[] { ipt_input("-i lo -j ACCEPT"); }, "-A INPUT -i lo -j ACCEPT\n"},
		{[] { ipt_append("logbrute -j %s", "DROP"); }, "-A logbrute -j DROP\n"},
		{[] { ipt_ttl65("wwan0"); }, "-I POSTROUTING -o wwan0 -j TTL --ttl-set 65\n"},
		// A header's line ends are the format's own.
		{[] { ipt_write("*mangle\n:PREROUTING ACCEPT [0:0]"); }, "*mangle\n:PREROUTING ACCEPT [0:0]\n"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(appended(c.write), c.line);
}

TEST(rule_writers, a_value_that_would_add_a_line_is_refused_with_a_log_line)
{
	// The line feed would start a second rule. The carriage return and the tab would not, but they
	// are control characters as well and are refused in the same way.
	const char *values[] = {"br0\n-A INPUT -j ACCEPT", "br0\r", "br0\tx"};
	for (const char *v : values) {
		// Each value is tried through a chain helper and through bare ipt_write, because both must
		// refuse it: nothing is appended, not even the part before the control character.
		EXPECT_EQ(appended([v] { ipt_input("-i %s -j DROP", v); }), "") << v;
		EXPECT_EQ(appended([v] { ipt_write("%s", v); }), "") << v;
	}
	// The log shows the line feed as a backslash and an n, so the refused rule cannot break its
	// own log entry in two.
	EXPECT_NE(journal().find("log firewall: rule refused, it holds a control character: -i br0\\n-A INPUT"),
	          std::string::npos)
		<< journal();
}

TEST(deferred_rules, only_whole_single_lines_are_kept_and_written_as_one_block)
{
	// deferred_rules is a global that the nat builders fill as well, so it is emptied before the
	// exact comparisons.
	deferred_rules.clear();
	defer_rule("-A FORWARD -i %s -d 10.0.0.2 -j ACCEPT", "eth1");
	defer_rule("-A FORWARD -i %s -j ACCEPT", "eth1\n-A INPUT");  // a value with a line end: two lines
	defer_rule("-A upnp -d %s -j ACCEPT", "10.0.0.3\r");         // any control character
	defer_rule("-I INPUT -p tcp --dport %d -j DROP", 22);
	EXPECT_EQ(deferred_rules, "-A FORWARD -i eth1 -d 10.0.0.2 -j ACCEPT\n-I INPUT -p tcp --dport 22 -j DROP\n");
	// Writing the block also empties it, as the next check shows, so a second call would not
	// repeat the rules.
	EXPECT_EQ(appended(ipt_write_deferred),
	          "-A FORWARD -i eth1 -d 10.0.0.2 -j ACCEPT\n-I INPUT -p tcp --dport 22 -j DROP\n");
	EXPECT_EQ(deferred_rules, "");
}

TEST(targets, all_four_switch_together_with_logging)
{
	// Logging needs log_enable set to 1 and a level above 0; empty settings count as off. The
	// plain TCP reject target carries its option with it, "REJECT --reject-with tcp-reset", so it
	// is more than a target name and has to go into a rule whole.
	const struct {
		const char *enable, *level;
		bool logging;
	} cases[] = {{"1", "1", true}, {"1", "2", true}, {"1", "0", false}, {"0", "1", false}, {"", "", false}};
	for (const auto &c : cases) {
		nvram_set("log_enable", c.enable);
		nvram_set("log_level", c.level);
		// The targets are globals worked out at this call, so it must follow every change of the
		// settings. After the loop they keep the plain values of the last case.
		choose_targets();
		std::string got =
			vx_sprintf("%s|%s|%s|%s", drop_target, accept_target, reject_target, reject_tcp_target);
		EXPECT_EQ(got, c.logging ? "logdrop|logaccept|logreject|logreject_tcp"
		                         : "DROP|ACCEPT|REJECT|REJECT --reject-with tcp-reset")
			<< c.enable << "/" << c.level;
	}
	nvram_unset("log_enable");
	nvram_unset("log_level");
}

TEST(web_lan_port, the_port_of_the_chosen_protocol_or_its_standard_one)
{
	// Only the port of the chosen protocol counts. Zero, empty or negative falls back to that
	// protocol's standard port: with https on, "-1" gives 443 although http_lanport holds 8080.
	const struct {
		const char *https, *http_port, *https_port;
		int port;
	} cases[] = {
		{"0", "8080", "8443", 8080}, {"0", "0", "8443", 80},  {"0", "", "", 80},
		{"1", "8080", "8443", 8443}, {"1", "8080", "0", 443}, {"1", "8080", "-1", 443},
	};
	for (const auto &c : cases) {
		nvram_set("remote_mgt_https", c.https);
		nvram_set("http_lanport", c.http_port);
		nvram_set("https_lanport", c.https_port);
		EXPECT_EQ(compute_web_lan_port(), c.port) << c.https << " " << c.http_port << " " << c.https_port;
	}
	for (const char *k : {"remote_mgt_https", "http_lanport", "https_lanport"})
		nvram_unset(k);
}

TEST(firewall_params, lan_prefix_flags_and_web_filter_bits)
{
	// The prefix is the address up to and including its last dot. Anything that is not four
	// numbers in range, with nothing after them, gives the placeholder "xxx.xxx.xxx.": three
	// parts, letters, a trailing x or an octet of 300.
	const struct {
		const char *lan, *prefix;
	} prefixes[] = {
		{"192.168.100.254", "192.168.100."}, {"10.0.0.1", "10.0.0."},      {"192.168.1", "xxx.xxx.xxx."},
		{"a.b.c.d", "xxx.xxx.xxx."},         {"1.2.3.4x", "xxx.xxx.xxx."}, {"300.1.1.1", "xxx.xxx.xxx."},
	};
	for (const auto &c : prefixes) {
		nvram_set("lan_ipaddr", c.lan);
		EXPECT_EQ(compute_firewall_params().lan_prefix, c.prefix) << c.lan;
	}
	nvram_unset("lan_ipaddr");
	// A remote flag needs its own switch and a usable WAN port, and for ssh and telnet the daemon
	// must be enabled too. The web filter settings are bits of one number: java with cookie gives
	// 5 (4 + 1), activex with proxy gives 10 (8 + 2), so the two pairs share no bit.
	const struct {
		std::vector<std::pair<const char *, const char *>> set;
		bool web, ssh, telnet;
		unsigned webfilter;
	} cases[] = {
		{{{"remote_management", "1"}, {"http_wanport", "8080"}}, true, false, false, 0},
		{{{"remote_management", "1"}, {"http_wanport", "0"}}, false, false, false, 0},
		{{{"remote_mgt_ssh", "1"}, {"sshd_wanport", "22"}, {"sshd_enable", "1"}}, false, true, false, 0},
		{{{"remote_mgt_ssh", "1"}, {"sshd_wanport", "22"}, {"sshd_enable", "0"}}, false, false, false, 0},
		{{{"remote_mgt_telnet", "1"}, {"telnet_wanport", "23"}, {"telnetd_enable", "1"}},
	         false,
	         false,
	         true,
	         0},
		{{{"remote_mgt_telnet", "1"}, {"telnet_wanport", ""}, {"telnetd_enable", "1"}}, false, false, false, 0},
		{{{"block_java", "1"}, {"block_cookie", "1"}}, false, false, false, 5},
		{{{"block_activex", "1"}, {"block_proxy", "1"}}, false, false, false, 10},
	};
	const char *keys[] = {"remote_management", "http_wanport",      "remote_mgt_ssh", "sshd_wanport",
	                      "sshd_enable",       "remote_mgt_telnet", "telnet_wanport", "telnetd_enable",
	                      "block_java",        "block_activex",     "block_cookie",   "block_proxy"};
	for (const auto &c : cases) {
		// Every key is cleared first, so that a switch left on by the case before cannot raise a
		// flag in this one.
		for (const char *k : keys)
			nvram_unset(k);
		for (const auto &[k, v] : c.set)
			nvram_set(k, v);
		firewall_params p = compute_firewall_params();
		// The label is taken from the first pair, so each case must set at least one key.
		std::string label = vx_sprintf("%s=%s", c.set[0].first, c.set[0].second);
		EXPECT_EQ(p.remote_web, c.web) << label;
		EXPECT_EQ(p.remote_ssh, c.ssh) << label;
		EXPECT_EQ(p.remote_telnet, c.telnet) << label;
		EXPECT_EQ(p.webfilter_flags, c.webfilter) << label;
	}
	for (const char *k : keys)
		nvram_unset(k);
}

TEST(kernel_offered_rules, only_firmware_extensions_the_kernel_lists_as_missing_are_left_out)
{
	// Names are matched exactly and only where they act as an extension: "-j tarpit" in lower case
	// is not TARPIT, and webstr as the argument of --string is not "-m webstr". Blank lines and
	// the table's frame must come through unchanged.
	const std::string rules = "*filter\n"
				  "\n"
				  "-A INPUT -p tcp -j TARPIT\n"
				  "-A INPUT -p tcp -j tarpit\n"
				  "-A FORWARD -m psd -j DROP\n"
				  "-A trigger_out -j TRIGGER --trigger-type out\n"
				  "-A FORWARD -m webstr --url x -j DROP\n"
				  "-A FORWARD -m webstr --url y -j DROP\n"
				  "-A FORWARD -m string --string webstr -j DROP\n"
				  "COMMIT\n";
	vx_unlink("/proc/net/ip_tables_targets");
	vx_unlink("/proc/net/ip_tables_matches");
	// No lists: nothing is known, everything is kept.
	EXPECT_EQ(kernel_offered_rules(rules), rules);

	vx_mkdir("/proc", 0755);
	vx_mkdir("/proc/net", 0755);
	// The lists name TRIGGER and psd but neither TARPIT nor webstr. DROP is not listed either, yet
	// its rules stay, so a missing name alone does not remove a rule.
	buf_to_file("/proc/net/ip_tables_targets", "TRIGGER\nREJECT\nLOG\n");
	buf_to_file("/proc/net/ip_tables_matches", "string\npsd\nlimit\n");
	EXPECT_EQ(kernel_offered_rules(rules), "*filter\n"
	                                       "\n"
	                                       "-A INPUT -p tcp -j tarpit\n"
	                                       "-A FORWARD -m psd -j DROP\n"
	                                       "-A trigger_out -j TRIGGER --trigger-type out\n"
	                                       "-A FORWARD -m string --string webstr -j DROP\n"
	                                       "COMMIT\n");
	std::string j = journal();
	// There is one log line for each missing extension, with a count: the two webstr rules share
	// one line. psd is listed and must not be reported.
	EXPECT_NE(j.find("log firewall: the kernel lacks TARPIT: 1 rules left out"), std::string::npos) << j;
	EXPECT_NE(j.find("log firewall: the kernel lacks webstr: 2 rules left out"), std::string::npos) << j;
	EXPECT_EQ(j.find("lacks psd"), std::string::npos) << j;
	// Without the lists, later tests start again from the state in which nothing is known and
	// every rule is kept.
	vx_unlink("/proc/net/ip_tables_targets");
	vx_unlink("/proc/net/ip_tables_matches");
}
