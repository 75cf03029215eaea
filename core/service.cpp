// The service command and the call through a link: dispatch into the
// registry with the start protocol of deps and proc.
#include "core/service.h"
#include "core/registry.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstring>

namespace {

// Finds a row in a table of service entries by name and runs one of its function pointers as the
// command word asks. service_dispatch reads "name command args" and hands the row to
// start_protocol, restart_row or main_row; link_dispatch goes from a link's name straight to a
// row's main routine. service_main and link_main bind both to the program's registry. Pointers in
// a row may be null, which is why commands are matched together with the pointers they need.
const service_entry *find_row(registry_view reg, const char *name)
{
	for (const service_entry &e : reg)
		if (!strcmp(e.name, name))
			return &e;
	return nullptr;
}

// With deps, the start runs only if nvram_states reports a change, the process is gone, or
// force_start is set. For example, unchanged keys with a live process and no "-f" return without
// calling start.
void start_protocol(const service_entry &e, bool force_start)
{
	vx_debug(2, "call start for %s\n", e.name);
	const char *keys = nullptr;
	bool changed;
	if (e.deps) {
		keys = e.deps();
		vx_debug(2, "%s_deps exists, check nvram params %s\n", e.name, keys);
		changed = nvram_states(keys);
		// The process is looked for only when the settings did not change, since a change already
		// decides for a start.
		if (!changed && e.proc) {
			vx_debug(2, "%s_proc exists, check process\n", e.name);
			if (pidof(e.proc()) == -1) {
				vx_debug(2, "process died or is not existing, trigger restart\n");
				changed = true;
			}
		}
	} else if (e.proc) {
		// Without deps there are no keys to compare, so the start goes ahead whether or not the
		// process runs.
		changed = true;
	} else {
		e.start();
		return;
	}
	if (!changed && !force_start)
		return;
	e.start();
	if (keys)
		nvram_states(keys);
}

// The row's own restart routine is preferred; "cold" or a missing routine means stop and then
// start. Neither way consults deps or proc.
void restart_row(const service_entry &e, bool cold)
{
	vx_debug(2, "call restart for %s\n", e.name);
	if (e.restart && !cold) {
		e.restart();
		return;
	}
	e.stop();
	e.start();
}

// The caller must have made sure of argc >= 3. With "service x main a b", argc is 5 and the
// routine gets x, a, b, a closing null and a count of 3.
int main_row(const service_entry &e, int argc, char **argv)
{
	vx_debug(2, "call main for %s\n", e.name);
	// Entry 0 is the service name, then arguments 3 and on; the vector lives
	// until the process ends.
	char **args = new char *[size_t(argc)];
	args[0] = argv[1];
	for (int i = 3; i < argc; i++)
		args[i - 2] = argv[i];
	args[argc - 2] = nullptr;
	return e.main(argc - 2, args);
}

// The services the network rests on stop last, in this order.
constexpr const char *last_stops[] = {"wan", "vlantagging", "bridgesif", "bridging", "syslog", "lan"};

void shutdown_all(registry_view reg)
{
	// The first pass follows registry order and leaves out the names in last_stops; the second
	// looks those up one by one, so their order comes from the array and absent rows are skipped.
	for (const service_entry &e : reg) {
		bool later = false;
		for (const char *n : last_stops)
			later |= !strcmp(e.name, n);
		if (!later && e.stop)
			e.stop();
	}
	for (const char *n : last_stops)
		if (const service_entry *e = find_row(reg, n); e && e->stop)
			e->stop();
}

void usage_line(const char *name, const std::string &flags)
{
	size_t len = strlen(name);
	// Tabs stand in for padding: 5 characters take three tabs, 10 take two and 16 take one, and
	// the flags start at column 32 in each case.
	const char *fmt = len < 8 ? "\t%s\t\t\t%s\n" : len < 16 ? "\t%s\t\t%s\n" : "\t%s\t%s\n";
	printf(fmt, name, flags.c_str());
}

// The flag text is bounded as a 128-byte buffer would bound it.
void attach(std::string &flags, const char *piece)
{
	flags.append(piece);
	if (flags.size() > 127)
		flags.resize(127);
}

void usage(registry_view reg, const char *argv0)
{
	printf("%s servicename start|stop|restart|shutdown|main args... [-f]\n", argv0);
	fputs("commands:\n"
	      "start          : starts a registered service\n"
	      "stop           : stops a registered service\n"
	      "restart [cold] : stops a registered service\n"
	      "shutdown       : shutdown all service\n\n"
	      "options:\n"
	      "-f : force start of service, no matter if neccessary\n"
	      "List of services:\n",
	      stdout);
	for (const service_entry &e : reg) {
		if (!e.start && !e.stop)
			continue;
		std::string flags;
		if (e.start)
			attach(flags, "[start] ");
		if (e.stop)
			attach(flags, "[stop] ");
		// "emulated" is what restart_row does without a restart routine: stop, then start.
		if (e.start && e.stop)
			attach(flags, e.restart ? "[restart] (native) " : "[restart] (emulated) ");
		else if (e.restart)
			attach(flags, "[restart] (native) ");
		usage_line(e.name, flags);
	}
	fputs("\nList of main routines:\n", stdout);
	for (const service_entry &e : reg)
		if (e.main)
			usage_line(e.name, "[main]");
}

}  // namespace

