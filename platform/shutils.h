// The firmware's process and shell library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Run a program (found on PATH) with an argument list built at run time.
// With a time-out the child gets at most that many seconds; with a pid slot
// the call returns at once and the slot holds the child's pid. The result is
// the exit status, or -1 when it could not be run.
int _evalpid(const std::vector<std::string> &argv, const char *outfile, int timeout, int *pid_slot);
// The same, with the command logged; for daemons that fork themselves.
int _log_evalpid(const std::vector<std::string> &argv, const char *outfile, int timeout, int *pid_slot);
// As _evalpid, with the program's standard output and error piped into the
// program reader (such as the system logger), which is started beside it and
// never waited for. No shell: both are argument lists.
int _evalpid_piped(const std::vector<std::string> &argv, const std::vector<std::string> &reader, int *pid_slot);

// An argument list from a format: the format's words, each "%s" in a word
// replaced by the next value. A value stays inside its word whatever it
// holds, so it can never add an argument or an option.
//   argv_of("-A INPUT -i %s -p tcp --dport %s -j ACCEPT", {wan, port})
std::vector<std::string> argv_of(std::string_view fmt, std::initializer_list<std::string_view> values);

// _evalpid (or, logged, _log_evalpid) of these words, waited for. The list is
// made into strings here, once, not at each of the many calls below.
int eval_words(std::initializer_list<std::string_view> words, bool logged);

template <class... Args> int eval_va(const char *prog, const Args &...args)
{
	return eval_words({std::string_view(prog), std::string_view(args)...}, false);
}
template <class... Args> int log_eval_va(const char *prog, const Args &...args)
{
	return eval_words({std::string_view(prog), std::string_view(args)...}, true);
}

// A shell line. Only fixed text and settings go into one, never peer data.
int sysprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vx_system(const std::string &line);
// Connection tracking flushed through the firmware kernel's proc files
// (reading one flushes; a kernel without them only prints an error).
void flush_conntrack();

int vx_kill(int pid, int sig);
int pidof(const char *name);                 // a pid, -1 when none runs
// True when process pid runs and is a process of that name: a pid read from a
// pid file may be stale, or taken again by another program.
bool pid_is(int pid, const char *name);
int killall(const char *name, int sig);      // 0 when some process was signalled
void waitfordead(const char *name, int seconds);
