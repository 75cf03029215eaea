// Traffic shaping on a real kernel: service qos start for a table of
// configurations (HTB and HFSC; shaping on the WAN and on the LAN side;
// services by port, clients by MAC and by address, an interface's class)
// loads every tc command; the trees and filters are those the README
// gives; marked pings land in their classes, the upload on the WAN, the
// download on the IFB imq0 by the connection mark restored at the WAN's
// ingress; a second start leaves what one leaves; a stop leaves nothing.
// The guest's kernel has no IMQ, layer7 or ipp2p: the router says so once
// and their rules are counted.
#include "tests/guest/guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

namespace {

// The helpers reduce tc's listings to short texts that can be compared. classes() prints the named
// ids that exist, sorted as text, so 1:100 comes before 1:10 and a class that was not created is
// simply absent. sent() reads the packet count from a class's statistics. start() empties the log
// first, so its counts belong to that start alone, and sleeps briefly to let syslogd write.
// state() hashes classes, filters and rules without packet counters, handles or indexes, so the
// pings made before the first hash do not make the second differ.
constexpr const char *script = R"guest(
syslogd -O /tmp/messages
sysctl -qw net.ipv4.ip_forward=1
# The router's WAN wan0 to the ISP, lan0 to client c0 (by MAC), lan1 to c1 (by address).
ip netns add isp; ip netns add c0; ip netns add c1
ip link add wan0 type veth peer name isp0 netns isp
ip link add lan0 type veth peer name cl0 netns c0
ip link add lan1 type veth peer name cl1 netns c1
for i in wan0 lan0 lan1; do ip link set $i up; done
ip addr add 10.1.0.1/24 dev wan0; ip addr add 192.168.5.1/24 dev lan0; ip addr add 192.168.6.1/24 dev lan1
ip -n isp link set isp0 up; ip -n isp addr add 10.1.0.2/24 dev isp0
ip -n isp route add 192.168.0.0/16 via 10.1.0.1
ip -n c0 link set cl0 address 02:00:00:00:00:12 up; ip -n c0 addr add 192.168.5.2/24 dev cl0
ip -n c0 route add default via 192.168.5.1
ip -n c1 link set cl1 up; ip -n c1 addr add 192.168.6.2/24 dev cl1; ip -n c1 route add default via 192.168.6.1
for kv in wan_proto=static wan_ifname=wan0 wan_ipaddr=10.1.0.1 wan_netmask=255.255.255.0 lan_ifname=lan0 \
	wshaper_enable=1 wshaper_uplink=1000 wshaper_downlink=8000 svqos_pkts=ACK \
	'svqos_svcs=web tcp 5001 10 | bulk udp 5002:5003 40 | skype l7 0:0 20 | bittorrent p2p 0:0 40 |' \
	'svqos_macs=02:00:00:00:00:12 100 200 x 50 0 | 02:00:00:00:00:99 300 400 x 0 10 |' \
	'svqos_ips=192.168.6.2 500 600 0 20 |' 'svqos_devs=lan1 700 800 0 0 none |'; do
	nvram set "$kv"
done

# Class ID=RATE/CEIL/PRIO (htb) or ID=LS-or-SC/UL (hfsc) for the ids named.
classes() {  # DEV ID...
	dev=$1; shift
	tc class show dev "$dev" | awk -v want=" $* " '
		{ id = $3; if (index(want, " " id " ") == 0) next
		  if ($2 == "htb") { r = ""; c = ""; p = "-"
		    for (i = 4; i <= NF; i++) { if ($i == "rate") r = $(i + 1); if ($i == "ceil") c = $(i + 1); if ($i == "prio") p = $(i + 1) }
		    print id "=" r "/" c "/" p }
		  else { s = ""; u = ""
		    for (i = 4; i <= NF; i++) { if (($i == "sc" || $i == "ls") && s == "") s = $i ":" $(i + 6); if ($i == "ul") u = $(i + 6) }
		    print id "=" s "/" u } }' | sort | tr '\n' ' '
}
# PROTOCOL/PREF>FLOWID@MARK/MASK of each mark filter.
filters() {  # DEV
	tc -d filter show dev "$1" | awk '
		/flowid/ { for (i = 1; i <= NF; i++) { if ($i == "protocol") p = $(i + 1); if ($i == "pref") f = $(i + 1); if ($i ~ /flowid/) fl = $(i + 1) } }
		/^ *mark / { print p "/" f ">" fl "@" $2 "/" $3 }' | sort -t/ -k2n | tr '\n' ' '
}
sent() {  # DEV ID: the class's packets
	tc -s class show dev "$1" | awk -v id="$2" '$3 == id { hit = 1; next } hit && /Sent/ { print $4; exit }'
}
# What a start leaves, without the handles the kernel numbers anew.
state() {
	{ tc class show dev wan0; tc class show dev imq0; filters wan0; filters imq0
	  tc filter show dev wan0 parent ffff: | grep -v -e index -e 'fh '; iptables -t mangle -S; ip6tables -t mangle -S; } 2>&1 | md5sum
}
start() {  # CASE
	: >/tmp/messages
	service qos start >/tmp/start.out 2>&1
	status=$?
	sleep 0.3
	case_result "$1_start" "status $status, tc failed $(grep -c 'tc commands failed' /tmp/messages)," \
		"$(sed -n 's/.*qos: the kernel refused the layer7 and ipp2p matches: \([0-9]*\) rules left out.*/\1/p' /tmp/messages | tr '\n' ' ')left out," \
		"$(grep -c 'the kernel lacks IMQ: imq0' /tmp/messages) IMQ line"
}
pings() {  # NAMESPACE: three echoes to the ISP
	ip netns exec "$1" ping -c 3 -i 0.2 -W 2 10.1.0.2 >/dev/null && echo replies
}

# HTB, upload on the WAN, download on the IFB imq0, IPv6 too.
nvram set ipv6_enable=1
start htb
case_result htb_wan "$(classes wan0 1:1 1:100 1:10 1:20 1:30 1:40 1:210 1:213 1:212 1:215 1:220 1:223 1:230 1:233 1:240 1:243)"
case_result htb_imq0 "$(classes imq0 1:1 1:100 1:40 1:210 1:213 1:220 1:223 1:230 1:233 1:240 1:243)"
case_result htb_filters "$(filters wan0)"
case_result htb_feed "$(tc filter show dev wan0 parent ffff: | grep -c 'Egress Redirect to device imq0') redirects, $(tc filter show dev wan0 parent ffff: | grep -c 'connmark') connmark"
case_result htb_pings "$(pings c0) c0: wan0 1:213 $(sent wan0 1:213), imq0 1:213 $(sent imq0 1:213); $(pings c1) c1: wan0 1:233 $(sent wan0 1:233), imq0 1:233 $(sent imq0 1:233)"
once=$(state)
start htb_again
case_result htb_twice "$([ "$(state)" = "$once" ] && echo same || echo differs)"
# The firewall's WAN priority mark (wan_priority, filter_tos), after FILTER_OUT
# in POSTROUTING, sets its own bit only: the upload stays in its class.
iptables -t mangle -A POSTROUTING -o wan0 -j MARK --set-mark 0x100000/0x100000
before=$(sent wan0 1:213)
case_result htb_priority_mark "$(pings c0) c0: wan0 1:213 +$(($(sent wan0 1:213) - before))"
iptables -t mangle -D POSTROUTING -o wan0 -j MARK --set-mark 0x100000/0x100000
service qos stop >/dev/null 2>&1
case_result htb_stop "$(tc qdisc show dev wan0 | awk '{print $2}' | tr '\n' ' ')$(ip link show imq0 >/dev/null 2>&1 && echo imq0 || echo no imq0), $(iptables -t mangle -S | grep -c -e FILTER -e SVQOS) v4 rules, $(ip6tables -t mangle -S | grep -c -e FILTER -e SVQOS) v6 rules, qos_done $(nvram get qos_done)"

# HFSC, IPv4 only.
nvram set ipv6_enable=0
nvram set qos_type=1
start hfsc
case_result hfsc_wan "$(classes wan0 1:1 1:100 1:10 1:30 1:40 1:210 1:213 1:212)"
case_result hfsc_pings "$(pings c0) c0: wan0 1:213 $(sent wan0 1:213), imq0 1:213 $(sent imq0 1:213)"
service qos stop >/dev/null 2>&1

# Shaping on the LAN side: the upload on imq1, fed from the LAN interface.
nvram set qos_type=0
nvram set wshaper_dev=LAN
start lan
case_result lan_trees "wan0 $(tc qdisc show dev wan0 root | awk '{print $2}'), imq1 $(classes imq1 1:1 1:213), imq0 $(classes imq0 1:1 1:213)"
case_result lan_pings "$(pings c0) c0: imq1 1:213 $(sent imq1 1:213), imq0 1:213 $(sent imq0 1:213)"
service qos stop >/dev/null 2>&1
case_result lan_stop "$(tc qdisc show dev lan0 | awk '{print $2}' | tr '\n' ' ')$(ip link show imq1 >/dev/null 2>&1 && echo imq1 || echo no imq1)"
true
)guest";

