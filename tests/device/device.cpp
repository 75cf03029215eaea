/*
 * Gives each test a throwaway directory tree that stands for a router, runs the programs under
 * test against it and reads back the files and journal they leave. The constructor has simdev
 * build the tree, and the destructor removes it. Program runs, including NVRAM reads and writes,
 * go through run(), which picks the program, adds the emulator in a cross build and passes the
 * tree's root in ORVANE_ROOT. The rest compares text and shows differences as a line diff, or
 * holds a file lock from a second process.
 */
#include "tests/device/device.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// In a cross build the programs are the target's, run under the emulator the
// build names (a qemu-user command; ORVANE_TEST_EMULATOR overrides it, empty
// for none, as with binfmt_misc).
static std::vector<std::string> emulator()
{
	const char *env = getenv("ORVANE_TEST_EMULATOR");
	// A variable that is set but empty yields no words, which callers take as "run natively"; only
	// an unset one falls back to the build's value.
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
	// Both paths are resolved, so a link in the device tree that leads to a built program counts
	// as inside. The added "/" keeps a sibling such as /build2 from matching /build. A path that
	// doesn't resolve gives false.
	char *real = realpath(file.c_str(), nullptr), *dir = realpath(build_dir().c_str(), nullptr);
	bool in = real && dir && std::string(real).rfind(std::string(dir) + "/", 0) == 0;
	free(real);
	free(dir);
	return in;
}

device::device(const std::string &board_profile)
{
	root = temp_dir("orvane-dev");
	if (root.empty()) {
		ADD_FAILURE() << "no temporary directory for the device";
		return;
	}
	std::vector<std::string> argv = {source_dir() + "/tools/simdev", "-b", build_dir()};
	if (!board_profile.empty()) {
		// The profile sits beside the root, not in it, so it never becomes part of the device's
		// files; it is needed only while simdev runs.
		std::string f = root + ".board";
		write_file(f, board_profile);
		argv.insert(argv.end(), {"-p", f});
	}
	argv.push_back(root);
	run_result r = spawn(argv);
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
			// With the emulator "qemu-arm" the script's second line becomes: exec qemu-arm -0 "$0"
			// '<build dir>/service' "$@". The double quotes are part of the words, so the shell
			// expands them at run time and arguments with spaces stay whole.
			for (const std::string &w : emulated({"\"$0\"", "\"$@\""}, "'" + real + "'"))
				script += " " + w;
			// Removed first because writing through a link would overwrite the program it points
			// to.
			unlink(path(prog).c_str());
			write(prog, script + "\n", 0755);
		}
}

device::~device()
{
	// Any value keeps the tree for inspection, even an empty one.
	if (!getenv("ORVANE_KEEP_DEVICE"))
		remove_tree(root);
}