int service_dispatch(registry_view reg, int argc, char **argv)
{
	if (argc < 2 || (argc == 2 && strcmp(argv[1], "shutdown"))) {
		usage(reg, argv[0]);
		return -1;
	}
	vx_debug(2, "call service for %s\n", argv[1]);
	bool force_start = argc >= 4 && !strcmp(argv[3], "-f");
	airbag_setpostinfo(argv[1]);
	if (!strcmp(argv[1], "shutdown")) {
		shutdown_all(reg);
		return 0;
	}
	const service_entry *e = find_row(reg, argv[1]);
	if (!e) {
		vx_debug(2, "function %s_%s not found\n", argv[2], argv[1]);
		fprintf(stderr, "method %s not found\n", argv[1]);
		return -1;
	}
	const char *cmd = argv[2];
	if (!strcmp(cmd, "start") && e->start) {
		start_protocol(*e, force_start);
		return vx_has_failed();
	}
	if (!strcmp(cmd, "stop") && e->stop) {
		vx_debug(2, "call stop for %s\n", e->name);
		e->stop();
		return vx_has_failed();
	}
	if (!strcmp(cmd, "restart") && ((e->start && e->stop) || e->restart)) {
		restart_row(*e, argc >= 4 && !strcmp(argv[3], "cold"));
		return vx_has_failed();
	}
	if (!strcmp(cmd, "main") && e->main)
		return main_row(*e, argc, argv);
	vx_debug(2, "function %s_%s not found\n", cmd, e->name);
	return -1;
}

static const service_entry *row_by_name(link_index rows, const char *name)
{
	size_t lo = 0, hi = rows.size();
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		int c = strcmp(rows[mid]->name, name);
		if (!c)
			return rows[mid];
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

// An alias is never a row's name, so it is looked at only when no row has the name.
const service_entry *link_row(link_index rows, const char *base)
{
	if (const service_entry *e = row_by_name(rows, base))
		return e;
	for (const link_alias &a : link_aliases)
		if (!strcmp(a.file, base))
			return row_by_name(rows, a.row);
	return nullptr;
}

int link_dispatch(link_index rows, const char *base, int argc, char **argv)
{
	const service_entry *e = link_row(rows, base);
	if (!e) {
		fprintf(stderr, "cannot find method %s\n", base);
		return -1;
	}
	vx_debug(2, "call main for %s\n", e->name);
	return e->main(argc, argv);
}

std::vector<const char *> link_names(registry_view reg)
{
	std::vector<const char *> names = firmware_command_names();
	names.insert(names.begin(), rc_command);
	for (const link_alias &a : link_aliases)
		names.push_back(a.file);
	for (const service_entry &e : reg)
		if (e.main && !e.no_link)
			names.push_back(e.name);
	return names;
}

int service_main(int argc, char **argv)
{
	return service_dispatch(service_registry, argc, argv);
}

int link_main(const char *base, int argc, char **argv)
{
	return link_dispatch(link_rows, base, argc, argv);
}
