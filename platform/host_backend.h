// The two implementations behind host.h: one table of operations each.
#pragma once

#include "platform/host.h"

namespace host {

// The operations a backend provides: result, name, parameters, and the
// arguments that pass them on. The backend struct, both backends' tables
// (each operation's routine named live_NAME and sim_NAME) and the forwarding
// of host.h's functions are made from this list, so a new operation is its
// declaration in host.h, one line here and one routine in each backend.
#define HOST_FORWARDED(OP)                                                                                    \
	OP(int, run, (const std::vector<std::string> &argv, const run_opts &opts), (argv, opts))                 \
	OP(int, shell, (const std::string &line), (line))                                                         \
	OP(std::vector<process>, processes, (), ())                                                               \
	OP(int, kill, (int pid, int sig), (pid, sig))                                                             \
	OP(int, signal_name, (const std::string &name, int sig), (name, sig))                                     \
	OP(std::string, resolve, (const std::string &name), (name))                                               \
	OP(long, now, (), ())                                                                                     \
	OP(long, uptime, (), ())                                                                                  \
	OP(long, cpu_ticks, (), ())                                                                               \
	OP(std::vector<iface>, interfaces, (), ())                                                                \
	OP(bool, find_iface, (std::string_view name, iface &out), (name, out))                                    \
	OP(int, set_flags, (const std::string &name, int flags), (name, flags))                                   \
	OP(int, set_addr, (const std::string &name, const std::string &addr, const std::string &mask),            \
	   (name, addr, mask))                                                                                    \
	OP(int, set_hwaddr, (const std::string &name, const std::string &mac), (name, mac))                       \
	OP(int, set_mtu, (const std::string &name, int mtu), (name, mtu))                                         \
	OP(int, set_txqlen, (const std::string &name, int len), (name, len))                                      \
	OP(int, bridge_add, (const std::string &br), (br))                                                        \
	OP(int, bridge_del, (const std::string &br), (br))                                                        \
	OP(int, bridge_addif, (const std::string &br, const std::string &port), (br, port))                       \
	OP(int, bridge_delif, (const std::string &br, const std::string &port), (br, port))                       \
	OP(int, bridge_param, (const std::string &br, const std::string &port, const std::string &param, long value), \
	   (br, port, param, value))                                                                              \
	OP(int, route,                                                                                            \
	   (bool add, const std::string &dev, int metric, const std::string &dst, const std::string &gw,         \
	    const std::string &mask),                                                                             \
	   (add, dev, metric, dst, gw, mask))                                                                     \
	OP(int, mount,                                                                                            \
	   (const std::string &src, const std::string &target, const std::string &fstype, unsigned long flags,   \
	    const std::string &data),                                                                             \
	   (src, target, fstype, flags, data))                                                                    \
	OP(int, umount, (const std::string &target, int flags), (target, flags))                                  \
	OP(int, mknod, (const std::string &path, unsigned mode, unsigned major, unsigned minor),                  \
	   (path, mode, major, minor))                                                                            \
	OP(int, set_hostname, (const std::string &name), (name))                                                  \
	OP(int, set_console_level, (int level), (level))                                                          \
	OP(int, set_clock, (long seconds), (seconds))                                                             \
	OP(int, set_domainname, (const std::string &name), (name))                                                \
	OP(int, get_gpio, (int pin), (pin))                                                                       \
	OP(int, set_gpio, (int pin, int value), (pin, value))                                                     \
	OP(int, led, (int which, int action), (which, action))                                                    \
	OP(int, driver_request, (const std::string &ifname, int op, void *data, size_t len),                      \
	   (ifname, op, data, len))                                                                               \
	OP(void, syslog_line, (int level, const std::string &tag, const std::string &text), (level, tag, text))   \
	OP(void, crash_tag, (const std::string &text), (text))                                                   \
	OP(int, scan_results, (const std::string &ifname, std::vector<scan_bss> &out), (ifname, out))            \
	OP(int, stations, (const std::string &ifname, std::vector<station_info> &out), (ifname, out))            \
	OP(int, channel_survey, (const std::string &ifname, std::vector<channel_info> &out), (ifname, out))

// The operations whose public functions in host.cpp do more than pass on.
#define HOST_OPERATIONS(OP)                                                                                   \
	HOST_FORWARDED(OP)                                                                                        \
	OP(int, fork_detached, (), ())                                                                            \
	OP(void, sleep_micro, (unsigned long long micros), (micros)) /* 32 bits hold only 71 minutes */         \
	OP(void, crash_line, (std::string_view program, std::string_view signal, std::string_view tag),          \
	   (program, signal, tag))

struct backend {
#define HOST_MEMBER(result, name, params, args) result(*name) params;
	HOST_OPERATIONS(HOST_MEMBER)
#undef HOST_MEMBER
};

extern const backend live_backend;
extern const backend sim_backend;
bool simulated();  // the seam's own files only: nothing above asks which backend runs

// Called before anything that lets another process observe this one: the
// hook the store registered makes its pending writes visible.
void before_external();

// Shared by both backends: fork and exec argv with the given options.
// env_extra entries are "NAME=value" added to the child's environment.
int spawn(const std::vector<std::string> &argv, const run_opts &opts, const std::string &outfile_host);

}  // namespace host
