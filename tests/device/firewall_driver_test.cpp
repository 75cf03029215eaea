// The firewall service in a simulated device: the driver's sequence, the
// mangle table, the lock, a failed restore, the stop and the vpn modules.
#include "tests/device/device.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The fixed start of the expected buffer: the table name and two chain declarations.
// buffer_with_mangle puts a case's rules directly behind it, then the COMMIT that iptables-restore
// needs to apply a table.
const lines mangle_head = {"*mangle", ":PREROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]"};
// The nat table as expected when no setting asks for a nat rule. The empty element stands for an
// empty line in the buffer, so it counts in the comparison. A chain added to nat has to be added
// here too, or the buffer comparisons in this test file fail.
const lines nat_skeleton = {
	"*nat",  ":PREROUTING ACCEPT [0:0]", ":POSTROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]", "", ":upnp - [0:0]",
	"COMMIT"};
// Expected in the mangle table in each case below, whatever the settings. Its place is part of the
// check: mark, CLASSIFY and TOS rules come before it, the TTL and dual-link rules after it.
const char *clamp = "-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu";

// The rule buffer of a start with only the tables this build writes.
lines buffer_with_mangle(const lines &rules)
{
	// With {clamp} this gives 3 head lines, 1 rule, COMMIT and the 7 nat lines, 12 in all. The
	// rules go in unsorted, so a case has to list them in the order in which the driver writes
	// them.
	lines all = mangle_head;
	all.insert(all.end(), rules.begin(), rules.end());
	all.push_back("COMMIT");
	all.insert(all.end(), nat_skeleton.begin(), nat_skeleton.end());
	return all;
}

// The buffer up to the filter table, which has tests of its own.
std::string before_filter(const device &d)
{
	// Without a "*filter" line find returns npos, and substr then returns the whole text. The
	// comparison that follows fails and shows the buffer instead of throwing.
	std::string text = d.read("/tmp/.ipt");
	return text.substr(0, text.find("*filter\n"));
}

// The generic profile plus one more interface, the VLAN eth1.2. The priority rules are expected on
// a VLAN WAN but not on plain eth1, so these tests need a device that has one.
std::string board_with_vlan()
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	// The extra parentheses around the first iterator are needed: without them the line would
	// declare a function named text instead of reading the file.
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	return text + "iface=eth1.2 02:00:5e:10:00:02 vlan\n";
}

// Counts whole-line matches, so "sleep 1" does not count a "sleep 10". The comparison gives 0 or
// 1, which is added up. Tests use it where the number of runs matters and not just their presence.
int count_lines(const device &d, const std::string &line)
{
	int n = 0;
	for (const std::string &l : d.journal_lines())
		n += l == line;
	return n;
}

}  // namespace

TEST(start_firewall, runs_its_steps_in_order_and_switches_forwarding_on_at_the_end)
{
	device d;
	// Writing a file makes its directory as well. The checks at the end read arp_spoofing_enable
	// and skip_to_bridge_ingress from these two directories.
	d.write("/proc/net/.dir", "");
	d.write("/sys/fast_classifier/.dir", "");
	// The value 25 is read back from tcp_fin_timeout below. The backlog of 2048 is not seeded
	// here, so that check covers a value that comes from the driver's side.
	d.seed({{"net.ipv4.tcp_fin_timeout", "25"}, {"arp_spoofing", "1"}});
	run_result r = d.service({"firewall", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({
		"shell cat /proc/net/ip_conntrack_flush 2>&1",
		"shell cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1",
		// no WAN address: its closed filter needs tracking
		"run iptables -t raw -D PREROUTING -j NOTRACK",
		"run iptables-restore /tmp/.ipt",
		"run qtrbwmon setup /tmp/bw.db",
	}));
	// Neither a WAN address nor a mangle setting is seeded, so the clamp is the one rule before
	// the filter table.
	EXPECT_TRUE(same_lines(before_filter(d), buffer_with_mangle({clamp})));
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "1");
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/tcp_fin_timeout"), "25");
	EXPECT_EQ(d.read("/proc/sys/net/core/netdev_max_backlog"), "2048");
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/conf/all/arp_ignore"), "1");
	EXPECT_EQ(d.read("/proc/net/arp_spoofing_enable"), "1");
	EXPECT_EQ(d.read("/sys/fast_classifier/skip_to_bridge_ingress"), "1");
	EXPECT_FALSE(d.exists("/tmp/.fw_lock"));
	// A result of -1 means that no line was found: a free lock is taken without a wait.
	EXPECT_EQ(d.journal_find("sleep"), -1) << d.journal();
}