run_result device::run(const std::vector<std::string> &argv, const std::vector<std::string> &env) const
{
	std::vector<std::string> a = argv;
	// A bare name is looked up in the device's /sbin, then /usr/sbin; if neither has it, the name
	// goes to spawn unchanged. A name with a slash is taken as a path on the host.
	if (!a.empty() && a[0].find('/') == std::string::npos) {
		std::string sbin = root + "/sbin/" + a[0], usr = root + "/usr/sbin/" + a[0];
		if (access(sbin.c_str(), F_OK) == 0)
			a[0] = sbin;
		else if (access(usr.c_str(), F_OK) == 0)
			a[0] = usr;
	}
	// The scripts made by the constructor resolve to the device tree and not the build directory,
	// so they aren't put under the emulator twice.
	if (!a.empty() && !emulator().empty() && in_build_dir(a[0]))
		a = emulated(a, a[0]);
	std::vector<std::string> e = {"ORVANE_ROOT=" + root};
	e.insert(e.end(), env.begin(), env.end());
	run_result r = spawn(a, e);
	// qemu-user adds a line of its own when the target dies of a signal.
	if (!emulator().empty())
		for (size_t at; (at = r.err.find("qemu: uncaught target signal ")) != std::string::npos;) {
			size_t end = r.err.find('\n', at);
			// The erase takes the line end too, or the rest of the text if there is none. Each
			// pass removes the match it found, so the loop ends.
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
	return read_file(path(device_path));
}

void device::write(const std::string &device_path, const std::string &text, unsigned mode) const
{
	std::string p = path(device_path);
	// Makes the missing parent directories: for /tmp/ddns/x it tries /tmp, then /tmp/ddns. The
	// search starts past the slash that follows the root, and mkdir failing on an existing
	// directory is expected.
	for (size_t i = root.size() + 1; (i = p.find('/', i)) != std::string::npos; i++)
		mkdir(p.substr(0, i).c_str(), 0755);
	write_file(p, text, mode);
}

bool device::exists(const std::string &device_path) const
{
	struct stat st;
	// lstat doesn't follow links, so a dangling link still exists.
	return lstat(path(device_path).c_str(), &st) == 0;
}

unsigned device::mode(const std::string &device_path) const
{
	struct stat st;
	// Only the permission bits are returned; a missing file gives 0.
	return lstat(path(device_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string device::link_target(const std::string &device_path) const
{
	std::string target(4096, '\0');
	ssize_t n = readlink(path(device_path).c_str(), target.data(), target.size());
	target.resize(n > 0 ? size_t(n) : 0);
	return target;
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
	for (const std::string &line : lines_of(read("/sim/journal")))
		if (line.rfind("tag ", 0) != 0)
			out.push_back(line);
	return out;
}

std::vector<std::string> device::tags() const
{
	std::vector<std::string> out;
	for (const std::string &line : lines_of(read("/sim/journal")))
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

::testing::AssertionResult device::journal_has(const lines &in_order) const
{
	return has_in_order(journal_lines(), in_order);
}

::testing::AssertionResult device::file_is(const std::string &device_path, const lines &expected) const
{
	if (!exists(device_path))
		return ::testing::AssertionFailure() << device_path << " does not exist";
	return same_lines(read(device_path), expected) << "(in " << device_path << ")";
}

void device::power_cycle() const
{
	// What a reboot loses. Everything else stays, including /sim/journal, so a test that wants
	// only the lines after the boot clears it itself.
	for (const char *p : {"/tmp", "/var", "/sim/procs", "/sim/ifaces", "/sim/routes", "/proc/mounts"})
		remove_tree(path(p));
	for (const char *dir : {"/tmp", "/var"})
		mkdir(path(dir).c_str(), 0755);
	write("/proc/mounts", "");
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
	// All settings go into one probe run, as "nvset k v ; nvset k2 v2" with ";" an argument of its
	// own. An empty list starts nothing.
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

::testing::AssertionResult has_in_order(const lines &have, const lines &in_order)
{
	size_t at = 0;
	for (const std::string &want : in_order) {
		// Other lines may stand between the wanted ones. The step past each match means a line
		// wanted twice must occur twice: a, b, a satisfies a, a.
		while (at < have.size() && have[at] != want)
			at++;
		if (at == have.size()) {
			auto f = ::testing::AssertionFailure() << "no \"" << want << "\" in order; the lines are:\n";
			for (const std::string &l : have)
				f << "  " << l << "\n";
			return f;
		}
		at++;
	}
	return ::testing::AssertionSuccess();
}

// The shortest edit from want to have, as "-" and "+" lines among the common
// ones ("  ").
static std::string line_diff(const lines &want, const lines &have)
{
	size_t n = want.size(), m = have.size();
	// common[i][j] is the length of the longest common subsequence of want from i and have from j.
	// The extra row and column of zeros stand for a used-up side, so the table is filled from the
	// end.
	std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
	for (size_t i = n; i-- > 0;)
		for (size_t j = m; j-- > 0;)
			common[i][j] = want[i] == have[j] ? common[i + 1][j + 1] + 1
			                                  : std::max(common[i + 1][j], common[i][j + 1]);
	std::string out;
	size_t i = 0, j = 0;
	while (i < n || j < m) {
		if (i < n && j < m && want[i] == have[j]) {
			out += "  " + want[i++] + "\n";
			// On a tie the "-" line comes first. For want a, b and have b, dropping a keeps one
			// common line and adding b keeps none, so the result is "- a", then "  b".
			j++;
		} else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
			out += "- " + want[i++] + "\n";
		} else {
			out += "+ " + have[j++] + "\n";
		}
	}
	return out;
}

::testing::AssertionResult same_lines(const std::string &text, const lines &expected)
{
	std::string want;
	// Every expected line ends in a newline, so a last "" in the list stands for a blank line at
	// the end of the file.
	for (const std::string &l : expected)
		want += l + "\n";
	if (text == want)
		return ::testing::AssertionSuccess();
	lines have = lines_of(text);
	auto f = ::testing::AssertionFailure() << "lines differ (- expected, + found):\n" << line_diff(expected, have);
	if (!text.empty() && text.back() != '\n')
		f << "(no newline at the end)\n";
	return f;
}

::testing::AssertionResult same_file(const std::string &file, const std::string &expected_file)
{
	if (access(file.c_str(), F_OK) != 0)
		return ::testing::AssertionFailure() << file << " does not exist";
	std::string have = read_file(file), want = read_file(expected_file);
	if (have == want)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << file << " differs from " << expected_file << " (- expected, + found):\n"
	                                     << line_diff(lines_of(want), lines_of(have));
}

flock_holder::flock_holder(const device &d, const std::string &device_path)
{
	std::string file = d.path(device_path);
	int ready[2];
	if (pipe(ready) != 0)
		return;
	pid = fork();
	if (pid == 0) {
		int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
		// The byte goes into the pipe only once the lock is held, so the constructor can't return
		// before that. "L" replaces the first byte of the file.
		if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, "L", 1) != 1 || write(ready[1], "x", 1) != 1)
			_exit(1);
		pause();
		_exit(0);
	}
	// The parent's copy of the write end must be closed first; otherwise a child that exits early
	// would leave the read below waiting forever instead of seeing end of file.
	close(ready[1]);
	char c;
	if (pid < 0 || read(ready[0], &c, 1) != 1)
		ADD_FAILURE() << "no process holds " << device_path;
	close(ready[0]);
}

flock_holder::~flock_holder()
{
	// The check matters after a failed fork, since kill with -1 signals every process it may. The
	// child's death releases the lock, and the wait reaps it.
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}
