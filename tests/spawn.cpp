/*
 * Runs one program for a test and gathers its exit status and output, with helpers for the files
 * and directories a test needs around it. spawn hands the child three unlinked scratch files as
 * its standard streams, polls until it ends or its time is up, and only then reads the output
 * back. The file helpers report failure by an empty string or false, so callers must check what
 * they get.
 */
#include "tests/spawn.h"
#include "platform/quote.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

std::string mount_private_tmp(const std::string &options)
{
	// The directories are opened before the tmpfs hides them and bound back
	// from their descriptors.
	std::vector<std::string> keep;
	// The source tree goes first so that a build directory beneath it can be skipped: for /tmp/a
	// and /tmp/a/build only /tmp/a is kept, and binding it brings the build along.
	for (const std::string &d : {source_dir(), build_dir()}) {
		bool inside = !keep.empty() && d.compare(0, keep[0].size() + 1, keep[0] + "/") == 0;
		if (d.compare(0, 5, "/tmp/") == 0 && !inside)
			keep.push_back(d);
	}
	std::string open, bind, close;
	for (size_t i = 0; i < keep.size(); i++) {
		// At most two directories are kept, so the descriptors are 7 and 8; some shells take only
		// a single digit before a redirection.
		std::string fd = std::to_string(7 + i), dir = shell_quote(keep[i]);
		open += "exec " + fd + "<" + dir + " && ";
		// Without -c, mount would resolve the /proc link to the old path, which the tmpfs now
		// hides.
		bind += " && mkdir -p " + dir + " && mount -c --bind /proc/self/fd/" + fd + " " + dir;
		close += " && exec " + fd + "<&-";
	}
	return open + "mount -t tmpfs -o " + shell_quote(options) + " orvane-tmp /tmp" + bind + close;
}

static std::string temp_base()
{
	const char *t = getenv("TMPDIR");
	return t && *t ? t : "/tmp";
}

std::string temp_dir(const std::string &prefix)
{
	std::string tpl = temp_base() + "/" + prefix + "-XXXXXX";
	// mkdtemp fills in the X's in tpl itself; the empty string of a failure is one remove_tree
	// ignores.
	return mkdtemp(tpl.data()) ? tpl : "";
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

void remove_tree(const std::string &dir)
{
	// FTW_DEPTH visits a directory after its contents, as it must be empty to be removed; FTW_PHYS
	// removes symbolic links without following them.
	if (!dir.empty())
		nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static std::string slurp(int fd)
{
	std::string out;
	char buf[8192];
	ssize_t n;
	// The child shares this file offset, so its writes have left it at the end.
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buf, sizeof buf)) > 0)
		out.append(buf, size_t(n));
	return out;
}

std::string read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string s = slurp(fd);
	close(fd);
	return s;
}

bool write_file(const std::string &path, const std::string &text, unsigned mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0)
		return false;
	bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
	// The umask narrows the mode given to open, and a file that already existed keeps its old one.
	fchmod(fd, mode);
	return close(fd) == 0 && ok;
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		// A last line without a newline still counts, while a final newline adds no empty line:
		// "a\n\nb\n" gives "a", "" and "b".
		if (end == std::string::npos)
			end = text.size();
		out.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return out;
}

// An unlinked temporary file, open for reading and writing.
static int scratch_file()
{
	std::string tpl = temp_base() + "/orvane-io-XXXXXX";
	int fd = mkstemp(tpl.data());
	if (fd >= 0)
		unlink(tpl.c_str());
	return fd;
}

void exec_argv(const std::vector<std::string> &argv)
{
	std::vector<char *> a;
	for (const std::string &s : argv)
		a.push_back(const_cast<char *>(s.c_str()));
	a.push_back(nullptr);
	execvp(a[0], a.data());
	// _exit keeps a forked child from running the parent's exit handlers or flushing its copied
	// stdio buffers.
	_exit(127);
}

run_result spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int limit,
                 const std::string &input)
{
	run_result r;
	int in = scratch_file(), out = scratch_file(), err = scratch_file();
	if (in < 0 || out < 0 || err < 0 || argv.empty()) {
		r.err = argv.empty() ? "nothing to run" : "no temporary file: " + std::string(strerror(errno));
		for (int fd : {in, out, err})
			if (fd >= 0)
				close(fd);
		return r;
	}
	if (::write(in, input.data(), input.size()) != ssize_t(input.size()))
		r.err = "cannot write the input";
	// The child inherits the offset; unless rewound, it would read end of file at once.
	lseek(in, 0, SEEK_SET);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		exec_argv(argv);
	}
	int st = 0;
	bool stopped = false;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
	auto pause = std::chrono::microseconds(200);
	while (pid > 0 && waitpid(pid, &st, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &st, 0);
			stopped = true;
			break;
		}
		// Most programs end at once; a long one is looked at less often.
		std::this_thread::sleep_for(pause);
		// The waits run 200, 400, 800, 1600 and 3200 microseconds, then stay at 5000.
		pause = std::min(pause * 2, std::chrono::microseconds(5000));
	}
	// A failed fork gives -1 as well; death by signal 11 gives 139.
	r.status = pid < 0 || stopped ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = slurp(out);
	r.err += slurp(err);
	if (stopped)
		r.err += "\n(stopped after " + std::to_string(limit) + " s)";
	for (int fd : {in, out, err})
		close(fd);
	return r;
}
