// Kernel settings from NVRAM (connection tracking, TCP congestion control),
// and the overclocking setting that asks for a new CPU rating.
#include "boot/boot.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdio>
#include <string>

namespace {

// A tunable under /proc/sys/net, fed from a key; a null default reads the key
// as it stands.
struct net_tunable {
	const char *file;
	const char *key;
	const char *def;
};

// Each value goes to the old (ip_conntrack) and the new (nf_conntrack) name,
// whichever the kernel has.
constexpr net_tunable conntrack_tunables[] = {
	{"ipv4/ip_conntrack_max", "ip_conntrack_max", nullptr},
	{"ipv4/netfilter/ip_conntrack_max", "ip_conntrack_max", nullptr},
	{"nf_conntrack_max", "ip_conntrack_max", nullptr},
	{"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "ip_conntrack_tcp_timeouts", "3600"},
	{"netfilter/nf_conntrack_tcp_timeout_established", "ip_conntrack_tcp_timeouts", "3600"},
	{"ipv4/netfilter/ip_conntrack_udp_timeout", "ip_conntrack_udp_timeouts", "180"},
	{"netfilter/nf_conntrack_udp_timeout", "ip_conntrack_udp_timeouts", "180"},
};

}  // namespace

void start_conntrack()
{
	for (const net_tunable &t : conntrack_tunables)
		writeprocsysnet(t.file, t.def ? nvram_default_get(t.key, t.def) : nvram_safe_get(t.key));
}

void tune_network()
{
	start_conntrack();
	// Only kernels with pluggable congestion control list the algorithms.
	if (FILE *f = vx_fopen("/proc/sys/net/ipv4/tcp_available_congestion_control", "r")) {
		fclose(f);
		writeprocsysnet("ipv4/tcp_congestion_control", nvram_default_get("tcp_congestion_control", "westwood"));
		return;
	}
	std::string cc = nvram_safe_get("tcp_congestion_control");
	if (!nvram_exists("tcp_congestion_control"))
		cc = "westwood";
	bool westwood = cc == "westwood", bic = cc == "bic";
	writeprocsysnet("ipv4/tcp_westwood", westwood ? "1" : "0");
	writeprocsysnet("ipv4/tcp_vegas_cong_avoid", !westwood && !bic ? "1" : "0");
	writeprocsysnet("ipv4/tcp_bic", bic ? "1" : "0");
	writeprocsysnet("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
	writeprocsysnet("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
}

void start_overclocking()
{
	std::string clock = nvram_safe_get("overclocking");
	if (nvram_default_get("prev_overclocking", clock) != clock) {
		nvram_unset("cpu_rating");
		nvram_set("prev_overclocking", clock);
	}
	start_benchmark();
}
