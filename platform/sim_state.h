// The simulated device's state: plain text files under $ORVANE_ROOT/sim/ (see
// host_sim.cpp for their formats), changed under one lock so that
// overlapping invocations do not lose each other's changes.
#pragma once

#include "platform/host_backend.h"

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace host::sim {

std::string sim_file(std::string_view name);  // host path of a state file
void make_dirs(const std::string &file);      // the parents of a host path under the root
void write_file(const std::string &file, const std::string &text);
std::vector<std::string> split_lines(const std::string &text);
std::vector<std::string> split_words(const std::string &line);

struct sim_lock {
	int fd;
	sim_lock();
	~sim_lock();
	sim_lock(const sim_lock &) = delete;
	sim_lock &operator=(const sim_lock &) = delete;
};

// One journal line: the kind word and the rest as it stands.
void journal(std::string_view kind, const std::string &rest);
void journal_kernel(const std::vector<std::string> &words);

// ---- interfaces ----
std::vector<iface> load_ifaces();
void save_ifaces(const std::vector<iface> &ifs);
iface *find(std::vector<iface> &ifs, const std::string &name);
void add_iface(std::vector<iface> &ifs, const std::string &name, const std::string &kind, const std::string &mac);
void del_iface(std::vector<iface> &ifs, const std::string &name);
// A bridge without an address of its own takes its first port's, as Linux does.
void join_bridge(iface &br, iface &port);

// Apply a change to one interface under the lock; -1 when it does not exist.
template <class F> int change_iface(const std::string &name, F f)
{
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	iface *i = find(ifs, name);
	if (!i)
		return -1;
	f(*i, ifs);
	save_ifaces(ifs);
	return 0;
}

// ---- processes ----
struct proc_rec {
	int pid;
	std::string name;
	bool noterm;  // ignores SIGTERM
};
std::vector<proc_rec> load_procs();
void save_procs(const std::vector<proc_rec> &ps);
int add_proc(const std::string &name);  // the new fake pid

// Deliver a signal to the simulated processes that match; returns how many.
template <class Match> int deliver(int sig, Match match)
{
	sim_lock lock;
	std::vector<proc_rec> ps = load_procs(), kept;
	int hit = 0;
	for (proc_rec &p : ps) {
		if (!match(p)) {
			kept.push_back(p);
			continue;
		}
		hit++;
		bool dies = sig == SIGKILL || (sig == SIGTERM && !p.noterm) || sig == SIGINT;
		if (!dies)
			kept.push_back(p);
	}
	if (hit)
		save_procs(kept);
	return hit;
}

// ---- routes ----
struct route_rec {
	std::string dev, dst, gw, mask;
	int metric;
};
std::vector<route_rec> load_routes();
void save_routes(const std::vector<route_rec> &rs);

// ---- clock ----
struct sim_clock {
	long long now_us;
	long boot;  // seconds since the epoch
};
sim_clock load_clock();
void save_clock(const sim_clock &c);

// ---- programs ----
std::string base_name(const std::string &path);
bool is_executable(const std::string &file);
int run(const std::vector<std::string> &argv, const run_opts &opts);
int shell(const std::string &line);

// ---- radios (their state files, sim_programs.cpp) ----
int station_list(const std::string &ifname, std::vector<station_info> &out);
int survey_list(const std::string &ifname, std::vector<channel_info> &out);

}  // namespace host::sim
