// The QoS service: upload shaping on the WAN, download shaping on imq0 (and
// imq1 when shaping is done on the LAN side), the service and packet-kind
// marks, and the mark printer for scripts.
#include "core/daemon.h"
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "qos/qos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the QoS settings into tc trees, mangle chains and interface set-up, and takes them down
// again. start_qos checks the settings, prepares the imq devices, builds the trees with init_qos
// and lets classification collect filters and chain rules; these are loaded before apply_builtins
// hooks the chains into the built-in ones. A qos_setup carries the choices and the built-in rules
// from step to step, while lacking and qos_families are shared state that setup_families must fill
// before a rule is made. stop_qos works out the built-in rules from the settings again and only
// deletes them. The mark printer stands apart and needs none of this.
constexpr int ipv4_prios[] = {15, 13, 11, 9, 3};
constexpr const char *tcp_flags = "SYN ACK FIN RST URG PSH ALL NONE";
// Whether bridged traffic passes the netfilter hooks (LAN-side shaping).
constexpr const char *bridge_nf_files[] = {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                                           "bridge/bridge-nf-call-iptables"};

// Rules of the QoS chains with no value or the level-0 mark (%s).
struct fixed_rule {
	unsigned char families;
	const char *rule;
};
constexpr fixed_rule chain_heads[] = {
	{qos_v4 | qos_v6, "-A FILTER_OUT -j CONNMARK --restore-mark\n"},
	{qos_v4 | qos_v6, "-A FILTER_IN -j CONNMARK --restore-mark\n"},
};
// Only packets that still carry the level-0 mark enter SVQOS_SVCS, so a mark restored from the
// connection or set by an earlier rule wins. The save has to follow the jump, or the connection
// would keep the mark from before the service match. FILTER_IN ends here; FILTER_OUT stays open
// for the packet-kind rules and is closed by chain_tails.
constexpr fixed_rule service_jumps[] = {
	{qos_v4 | qos_v6, "-A FILTER_IN -m mark --mark %s -j SVQOS_SVCS\n"},
	{qos_v4 | qos_v6, "-A FILTER_IN -j CONNMARK --save-mark\n"},
	{qos_v4 | qos_v6, "-A FILTER_IN -j RETURN\n"},
	{qos_v4 | qos_v6, "-A FILTER_OUT -m mark --mark %s -j SVQOS_SVCS\n"},
};
constexpr fixed_rule chain_tails[] = {
	{qos_v4 | qos_v6, "-A FILTER_OUT -j CONNMARK --save-mark\n"},
	{qos_v4 | qos_v6, "-A FILTER_OUT -j RETURN\n"},
	{qos_v4 | qos_v6, "-A SVQOS_SVCS -j RETURN\n"},
};
// What the ICMP token puts into the highest class, per family.
constexpr fixed_rule icmp_rules[] = {
	{qos_v4, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100\n"},
	{qos_v6, "-A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100\n"},
};
// BitTorrent's rules beside its ipp2p one (%s: the mark).
constexpr fixed_rule bittorrent_rules[] = {
	{qos_v4 | qos_v6, "-A SVQOS_SVCS -m length --length 0:550 -m layer7 --l7proto bt -j MARK --set-mark %s\n"},
	{qos_v4 | qos_v6, "-A SVQOS_SVCS -m layer7 --l7proto bt2 -j MARK --set-mark %s\n"},
};

template <size_t N> void fixed_rules(const fixed_rule (&rows)[N], const char *value)
{
	for (const fixed_rule &r : rows)
		qos_rule(r.families, r.rule, value);
}

missing_extensions lacking[2];

bool offered(bool ipv6, std::string_view rule)
{
	return kernel_offers(lacking[ipv6], rule);
}

// Counts the interfaces whose <name>_mode setting is "wet". The name is copied to a string because
// "%s" needs a terminating zero, which a view into the list does not have.
int client_bridges()
{
	int n = 0;
	std::string all = getIfList();
	for (std::string_view i : foreach (all))
		n += nvram_nmatch("wet", "%s_mode", std::string(i).c_str());
	return n;
}

// The words of a rule for a built-in chain, from a format (argv_of).
void builtin(qos_setup &s, unsigned families, const char *add, std::string_view fmt,
             std::initializer_list<std::string_view> values)
{
	builtin_rule r{families, add, {}};
	if (qos_format(r.rule, fmt, values))
		s.builtins.push_back(r);
}

// The rules of the built-in chains that jump into the QoS chains, send
// traffic to the IMQ devices, and mark what comes back through the WAN
// address (NAT loopback).
void general_builtins(qos_setup &s)
{
	const unsigned all = qos_v4 | qos_v6;
	const std::string &wan = s.wan;
	builtin(s, all, "-I", "PREROUTING -j FILTER_IN", {});
	builtin(s, all, "-I", "POSTROUTING -j FILTER_OUT", {});
	// Three cases follow. Without LAN mode, only what enters from the WAN goes to device 0. In LAN
	// mode with a usable WAN and no client bridge, WAN input goes to device 0 and the rest to
	// device 1, except forwarded packets that leave through the WAN. In LAN mode otherwise,
	// everything in INPUT and FORWARD goes to device 1.
	bool lan_side = s.lan_mode && client_bridges() == 0 && !nvram_match("wan_proto", "disabled");
	if (!wan.empty() && (!s.lan_mode || lan_side))
		for (const char *chain : {"INPUT", "FORWARD"})
			builtin(s, all, "-A", "%s -i %s -j IMQ --todev 0", {chain, wan});
	if (!wan.empty() && lan_side) {
		builtin(s, all, "-A", "INPUT ! -i %s -j IMQ --todev 1", {wan});
		builtin(s, all, "-A", "FORWARD ! -i %s ! -o %s -j IMQ --todev 1", {wan, wan});
	} else if (s.lan_mode && !lan_side) {
		for (const char *chain : {"INPUT", "FORWARD"})
			builtin(s, all, "-A", "%s -j IMQ --todev 1", {chain});
	}
	// NAT loopback: what LAN clients send to the WAN address. An IPv4
	// address: for iptables only.
	std::string wanip = get_wan_ipaddr();
	if (!wan.empty() && wan != "wwan0" && is_ipv4(wanip) && wanactive(wanip.c_str()) &&
	    (nvram_matchi("block_loopback", 0) || nvram_match("filter", "off"))) {
		builtin(s, qos_v4, "-A", "PREROUTING ! -i %s -d %s -j MARK --set-mark %s",
		        {wan, wanip, get_NFServiceMark("FORWARD", 1)});
		builtin(s, all, "-A", "PREROUTING -j CONNMARK --save-mark", {});
	}
}

// Each rule deleted, then added unless only removing; IPv4 with iptables,
// IPv6 with ip6tables; the kernel's missing targets leave theirs out.
void apply_builtins(const qos_setup &s, bool add)
{
	for (const builtin_rule &r : s.builtins)
		for (int f = 0; f < 2; f++) {
			// The loop counter is used as a bit number, so qos_v4 must be bit 0 and qos_v6 bit 1.
			// A rule needs its own family bit and the active one: an IPv4-only rule with both
			// families on runs for f = 0 alone.
			if (!(r.families & qos_families & (1u << f)))
				continue;
			// Without IMQ its rules are left out (start_qos said so once).
			if ((!s.imq && r.rule.find(" IMQ ") != std::string::npos) || !kernel_offers(lacking[f], r.rule))
				continue;
			// Deleting a rule that is not there merely fails, and qos_run passes no status on, so
			// a first start works like a restart.
			for (const char *op : {"-D", add ? r.add : nullptr}) {
				if (!op)
					break;
				std::string command = f ? "ip6tables -t mangle " : "iptables -t mangle ";
				qos_run(command.append(op).append(" ").append(r.rule), {});
			}
		}
}

void setup_families(qos_setup &s)
{
	qos_families = nvram_match("ipv6_enable", "1") ? qos_v4 | qos_v6 : unsigned(qos_v4);
	lacking[0] = lacking_extensions(false);
	lacking[1] = lacking_extensions(true);
	qos_rule_offered = offered;
	// The question is asked on a copy, so it cannot alter the table that start_qos logs from at
	// its end.
	missing_extensions probe = lacking[0];
	s.imq = kernel_offers(probe, "-j IMQ");
	s.lan_mode = nvram_match("wshaper_dev", "LAN");
	s.wan = safe_get_wan_face();
	// An empty name is how the rest of the code knows there is no WAN to shape; start_qos and
	// stop_qos turn it back into "xx" for init_qos and deinit_qos.
	if (s.wan == "br0" || s.wan == "xx" ||
	    !check_value("qos", "the WAN interface", s.wan, batch_ifname, "it is not shaped"))
		s.wan.clear();
}

// The valid records of svqos_svcs.
void read_services(qos_setup &s)
{
	qos_each_record("svqos_svcs", "sssd", 4, [&](const qos_record &f) {
		// The words are copied because the record's views point into a list that is gone once
		// qos_each_record returns.
		qos_service svc{std::string(f[0]), std::string(f[1]), std::string(f[2]), 0};
		const char *skipped = "the service is skipped";
		if (!qos_service_name_ok("svqos_svcs", svc.name, skipped) ||
		    !qos_level_ok("svqos_svcs", f[3], skipped, svc.level))
			return;
		// Only the udp, tcp and both kinds put the ports into a rule, so for other kinds the field
		// is not checked.
		bool ports = qos_proto_kinds(svc.proto) & (qos_udp | qos_tcp | qos_both);
		if (ports && !check_value("qos", "svqos_svcs", svc.ports, kind::port_range, skipped))
			return;
		// iptables writes a range with a colon: 6881-6889 becomes 6881:6889.
		for (char &c : svc.ports)
			if (c == '-')
				c = ':';
		s.services.push_back(svc);
	});
}

void class_filters(const char *dev)
{
	// Levels and priorities are paired by position, so ipv4_prios needs an entry for each element
	// of qos_levels.
	for (size_t i = 0; i < std::size(qos_levels); i++)
		qos_mark_filter(dev, qos_levels[i].level, ipv4_prios[i]);
}

// Without IMQ: the device named imqN is an IFB fed from the ingress of
// feed, each packet's connection mark restored first.
void feed_ifb(const char *ifb, const std::string &feed)
{
	// Ingress is handled before netfilter sees the packet, so no chain has marked it yet; the
	// connmark action is what lets the mark filters on the IFB pick a class. "match u32 0 0" fits
	// every packet. The ipv6 filter is added only when that family is on.
	qos_tc<"qdisc add dev %s handle ffff: ingress\n">(feed);
	for (const char *proto : {"ip", "ipv6"}) {
		if (strcmp(proto, "ipv6") == 0 && !(qos_families & qos_v6))
			break;
		qos_tc<"filter add dev %s parent ffff: protocol %s u32 match u32 0 0 action connmark action mirred "
		       "egress redirect dev %s\n">(feed, proto, ifb);
	}
}

// The devices an IFB feeds from: imq0 the WAN, imq1 the LAN bridge.
std::string ifb_feed(const qos_setup &s, int n)
{
	if (n == 0)
		return s.wan;
	std::string lan = nvram_safe_get("lan_ifname");
	return batch_ifname.valid(lan) ? lan : "br0";
}

void classification(qos_setup &s)
{
	const unsigned all = qos_v4 | qos_v6;
	insmod("ipt_mark xt_mark ipt_CONNMARK xt_CONNMARK ipt_mac xt_mac xt_multiport");
	if (s.lan_mode) {
		for (const char *f : bridge_nf_files)
			writeprocsysnet(f, "1");
		insmod("ebtables");
	}
	// The trees were rebuilt by init_qos, without filters: none to remove.
	if (!s.wan.empty() && !s.lan_mode) {
		class_filters(s.wan.c_str());
		init_ackprio(s.wan.c_str());
	}
	class_filters("imq0");
	if (s.lan_mode)
		class_filters("imq1");
	if (!s.imq) {
		if (!s.wan.empty())
			feed_ifb("imq0", ifb_feed(s, 0));
		if (s.lan_mode)
			feed_ifb("imq1", ifb_feed(s, 1));
	}
	// The chains are declared before rules are appended to them. From here the order of calls is
	// the order of matching: in FILTER_OUT the mark is restored first, then come the jump to the
	// services, the packet kinds, the save and the return.
	for (const char *chain : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"})
		qos_chain(all, chain);
	fixed_rules(chain_heads, "");
	general_builtins(s);
	read_services(s);
	build_client_classes(s);
	if (nvram_match("wk_mode", "ospf"))
		qos_rule(all, "-A FILTER_OUT -p ospf -j MARK --set-mark %s\n", s.level0.c_str());
	for (const qos_service &svc : s.services) {
		std::string mark = qos_nfmark(svc.level);
		unsigned kinds = qos_proto_kinds(svc.proto);
		// Each matching protocol gets rules for the destination port and for the source port, so a
		// service of kind qos_both yields four rules per family.
		for (const char *proto : {"udp", "tcp"})
			if (kinds & (qos_both | (*proto == 'u' ? qos_udp : qos_tcp)))
				for (const char *dir : {"--dport", "--sport"})
					qos_rule(all, "-A SVQOS_SVCS -p %s -m %s %s %s -j MARK --set-mark %s\n", proto,
					         proto, dir, svc.ports.c_str(), mark.c_str());
		if (svc.name == "windows-telemetry" || svc.name == "ubnt-telemetry" || svc.name == "ad-telemetry")
			continue;
		if (kinds & qos_l7) {
			insmod("ipt_layer7 xt_layer7");
			qos_rule(all, "-A SVQOS_SVCS -m layer7 --l7proto %s -j MARK --set-mark %s\n", svc.name.c_str(),
			         mark.c_str());
		}
		if (kinds & qos_p2p) {
			const char *option = qos_p2p_option(svc.name);
			if (!option) {
				vx_loginfo("qos",
				           "svqos_svcs: %s is no p2p protocol; the rest of its record is skipped",
				           svc.name.c_str());
				continue;
			}
			insmod("ipt_ipp2p xt_ipp2p");
			qos_rule(all, "-A SVQOS_SVCS -p tcp -m ipp2p --%s -j MARK --set-mark %s\n", option,
			         mark.c_str());
			if (strcmp(option, "bit") == 0)
				fixed_rules(bittorrent_rules, mark.c_str());
		}
	}
	fixed_rules(service_jumps, s.level0.c_str());
	std::string pkts = nvram_safe_get("svqos_pkts");
	for (std::string_view t : foreach (pkts, " |")) {
		// Four bytes hold the longest accepted words, such as NONE and ICMP; a longer token is
		// judged by its first four.
		std::string token(t.substr(0, 4));
		if (token == "ICMP")
			fixed_rules(icmp_rules, "");
		else if (strhas(tcp_flags, token)) {
			// Mask and expected flags are the same word, so "SYN SYN" matches when SYN is set,
			// whatever the other flags are. The length limit keeps segments with much data out of
			// class 1:100.
			qos_rule(all,
			         "-A FILTER_OUT -p tcp -m tcp --tcp-flags %s %s -m length --length 0:64 -j CLASSIFY "
			         "--set-class 1:100\n",
			         token.c_str(), token.c_str());
		} else {
			check_value("qos", "svqos_pkts", token,
			            {"a TCP flag name or ICMP", [](std::string_view) { return false; }},
			            "it is skipped");
		}
	}
	fixed_rules(chain_tails, "");
}

// Without full only the first command runs, so outside LAN mode imq1 is just taken down.
void imq_device(const char *name, bool full)
{
	for (const char *fmt :
	     {"ifconfig %s down", "ifconfig %s mtu 1500", "ifconfig %s txqueuelen 30", "ifconfig %s up"}) {
		qos_run(fmt, {name});
		if (!full)
			return;
	}
}

}  // namespace

void start_qos()
{
	qos_setup s;
	if (!nvram_match("tcp_congestion_control", "bbr"))
		writeprocsysnet("core/default_qdisc", "sfq");
	if (!nvram_matchi("wshaper_enable", 1)) {
		start_sfe();
		return;
	}
	stop_sfe();
	setup_families(s);
	if (!s.lan_mode && (nvram_match("wan_proto", "disabled") || client_bridges() > 0))
		return;
	writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
	std::string up = nvram_safe_get("wshaper_uplink"), down = nvram_safe_get("wshaper_downlink");
	// A missing rate ends the start silently; one that is present but not a number up to
	// qos_max_rate is logged by qos_number.
	if (up.empty() || down.empty())
		return;
	unsigned uplink, downlink;
	const char *skipped = "no shaping is set up";
	if (!qos_number("wshaper_uplink", up, qos_max_rate, skipped, uplink) ||
	    !qos_number("wshaper_downlink", down, qos_max_rate, skipped, downlink))
		return;
	int mtu = get_mtu_val();
	std::string aqd = nvram_safe_get("svqos_aqd");
	insmod("imq ipt_IMQ xt_IMQ sch_red sch_hfsc sch_htb sch_sfq sch_tbf sch_cbq");
	if (aqd == "fq_codel")
		insmod("sch_fq_codel");
	if (aqd == "pie")
		insmod("sch_pie");
	if (s.imq) {
		imq_device("imq0", true);
		imq_device("imq1", s.lan_mode);
	} else {
		if (s.lan_mode)
			vx_loginfo("qos",
			           "the kernel lacks IMQ: imq0 and imq1 are IFB devices fed from the ingress of the "
			           "WAN and the LAN");
		else
			vx_loginfo("qos", "the kernel lacks IMQ: imq0 is an IFB device fed from the ingress of %s",
			           s.wan.empty() ? "no WAN" : s.wan.c_str());
		insmod("ifb sch_ingress cls_u32 act_mirred act_connmark");
		for (int n = 0; n < (s.lan_mode ? 2 : 1); n++) {
			const char *ifb = n ? "imq1" : "imq0";
			qos_run("ip link add %s txqueuelen 30 type ifb", {ifb});
			qos_run("ip link set %s up", {ifb});
			std::string feed = ifb_feed(s, n);
			if (!feed.empty())
				qos_tc_clear<"qdisc del dev %s ingress\n">(feed);
		}
	}
	const char *wan = s.wan.empty() ? "xx" : s.wan.c_str();
	s.level0 = qos_nfmark(0);
	init_qos(nvram_geti("qos_type") == 0 ? "htb" : "hfsc", int(uplink), int(downlink), wan, mtu, "imq0",
	         aqd.c_str(), s.lan_mode ? "imq1" : nullptr);
	// Order matters: classification hangs filters on the trees init_qos has just built, and the
	// jumps of apply_builtins need FILTER_IN and FILTER_OUT to exist, so the chains are loaded
	// first.
	classification(s);
	qos_tc_run();
	qos_rules_load();
	apply_builtins(s, true);
	log_left_out(lacking[0]);
	log_left_out(lacking[1]);
	for (std::string_view i : foreach (s.down_ifs)) {
		std::string name(i);
		if (!is_mac80211(name))
			qos_run("ifconfig %s up", {name});
	}
	start_set_routes();
	nvram_seti("qos_done", 1);
	run_firewall_hooks();
}

void stop_qos()
{
	qos_setup s;
	nvram_seti("qos_done", 0);
	setup_families(s);
	// The IPv6 rules of a start made while IPv6 was on go too.
	qos_families = qos_v4 | qos_v6;
	const char *wan = s.wan.empty() ? "xx" : s.wan.c_str();
	// One tc process for the trees, the IFB feeds and every interface's root.
	const char *prefixes =
		nvram_match("dsa", "1")
			? "bond ixp vlan wlan ra rb apcli wds wl br oet lan wan 10gcopper 10gsfp vxlan ofdm"
			: "bond eth ixp vlan wlan ra rb apcli wds wl br oet lan wan 10gcopper 10gsfp "
			  "vxlan ofdm ppp imq tun tap";
	std::string ifs = getIfLists(prefixes);
	for (std::string_view i : foreach (ifs))
		if (batch_ifname.valid(i))
			qos_tc_clear<"qdisc del dev %s root\n">(i);
	if (!s.imq)
		for (int n = 0; n < 2; n++) {
			std::string feed = ifb_feed(s, n);
			if (!feed.empty())
				qos_tc_clear<"qdisc del dev %s ingress\n">(feed);
		}
	deinit_qos(wan, "imq0", "imq1");
	if (!s.imq)
		for (const char *ifb : {"imq0", "imq1"})
			if (ifexists(ifb))
				qos_run("ip link del %s", {ifb});
	// The rules of the built-in chains, then the QoS chains themselves.
	general_builtins(s);
	std::vector<std::string> chains = {"FILTER_IN", "FILTER_OUT", "SVQOS_SVCS"};
	qos_each_record("svqos_devs", "sdddd", 5, [&](const qos_record &f) {
		if (!batch_ifname.valid(f[0]))
			return;
		dev_imq_rules(s, f[0], true);
		dev_imq_rules(s, f[0], false);
		for (const char *dir : {"_IN", "_OUT"})
			chains.push_back(std::string("FILTER_").append(f[0]) + dir);
	});
	apply_builtins(s, false);
	// All chains are flushed before one is deleted, as a chain that another still jumps to cannot
	// be removed; apply_builtins has already deleted the jumps from the built-in chains.
	for (int f = 0; f < 2; f++)
		if (qos_families & (1u << f))
			for (const char *op : {"-F", "-X"})
				for (const std::string &c : chains)
					qos_run("%s -t mangle %s %s", {f ? "ip6tables" : "iptables", op, c});
	for (const char *f : bridge_nf_files)
		writeprocsysnet(f, "0");
	rmmod("xt_IMQ ipt_IMQ imq sch_codel sch_fq_codel sch_fq_codel_fast sch_cake sch_red sch_hfsc sch_htb sch_sfq "
	      "sch_tbf sch_cbq");
}

int get_nfmark_main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  "
		                "QOS\n\n\teg: get_nfmark QOS 10\n");
		return 1;
	}
	// Text that is no number reads as 0. A negative number is turned away before the cast, which
	// would make a huge unsigned value of it.
	long n = atol(argv[2]);
	std::string mark = n < 0 ? "" : get_NFServiceMark(argv[1], (unsigned long)n);
	if (mark.empty()) {
		fprintf(stderr, "get_nfmark: no %s mark %s\n", argv[1], argv[2]);
		return 1;
	}
	printf("%s\n", mark.c_str());
	return 0;
}
