// Backend selection and the parts of the seam both backends share.
#include "platform/lasting.h"
#include "platform/host_backend.h"
#include "platform/quote.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace host {

static const backend *be;
// The device's directory: ORVANE_ROOT itself where it is given plainly, else
// its real path; a copy of its text only for those who ask (sim_root).
static std::string_view root;
static lasting<std::string> resolved_keep, probe_keep;
static std::string &resolved = resolved_keep.make();
// The root and a device path joined, for a walk: made with room by the root's
// own walk, and kept (it always starts with the root) for the next.
static std::string &probe = probe_keep.make();

static const char refusal[] =
	"%s: no board profile (/etc/orvane/board.conf) here, so this is not a router; "
	"set ORVANE_ROOT to a simulated device directory (see tools/simdev) or ORVANE_LIVE=1 to act on this machine\n";

const char *own_setting(std::string_view name)
{
	static const char *root_env, *live_env, *debug_env;
	static bool scanned;
	if (!scanned) {
		scanned = true;
		for (char **e = environ; e && *e; e++) {
			const char *v = *e;
			if (v[0] != 'O' || v[1] != 'R' || strncmp(v, "ORVANE_", 7))
				continue;
			if (v[7] == 'R' && !strncmp(v + 7, "ROOT=", 5) && !root_env)
				root_env = v + 12;
			else if (v[7] == 'L' && !strncmp(v + 7, "LIVE=", 5) && !live_env)
				live_env = v + 12;
			else if (v[7] == 'D' && !strncmp(v + 7, "DEBUG=", 6) && !debug_env)
				debug_env = v + 13;
		}
	}
	return name == "ORVANE_ROOT"    ? root_env
	       : name == "ORVANE_LIVE"  ? live_env
	       : name == "ORVANE_DEBUG" ? debug_env
	                                : nullptr;
}

// How the components of out from the one starting at `from` on stand: -1
// unless they are plain (no ".", "..", doubled or trailing slash) and none is
// a link (the last is looked at only when follow_last); then out is the path
// resolved already, and 1 when the last was found there, 0 when not (or not
// looked at). One lstat a component, none after a missing one (nothing lies
// below it), and no heap of its own.
static int plain_walk(std::string &out, size_t from, bool follow_last)
{
	struct stat st;
	char *s = out.data();
	size_t n = out.size();
	bool present = true;
	for (size_t at = from;; at++) {
		const char *slash = static_cast<const char *>(memchr(s + at, '/', n - at));
		size_t end = slash ? size_t(slash - s) : n;
		if (end == at || (s[at] == '.' && (end == at + 1 || (end == at + 2 && s[at + 1] == '.'))))
			return -1;
		if (!present || (!follow_last && end == n))
			present = false;
		else {
			s[end] = '\0';  // the prefix alone, for the moment of the lstat
			present = lstat(s, &st) == 0;
			if (end < n)
				s[end] = '/';
			if (present && S_ISLNK(st.st_mode))
				return -1;
		}
		if (end == n)
			return present;
		at = end;
	}
}

int init()
{
	if (be)
		return 0;
	const char *r = own_setting("ORVANE_ROOT");
	if (r && *r) {
		struct stat st;
		size_t n = strlen(r);
		probe.reserve(n + 64);
		probe.assign(r, n);
		if (r[0] == '/' && plain_walk(probe, 1, true) >= 0) {
			root = {r, n};
		} else {
			char *real = realpath(r, nullptr);
			resolved = real ? real : "";
			free(real);
			probe = resolved;
			root = resolved;
		}
		if (root.empty() || stat(probe.c_str(), &st) || !S_ISDIR(st.st_mode)) {
			fprintf(stderr, "ORVANE_ROOT=%s is not a directory\n", r);
			root = {};
			return -1;
		}
		// A device at "/" would be the machine itself, without the interlock.
		if (root == "/") {
			fprintf(stderr, "ORVANE_ROOT=%s is the machine's own root, not a simulated device directory\n", r);
			root = {};
			return -1;
		}
		be = &sim_backend;
		return 0;
	}
	const char *live = own_setting("ORVANE_LIVE");
	if ((live && !strcmp(live, "1")) || access("/etc/orvane/board.conf", F_OK) == 0) {
		be = &live_backend;
		return 0;
	}
	fprintf(stderr, refusal, program_invocation_short_name);
	return -1;
}