// A packet's mark carries its class: the minor number shifted left by 8 bits, under the mask
// 0xfff00. Class 1:213 is 0xd5, so its filter matches 0xd500, and 1:40 is 0x28, giving 0x2800. The
// priority mark 0x100000 lies just above that mask and is set with a mask of its own, so it leaves
// the class bits alone and c0's three echoes still reach 1:213. Client c1 fits both the address
// entry and the lan1 entry; the expected 1:233 shows that the address entry decides.
TEST(guest_qos, shapes_marked_traffic_into_the_classes_of_the_table_and_a_stop_removes_them)
{
	// Two entries are data, not commands: the xtables directory, at its x86_64 Debian path, holds
	// the match and target modules iptables loads, and /etc/protocols maps protocol names to
	// numbers. The restore programs are listed beside iptables and ip6tables even though the
	// script itself calls only those two.
	const std::vector<std::string> programs = {
		"tc",
		"iptables",
		"ip6tables",
		"iptables-restore",
		"ip6tables-restore",
		"/usr/lib/x86_64-linux-gnu/xtables",
		"/etc/protocols",
		"ping",
		"ip",
	};
	// Checked before the guest is started, with the absent entries handed on as the second
	// argument.
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	// One guest runs all three set-ups in turn, HTB, HFSC and LAN-side shaping. Settings carry
	// over from one to the next: the LAN run has to set qos_type back to 0, and IPv6 stays off
	// after the HTB part. Each set-up is stopped before the next start, so a stop that left
	// something behind could also disturb the cases after it.
	guest_result r = run_guest(script, programs);
	// Later cases build on earlier ones in the same guest, so a run cut short is reported once,
	// with the end of its output.
	ASSERT_TRUE(r.finished) << r.tail();
	// The closing true fixes the status of a complete run at 0; whether service qos itself
	// succeeded is in the status part of the _start texts.
	EXPECT_EQ(r.status, 0) << r.tail();
	// The numbers follow from the settings. An uplink of 1000 is split 30, 25, 20, 15 and 10
	// percent over 1:100, 1:10, 1:20, 1:30 and 1:40, giving 300Kbit down to 100Kbit; the same
	// shares of the 8000 downlink give 2400Kbit for 1:100 and 800Kbit for 1:40. The first MAC
	// entry, 100 200 x 50 0, becomes 50Kbit guaranteed in both trees, with a ceiling of 100Kbit up
	// and 200Kbit down. An entry with 0 in place of the 50 gets a rate of 1Kbit.
	static constexpr struct {
		// In the _start texts, 20 counts the IPv4 rules left out and 12 the IPv6 ones, so the HFSC
		// and LAN runs, with IPv6 off, show just 20. HTB classes read rate/ceiling/priority, with
		// "-" where tc prints no priority. HFSC classes name the curve first: sc sets the
		// real-time and link-sharing curves together, ls only link-sharing. noqueue is the default
		// of a veth device, so seeing it after a stop means that no shaping tree remains.
		const char *name, *text;
	} cases[] = {
		// IPv4 and IPv6: the layer7 and ipp2p rules of the services and of each
		// client's services, which this kernel lacks.
		{"htb_start", "status 0, tc failed 0, 20 12 left out, 1 IMQ line"},
		// Each level's share of the uplink, each client's ceiling and
		// guaranteed rate, its unclassified traffic at its level's priority.
		{"htb_wan",
	         "1:100=300Kbit/1Mbit/0 1:10=250Kbit/1Mbit/1 1:1=1Mbit/1Mbit/- 1:20=200Kbit/1Mbit/2 "
	         "1:210=50Kbit/100Kbit/- 1:212=25Kbit/100Kbit/1 1:213=50Kbit/100Kbit/3 1:215=10Kbit/100Kbit/4 "
	         "1:220=1Kbit/300Kbit/- 1:223=1Kbit/300Kbit/1 1:230=1Kbit/500Kbit/- 1:233=1Kbit/500Kbit/2 "
	         "1:240=1Kbit/700Kbit/- 1:243=1Kbit/700Kbit/3 1:30=150Kbit/1Mbit/3 1:40=100Kbit/1Mbit/4 "},
		{"htb_imq0", "1:100=2400Kbit/8Mbit/0 1:1=8Mbit/8Mbit/- 1:210=50Kbit/200Kbit/- 1:213=50Kbit/200Kbit/3 "
	                     "1:220=1Kbit/400Kbit/- 1:223=1Kbit/400Kbit/1 1:230=1Kbit/600Kbit/- 1:233=1Kbit/600Kbit/2 "
	                     "1:240=1Kbit/800Kbit/- 1:243=1Kbit/800Kbit/3 1:40=800Kbit/8Mbit/4 "},
		{"htb_filters", "ip/3>1:40@0x2800/0xfff00 ipv6/4>1:40@0x2800/0xfff00 ip/5>1:212@0xd400/0xfff00 "
	                        "ip/5>1:213@0xd500/0xfff00 "
	                        "ip/5>1:215@0xd700/0xfff00 ip/5>1:222@0xde00/0xfff00 ip/5>1:223@0xdf00/0xfff00 "
	                        "ip/5>1:225@0xe100/0xfff00 "
	                        "ip/5>1:232@0xe800/0xfff00 ip/5>1:233@0xe900/0xfff00 ip/5>1:235@0xeb00/0xfff00 "
	                        "ip/5>1:242@0xf200/0xfff00 "
	                        "ip/5>1:243@0xf300/0xfff00 ip/5>1:245@0xf500/0xfff00 ipv6/6>1:212@0xd400/0xfff00 "
	                        "ipv6/6>1:213@0xd500/0xfff00 ipv6/6>1:215@0xd700/0xfff00 ipv6/6>1:222@0xde00/0xfff00 "
	                        "ipv6/6>1:223@0xdf00/0xfff00 ipv6/6>1:225@0xe100/0xfff00 ipv6/6>1:232@0xe800/0xfff00 "
	                        "ipv6/6>1:233@0xe900/0xfff00 ipv6/6>1:235@0xeb00/0xfff00 ipv6/6>1:242@0xf200/0xfff00 "
	                        "ipv6/6>1:243@0xf300/0xfff00 ipv6/6>1:245@0xf500/0xfff00 ip/9>1:30@0x1e00/0xfff00 "
	                        "ipv6/10>1:30@0x1e00/0xfff00 ip/11>1:20@0x1400/0xfff00 ipv6/12>1:20@0x1400/0xfff00 "
	                        "ip/13>1:10@0x0a00/0xfff00 ipv6/14>1:10@0x0a00/0xfff00 ip/15>1:100@0x6400/0xfff00 "
	                        "ipv6/16>1:100@0x6400/0xfff00 "},
		{"htb_feed", "2 redirects, 2 connmark"},
		{"htb_pings", "replies c0: wan0 1:213 3, imq0 1:213 3; replies c1: wan0 1:233 3, imq0 1:233 3"},
		{"htb_again_start", "status 0, tc failed 0, 20 12 left out, 1 IMQ line"},
		{"htb_twice", "same"},
		{"htb_priority_mark", "replies c0: wan0 1:213 +3"},
		{"htb_stop", "noqueue no imq0, 0 v4 rules, 0 v6 rules, qos_done 0"},
		{"hfsc_start", "status 0, tc failed 0, 20 left out, 1 IMQ line"},
		{"hfsc_wan",
	         "1:100=sc:300Kbit/1Mbit 1:10=ls:250Kbit/1Mbit 1:1=ls:1Mbit/1Mbit 1:210=ls:50Kbit/100Kbit "
	         "1:212=ls:25Kbit/100Kbit 1:213=ls:50Kbit/100Kbit 1:30=ls:150Kbit/1Mbit 1:40=ls:100Kbit/1Mbit "},
		{"hfsc_pings", "replies c0: wan0 1:213 3, imq0 1:213 3"},
		{"lan_start", "status 0, tc failed 0, 20 left out, 1 IMQ line"},
		{"lan_trees", "wan0 noqueue, imq1 1:1=1Mbit/1Mbit/- 1:213=50Kbit/100Kbit/3 , imq0 1:1=8Mbit/8Mbit/- "
	                      "1:213=50Kbit/200Kbit/3 "},
		// The first echo's connection is not marked yet at the LAN's ingress.
		{"lan_pings", "replies c0: imq1 1:213 2, imq0 1:213 3"},
		{"lan_stop", "noqueue no imq1"},
	};
	// All cases are compared even after one fails, which helps here: a wrong class tree usually
	// shows in the ping counts too, and seeing both tells a bad tree from a bad mark.
	for (const auto &c : cases)
		EXPECT_EQ(r.text(c.name), c.text) << "case " << c.name << "\n" << r.tail();
}

}  // namespace
