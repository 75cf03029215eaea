// The two implementations behind host.h: one table of operations each.
#pragma once

#include "platform/host.h"

namespace host {

struct backend {
	int (*run)(const std::vector<std::string> &argv, const run_opts &opts);
	int (*shell)(const std::string &line);
	std::vector<process> (*processes)();
	int (*kill)(int pid, int sig);
	int (*signal_name)(const std::string &name, int sig);
	int (*fork_detached)();
	std::string (*resolve)(const std::string &name);
	long (*now)();
	long (*uptime)();
	long (*cpu_ticks)();
	void (*sleep_micro)(unsigned long long micros);  // 32 bits hold only 71 minutes
	std::vector<iface> (*interfaces)();
	bool (*find_iface)(const std::string &name, iface &out);
	int (*set_flags)(const std::string &name, int flags);
	int (*set_addr)(const std::string &name, const std::string &addr, const std::string &mask);
	int (*set_hwaddr)(const std::string &name, const std::string &mac);
	int (*set_mtu)(const std::string &name, int mtu);
	int (*set_txqlen)(const std::string &name, int len);
	int (*bridge_add)(const std::string &br);
	int (*bridge_del)(const std::string &br);
	int (*bridge_addif)(const std::string &br, const std::string &port);
	int (*bridge_delif)(const std::string &br, const std::string &port);
	int (*bridge_param)(const std::string &br, const std::string &port, const std::string &param, long value);
	int (*route)(bool add, const std::string &dev, int metric, const std::string &dst, const std::string &gw,
	             const std::string &mask);
	int (*mount)(const std::string &src, const std::string &target, const std::string &fstype,
	             unsigned long flags, const std::string &data);
	int (*umount)(const std::string &target, int flags);
	int (*mknod)(const std::string &path, unsigned mode, unsigned major, unsigned minor);
	int (*set_hostname)(const std::string &name);
	int (*set_console_level)(int level);
	int (*set_clock)(long seconds);
	int (*set_domainname)(const std::string &name);
	int (*get_gpio)(int pin);
	int (*set_gpio)(int pin, int value);
	int (*led)(int which, int action);
	void (*syslog_line)(const std::string &tag, const std::string &text);
	void (*crash_tag)(const std::string &text);
};

extern const backend live_backend;
extern const backend sim_backend;

// Called before anything that lets another process observe this one: the
// pending NVRAM writes are made visible.
void before_external();

// Shared by both backends: fork and exec argv with the given options.
// env_extra entries are "NAME=value" added to the child's environment.
int spawn(const std::vector<std::string> &argv, const run_opts &opts, const std::string &outfile_host);

}  // namespace host
