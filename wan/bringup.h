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