static const backend &B()
{
	if (!be && init())
		_exit(1);
	return *be;
}

bool simulated()
{
	return &B() == &sim_backend;
}

const std::string &sim_root()
{
	B();
	static lasting<std::string> text_keep;
	static std::string *text;
	if (!text)
		text = &text_keep.make(root);
	return *text;
}

// A path no call can open, create or remove (a directory under a device
// node): what a looping link resolves to, so that it fails as on the device.
constexpr const char unreachable[] = "/dev/null/looping-link";

// The host path of a device path, resolved inside the root as the device's
// kernel would walk it: an absolute link target starts again at the root, ".."
// stops there, and a loop ends after as many links as the kernel follows. The
// result holds no link, but the last component when follow_last is false.
static std::string in_root(std::string_view p, bool follow_last)
{
	std::string out, walk, target;  // walk: the rest, once a link rewrote it
	out.reserve(root.size() + p.size());
	out = root;
	// Most paths are plain and cross no link: the root and the path joined.
	out += p;
	if (plain_walk(out, root.size() + 1, follow_last) >= 0)
		return out;
	out.resize(root.size());
	std::string_view rest = p;
	size_t at = 0;
	int links = 0;
	struct stat st;
	while (at < rest.size()) {
		if (rest[at] == '/') {
			at++;
			continue;
		}
		size_t end = rest.find('/', at);
		if (end == std::string_view::npos)
			end = rest.size();
		std::string_view name = rest.substr(at, end - at);
		at = end;
		if (name == ".")
			continue;
		if (name == "..") {
			if (out.size() > root.size())
				out.resize(out.rfind('/'));
			continue;
		}
		size_t parent = out.size();
		out += '/';
		out += name;
		bool last = rest.find_first_not_of('/', at) == std::string_view::npos;
		if ((last && !follow_last) || lstat(out.c_str(), &st) || !S_ISLNK(st.st_mode))
			continue;
		if (++links > 40)
			return unreachable;
		target.resize(st.st_size > 0 ? size_t(st.st_size) : 256);
		ssize_t n;
		while ((n = readlink(out.c_str(), target.data(), target.size())) == ssize_t(target.size()))
			target.resize(target.size() * 2);
		if (n <= 0)
			return unreachable;
		target.resize(size_t(n));
		out.resize(target[0] == '/' ? root.size() : parent);
		target += rest.substr(at);
		walk.swap(target);
		rest = walk;
		at = 0;
	}
	return out;
}

std::string path(std::string_view p)
{
	B();
	if (root.empty() || p.empty() || p[0] != '/')
		return std::string(p);
	return in_root(p, true);
}

std::string entry_path(std::string_view p)
{
	B();
	if (root.empty() || p.empty() || p[0] != '/')
		return std::string(p);
	return in_root(p, false);
}

bool exists(const char *p)
{
	B();
	struct stat st;
	if (root.empty() || p[0] != '/')
		return stat(p, &st) == 0;
	probe.resize(root.size());  // it holds the root, and what was joined to it last
	probe.append(p);
	int found = plain_walk(probe, root.size() + 1, true);
	return found < 0 ? stat(in_root(p, true).c_str(), &st) == 0 : found;
}

static void (*external_hook)();

void set_external_hook(void (*hook)())
{
	external_hook = hook;
}

void before_external()
{
	if (external_hook)
		external_hook();
}

std::string journal_words(const std::vector<std::string> &words)
{
	std::string line;
	for (const std::string &w : words) {
		if (!line.empty())
			line += ' ';
		line += journal_word(w);
	}
	return line;
}

