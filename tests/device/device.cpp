#include "tests/device/device.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string build_dir()
{
	const char *b = getenv("ORVANE_TEST_BUILD");
	return b && *b ? b : ORVANE_BUILD_DIR;
}

std::string source_dir()
{
	return ORVANE_SOURCE_DIR;
}

int target_signal(const std::string &name)
{
	// Linux's numbers on MIPS and on the other targets (x86, ARM).
	static const struct {
		const char *name;
		int mips, other;
	} table[] = {
		{"SIGHUP", 1, 1},     {"SIGINT", 2, 2},     {"SIGQUIT", 3, 3},   {"SIGILL", 4, 4},
		{"SIGTRAP", 5, 5},    {"SIGABRT", 6, 6},    {"SIGBUS", 10, 7},   {"SIGFPE", 8, 8},
		{"SIGKILL", 9, 9},    {"SIGUSR1", 16, 10},  {"SIGSEGV", 11, 11}, {"SIGUSR2", 17, 12},
		{"SIGPIPE", 13, 13},  {"SIGALRM", 14, 14},  {"SIGTERM", 15, 15}, {"SIGCHLD", 18, 17},
		{"SIGCONT", 25, 18},  {"SIGSTOP", 23, 19},  {"SIGTSTP", 24, 20}, {"SIGWINCH", 20, 28},
		{"SIGPWR", 19, 30},
	};
	for (const auto &s : table)
		if (name == s.name) {
#ifdef __mips__
			return s.mips;
#else
			return s.other;
#endif
		}
	ADD_FAILURE() << "no signal named " << name;
	return -1;
}

// In a cross build the programs are the target's, run under the emulator the
// build names (a qemu-user command; ORVANE_TEST_EMULATOR overrides it, empty
// for none, as with binfmt_misc).
static std::vector<std::string> emulator()
{
	const char *env = getenv("ORVANE_TEST_EMULATOR");
	std::stringstream words(env ? env : ORVANE_TEST_EMULATOR);
	std::vector<std::string> out;
	for (std::string w; words >> w;)
		out.push_back(w);
	return out;
}

// argv run under the emulator, with the same argv[0].
static std::vector<std::string> emulated(const std::vector<std::string> &argv, const std::string &program)
{
	std::vector<std::string> a = emulator();
	a.insert(a.end(), {"-0", argv[0], program});
	a.insert(a.end(), argv.begin() + 1, argv.end());
	return a;
}

static bool in_build_dir(const std::string &file)
{
	char *real = realpath(file.c_str(), nullptr), *dir = realpath(build_dir().c_str(), nullptr);
	bool in = real && dir && std::string(real).rfind(std::string(dir) + "/", 0) == 0;
	free(real);
	free(dir);
	return in;
}

static std::string slurp_fd(int fd)
{
	std::string out;
	char buf[8192];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		out.append(buf, size_t(n));
	return out;
}

// Run argv with the environment given; collect both output streams.
static run_result spawn_capture(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
	run_result r;
	char out_tpl[] = "/tmp/orvane-out-XXXXXX", err_tpl[] = "/tmp/orvane-err-XXXXXX";
	int out = mkstemp(out_tpl), err = mkstemp(err_tpl);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out, 1);
		dup2(err, 2);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		std::vector<char *> a;
		for (const std::string &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execvp(a[0], a.data());
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	lseek(out, 0, SEEK_SET);
	lseek(err, 0, SEEK_SET);
	r.out = slurp_fd(out);
	r.err = slurp_fd(err);
	close(out);
	close(err);
	unlink(out_tpl);
	unlink(err_tpl);
	return r;
}

device::device(const std::string &board_profile)
{
	char tpl[] = "/tmp/orvane-dev-XXXXXX";
	root = mkdtemp(tpl);
	std::vector<std::string> argv = {source_dir() + "/tools/simdev", "-b", build_dir()};
	if (!board_profile.empty()) {
		std::string f = root + ".board";
		std::ofstream(f) << board_profile;
		argv.insert(argv.end(), {"-p", f});
	}
	argv.push_back(root);
	run_result r = spawn_capture(argv, {});
	if (!board_profile.empty())
		unlink((root + ".board").c_str());
	if (r.status != 0)
		ADD_FAILURE() << "simdev failed: " << r.err;
	// The device's own programs become scripts that run the target's programs
	// under the emulator, so every way of starting them (the program's own
	// runs, a test's exec, a shell) works unchanged.
	if (r.status == 0 && !emulator().empty())
		for (const char *prog : {"/sbin/service", "/usr/sbin/nvram"}) {
			std::string real = build_dir() + strrchr(prog, '/');
			std::string script = "#!/bin/sh\nexec";
			for (const std::string &w : emulated({"\"$0\"", "\"$@\""}, "'" + real + "'"))
				script += " " + w;
			unlink(path(prog).c_str());
			write(prog, script + "\n", 0755);
		}
}

