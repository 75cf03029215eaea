#include "tests/e2e/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace e2e {

namespace {

// The order matters only for the mount namespace: after it, /proc is another one.
constexpr struct {
	int flag;
	const char *name;
} ns_files[] = {{CLONE_NEWPID, "pid"}, {CLONE_NEWNET, "net"}, {CLONE_NEWUTS, "uts"}, {CLONE_NEWNS, "mnt"}};

std::vector<char *> pointers(const strings &v)
{
	std::vector<char *> p;
	for (const std::string &s : v)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}

// In the forked process: joins the namespaces, then runs the program in a
// process of its own (joining a PID namespace places only one's children in it).
[[noreturn]] void enter_and_exec(const place &where, const strings &argv, int out, int err)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	for (const auto &f : ns_files) {
		if (!(where.ns & f.flag))
			continue;
		std::string file = "/proc/" + std::to_string(where.holder) + "/ns/" + f.name;
		int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0 || setns(fd, f.flag) != 0) {
			dprintf(err, "cannot enter %s: %s\n", file.c_str(), strerror(errno));
			_exit(126);
		}
		close(fd);
	}
	if (where.confined) {
		std::string why = confine();
		if (!why.empty()) {
			dprintf(err, "%s\n", why.c_str());
			_exit(126);
		}
	}
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (chdir("/") != 0)
			_exit(126);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		dup2(out, 1);
		dup2(err, 2);
		std::vector<char *> a = pointers(argv), e = pointers(where.env);
		environ = e.data();  // execvp looks up PATH there
		execvp(a[0], a.data());
		dprintf(2, "%s: %s\n", a[0], strerror(errno));
		_exit(127);
	}
	int st = 0;
	if (pid < 0)
		_exit(126);
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}

// The low word of a system call's argument, as the filter loads it.
constexpr unsigned arg_low(int n)
{
	return unsigned(offsetof(seccomp_data, args) + 8 * size_t(n) +
	                (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

constexpr unsigned legacy_magic = 0xC0ED0000, magic_mask = 0xFFFF0000;

// syslog: read (2), read and clear (4), clear (5), console off (6), on (7)
// and level (8) act on the one kernel log; reading all (3) and the sizes do
// not. mount: the boot's own mounts of proc, sysfs, debugfs and the like
// carry the magic in their flags.
constexpr sock_filter kernel_wide_filter[] = {
	BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_syslog, 0, 4),
	BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(0)),
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 7, 0),
	BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 4, 0, 5),
	BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 8, 4, 5),
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mount, 0, 3),
	BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(3)),
	BPF_STMT(BPF_ALU | BPF_AND | BPF_K, magic_mask),
	BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, legacy_magic, 1, 0),
	BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
};

}  // namespace

std::string confine()
{
	// Gone from the bounding set, and from this process's own sets: a root
	// program's inheritable set would otherwise bring them back at exec.
	__user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct caps[2] = {};
	if (syscall(SYS_capget, &head, caps) != 0)
		return std::string("cannot read the capabilities: ") + strerror(errno);
	for (int cap : {CAP_SYS_TIME, CAP_SYS_MODULE}) {
		if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
			return std::string("cannot drop a capability: ") + strerror(errno);
		unsigned bit = ~(1u << (cap % 32));
		caps[cap / 32].effective &= bit;
		caps[cap / 32].permitted &= bit;
		caps[cap / 32].inheritable &= bit;
	}
	if (syscall(SYS_capset, &head, caps) != 0 || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
		return std::string("cannot drop a capability: ") + strerror(errno);
	sock_fprog prog = {sizeof kernel_wide_filter / sizeof kernel_wide_filter[0],
	                   const_cast<sock_filter *>(kernel_wide_filter)};
	if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
		return std::string("cannot install the kernel-wide filter: ") + strerror(errno);
	return "";
}

std::string output(int fd)
{
	std::string s;
	char buf[8192];
	ssize_t n;
	// A memory file is read from its start, a pipe to its end.
	for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0 || (n < 0 && errno == ESPIPE && (n = read(fd, buf, sizeof buf)) > 0); at += n)
		s.append(buf, size_t(n));
	return s;
}

std::optional<std::string> read_file(const std::string &path, int root)
{
	open_how how{};
	how.flags = O_RDONLY | O_CLOEXEC;
	how.resolve = root == AT_FDCWD ? 0 : RESOLVE_IN_ROOT;
	int fd = int(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
	if (fd < 0)
		return std::nullopt;
	std::string text = output(fd);
	close(fd);
	return text;
}

child spawn(const place &where, const strings &argv)
{
	child c;
	c.out = memfd_create("out", MFD_CLOEXEC);
	c.err = memfd_create("err", MFD_CLOEXEC);
	if (c.out < 0 || c.err < 0)
		return c;
	c.pid = fork();
	if (c.pid == 0)
		enter_and_exec(where, argv, c.out, c.err);
	return c;
}

bool running(const child &c)
{
	siginfo_t info{};
	return c.pid > 0 && waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

run_result finish(child &c, int limit)
{
	run_result r;
	if (c.pid <= 0) {
		r.err = std::string("cannot start: ") + strerror(errno);
		return r;
	}
	int pidfd = int(syscall(SYS_pidfd_open, c.pid, 0));
	pollfd p{pidfd, POLLIN, 0};
	int ready;
	while ((ready = poll(&p, 1, limit * 1000)) < 0 && errno == EINTR) {
	}
	bool stopped = ready == 0;
	if (stopped)
		kill(c.pid, SIGKILL);
	close(pidfd);
	int st = 0;
	while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
	}
	r.status = stopped ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = output(c.out);
	r.err = output(c.err);
	if (stopped)
		r.err += "(stopped after " + std::to_string(limit) + " s)\n";
	close(c.out);
	close(c.err);
	c = child{};
	return r;
}

run_result run(const place &where, const strings &argv, int limit)
{
	child c = spawn(where, argv);
	return finish(c, limit);
}

}  // namespace e2e
