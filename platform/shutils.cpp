// Processes and shell lines, over the host seam.
#include "platform/shutils.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <algorithm>
#include <unistd.h>

// Passes commands to the host layer: argument vectors to host::run, text lines to host::shell.
// Templates are turned into vectors by argv_of, and eval_words chooses between the plain and the
// logged run. The process helpers look names and pids up afresh on each call, so their answers may
// be outdated as soon as they return.
int _evalpid(const std::vector<std::string> &argv, const char *outfile, int timeout, int *pid_slot)
{
	host::run_opts o;
	o.outfile = outfile;
	o.timeout = timeout;
	o.pid_slot = pid_slot;
	return host::run(argv, o);
}

int _log_evalpid(const std::vector<std::string> &argv, const char *outfile, int timeout, int *pid_slot)
{
	// argv[0] names the log entry below, so an empty vector must stop here.
	if (argv.empty())
		return -1;
	std::string line;
	for (const std::string &a : argv)
		strspcattach(line, a);
	vx_loginfo(argv[0].c_str(), "launching %s", line.c_str());
	host::run_opts o;
	o.outfile = outfile;
	o.timeout = timeout;
	o.pid_slot = pid_slot;
	o.launch = true;
	return host::run(argv, o);
}

int eval_words(std::initializer_list<std::string_view> words, bool logged)
{
	std::vector<std::string> argv(words.begin(), words.end());
	return logged ? _log_evalpid(argv, nullptr, 0, nullptr) : _evalpid(argv, nullptr, 0, nullptr);
}

// Splits the format at blanks before filling in values, so a value with blanks stays one argument:
// "ping %s" with "a b" gives two arguments, not three. An empty value still gives an argument.
std::vector<std::string> argv_of(std::string_view fmt, std::initializer_list<std::string_view> values)
{
	std::vector<std::string> out;
	const std::string_view *next = values.begin();
	for (size_t at = 0; (at = fmt.find_first_not_of(' ', at)) != std::string_view::npos;) {
		size_t end = std::min(fmt.find(' ', at), fmt.size());
		std::string_view word = fmt.substr(at, end - at);
		std::string &arg = out.emplace_back();
		for (size_t pct; (pct = word.find("%s")) != std::string_view::npos; word.remove_prefix(pct + 2)) {
			arg.append(word.substr(0, pct));
			if (next != values.end())
				arg.append(*next++);
		}
		arg.append(word);
		at = end;
	}
	return out;
}

int _evalpid_piped(const std::vector<std::string> &argv, const std::vector<std::string> &reader, int *pid_slot)
{
	host::run_opts o;
	o.pid_slot = pid_slot;
	o.output_to = &reader;
	return host::run(argv, o);
}

int sysprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = vx_vsprintf(fmt, ap);
	va_end(ap);
	return host::shell(line);
}

int vx_system(const std::string &line)
{
	return host::shell(line);
}

void flush_conntrack()
{
	for (const char *file : {"/proc/net/ip_conntrack_flush", "/proc/sys/net/netfilter/nf_conntrack_flush"})
		host::shell(std::string("cat ") + file + " 2>&1");
}

int vx_kill(int pid, int sig)
{
	return host::kill(pid, sig);
}

int pidof(const char *name)
{
	// The caller itself is left out, so a program can look for another instance of its own name.
	int self = getpid();
	for (const host::process &p : host::processes())
		if (p.name == name && p.pid != self)
			return p.pid;
	return -1;
}

// Checks the name too, since the system may give a dead process's pid to another program.
bool pid_is(int pid, const char *name)
{
	for (const host::process &p : host::processes())
		if (p.pid == pid)
			return p.name == name;
	return false;
}

int killall(const char *name, int sig)
{
	// Like the command's exit status: 0 when at least one process was signalled.
	return host::signal_name(name, sig) > 0 ? 0 : 1;
}

// Polls with growing pauses: a daemon that ends at once costs little, one
// that hangs costs few wake-ups.
void waitfordead(const char *name, int seconds)
{
	unsigned long long waited = 0, limit = (unsigned long long)seconds * 1000000ULL, step = 10000;
	while (pidof(name) > 0 && waited < limit) {
		// The last pause is trimmed to the limit: for one second the pauses are 10, 20, 40, 80,
		// 160 and 320 ms, then 370 instead of 640.
		if (step > limit - waited)
			step = limit - waited;
		host::sleep_micro(unsigned(step));
		waited += step;
		step = step * 2 > 1000000 ? 1000000 : step * 2;
	}
}
