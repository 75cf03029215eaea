// What the WAN start shares between its connection types.
#pragma once

#include <string>

// One start of the WAN, as its first steps found it.
struct wan_start {
	std::string face;   // the interface that carries the WAN
	std::string lower;  // the interface the PPP types run over
	std::string proto;  // "wan_proto"
	int redial;         // 1 when the WAN is dialled again
};

// "tvnicfrom" names the interface that also carries IPTV, or is removed.
void note_iptv();

// The PPP connection types.
void start_pppoe_link(const wan_start &w);
void start_pppoe_dual_link(const wan_start &w);
void start_pptp_link(const wan_start &w);

// The pieces the PPP types share (the account's checks: wan/ppp_values.h).
// "/tmp/ppp", root's only; pppd's ip-up and ip-down hooks linked to rc there.
void make_ppp_dir();
void link_ppp_hooks();
// pppd started on "/tmp/ppp/options.pppoe", its hooks in place, after the
// clients that may hold the WAN (old_pppd describes the pppd ended).
void launch_pppoe(const char *old_pppd);
// The address (or the peer's) that pppd gave ifname: 4 tries a second apart,
// "" when it has none.
std::string ppp_link_address(const std::string &ifname, bool peer);
