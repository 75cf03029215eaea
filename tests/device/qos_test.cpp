// Traffic shaping in a simulated device: when a start shapes at all, the
// trees in the tc batch, the marks in the mangle blocks, the rules of the
// built-in chains, the client classes, the IFB in place of IMQ, the stop and
// the mark printer.
#include "tests/device/device.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A router shaping on its WAN eth1 at 1000/8000 kbit/s.
const settings shaping = {
	{"wshaper_enable", "1"},          {"wshaper_uplink", "1000"}, {"wshaper_downlink", "8000"},
	{"wan_proto", "static"},          {"wan_ifname", "eth1"},     {"wan_ipaddr", "198.51.100.2"},
	{"wan_netmask", "255.255.255.0"},
};

// The additions go behind the base list, and a later entry for the same name wins when the list is
// seeded. An added empty wshaper_uplink thus replaces the 1000 of the base.
settings with(settings more)
{
	settings all = shaping;
	all.insert(all.end(), more.begin(), more.end());
	return all;
}

// Splits at line ends and drops them. Text after the last line end is not returned, so a file
// whose final line is unfinished would seem one line shorter. An empty file gives an empty list.
lines file_lines(const device &d, const std::string &path)
{
	lines out;
	std::string text = d.read(path), line;
	for (char c : text)
		if (c == '\n')
			out.push_back(line), line.clear();
		else
			line += c;
	return out;
}

// The whole line must be equal, so a rule with one more option at its end does not count as
// present.
bool has_line(const lines &all, const std::string &line)
{
	return std::find(all.begin(), all.end(), line) != all.end();
}

int count(const lines &all, const std::string &line)
{
	return int(std::count(all.begin(), all.end(), line));
}

// Returns the text of the generic board file with the first occurrence of from replaced, for a
// device with other kernel features. If from is not in the file the text comes back unchanged, and
// the test would then run on an ordinary board without saying so. Edits to generic.conf must keep
// the phrases used by the callers.
std::string generic_board(const std::string &from, const std::string &to)
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t at = text.find(from);
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

}  // namespace