std::string read_host_file(const std::string &host_path)
{
	std::string out;
	int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return out;
	char chunk[4096];
	ssize_t n;
	while ((n = read(fd, chunk, sizeof chunk)) > 0)
		out.append(chunk, size_t(n));
	close(fd);
	return out;
}

// Wait for a child, killing it when the time-out passes.
static int wait_child(pid_t pid, int timeout)
{
	int status = 0;
	if (timeout <= 0) {
		while (waitpid(pid, &status, 0) < 0)
			if (errno != EINTR)
				return -1;
	} else {
		// The child leads its own process group, so the time-out ends
		// whatever it started too.
		struct timespec step = {0, 20 * 1000 * 1000}, start, now;
		clock_gettime(CLOCK_MONOTONIC, &start);
		for (;;) {
			pid_t w = waitpid(pid, &status, WNOHANG);
			if (w == pid)
				break;
			if (w < 0 && errno != EINTR)
				return -1;
			clock_gettime(CLOCK_MONOTONIC, &now);
			if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) / 1e9 >= timeout) {
				::kill(-pid, SIGKILL);
				waitpid(pid, &status, 0);
				break;
			}
			nanosleep(&step, nullptr);
		}
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	return 128 + WTERMSIG(status);
}

// With in_fd at 0 or above, the child's standard input is that descriptor.
static int spawn_from(const std::vector<std::string> &argv, const run_opts &opts, const std::string &outfile_host,
                      int in_fd)
{
	if (argv.empty())
		return -1;
	before_external();
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	// Both ends close on exec: each child keeps only the copy it was given.
	int pipe_fds[2] = {-1, -1};
	if (opts.output_to) {
		if (pipe2(pipe_fds, O_CLOEXEC) < 0)
			return -1;
		// The reader ends when the writer's end closes: nobody waits for it.
		run_opts reader;
		int reader_pid;
		reader.pid_slot = &reader_pid;
		int started = spawn_from(*opts.output_to, reader, "", pipe_fds[0]);
		close(pipe_fds[0]);
		if (started != 0) {
			close(pipe_fds[1]);
			return -1;
		}
	}
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (in_fd >= 0)
		posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
	if (opts.output_to) {
		posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
		posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
	} else if (!outfile_host.empty()) {
		posix_spawn_file_actions_addopen(&fa, 1, outfile_host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
		                                 0644);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
	}
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attr, &none);
	short flags = POSIX_SPAWN_SETSIGMASK;
	if (opts.timeout > 0 && !opts.pid_slot) {
		posix_spawnattr_setpgroup(&attr, 0);
		flags |= POSIX_SPAWN_SETPGROUP;
	}
	posix_spawnattr_setflags(&attr, flags);
	pid_t pid;
	// Daemons run their hooks with an environment of their own making (the
	// DHCPv6 client's holds only what it learnt): the programs they start
	// must still be found.
	if (!getenv("PATH"))
		setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
	int err = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	if (pipe_fds[1] >= 0)
		close(pipe_fds[1]);
	if (err)
		return err == ENOENT ? 127 : -1;
	if (opts.pid_slot) {
		*opts.pid_slot = pid;
		return 0;
	}
	return wait_child(pid, opts.timeout);
}

int spawn(const std::vector<std::string> &argv, const run_opts &opts, const std::string &outfile_host)
{
	return spawn_from(argv, opts, outfile_host, -1);
}

// The public operations forward to the chosen backend.
#define HOST_FORWARD(result, name, params, args) \
	result name params                           \
	{                                            \
		return B().name args;                \
	}
HOST_FORWARDED(HOST_FORWARD)
#undef HOST_FORWARD

int fork_detached()
{
	before_external();
	return B().fork_detached();
}
void sleep_seconds(unsigned seconds)
{
	before_external();
	B().sleep_micro(seconds * 1000000ULL);
}
void sleep_micro(unsigned micros)
{
	before_external();
	B().sleep_micro(micros);
}
// From a crash handler: choosing a backend now would not be safe there.
void crash_line(std::string_view program, std::string_view signal, std::string_view tag)
{
	if (be)
		be->crash_line(program, signal, tag);
}

}  // namespace host
