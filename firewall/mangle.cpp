// The mangle table of the rule buffer: WAN priority marks, TOS reset, MSS
// clamping, the TTL of tethered links, and the dual-link marks, which the
// restore would otherwise flush.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

// A rule given to the running IPv6 mangle table once: deleted, then appended
// ("CHAIN RULE", the WAN interface for its %s).
void ip6_mangle_once(const char *rule, const char *wan)
{
	for (const char *op : {"-D", "-A"})
		_evalpid(argv_of(std::string("ip6tables -t mangle ") + op + " " + rule, {wan}), nullptr, 0, nullptr);
}

void write_priority_marks(const char *wan)
{
	ipt_prerouting("-i %s -j MARK --set-mark 0x100000/0x100000", wan);
	ipt_postrouting("-o %s -j MARK --set-mark 0x100000/0x100000", wan);
}

}  // namespace

void write_mangle_table(const firewall_params &p)
{
	ipt_write("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
	const char *wan = p.wanface.c_str();
	bool ipv6 = nvram_match("ipv6_enable", "1");
	bool tethered = nvram_match("wan_proto", "iphone") || nvram_match("wan_proto", "android") ||
	                nvram_match("wan_proto", "3g");
	// Every rule below but the MSS clamp names the WAN interface.
	bool wan_ok =
		(nvram_matchi("wan_priority", 1) || nvram_matchi("filter_tos", 1) || tethered) &&
		check_value("firewall", "the WAN interface", p.wanface, kind::ifname, "its mangle rules are left out");
	bool marked = false;
	if (wan_ok && nvram_matchi("wan_priority", 1) && isvlan(wan)) {
		eval_va("vconfig", "set_egress_map", wan, "0", "6");
		eval_va("vconfig", "set_egress_map", wan, "1", "0");
		insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle "
		       "xt_DSCP "
		       "xt_CLASSIFY");
		write_priority_marks(wan);
		ipt_postrouting("-m mark --mark 0x100000/0x100000 -j CLASSIFY --set-class 0:1");
		ipt_postrouting("-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", wan);
		marked = true;
		if (ipv6) {
			for (const char *rule :
			     {"PREROUTING -i %s -j MARK --set-mark 0x100000/0x100000",
			      "POSTROUTING -o %s -j MARK --set-mark 0x100000/0x100000",
			      "POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY --set-class 0:1",
			      "POSTROUTING -o %s -p udp --dport 547 -j CLASSIFY --set-class 0:0"})
				ip6_mangle_once(rule, wan);
		}
	}
	if (wan_ok && nvram_matchi("filter_tos", 1)) {
		insmod("xt_DSCP");
		if (!marked)
			write_priority_marks(wan);
		ipt_postrouting("-m mark --mark 0x100000/0x100000 -j TOS --set-tos 0x00");
		if (ipv6)
			ip6_mangle_once("POSTROUTING -m mark --mark 0x100000/0x100000 -j TOS --set-tos 0x00", wan);
	}
	ipt_forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
	if (wan_ok && tethered) {
		insmod("xt_HL");
		ipt_ttl65(wan);
	}
	// Dual-link marks what enters from the LAN bridge (start_duallink); the
	// restore replaces the whole table, so the mark is part of it.
	if (nvram_match("duallink", "master") || nvram_match("duallink", "slave"))
		ipt_prerouting("-i br0 -j MARK --set-mark 1");
	ipt_write("COMMIT");
}