TEST(start_qos, shapes_only_when_switched_on_with_a_wan_and_both_rates)
{
	static const struct {
		const char *name;
		settings s;
		// The three outcomes are separate: the forwarding engine may be stopped and the ingress
		// switch set although a bad rate keeps the tree from being built. The two uplink cases
		// have exactly that result.
		bool sfe_started, ingress_switch, tree;
	} cases[] = {
		{"off", {{"wan_ifname", "eth1"}}, true, false, false},
		{"wan mode, wan disabled", {{"wshaper_enable", "1"}, {"wan_proto", "disabled"}}, false, false, false},
		{"empty uplink", with({{"wshaper_uplink", ""}}), false, true, false},
		{"uplink not a rate", with({{"wshaper_uplink", "1e3"}}), false, true, false},
		{"on", shaping, false, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		device d;
		// Writing a file into a directory creates the directory, so the start finds these kernel
		// paths present in the simulated device.
		d.write("/sys/fast_classifier/.dir", "");
		d.write("/proc/sys/net/core/.dir", "");
		d.seed(c.s);
		EXPECT_EQ(d.service({"qos", "start"}).status, 0);
		// The default discipline is set in all five cases, even with shaping off.
		EXPECT_EQ(d.read("/proc/sys/net/core/default_qdisc"), "sfq");
		// The engine counts as started when the line about stopping it is missing, hence the
		// comparison with "less than 0".
		EXPECT_EQ(d.journal_find("log sfe: shortcut forwarding engine successfully stopped") < 0, c.sfe_started)
			<< d.journal();
		// The switch needs shaping enabled and a WAN that is not disabled, but no valid rates.
		EXPECT_EQ(d.exists("/sys/fast_classifier/skip_to_bridge_ingress"), c.ingress_switch);
		EXPECT_EQ(d.journal_find("run tc -force -batch /tmp/qos.tc") >= 0, c.tree) << d.journal();
		// The flag is set after a tree was built; otherwise it stays empty, which differs from the
		// "0" that a stop writes.
		EXPECT_EQ(d.get("qos_done"), c.tree ? "1" : "");
	}
	device d;
	d.write("/proc/sys/net/core/.dir", "");
	// With bbr chosen as congestion control, default_qdisc is left alone although its directory
	// exists.
	d.seed({{"tcp_congestion_control", "bbr"}});
	d.service({"qos", "start"});
	EXPECT_FALSE(d.exists("/proc/sys/net/core/default_qdisc"));
	EXPECT_TRUE(d.journal_has({"run rmmod fast-classifier", "run rmmod shortcut-fe"})) << d.journal();
}

TEST(start_qos, builds_the_htb_tree_with_mark_filters_in_one_tc_batch)
{
	device d;
	// The class rates follow from the link rate: 30, 25, 20, 15 and 10 percent of 1000 kbit give
	// 300, 250, 200, 150 and 100, which add up to the whole link. Every one of these classes may
	// borrow up to the full 1000. The download tree does the same with 8000, so its first class
	// gets 2400.
	d.seed(shaping);
	d.service({"qos", "start"});
	lines tc = file_lines(d, "/tmp/qos.tc");
	// The WAN's upload tree first, then imq0's download tree.
	const lines wan_tree = {
		"qdisc add dev eth1 root handle 1: htb default 30",
		"class add dev eth1 parent 1: classid 1:1 htb rate 1000kbit ceil 1000kbit quantum 1500",
		"class add dev eth1 parent 1:1 classid 1:100 htb rate 300kbit ceil 1000kbit prio 0 quantum 1500",
		"qdisc add dev eth1 parent 1:100 handle 100: sfq perturb 10",
		"class add dev eth1 parent 1:1 classid 1:10 htb rate 250kbit ceil 1000kbit prio 1 quantum 1500",
		"qdisc add dev eth1 parent 1:10 handle 10: sfq perturb 10",
		"class add dev eth1 parent 1:1 classid 1:20 htb rate 200kbit ceil 1000kbit prio 2 quantum 1500",
		"qdisc add dev eth1 parent 1:20 handle 20: sfq perturb 10",
		"class add dev eth1 parent 1:1 classid 1:30 htb rate 150kbit ceil 1000kbit prio 3 quantum 1500",
		"qdisc add dev eth1 parent 1:30 handle 30: sfq perturb 10",
		"class add dev eth1 parent 1:1 classid 1:40 htb rate 100kbit ceil 1000kbit prio 4 quantum 1500",
		"qdisc add dev eth1 parent 1:40 handle 40: sfq perturb 10",
		"qdisc add dev imq0 root handle 1: htb default 30",
		"class add dev imq0 parent 1: classid 1:1 htb rate 8000kbit ceil 8000kbit quantum 1500",
		"class add dev imq0 parent 1:1 classid 1:100 htb rate 2400kbit ceil 8000kbit prio 0 quantum 1500",
	};
	// This has to stop the test when the batch is too short, because the range built in the next
	// check would otherwise run past its end.
	ASSERT_GE(tc.size(), wan_tree.size());
	EXPECT_EQ(lines(tc.begin(), tc.begin() + wan_tree.size()), wan_tree);
	// A mark is the class number shifted left by 8 bits: 100 gives 0x6400 and 10 gives 0xa00. The
	// mask 0xfff00 leaves the other mark bits out of the match. The filter without a mark picks
	// TCP packets with a 20-byte IP header, a total length below 64 and ACK as the one flag set,
	// so that bare acknowledgements go to the fastest class.
	EXPECT_TRUE(has_in_order(
		tc,
		{
			"filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0x6400 0xfff00 flowid 1:100",
			"filter add dev eth1 protocol ip parent 1: prio 13 u32 match mark 0xa00 0xfff00 flowid 1:10",
			"filter add dev eth1 protocol ip parent 1: prio 11 u32 match mark 0x1400 0xfff00 flowid 1:20",
			"filter add dev eth1 protocol ip parent 1: prio 9 u32 match mark 0x1e00 0xfff00 flowid 1:30",
			"filter add dev eth1 protocol ip parent 1: prio 3 u32 match mark 0x2800 0xfff00 flowid 1:40",
			"filter add dev eth1 parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match u8 0x05 "
			"0x0f at 0 "
			"match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid 1:100",
			"filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0x6400 0xfff00 flowid 1:100",
		}));
	// IPv6 off: no ipv6 filters; no imq1 tree in WAN mode.
	for (const std::string &l : tc) {
		EXPECT_EQ(l.find("ipv6"), std::string::npos) << l;
		EXPECT_EQ(l.find("imq1"), std::string::npos) << l;
	}
	// The clearing batch is a file of its own that runs before the new tree is added. In WAN mode
	// it names the WAN and imq0, the two devices that carry a tree.
	EXPECT_TRUE(d.file_is("/tmp/qos_clear.tc", {"qdisc del dev eth1 root", "qdisc del dev imq0 root"}));
	// Rules in the built-in chains are deleted before they are added, so repeated starts do not
	// pile them up. The first delete may find nothing. The number after --todev picks the device,
	// so 0 stands for imq0.
	EXPECT_TRUE(d.journal_has({
		"run ifconfig imq0 down",
		"run ifconfig imq0 mtu 1500",
		"run ifconfig imq0 txqueuelen 30",
		"run ifconfig imq0 up",
		"run ifconfig imq1 down",
		"run tc -force -batch /tmp/qos_clear.tc",
		"run tc -force -batch /tmp/qos.tc",
		"run iptables-restore --noflush /tmp/qos.ipt",
		"run iptables -t mangle -D PREROUTING -j FILTER_IN",
		"run iptables -t mangle -I PREROUTING -j FILTER_IN",
		"run iptables -t mangle -D POSTROUTING -j FILTER_OUT",
		"run iptables -t mangle -I POSTROUTING -j FILTER_OUT",
		"run iptables -t mangle -D INPUT -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -A INPUT -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -D FORWARD -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -A FORWARD -i eth1 -j IMQ --todev 0",
	})) << d.journal();
	// With IPv6 off, the second family must not be touched at all.
	EXPECT_LT(d.journal_find("run ip6tables"), 0) << d.journal();
	EXPECT_EQ(d.get("qos_done"), "1");
}

TEST(start_qos, hfsc_shares_the_link_and_the_chosen_leaf_discipline_is_loaded)
{
	device d;
	// qos_type 1 selects HFSC in place of HTB, and svqos_aqd names the discipline below each
	// class.
	d.seed(with({{"qos_type", "1"}, {"svqos_aqd", "fq_codel"}}));
	d.service({"qos", "start"});
	lines tc = file_lines(d, "/tmp/qos.tc");
	// The top class is given a guaranteed curve (sc), while the class after it has a link-sharing
	// curve (ls) alone. The shares are the same 30 and 25 percent as with HTB. The leaf line has
	// no perturb option, which belongs to sfq.
	EXPECT_TRUE(has_in_order(
		tc, {
			    "qdisc add dev eth1 root handle 1: hfsc default 30",
			    "class add dev eth1 parent 1: classid 1:1 hfsc ls rate 1000kbit ul rate 1000kbit",
			    "class add dev eth1 parent 1:1 classid 1:100 hfsc sc rate 300kbit ul rate 1000kbit",
			    "qdisc add dev eth1 parent 1:100 handle 100: fq_codel",
			    "class add dev eth1 parent 1:1 classid 1:10 hfsc ls rate 250kbit ul rate 1000kbit",
		    }));
	EXPECT_TRUE(d.journal_has({"run insmod sch_cbq", "run insmod sch_fq_codel"})) << d.journal();
}

TEST(start_qos, a_second_start_rebuilds_the_same_tree_and_piles_no_rules)
{
	device d;
	// IPv6, a MAC client and the loopback mark are all switched on, so that the comparison covers
	// rules of both families.
	d.seed(with(
		{{"ipv6_enable", "1"}, {"svqos_macs", "00:11:22:33:44:55 100 200 x 0 0 |"}, {"block_loopback", "0"}}));
	d.service({"qos", "start"});
	std::string tc = d.read("/tmp/qos.tc"), ipt = d.read("/tmp/qos.ipt"), ip6t = d.read("/tmp/qos.ip6t");
	// The rule check below must see the second start alone, since that is the one that meets rules
	// already in place.
	d.clear_journal();
	d.service({"qos", "start"});
	EXPECT_EQ(d.read("/tmp/qos.tc"), tc);
	EXPECT_EQ(d.read("/tmp/qos.ipt"), ipt);
	EXPECT_EQ(d.read("/tmp/qos.ip6t"), ip6t);
	// The old trees go first; every rule of a built-in chain is deleted
	// before it is added again.
	EXPECT_TRUE(d.journal_has({"run tc -force -batch /tmp/qos_clear.tc", "run tc -force -batch /tmp/qos.tc"}));
	lines j = d.journal_lines();
	int added = 0;
	for (size_t i = 0; i < j.size(); i++)
		for (const char *op : {" -A ", " -I "}) {
			// Both options are four characters long with their blanks, so at + 4 is the start of
			// the chain name for either. A line with "-t mangle -A INPUT" becomes "-t mangle -D
			// INPUT", and this must be the line directly before it.
			size_t at = j[i].find(op);
			// The prefix covers both iptables and ip6tables.
			if (j[i].starts_with("run ip") && at != std::string::npos) {
				added++;
				std::string del = j[i].substr(0, at) + " -D " + j[i].substr(at + 4);
				EXPECT_TRUE(i > 0 && j[i - 1] == del) << j[i];
			}
		}
	// 2 jumps, 2 IMQ rules and the loopback's save for each family, and the
	// loopback mark for IPv4.
	EXPECT_EQ(added, 11) << d.journal();
	// A changed rate takes effect.
	d.set("wshaper_uplink", "2000");
	d.service({"qos", "start"});
	EXPECT_TRUE(has_line(file_lines(d, "/tmp/qos.tc"),
	                     "class add dev eth1 parent 1: classid 1:1 htb rate 2000kbit ceil 2000kbit quantum 1500"));
	// The ingress feed of the IFB case is not set up where the kernel has IMQ.
	EXPECT_EQ(d.read("/tmp/qos.tc").find("ingress"), std::string::npos);
}

TEST(start_qos, service_records_mark_by_port_layer7_and_ipp2p_and_skip_bad_values)
{
	device d;
	// A record is name, protocol, ports and level, closed by a bar. The list mixes good records
	// with one fault each: port 99999 is out of range, 7 is no level, "nope" is no p2p protocol.
	// The record "short" lacks a field and ends the reading, so the valid "after" behind it yields
	// no rule.
	d.seed(with({{"svqos_svcs", "dns both 53 100 | BitTorrent p2p 0:0 40 | web tcp 80-81 10 | bad tcp 99999 10 | "
	                            "lvl udp 5 7 | nope p2p 0:0 20 | skype l7 0:0 20 | ubnt-telemetry l7 0:0 30 | "
	                            "short udp 7 | after tcp 9 10 |"},
	             {"svqos_pkts", "ACK SYN bad ICMP"},
	             {"wk_mode", "ospf"}}));
	d.service({"qos", "start"});
	lines ipt = file_lines(d, "/tmp/qos.ipt");
	// The value and mask of a packet that has no class yet.
	const std::string level0 = "0x0/0xfff00";
	// The order carries the logic. The mark of the connection is restored first, the services are
	// tried while the class bits are still 0, and the result is saved for later packets. "both"
	// gives UDP and TCP rules for each direction, and BitTorrent gives an ipp2p rule and two
	// layer7 rules.
	EXPECT_TRUE(has_in_order(ipt,
	                         {
					 "*mangle",
					 ":SVQOS_SVCS - [0:0]",
					 ":FILTER_OUT - [0:0]",
					 ":FILTER_IN - [0:0]",
					 "-A FILTER_OUT -j CONNMARK --restore-mark",
					 "-A FILTER_IN -j CONNMARK --restore-mark",
					 "-A FILTER_OUT -p ospf -j MARK --set-mark " + level0,
					 "-A SVQOS_SVCS -p udp -m udp --dport 53 -j MARK --set-mark 0x6400/0xfff00",
					 "-A SVQOS_SVCS -p udp -m udp --sport 53 -j MARK --set-mark 0x6400/0xfff00",
					 "-A SVQOS_SVCS -p tcp -m tcp --dport 53 -j MARK --set-mark 0x6400/0xfff00",
					 "-A SVQOS_SVCS -p tcp -m tcp --sport 53 -j MARK --set-mark 0x6400/0xfff00",
					 "-A SVQOS_SVCS -p tcp -m ipp2p --bit -j MARK --set-mark 0x2800/0xfff00",
					 "-A SVQOS_SVCS -m length --length 0:550 -m layer7 --l7proto bt -j MARK "
					 "--set-mark 0x2800/0xfff00",
					 "-A SVQOS_SVCS -m layer7 --l7proto bt2 -j MARK --set-mark 0x2800/0xfff00",
					 "-A SVQOS_SVCS -p tcp -m tcp --dport 80:81 -j MARK --set-mark 0xa00/0xfff00",
					 "-A SVQOS_SVCS -p tcp -m tcp --sport 80:81 -j MARK --set-mark 0xa00/0xfff00",
					 "-A SVQOS_SVCS -m layer7 --l7proto skype -j MARK --set-mark 0x1400/0xfff00",
					 "-A FILTER_IN -m mark --mark " + level0 + " -j SVQOS_SVCS",
					 "-A FILTER_IN -j CONNMARK --save-mark",
					 "-A FILTER_IN -j RETURN",
					 "-A FILTER_OUT -m mark --mark " + level0 + " -j SVQOS_SVCS",
					 "-A FILTER_OUT -p tcp -m tcp --tcp-flags ACK ACK -m length --length 0:64 -j "
					 "CLASSIFY --set-class 1:100",
					 "-A FILTER_OUT -p tcp -m tcp --tcp-flags SYN SYN -m length --length 0:64 -j "
					 "CLASSIFY --set-class 1:100",
					 "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100",
					 "-A FILTER_OUT -j CONNMARK --save-mark",
					 "-A FILTER_OUT -j RETURN",
					 "-A SVQOS_SVCS -j RETURN",
					 "COMMIT",
				 }))
		<< d.read("/tmp/qos.ipt");
	// A telemetry name gets its port rules only; "short" ends the list.
	for (const std::string &l : ipt) {
		EXPECT_EQ(l.find("telemetry"), std::string::npos) << l;
		// The blank after the number matters: without it the search for port 5 would hit the valid
		// rule for port 53.
		EXPECT_EQ(l.find("--dport 7 "), std::string::npos) << l;
		EXPECT_EQ(l.find("99999"), std::string::npos) << l;
		EXPECT_EQ(l.find("--dport 5 "), std::string::npos) << l;
		EXPECT_EQ(l.find("nope"), std::string::npos) << l;
		EXPECT_EQ(l.find("--dport 9 "), std::string::npos) << l;
	}
	// Each bad entry is named with the offending text, and the message says how much was skipped.
	EXPECT_TRUE(d.journal_has({
		"log qos: svqos_svcs '99999' is not a port range; the service is skipped",
		"log qos: svqos_svcs '7' is not a level (100, 10, 20, 30, 40); the service is skipped",
		"log qos: svqos_svcs: nope is no p2p protocol; the rest of its record is skipped",
		"log qos: svqos_pkts 'bad' is not a TCP flag name or ICMP; it is skipped",
	})) << d.journal();
	EXPECT_TRUE(d.journal_has({"run insmod ipt_ipp2p", "run insmod xt_ipp2p", "run insmod ipt_layer7"}));
	// The usual board lists both matches, so no message about a missing kernel feature may appear.
	EXPECT_LT(d.journal_find("log qos: the kernel"), 0) << d.journal();
}

TEST(start_qos, clients_are_numbered_from_210_by_mac_then_address_then_interface)
{
	device d;
	// The numbers after a client are the upload ceiling and the download ceiling, then the
	// guaranteed rate and the level; a MAC record has one more field before the last two. The
	// numbering goes up by ten through all three lists, and a skipped record still uses up its
	// number: the addresses are 240, 250 and 260, the interfaces 270, 280 and 290.
	d.seed(with(
		{{"svqos_svcs", "web tcp 80 10 |"},
	         {"svqos_macs", "00:11:22:33:44:55 100 200 x 50 0 | zz:11 1 2 y 0 0 | 00:11:22:33:44:66 300 9000 y 0 "
	                        "40 |"},
	         {"svqos_ips", "192.168.1.50 500 600 0 20 | 192.168.1.0/28 1 2 3 9 | 10.0.0.9 1 2 3 0 |"},
	         {"svqos_devs", "eth2 100 200 0 0 none | wlan0 10 20 0 100 HTTP | eth3 1 2 0 0 Nothing |"},
	         {"eth2_bridged", "1"}}));
	d.service({"qos", "start"});
	lines tc = file_lines(d, "/tmp/qos.tc"), ipt = file_lines(d, "/tmp/qos.ipt");
	// All client rules require that the packet has no class yet. The first hit therefore decides,
	// which is why a service rule must stand before the catch-all of the same client.
	const std::string level0 = " -m mark --mark 0x0/0xfff00 -j MARK --set-mark ";
	// 210: the first MAC, its unclassified traffic in 213 at the standard
	// level, its web service in 212 (level 10); 220 skipped (not a MAC); 230
	// the next MAC with a download ceiling above the link's.
	EXPECT_TRUE(has_in_order(
		tc,
		{
			"class add dev eth1 parent 1:1 classid 1:210 htb rate 50kbit ceil 100kbit quantum 1500",
			"class add dev eth1 parent 1:210 classid 1:213 htb rate 50kbit ceil 100kbit prio 3 quantum "
			"1500",
			"qdisc add dev eth1 parent 1:213 handle 213: sfq perturb 10",
			"filter add dev eth1 protocol ip parent 1: prio 5 u32 match mark 0xd500 0xfff00 flowid 1:213",
			"class add dev imq0 parent 1:1 classid 1:210 htb rate 50kbit ceil 200kbit quantum 1500",
			"class add dev eth1 parent 1:210 classid 1:212 htb rate 25kbit ceil 100kbit prio 1 quantum "
			"1500",
			"class add dev eth1 parent 1:1 classid 1:230 htb rate 1kbit ceil 300kbit quantum 1500",
			"class add dev eth1 parent 1:230 classid 1:233 htb rate 1kbit ceil 300kbit prio 4 quantum 1500",
			"class add dev imq0 parent 1:1 classid 1:230 htb rate 1kbit ceil 8000kbit quantum 1500",
			"class add dev eth1 parent 1:1 classid 1:240 htb rate 1kbit ceil 500kbit quantum 1500",
			"class add dev eth1 parent 1:240 classid 1:243 htb rate 1kbit ceil 500kbit prio 2 quantum 1500",
			"class add dev eth1 parent 1:1 classid 1:260 htb rate 1kbit ceil 1kbit quantum 1500",
			"class add dev eth1 parent 1:1 classid 1:270 htb rate 1kbit ceil 100kbit quantum 1500",
			"class add dev eth1 parent 1:1 classid 1:280 htb rate 1kbit ceil 10kbit quantum 1500",
			"class add dev eth1 parent 1:280 classid 1:281 htb rate 3kbit ceil 10kbit prio 0 quantum 1500",
			"class add dev eth1 parent 1:1 classid 1:290 htb rate 1kbit ceil 1kbit quantum 1500",
		}))
		<< d.read("/tmp/qos.tc");
	// The blank after 220 ends the number, so just the class of the refused MAC record is looked
	// for.
	for (const std::string &l : tc)
		EXPECT_EQ(l.find("classid 1:220 "), std::string::npos) << l;
	// An interface has its own pair of chains. The bridged eth2 is matched through physdev, as the
	// IP layer sees the bridge and not the port, while wlan0 is matched by -i and -o. A MAC is a
	// source match, so it appears in FILTER_IN; an address is matched as source and as
	// destination.
	EXPECT_TRUE(has_in_order(
		ipt,
		{
			"-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 -p tcp -m multiport --ports 80" + level0 +
				"0xd400/0xfff00",
			"-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55" + level0 + "0xd500/0xfff00",
			"-A FILTER_IN -m mac --mac-source 00:11:22:33:44:66" + level0 + "0xe900/0xfff00",
			"-A FILTER_OUT -s 192.168.1.50 -p tcp -m multiport --ports 80" + level0 + "0xf200/0xfff00",
			"-A FILTER_OUT -s 192.168.1.50" + level0 + "0xf300/0xfff00",
			"-A FILTER_OUT -d 192.168.1.50" + level0 + "0xf300/0xfff00",
			"-A FILTER_IN -s 192.168.1.50" + level0 + "0xf300/0xfff00",
			"-A FILTER_IN -d 192.168.1.50" + level0 + "0xf300/0xfff00",
			"-A FILTER_IN -s 10.0.0.9" + level0 + "0x10700/0xfff00",
			"-A FILTER_IN -m physdev --physdev-in eth2 -j FILTER_eth2_IN",
			"-A FILTER_OUT -m physdev --physdev-is-bridged --physdev-out eth2 -j FILTER_eth2_OUT",
			"-A FILTER_IN -i wlan0 -j FILTER_wlan0_IN",
			"-A FILTER_OUT -o wlan0 -j FILTER_wlan0_OUT",
			"-A FILTER_eth2_IN -p tcp -m multiport --ports 80" + level0 + "0x11000/0xfff00",
			"-A FILTER_eth2_OUT -p tcp -m multiport --ports 80" + level0 + "0x11000/0xfff00",
			"-A FILTER_wlan0_IN -p tcp -m multiport --ports 80" + level0 + "0x11900/0xfff00",
			"-A FILTER_wlan0_OUT -p tcp -m multiport --ports 80" + level0 + "0x11900/0xfff00",
			"-A FILTER_eth2_IN" + level0 + "0x11100/0xfff00",
			"-A FILTER_eth2_IN -j RETURN",
			"-A FILTER_eth2_OUT" + level0 + "0x11100/0xfff00",
			"-A FILTER_eth2_OUT -j RETURN",
			"-A FILTER_wlan0_IN -j RETURN",
			"-A FILTER_wlan0_OUT -j RETURN",
		}))
		<< d.read("/tmp/qos.ipt");
	// The interface named with a service: no catch-all; the unknown service
	// skips the service filter only.
	EXPECT_FALSE(has_line(ipt, "-A FILTER_wlan0_IN" + level0 + "0x11b00/0xfff00"));
	// The chain of eth3 still exists and ends properly, although its service is unknown.
	EXPECT_TRUE(has_line(ipt, "-A FILTER_eth3_IN -j RETURN"));
	EXPECT_TRUE(d.journal_has({
		"log qos: svqos_macs 'zz:11' is not a MAC address; the client's class is skipped",
		"log qos: svqos_ips '9' is not a level (100, 10, 20, 30, 40); the client's class is skipped",
		"log qos: svqos_devs: eth3 names the service Nothing, which is not in the service table; its service "
		"filter is skipped",
	})) << d.journal();
	// These files list the accepted clients alone; the refused MAC and the range with the bad
	// level are not in them.
	EXPECT_TRUE(d.file_is("/tmp/aqos_macs", {"00:11:22:33:44:55", "00:11:22:33:44:66"}));
	EXPECT_TRUE(d.file_is("/tmp/aqos_ips", {"192.168.1.50", "10.0.0.9"}));
	// The bridged interface is down while its rules are made, up at the end.
	EXPECT_TRUE(d.journal_has({"run insmod xt_physdev", "run ifconfig eth2 down",
	                           "run tc -force -batch /tmp/qos.tc", "run ifconfig eth2 up"}))
		<< d.journal();
}

TEST(start_qos, empty_client_lists_still_make_empty_files)
{
	device d;
	d.seed(shaping);
	// Contents from an earlier configuration, which the start has to replace even though there is
	// nothing to write.
	d.write("/tmp/aqos_macs", "old\n");
	d.service({"qos", "start"});
	EXPECT_TRUE(d.file_is("/tmp/aqos_macs", {}));
	EXPECT_TRUE(d.file_is("/tmp/aqos_ips", {}));
}

TEST(start_qos, ipv6_gets_no_ipv4_matches_and_icmpv6)
{
	device d;
	// One address of each family in the same list: they become clients 210 and 220, so their marks
	// are 213 * 256 = 0xd500 and 223 * 256 = 0xdf00.
	d.seed(with({{"ipv6_enable", "1"},
	             {"block_loopback", "0"},
	             {"svqos_pkts", "ICMP"},
	             {"svqos_ips", "192.168.1.50 1 2 0 0 | 2001:db8::5 1 2 0 0 |"}}));
	d.service({"qos", "start"});
	lines ipt = file_lines(d, "/tmp/qos.ipt"), ip6t = file_lines(d, "/tmp/qos.ip6t");
	EXPECT_TRUE(has_line(ipt, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100"));
	// The protocol has another name in IPv6, so the same svqos_pkts word must give different text
	// in the two files.
	EXPECT_TRUE(has_line(ip6t, "-A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100"));
	EXPECT_FALSE(has_line(ip6t, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100"));
	const std::string m = " -m mark --mark 0x0/0xfff00 -j MARK --set-mark ";
	EXPECT_TRUE(has_line(ipt, "-A FILTER_IN -d 192.168.1.50" + m + "0xd500/0xfff00"));
	EXPECT_TRUE(has_line(ip6t, "-A FILTER_IN -d 2001:db8::5" + m + "0xdf00/0xfff00"));
	// An address of the wrong family would make the restore command refuse the block, so the two
	// files are searched for each other's address.
	for (const std::string &l : ip6t)
		EXPECT_EQ(l.find("192.168.1.50"), std::string::npos) << l;
	for (const std::string &l : ipt)
		EXPECT_EQ(l.find("2001:db8::5"), std::string::npos) << l;
	// The NAT-loopback mark names the WAN's IPv4 address: iptables only.
	EXPECT_TRUE(d.journal_has({
		"run iptables -t mangle -A PREROUTING ! -i eth1 -d 198.51.100.2 -j MARK --set-mark 0x2/0x6",
		"run iptables -t mangle -A PREROUTING -j CONNMARK --save-mark",
		"run ip6tables -t mangle -A PREROUTING -j CONNMARK --save-mark",
	})) << d.journal();
	EXPECT_LT(d.journal_find("run ip6tables -t mangle -A PREROUTING ! -i"), 0);
	// The IPv6 filter has priority 4 where the IPv4 filter for the same class has 3, because tc
	// keeps one protocol per priority below a parent.
	EXPECT_TRUE(has_line(
		file_lines(d, "/tmp/qos.tc"),
		"filter add dev imq0 protocol ipv6 parent 1: prio 4 u32 match mark 0x2800 0xfff00 flowid 1:40"));
}

TEST(start_qos, lan_mode_shapes_on_imq1_and_negates_the_wan_match)
{
	device d;
	// Creates the bridge directory so that the start can write its switches there.
	d.write("/proc/sys/net/bridge/.dir", "");
	// eth2 is a plain interface and eth3 a bridged one, which gives both forms of the interface
	// match in the IMQ rules.
	d.seed(with({{"wshaper_dev", "LAN"}, {"svqos_devs", "eth2 1 2 0 0 | eth3 1 2 0 0 |"}, {"eth3_bridged", "1"}}));
	d.service({"qos", "start"});
	EXPECT_TRUE(d.journal_has({
		"run ifconfig imq1 down",
		"run ifconfig imq1 mtu 1500",
		"run ifconfig imq1 txqueuelen 30",
		"run ifconfig imq1 up",
		"run iptables -t mangle -A INPUT -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -A FORWARD -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -A INPUT ! -i eth1 -j IMQ --todev 1",
		"run iptables -t mangle -A FORWARD ! -i eth1 ! -o eth1 -j IMQ --todev 1",
	})) << d.journal();
	// Each interface's IMQ rule too is deleted before it is added.
	EXPECT_TRUE(d.journal_has({
		"run iptables -t mangle -D INPUT -i eth2 -j IMQ --todev 0",
		"run iptables -t mangle -A INPUT -i eth2 -j IMQ --todev 0",
		"run iptables -t mangle -D INPUT -m physdev --physdev-in eth3 -j IMQ --todev 0",
		"run iptables -t mangle -A INPUT -m physdev --physdev-in eth3 -j IMQ --todev 0",
	})) << d.journal();
	// The negation belongs before the option. Written as "-i !eth1" it would be taken as part of
	// the interface name.
	EXPECT_LT(d.journal_find("run iptables -t mangle -A INPUT -i !eth1"), 0);
	// Without this switch bridged frames bypass iptables, and the physdev rules would never see
	// them.
	EXPECT_EQ(d.read("/proc/sys/net/bridge/bridge-nf-call-iptables"), "1");
	lines tc = file_lines(d, "/tmp/qos.tc");
	// The upload on imq1, not on the WAN as well.
	EXPECT_TRUE(
		has_line(tc, "class add dev imq1 parent 1: classid 1:1 htb rate 1000kbit ceil 1000kbit quantum 1500"));
	EXPECT_TRUE(has_line(tc,
	                     "filter add dev imq1 protocol ip parent 1: prio 3 u32 match mark 0x2800 0xfff00 flowid "
	                     "1:40"));
	// No tree, class or filter may be attached to the WAN itself in this mode.
	for (const std::string &l : tc)
		EXPECT_EQ(l.find("dev eth1"), std::string::npos) << l;
}

TEST(start_qos, without_imq_the_download_is_shaped_on_an_ifb_fed_from_the_wan)
{
	// The kernel's target list lacks IMQ.
	device d(generic_board("TARPIT IMQ REJECT", "TARPIT REJECT"));
	// IPv6 is on so that the ingress feed is checked for both protocols.
	d.seed(with({{"ipv6_enable", "1"}}));
	d.service({"qos", "start"});
	EXPECT_TRUE(d.journal_has({
		"log qos: the kernel lacks IMQ: imq0 is an IFB device fed from the ingress of eth1",
		"run insmod ifb",
		"run ip link add imq0 txqueuelen 30 type ifb",
		"run ip link set imq0 up",
		"run tc -force -batch /tmp/qos_clear.tc",
		"run tc -force -batch /tmp/qos.tc",
	})) << d.journal();
	// The device keeps the name imq0 but is made by ip link, so neither the IMQ set-up commands
	// nor the IMQ target may occur.
	for (const std::string &l : d.journal_lines()) {
		EXPECT_EQ(l.find("ifconfig imq"), std::string::npos) << l;
		EXPECT_EQ(l.find("IMQ --todev"), std::string::npos) << l;
	}
	// The ingress discipline is cleared separately, since deleting the root of eth1 does not
	// remove it.
	EXPECT_TRUE(d.file_is("/tmp/qos_clear.tc",
	                      {"qdisc del dev eth1 ingress", "qdisc del dev eth1 root", "qdisc del dev imq0 root"}));
	// Ingress runs before iptables, so an arriving packet has no mark yet. The connmark action
	// copies the mark of its connection to it before the redirect; without that the mark filters
	// on imq0 would match nothing. The feed is added after the tree it leads to.
	EXPECT_TRUE(has_in_order(
		file_lines(d, "/tmp/qos.tc"),
		{
			"qdisc add dev imq0 root handle 1: htb default 30",
			"filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0x6400 0xfff00 flowid 1:100",
			"qdisc add dev eth1 handle ffff: ingress",
			"filter add dev eth1 parent ffff: protocol ip u32 match u32 0 0 action connmark action mirred "
			"egress "
			"redirect dev imq0",
			"filter add dev eth1 parent ffff: protocol ipv6 u32 match u32 0 0 action connmark action "
			"mirred egress "
			"redirect dev imq0",
		}))
		<< d.read("/tmp/qos.tc");
	// A stop removes the IFB and the WAN's ingress.
	d.clear_journal();
	d.write("/tmp/x", "");
	d.service({"qos", "stop"});
	EXPECT_TRUE(has_line(file_lines(d, "/tmp/qos_clear.tc"), "qdisc del dev eth1 ingress"));
	// The start created this device, so the stop has to remove it, not just take it down.
	EXPECT_TRUE(d.journal_has({"run ip link del imq0"})) << d.journal();
}

TEST(stop_qos, removes_trees_rules_and_chains_of_both_families)
{
	device d;
	d.write("/proc/sys/net/bridge/.dir", "");
	d.seed(with({{"ipv6_enable", "1"}, {"svqos_devs", "eth2 1 2 0 0 |"}}));
	d.service({"qos", "start"});
	// What remains in the journal is the work of the stop, which the search for added rules at the
	// end depends on.
	d.clear_journal();
	d.service({"qos", "stop"});
	// A stop leaves "0", not an empty value.
	EXPECT_EQ(d.get("qos_done"), "0");
	// Every interface of the prefixes, then the shaped devices.
	EXPECT_TRUE(d.file_is("/tmp/qos_clear.tc",
	                      {"qdisc del dev eth0 root", "qdisc del dev eth1 root", "qdisc del dev wlan0 root",
	                       "qdisc del dev eth1 root", "qdisc del dev imq0 root", "qdisc del dev imq1 root"}))
		<< d.read("/tmp/qos_clear.tc");
	// For eth2 the physdev form and the plain form are both deleted, so the stop does not depend
	// on whether the interface was bridged when the rules were made. The order matters for the
	// chains: the jumps go first, then each chain is flushed, and -X can then remove it, as
	// iptables refuses to delete a chain that is in use or not empty.
	EXPECT_TRUE(d.journal_has({
		"run tc -force -batch /tmp/qos_clear.tc",
		"run iptables -t mangle -D PREROUTING -j FILTER_IN",
		"run ip6tables -t mangle -D PREROUTING -j FILTER_IN",
		"run iptables -t mangle -D POSTROUTING -j FILTER_OUT",
		"run ip6tables -t mangle -D INPUT -i eth1 -j IMQ --todev 0",
		"run iptables -t mangle -D INPUT -m physdev --physdev-in eth2 -j IMQ --todev 0",
		"run iptables -t mangle -D INPUT -i eth2 -j IMQ --todev 0",
		"run iptables -t mangle -F FILTER_IN",
		"run iptables -t mangle -F FILTER_eth2_OUT",
		"run iptables -t mangle -X FILTER_IN",
		"run iptables -t mangle -X FILTER_eth2_OUT",
		"run ip6tables -t mangle -F FILTER_IN",
		"run ip6tables -t mangle -X SVQOS_SVCS",
		"run rmmod xt_IMQ",
		"run rmmod sch_cbq",
	})) << d.journal();
	// A stop deletes and never adds, in either family.
	for (const std::string &l : d.journal_lines())
		EXPECT_TRUE(l.find(" -A ") == std::string::npos && l.find(" -I ") == std::string::npos) << l;
	EXPECT_EQ(d.read("/proc/sys/net/bridge/bridge-nf-call-arptables"), "0");
}

TEST(start_qos, counts_the_tc_lines_that_failed_and_retries_a_refused_block_without_layer7)
{
	device d;
	d.seed(with({{"svqos_svcs", "skype l7 0:0 20 | web tcp 80 10 |"}}));
	d.standin("tc", "#!/bin/sh\n[ \"$3\" = /tmp/qos.tc ] || exit 0\n"
	                "echo 'RTNETLINK answers: No such file or directory'\necho 'Command failed /tmp/qos.tc:3'\n"
	                "echo 'Command failed /tmp/qos.tc:9'\nexit 1\n");
	// A kernel that refuses layer7 without saying so in its lists.
	d.standin("iptables-restore", "#!/bin/sh\ngrep -q layer7 \"$ORVANE_ROOT$2\" && "
	                              "{ echo \"Couldn't load match 'layer7'\"; exit 2; }\nexit 0\n");
	d.service({"qos", "start"});
	// The total in the message is the number of lines in the batch, so it is read from the file
	// and not fixed here.
	int lines_in_batch = int(file_lines(d, "/tmp/qos.tc").size());
	EXPECT_TRUE(d.journal_has({
		"log qos: 2 of " + std::to_string(lines_in_batch) +
			" tc commands failed (/tmp/qos.tc): RTNETLINK answers: No such file or directory",
		"log qos: iptables-restore /tmp/qos.ipt failed (status 2): Couldn\\'t load match \\'layer7\\'",
		"log qos: the kernel refused the layer7 and ipp2p matches: 1 rules left out",
	})) << d.journal();
	// One refused attempt and one retry. The skype rule is the single rule left out, and the web
	// rule checked next must survive.
	EXPECT_EQ(count(d.journal_lines(), "run iptables-restore --noflush /tmp/qos.ipt"), 2);
	EXPECT_TRUE(has_line(file_lines(d, "/tmp/qos.ipt"), "-A SVQOS_SVCS -p tcp -m tcp --dport 80 -j MARK --set-mark "
	                                                    "0xa00/0xfff00"));
}

TEST(start_qos, layer7_and_ipp2p_rules_are_left_out_where_the_kernel_lists_lack_them)
{
	// A board whose kernel lists name neither match, so the rules are dropped before anything is
	// handed to iptables-restore.
	device d(generic_board("psd ipp2p webstr layer7 coova", "psd webstr coova"));
	d.seed(with({{"svqos_svcs", "skype l7 0:0 20 | bittorrent p2p 0:0 40 | web tcp 80 10 |"}}));
	d.service({"qos", "start"});
	std::string ipt = d.read("/tmp/qos.ipt");
	EXPECT_EQ(ipt.find("layer7"), std::string::npos) << ipt;
	EXPECT_EQ(ipt.find("ipp2p"), std::string::npos) << ipt;
	EXPECT_NE(ipt.find("--dport 80"), std::string::npos) << ipt;
	// The BitTorrent service accounts for one ipp2p rule and two layer7 rules, and skype for the
	// third layer7 rule.
	EXPECT_TRUE(d.journal_has({"log firewall: the kernel lacks ipp2p: 1 rules left out",
	                           "log firewall: the kernel lacks layer7: 3 rules left out"}))
		<< d.journal();
}

TEST(get_nfmark, prints_the_mark_of_a_service_and_its_usage_when_short)
{
	// The service decides the position and the width of the value: QOS shifts by 8 and has 12
	// bits, so 4095 is the highest and 4096 is refused; FORWARD shifts by 1, so 1 gives 0x2;
	// HOTSPOT shifts by 3, so 2 gives 0x10.
	static const struct {
		std::vector<std::string> args;
		int status;
		const char *out;
	} cases[] = {
		{{"QOS", "10"}, 0, "0xa00/0xfff00\n"},
		{{"QOS", "0"}, 0, "0x0/0xfff00\n"},
		{{"QOS", "4095"}, 0, "0xfff00/0xfff00\n"},
		{{"FORWARD", "1"}, 0, "0x2/0x6\n"},
		{{"HOTSPOT", "2"}, 0, "0x10/0xf8\n"},
		{{"QOS", "4096"}, 1, ""},
		{{"QOS", "-1"}, 1, ""},
		{{"OTHER", "1"}, 1, ""},
		{{"QOS"}, 1, ""},
		{{}, 1, ""},
	};
	device d;
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"get_nfmark"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		EXPECT_EQ(r.status, c.status) << argv.size();
		EXPECT_EQ(r.out, c.out);
		// The usage text belongs to calls with missing arguments. A wrong service or value also
		// ends with status 1, but the error text is not checked for it.
		if (c.args.size() < 2) {
			EXPECT_EQ(r.err,
			          "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  "
			          "QOS\n\n\teg: get_nfmark QOS 10\n");
		}
	}
}

TEST(start_qos, a_name_that_would_split_a_batch_line_shapes_nothing_on_it)
{
	device d;
	// In a tc batch a "#" starts a comment and a quote opens a string, so either character in a
	// name would change the meaning of the rest of its line.
	d.seed(with({{"wan_ifname", "eth#1"}, {"svqos_devs", "eth\"2 1 2 0 0 | eth3 1 2 0 0 |"}}));
	d.service({"qos", "start"});
	EXPECT_TRUE(d.journal_has({
		"log qos: the WAN interface 'eth#1' is not an interface name; it is not shaped",
		"log qos: svqos_devs 'eth\\\"2' is not an interface name; the interface's class is skipped",
	})) << d.journal();
	// Both outputs are searched, as a refused name must not reach the tc batch or the iptables
	// block.
	std::string tc = d.read("/tmp/qos.tc"), ipt = d.read("/tmp/qos.ipt");
	EXPECT_EQ(tc.find("eth#1"), std::string::npos) << tc;
	EXPECT_EQ(ipt.find("eth\""), std::string::npos) << ipt;
	// The records after it still apply: eth3 is the second interface (220).
	EXPECT_NE(ipt.find("-A FILTER_eth3_IN -m mark --mark 0x0/0xfff00 -j MARK --set-mark 0xdf00/0xfff00"),
	          std::string::npos)
		<< ipt;
}

// The whole batch, blocks and journal of a start for configurations that use
// every kind of record, against files made by an earlier, plainly written
// build: a faster writer must not change a byte. ORVANE_RECORD_EXPECTED=1
// rewrites the files (only when a change of the output is meant).
TEST(start_qos, writes_every_line_of_full_configurations_as_before)
{
	const settings records = {
		{"ipv6_enable", "1"},
		{"svqos_svcs", "web tcp 80:80 10 | dns udp 53 20 | game both 27000-27015 40 | skype l7 0:0 30 | "
	                       "BitTorrent p2p 0:0 40 | nosuch p2p 0:0 10 | windows-telemetry l7 0:0 20 | "
	                       "ftp tcp 20:21 100 |"},
		{"svqos_pkts", "SYN ACK ICMP"},
		{"svqos_macs", "00:11:22:33:44:55 100 200 x 50 0 | 00:11:22:33:44:66 300 9000 y 0 40 |"},
		{"svqos_ips", "192.168.1.50 500 600 0 20 | 192.168.1.0/28 1 2 3 10 | 2001:db8::5 7 8 0 100 |"},
		{"svqos_devs", "eth2 100 200 0 0 none | wlan0 10 20 0 100 HTTP | eth3 1 2 0 0 |"},
		{"eth2_bridged", "1"},
	};
	// Here board_from and board_to are the phrases for generic_board, and more holds the settings
	// that set the case apart. The two cases between them cover HTB and HFSC, WAN and LAN mode,
	// and IMQ and IFB.
	const struct {
		const char *name, *board_from, *board_to;
		settings more;
	} cases[] = {
		{"wan_htb", "", "", {{"wk_mode", "ospf"}, {"block_loopback", "0"}}},
		{"lan_hfsc_ifb",
	         "TARPIT IMQ REJECT",
	         "TARPIT REJECT",
	         {{"wshaper_dev", "LAN"}, {"qos_type", "1"}, {"svqos_aqd", "fq_codel"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A case with no phrase to replace passes an empty text and gets the device's usual board.
		device d(*c.board_from ? generic_board(c.board_from, c.board_to) : "");
		d.write("/proc/sys/net/bridge/.dir", "");
		settings all = with(records);
		// Added last, so a case can override the base settings as well as the records.
		all.insert(all.end(), c.more.begin(), c.more.end());
		d.seed(all);
		d.clear_journal();
		d.service({"qos", "start"});
		for (const char *file : {"/tmp/qos.tc", "/tmp/qos.ipt", "/tmp/qos.ip6t", "/sim/journal"}) {
			// The expected file is named after the case and the ending of the output: /tmp/qos.tc
			// of the first case is compared with wan_htb.tc. The journal path has no dot, so its
			// ending is given as "journal".
			std::string expected = source_dir() + "/tests/device/qos_expected/" + c.name + "." +
			                       (strrchr(file, '.') ? strrchr(file, '.') + 1 : "journal");
			// In recording mode the expected file is written just before it is compared, so the
			// check cannot fail then. Such a run proves nothing about the output; the changed
			// files must be read through.
			if (getenv("ORVANE_RECORD_EXPECTED"))
				write_file(expected, read_file(d.path(file)));
			EXPECT_TRUE(same_file(d.path(file), expected));
		}
	}
}
