// Access-restriction groups switched on and off at run time, without a
// firewall rebuild: "filter add N", "filter del N" (the schedule's cron
// lines) and "filtersync" (every group brought into line with the clock).
#include "core/routines.h"
#include "firewall/firewall.h"
#include "firewall/schedule.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char *rule_flags_file = "/tmp/.rule";

// The flags of "/tmp/.rule" up to the first token that is none; none when
// the file cannot be read.
std::optional<std::vector<bool>> read_rule_flags()
{
	if (!f_exists(rule_flags_file))
		return std::nullopt;
	std::string text = f_read(rule_flags_file);
	std::string line = vx_truncate(text.substr(0, text.find('\n')), 99);
	std::vector<bool> flags;
	for (std::string_view t : foreach (line, ",")) {
		if (t[0] != '0' && t[0] != '1')
			break;
		flags.push_back(t[0] == '1');
	}
	return flags;
}

// Group n's jump into lan2wan added (at its place among the groups in
// force before it) or removed, with its flag in "/tmp/.rule".
void switch_group(bool on, int n)
{
	if (!firewall_lock())
		return;
	std::optional<std::vector<bool>> flags = read_rule_flags();
	if (flags) {
		if (flags->size() < size_t(n))
			flags->resize(size_t(n), false);
		int before = 0;
		for (int i = 0; i < n - 1; i++)
			before += (*flags)[size_t(i)];
		(*flags)[size_t(n - 1)] = on;
		std::string text;
		for (bool f : *flags)
			text += f ? "1," : "0,";
		if (buf_to_file(rule_flags_file, text) == 0) {
			std::string chain = vx_sprintf("grp_%d", n);
			// Deleted first also when switched on, so that one copy stays.
			eval_va("iptables", "-D", "lan2wan", "-j", chain);
			// After a failed load the chain may be shorter than the count.
			if (on && eval_va("iptables", "-I", "lan2wan", std::to_string(before + 1), "-j", chain) != 0)
				eval_va("iptables", "-A", "lan2wan", "-j", chain);
		}
	}
	firewall_unlock();
}

constexpr const char *usage = "usage: filter [add|del] number\n";

}  // namespace

int filter_main(int argc, char **argv)
{
	if (argc < 3) {
		fputs(usage, stderr);
		return -1;
	}
	bool add = strcmp(argv[1], "add") == 0, del = strcmp(argv[1], "del") == 0;
	std::optional<unsigned> n = plain_decimal(argv[2], 9, true);
	if (!add && !del) {
		fputs(usage, stderr);
		return -1;
	}
	// Not a number, or 0: nothing to switch.
	if (!n || *n == 0)
		return 0;
	if (*n > unsigned(access_groups)) {
		fputs(usage, stderr);
		return -1;
	}
	switch_group(add, int(*n));
	return 0;
}

int filtersync_main(int, char **)
{
	// Without it the firewall has not built the groups.
	if (!f_exists(rule_flags_file))
		return 0;
	local_clock now = read_local_clock();
	int state[access_groups + 1];
	bool due = false;
	for (int n = 1; n <= access_groups; n++) {
		state[n] = schedule_state(read_schedule(n), now);
		bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
		due |= (state[n] == 0 && enabled) || (state[n] == 2 && !enabled);
	}
	bool sfe = due && nvram_invmatch("sfe", "0");
	if (sfe)
		stop_sfe();
	for (int n = 1; n <= access_groups; n++) {
		bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
		if (state[n] == 2 && !enabled) {
			nvram_nset("1", "tod%d_enabled", n);
			switch_group(true, n);
		} else if (state[n] == 0 && enabled) {
			nvram_unset(vx_sprintf("tod%d_enabled", n).c_str());
			switch_group(false, n);
		}
	}
	if (sfe)
		start_sfe();
	return 0;
}