// The filter accepts by connection state: nothing is left untracked, in
// any fast-path mode, with or without a WAN address or NAT.
TEST(start_firewall, keeps_tracking_in_the_raw_table)
{
	// Five modes by two working modes make ten starts. Each gets a new device, so the journal
	// searched holds that one run. The search is for -A, because the -D form of the same rule is
	// expected, as the first test shows.
	for (const char *sfe : {"0", "1", "2", "4", "5"})
		for (const char *mode : {"gateway", "router"}) {
			device d;
			d.seed({{"sfe", sfe}, {"wk_mode", mode}});
			d.service({"firewall", "start"});
			EXPECT_EQ(d.journal_find("run iptables -t raw -A PREROUTING -j NOTRACK"), -1) << sfe << mode;
		}
}

TEST(start_firewall, mangle_table_by_settings)
{
	// The mark is given as value/mask. Value and mask are the same single bit, so setting it
	// leaves the other bits of a packet's mark alone, and the match in the TOS and CLASSIFY rules
	// looks at that bit only.
	const char *mark_in = "-A PREROUTING -i eth1.2 -j MARK --set-mark 0x100000/0x100000";
	const char *mark_out = "-A POSTROUTING -o eth1.2 -j MARK --set-mark 0x100000/0x100000";
	const char *tos = "-A POSTROUTING -m mark --mark 0x100000/0x100000 -j TOS --set-tos 0x00";
	// The settings are laid over the base seeded in the loop; the rules are all that may stand
	// between the mangle head and its COMMIT. Setting wan_ifname to eth1 takes the VLAN away:
	// priority alone then leaves just the clamp, while TOS still writes its marks, now on eth1.
	// With both settings on the VLAN, the two marks are shared and appear once.
	const struct {
		const char *label;
		settings s;
		lines rules;
	} cases[] = {
		{"priority on a VLAN",
	         {{"wan_priority", "1"}},
	         {mark_in, mark_out, "-A POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY --set-class 0:1",
	          "-A POSTROUTING -o eth1.2 -p udp --dport 67 -j CLASSIFY --set-class 0:0", clamp}},
		{"priority and TOS: the marks once",
	         {{"wan_priority", "1"}, {"filter_tos", "1"}},
	         {mark_in, mark_out, "-A POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY --set-class 0:1",
	          "-A POSTROUTING -o eth1.2 -p udp --dport 67 -j CLASSIFY --set-class 0:0", tos, clamp}},
		{"priority on no VLAN", {{"wan_priority", "1"}, {"wan_ifname", "eth1"}}, {clamp}},
		{"TOS on no VLAN",
	         {{"wan_priority", "1"}, {"filter_tos", "1"}, {"wan_ifname", "eth1"}},
	         {"-A PREROUTING -i eth1 -j MARK --set-mark 0x100000/0x100000",
	          "-A POSTROUTING -o eth1 -j MARK --set-mark 0x100000/0x100000", tos, clamp}},
		{"tethered by phone",
	         {{"wan_proto", "iphone"}, {"wan_iface", "wwan0"}},
	         {clamp, "-I POSTROUTING -o wwan0 -j TTL --ttl-set 65"}},
		{"tethered by 3G", {{"wan_proto", "3g"}}, {clamp, "-I POSTROUTING -o ppp0 -j TTL --ttl-set 65"}},
		{"dual-link", {{"duallink", "master"}}, {clamp, "-A PREROUTING -i br0 -j MARK --set-mark 1"}},
		{"a WAN name that is no interface name",
	         {{"filter_tos", "1"}, {"wan_iface", "eth1 -j ACCEPT"}},
	         {clamp}},
	};
	for (const auto &c : cases) {
		device d(board_with_vlan());
		// The base comes first so that a case can replace it: {"wan_ifname", "eth1"} in c.s has to
		// win over eth1.2.
		d.seed({{"wan_ifname", "eth1.2"}});
		d.seed(c.s);
		d.service({"firewall", "start"});
		// The whole text before the filter table is compared, so a surplus rule fails a case just
		// as a lacking one does.
		EXPECT_TRUE(same_lines(before_filter(d), buffer_with_mangle(c.rules))) << c.label;
	}
	// The loop looks at the buffer alone. This run checks that a refused WAN name is also logged,
	// with the value quoted as it was set.
	device d;
	d.seed({{"filter_tos", "1"}, {"wan_iface", "eth1 -j ACCEPT"}});
	d.service({"firewall", "start"});
	EXPECT_TRUE(d.journal_has({"log firewall: the WAN interface 'eth1 -j ACCEPT' is not an interface name; rules "
	                           "on it are left out"}));
}