device::~device()
{
	if (getenv("ORVANE_KEEP_DEVICE"))
		return;
	spawn_capture({"rm", "-rf", root}, {});
}

run_result device::run(const std::vector<std::string> &argv, const std::vector<std::string> &env) const
{
	std::vector<std::string> a = argv;
	if (!a.empty() && a[0].find('/') == std::string::npos) {
		std::string sbin = root + "/sbin/" + a[0], usr = root + "/usr/sbin/" + a[0];
		if (access(sbin.c_str(), F_OK) == 0)
			a[0] = sbin;
		else if (access(usr.c_str(), F_OK) == 0)
			a[0] = usr;
	}
	if (!a.empty() && !emulator().empty() && in_build_dir(a[0]))
		a = emulated(a, a[0]);
	std::vector<std::string> e = {"ORVANE_ROOT=" + root};
	e.insert(e.end(), env.begin(), env.end());
	run_result r = spawn_capture(a, e);
	// qemu-user adds a line of its own when the target dies of a signal.
	if (!emulator().empty())
		for (size_t at; (at = r.err.find("qemu: uncaught target signal ")) != std::string::npos;) {
			size_t end = r.err.find('\n', at);
			r.err.erase(at, end == std::string::npos ? end : end + 1 - at);
		}
	return r;
}

run_result device::service(const std::vector<std::string> &args) const
{
	std::vector<std::string> a = {"service"};
	a.insert(a.end(), args.begin(), args.end());
	return run(a);
}

std::string device::path(const std::string &device_path) const
{
	return root + device_path;
}

std::string device::read(const std::string &device_path) const
{
	std::ifstream f(path(device_path), std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

void device::write(const std::string &device_path, const std::string &text, unsigned mode) const
{
	std::string p = path(device_path);
	for (size_t i = root.size() + 1; (i = p.find('/', i)) != std::string::npos; i++)
		mkdir(p.substr(0, i).c_str(), 0755);
	std::ofstream(p, std::ios::binary) << text;
	chmod(p.c_str(), mode);
}

bool device::exists(const std::string &device_path) const
{
	struct stat st;
	return lstat(path(device_path).c_str(), &st) == 0;
}

std::string device::journal() const
{
	std::string out;
	for (const std::string &l : journal_lines())
		out += l + "\n";
	return out;
}

std::vector<std::string> device::journal_lines() const
{
	std::vector<std::string> out;
	std::stringstream s(read("/sim/journal"));
	for (std::string line; std::getline(s, line);)
		if (line.rfind("tag ", 0) != 0)
			out.push_back(line);
	return out;
}

std::vector<std::string> device::tags() const
{
	std::vector<std::string> out;
	std::stringstream s(read("/sim/journal"));
	for (std::string line; std::getline(s, line);)
		if (line.rfind("tag ", 0) == 0)
			out.push_back(line.substr(4));
	return out;
}

void device::clear_journal() const
{
	write("/sim/journal", "");
}

int device::journal_find(const std::string &prefix) const
{
	std::vector<std::string> lines = journal_lines();
	for (size_t i = 0; i < lines.size(); i++)
		if (lines[i].rfind(prefix, 0) == 0)
			return int(i);
	return -1;
}

std::string device::get(const std::string &key) const
{
	run_result r = run({"nvram", "get", key});
	if (!r.out.empty() && r.out.back() == '\n')
		r.out.pop_back();
	return r.out;
}

void device::set(const std::string &key, const std::string &value) const
{
	run_result r = run({"nvram", "set", key + "=" + value});
	EXPECT_EQ(r.status, 0) << r.err;
}

void device::seed(const std::vector<std::pair<std::string, std::string>> &settings) const
{
	std::vector<std::string> ops;
	for (const auto &[k, v] : settings) {
		if (!ops.empty())
			ops.push_back(";");
		ops.insert(ops.end(), {"nvset", k, v});
	}
	if (!ops.empty()) {
		EXPECT_EQ(run(probe(ops)).status, 0);
	}
}

std::vector<std::string> probe(std::vector<std::string> args)
{
	args.insert(args.begin(), build_dir() + "/platform_probe");
	return args;
}

void device::standin(const std::string &name, const std::string &script) const
{
	write("/sim/bin/" + name, script, 0755);
}
