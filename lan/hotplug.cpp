// The kernel's hot-plug event for a network interface: its queues spread
// over the CPUs, and a wireless client link joined to its radio's bridge.
#include "core/routines.h"
#include "lan/bridges.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdlib>

namespace {

constexpr int spread_queues = 8;
// Flows the receive steering table of a queue holds.
constexpr int queue_flows = 256;

// Queue q is bound to CPU q; queues beyond the CPUs steer nowhere.
void spread_queues_over_cpus(const std::string &ifname, int cores)
{
	struct queue_file {
		const char *format;  // queue number, then value
		bool cpu_mask;       // a hex CPU bit mask, else a decimal count
	};
	constexpr queue_file files[] = {
		{"/sys/class/net/%s/queues/rx-%d/rps_cpus", true},
		{"/sys/class/net/%s/queues/tx-%d/xps_cpus", true},
		{"/sys/class/net/%s/queues/rx-%d/rps_flow_cnt", false},
	};
	for (const queue_file &f : files)
		for (int q = 0; q < spread_queues; q++) {
			std::string path = vx_sprintf(f.format, ifname.c_str(), q);
			if (!f_exists(path.c_str()))
				continue;
			// The flow count is read by the kernel as a decimal number.
			unsigned mask = q < cores ? 1u << q : 0;
			writeproc(path.c_str(), f.cpu_mask ? vx_sprintf("%x", mask) : std::to_string(queue_flows));
		}
	writeproc("/proc/sys/net/core/rps_sock_flow_entries", "1024");
}

}  // namespace

void start_hotplug_net()
{
	const char *ifenv = getenv("INTERFACE"), *action = getenv("ACTION");
	if (!ifenv || !action)
		return;
	std::string ifname = ifenv;
	// The name comes from the kernel's event and goes into paths.
	if (!check_value("hotplug_net", "INTERFACE", ifname, kind::ifname, "event ignored"))
		return;
	bool add = std::string_view(action) == "add";
	int cores = add ? getlogicalcores() : 1;
	if (cores > 1)
		spread_queues_over_cpus(ifname, cores);

	size_t dot = ifname.rfind('.');
	if (!ifname.starts_with("wlan") || dot == std::string::npos || ifname.compare(dot + 1, 3, "sta"))
		return;
	std::string base = ifname.substr(0, dot);
	bool bridged = nvram_ngeti("%s_bridged", base.c_str()) == 1;
	if (add) {
		ifconfig(ifname.c_str(), 4163, nullptr, nullptr);
		if (!bridged)
			return;
		std::string br = getBridge(base.c_str());
		if (!br.empty())
			br_add_interface(br.c_str(), ifname.c_str());
		// The port settings of the base's "bridgesif" records, each in its bridge.
		each_record("bridgesif", [&](const std::string &rec) {
			std::optional<std::string> rbr = getentrybyidx(rec, 0), dev = getentrybyidx(rec, 1);
			if (rbr && dev && *dev == base && is_ifname(*rbr))
				apply_port_settings("hotplug_net", rbr->c_str(), ifname.c_str(), rec);
			return true;
		});
	} else if (std::string_view(action) == "remove") {
		ifconfig(ifname.c_str(), 0, nullptr, nullptr);
		std::string br = bridged ? getBridge(base.c_str()) : "";
		if (!br.empty())
			br_del_interface(br.c_str(), ifname.c_str());
	}
}