TEST(start_firewall, ipv6_mangle_rules_are_given_once_to_the_running_table)
{
	// No IPv6 restore is expected here: the rules go one by one into the table in use. Each -A
	// therefore comes after a -D of the same rule, which takes away the copy of an earlier start;
	// without it each restart would add one more. Port 547 is the DHCPv6 counterpart of port 67 in
	// the IPv4 rules.
	device d(board_with_vlan());
	d.seed({{"wan_ifname", "eth1.2"}, {"wan_priority", "1"}, {"filter_tos", "1"}, {"ipv6_enable", "1"}});
	d.service({"firewall", "start"});
	EXPECT_TRUE(d.journal_has({
		"run vconfig set_egress_map eth1.2 0 6",
		"run vconfig set_egress_map eth1.2 1 0",
		"run ip6tables -t mangle -D PREROUTING -i eth1.2 -j MARK --set-mark 0x100000/0x100000",
		"run ip6tables -t mangle -A PREROUTING -i eth1.2 -j MARK --set-mark 0x100000/0x100000",
		"run ip6tables -t mangle -D POSTROUTING -o eth1.2 -p udp --dport 547 -j CLASSIFY --set-class 0:0",
		"run ip6tables -t mangle -A POSTROUTING -o eth1.2 -p udp --dport 547 -j CLASSIFY --set-class 0:0",
		"run ip6tables -t mangle -D POSTROUTING -m mark --mark 0x100000/0x100000 -j TOS --set-tos 0x00",
		"run ip6tables -t mangle -A POSTROUTING -m mark --mark 0x100000/0x100000 -j TOS --set-tos 0x00",
		"run iptables-restore /tmp/.ipt",
	}));
	EXPECT_EQ(d.read("/proc/sys/net/ipv6/conf/all/forwarding"), "1");
}

TEST(firewall_lock, a_held_lock_is_waited_for_ten_seconds_then_taken_over)
{
	for (const char *action : {"start", "stop"}) {
		device d;
		// The object needs its name: an unnamed one would be destroyed at the end of the
		// statement, before the service runs. Declared after the device, it is also destroyed
		// before it.
		flock_holder other_run(d, "/tmp/.fw_lock");
		d.service({"firewall", action});
		// Ten lines of "sleep 1" are the ten seconds. This count also gives the next check its
		// meaning: with no sleep at all, journal_find would return -1 and count as earlier than
		// any step.
		EXPECT_EQ(count_lines(d, "sleep 1"), 10) << action << "\n" << d.journal();
		// The wait comes before any step.
		EXPECT_LT(d.journal_find("sleep 1"), d.journal_find("run ")) << action;
		EXPECT_FALSE(d.exists("/tmp/.fw_lock")) << action;
	}
}

// The file a killed run leaves is no lock: taken at once. A lock that
// cannot be made at all keeps the run from running.
TEST(firewall_lock, a_dead_holders_file_is_taken_at_once_and_no_lock_means_no_run)
{
	for (const char *action : {"start", "stop"}) {
		device d;
		// "L" is what a running firewall writes into its lock, as a later test shows. So the file
		// looks just like a live one, and only the missing holder tells them apart.
		d.write("/tmp/.fw_lock", "L");
		d.service({"firewall", action});
		EXPECT_EQ(d.journal_find("sleep"), -1) << action << "\n" << d.journal();
		// The search text stops before the file name, so it fits both actions: start loads
		// /tmp/.ipt and stop loads /tmp/.ipt.closed.
		EXPECT_NE(d.journal_find("run iptables-restore"), -1) << action;
		EXPECT_FALSE(d.exists("/tmp/.fw_lock")) << action;

		// A second device is needed, as the first run has already changed the state and journal of
		// d.
		device e;
		e.write("/tmp/.fw_lock/x", "");  // a directory where the lock goes
		e.service({"firewall", action});
		EXPECT_TRUE(e.journal_has(
			{"log firewall: cannot take /tmp/.fw_lock: Is a directory; the firewall is left as "
		         "it is"}))
			<< action;
		// Not one command may have run. Checking for the restore alone would miss a run that had
		// already changed the raw table or unloaded modules.
		EXPECT_EQ(e.journal_find("run "), -1) << action << "\n" << e.journal();
	}
}

TEST(firewall_lock, a_run_that_was_taken_over_leaves_the_new_holders_lock)
{
	device d;
	// Another run takes the lock over while this one loads its rules.
	d.standin("iptables-restore", "#!/bin/sh\nrm -f \"$ORVANE_ROOT/tmp/.fw_lock\"\n"
	                              "printf M > \"$ORVANE_ROOT/tmp/.fw_lock\"\n");
	d.service({"firewall", "start"});
	EXPECT_EQ(d.read("/tmp/.fw_lock"), "M");
	// While it runs, the lock is there and holds "L".
	device e;
	// The lock is gone once the service returns, so its content has to be copied while the restore
	// runs. The scripts name files below $ORVANE_ROOT, whereas read() and exists() take the path
	// as the device sees it.
	e.standin("iptables-restore", "#!/bin/sh\ncp \"$ORVANE_ROOT/tmp/.fw_lock\" \"$ORVANE_ROOT/tmp/seen\"\n");
	e.service({"firewall", "start"});
	EXPECT_EQ(e.read("/tmp/seen"), "L");
	EXPECT_FALSE(e.exists("/tmp/.fw_lock"));
}

TEST(firewall_lock, a_second_start_during_a_run_waits_for_it)
{
	device d;
	d.standin("iptables-restore", "#!/bin/sh\n[ -e \"$ORVANE_ROOT/tmp/inner\" ] && exit 0\n"
	                              ": > \"$ORVANE_ROOT/tmp/inner\"\n"
	                              "exec \"$ORVANE_ROOT/sbin/service\" firewall start\n");
	d.service({"firewall", "start"});
	EXPECT_EQ(count_lines(d, "sleep 1"), 10) << d.journal();
	EXPECT_EQ(count_lines(d, "run iptables-restore /tmp/.ipt"), 2);
	EXPECT_FALSE(d.exists("/tmp/.fw_lock"));
}

TEST(start_firewall, a_failed_restore_is_logged_and_leaves_forwarding_off)
{
	device d;
	d.standin("iptables-restore", "#!/bin/sh\necho 'iptables-restore: line 12 failed' >&2\nexit 2\n");
	d.service({"firewall", "start"});
	EXPECT_TRUE(d.journal_has({
		"log firewall: iptables-restore /tmp/.ipt failed (status 2): iptables-restore: line 12 failed",
		"log firewall: the filter table did not load: forwarding stays off",
		"run qtrbwmon setup /tmp/bw.db",
	}));
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "0");
}

TEST(stop_firewall, replaces_the_tables_by_the_closed_set_and_unloads_modules_in_order)
{
	// apd_enable decides whether xt_mac is unloaded too; the other modules are expected to go in
	// both cases.
	const struct {
		const char *apd;
		bool mark_modules;
	} cases[] = {{"0", false}, {"1", true}};
	for (const auto &c : cases) {
		device d;
		d.set("apd_enable", c.apd);
		d.set("lan_ifname", "br0");
		d.service({"firewall", "stop"});
		EXPECT_TRUE(
			d.journal_has({"run iptables -t raw -F", "run iptables-restore /tmp/.ipt.closed",
		                       "run rmmod ipt_webstr", "run rmmod ipt_layer7", "run rmmod xt_layer7",
		                       "run rmmod ipt_ipp2p", "run rmmod xt_ipp2p", "run qtrbwmon setup /tmp/bw.db"}))
			<< c.apd;
		// The search is turned into a bool and compared with the flag, so the same line checks
		// that xt_mac is unloaded with "1" and left alone with "0".
		EXPECT_EQ(d.journal_find("run rmmod xt_mac") >= 0, c.mark_modules) << c.apd;
		EXPECT_FALSE(d.exists("/tmp/.fw_lock"));
		// Empty mangle and nat tables; the filter lets nothing new in or
		// through but from the LAN.
		std::string closed = d.read("/tmp/.ipt.closed");
		// The fragments carry their line breaks, so they match whole lines and also show what
		// stands next to what. In the first one COMMIT follows the chain declarations directly,
		// which proves that the mangle table has no rules; in the last one no other rule stands
		// between the br0 accept and the DROP.
		for (const char *line :
		     {"*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n*nat\n",
		      "\n:upnp - [0:0]\nCOMMIT\n*filter\n", "\n-A INPUT -i br0 -j ACCEPT\n", "\n-A INPUT -j DROP\n",
		      "\n-A FORWARD -i br0 -o br0 -j ACCEPT\n-A FORWARD -j DROP\n"})
			EXPECT_NE(closed.find(line), std::string::npos) << line << "\n" << closed;
	}
}

TEST(stop_firewall, a_closed_set_that_does_not_load_leaves_forwarding_off)
{
	device d;
	// Forwarding starts switched on. The "0" read below can then only come from the stop and not
	// from a device where it was never on.
	d.write("/proc/sys/net/ipv4/ip_forward", "1");
	d.standin("iptables-restore", "#!/bin/sh\nexit 2\n");
	d.service({"firewall", "stop"});
	EXPECT_TRUE(d.journal_has({"log firewall: the closed filter did not load: forwarding is off"}));
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "0");
}

TEST(vpn_modules, loaded_only_with_pptp_passthrough)
{
	// Expected for both values: the unload takes place whether or not the modules are loaded again
	// afterwards.
	const lines unload = {"run rmmod nf_nat_pptp", "log vpn modules: vpn modules successfully unloaded"};
	for (const char *pass : {"1", "0"}) {
		device d;
		d.set("pptp_pass", pass);
		d.service({"vpn_modules", "start"});
		EXPECT_TRUE(d.journal_has(unload)) << pass;
		// insmod does not load what a module depends on, so the order of this list matters: the
		// GRE helpers come before the PPTP modules, and connection tracking before NAT.
		bool loaded = d.journal_has(
			{"run insmod nf_conntrack_proto_gre",
		         "log vpn modules: nf_conntrack_proto_gre successfully loaded", "run insmod nf_nat_proto_gre",
		         "log vpn modules: nf_nat_proto_gre successfully loaded", "run insmod nf_conntrack_pptp",
		         "log vpn modules: nf_conntrack_pptp successfully loaded", "run insmod nf_nat_pptp",
		         "log vpn modules: nf_nat_pptp successfully loaded"});
		// The first character decides, since pass is "1" or "0". With "0" the list must not be
		// found, which makes the one comparison check both directions.
		EXPECT_EQ(loaded, *pass == '1') << pass << "\n" << d.journal();
	}
}

// A name longer than the kernel takes is refused, never cut: cut, it could
// name another interface.
TEST(start_firewall, interface_names_longer_than_the_kernel_takes_are_refused)
{
	// The kernel's limit is 15 characters and both names below have 16. Cut to fit they would be
	// ppp-provider-on and br-lan-guests-0, and these are the texts searched for: each is also the
	// start of the full name, so neither form can get through unseen.
	device d;
	d.seed({{"wan_proto", "static"},
	        {"wan_ipaddr", "203.0.113.2"},
	        {"wan_netmask", "255.255.255.0"},
	        {"wan_gateway", "203.0.113.1"},
	        {"lan_ipaddr", "192.168.1.1"},
	        {"wan_ifname", "ppp-provider-one"},
	        {"lan_ifname", "br-lan-guests-01"},
	        {"forward_spec", "web:on:tcp:8080>192.168.1.20:80"}});
	d.service({"firewall", "start"});
	EXPECT_TRUE(d.journal_has({"log firewall: the WAN interface 'ppp-provider-one' is not an interface name; rules "
	                           "on it are left out",
	                           "log firewall: lan_ifname 'br-lan-guests-01' is not an interface name; rules on it "
	                           "are left out"}));
	std::string rules = d.read("/tmp/.ipt");
	EXPECT_EQ(rules.find("ppp-provider-on"), std::string::npos) << rules;
	EXPECT_EQ(rules.find("br-lan-guests-0"), std::string::npos) << rules;
	// Refusing the interface names must not cost the rules that do without them: the port forward
	// matches on the WAN address and is still written.
	EXPECT_NE(rules.find("-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT"), std::string::npos)
		<< rules;
}

TEST(start_firewall, the_conntrack_helper_switch_is_checked_and_its_write_too)
{
	const settings wan = {{"wan_proto", "static"},
	                      {"wan_ipaddr", "203.0.113.2"},
	                      {"wan_netmask", "255.255.255.0"},
	                      {"wan_gateway", "203.0.113.1"},
	                      {"wan_ifname", "eth1"}};
	const char *file = "/proc/sys/net/netfilter/nf_conntrack_helper";
	// An empty string is a value that was set and is refused, unlike nullptr, which leaves the
	// setting out and gives the default "1". "1\n0" begins like a good value, so a check that
	// stops at the first character or line would let it pass.
	const struct {
		const char *value;  // nullptr: not set, the default
		const char *written;  // nullptr: the kernel's setting stays
	} cases[] = {{nullptr, "1"}, {"0", "0"}, {"1", "1"}, {"2", nullptr}, {"on", nullptr}, {"1\n0", nullptr}, {"", nullptr}};
	for (const auto &c : cases) {
		device d;
		d.seed(wan);
		// A null pointer must reach neither set() nor the std::string label below, so both places
		// test for it.
		if (c.value)
			d.set("net.netfilter.nf_conntrack_helper", c.value);
		d.service({"firewall", "start"});
		std::string label = c.value ? c.value : "(default)";
		if (c.written) {
			EXPECT_EQ(d.read(file), c.written) << label;
			continue;
		}
		// No file stands there on a new device, so its absence shows that nothing was written. The
		// log text searched for ends at the opening quote and so fits each refused value, the one
		// with a line break included.
		EXPECT_FALSE(d.exists(file)) << label;
		EXPECT_GE(d.journal_find("log firewall: net.netfilter.nf_conntrack_helper '"), 0) << label << d.journal();
	}
	// A kernel without the setting: said once, and the start goes on.
	device d;
	d.seed(wan);
	// A directory in place of the file makes the write fail. mkdir makes one level only, so the
	// netfilter directory has to exist already; path() gives the place on the host.
	mkdir(d.path(file).c_str(), 0755);
	d.service({"firewall", "start"});
	EXPECT_TRUE(d.journal_has({"log firewall: cannot write /proc/sys/net/netfilter/nf_conntrack_helper: Is a directory",
	                           "run iptables-restore /tmp/.ipt"}));
}
