#include "tests/e2e/harness.h"
#include "platform/utils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr int all_ns = CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWPID;
constexpr const char *router_path = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";

bool write_file(const std::string &file, const std::string &text)
{
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
	return close(fd) == 0 && ok;
}

// What every namespace set gets once its own /proc, /sys and the fresh
// file systems below are mounted.
constexpr struct {
	const char *path;
	mode_t mode;
} private_dirs[] = {{"/tmp", 01777}, {"/var", 0755}, {"/run", 0755}};
// A private /var hides the machine's /var/run link: dnsmasq and udhcpc need it.
constexpr struct {
	const char *path;
	const char *link;  // nullptr: a directory
	mode_t mode;
} var_layout[] = {
	{"/run/lock", nullptr, 01777}, {"/var/run", "/run", 0}, {"/var/lock", "/run/lock", 0},
	{"/var/lib", nullptr, 0755},   {"/var/lib/misc", nullptr, 0755}, {"/var/log", nullptr, 0755},
	{"/var/tmp", nullptr, 01777},
};

// Kernel-wide settings stay the machine's: read-only here but for what belongs
// to the namespace set itself (its network, its names).
constexpr struct {
	const char *top;
	const char *own[3];
} guarded[] = {
	{"/proc/sys", {"/proc/sys/net", "/proc/sys/kernel/hostname", "/proc/sys/kernel/domainname"}},
	{"/sys", {"/sys/devices/virtual/net", nullptr, nullptr}},
};

// A private /dev: the machine's harmless devices, and room for the nodes the
// router makes itself.
constexpr const char *devices[] = {"null", "zero", "full", "random", "urandom", "tty"};
constexpr struct {
	const char *path, *target;
} dev_links[] = {{"/dev/fd", "/proc/self/fd"}, {"/dev/stdin", "/proc/self/fd/0"},
                 {"/dev/stdout", "/proc/self/fd/1"}, {"/dev/stderr", "/proc/self/fd/2"}};

// The programs of this build, laid out as on the router, into dir.
std::string install_tree(const std::string &dir)
{
	std::string log = dir + ".log";
	pid_t pid = fork();
	if (pid == 0) {
		int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, 1);
		dup2(fd, 2);
		execlp("cmake", "cmake", "--install", build_dir().c_str(), "--prefix", dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	int st = 0;
	if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
		return "cmake --install failed: " + read_file(log).value_or("");
	return "";
}

// The holder's report channel: "ok", or why it could not make its namespace set.
int ready_fd = -1;

[[noreturn]] void fail(const std::string &what, int err)
{
	dprintf(ready_fd, "%s%s%s", what.c_str(), err ? ": " : "", err ? strerror(err) : "");
	_exit(1);
}

void mount_or_fail(const char *src, const char *target, const char *type, unsigned long flags,
                   const std::string &data = "")
{
	if (mount(src, target, type, flags, data.empty() ? nullptr : data.c_str()) != 0)
		fail(std::string("mount ") + (type ? type : "") + " on " + target + " " + data, errno);
}

// A checkout under /tmp (where a clean clone may live) stays at its own path
// when a tmpfs covers /tmp: its directories are opened first and bound back
// from their descriptors.
std::vector<std::pair<int, std::string>> checkout;

void open_checkout()
{
	for (const std::string &d : {std::string(ORVANE_SOURCE_DIR), build_dir()}) {
		bool inside = !checkout.empty() && d.compare(0, checkout[0].second.size() + 1, checkout[0].second + "/") == 0;
		if (d.compare(0, 5, "/tmp/") != 0 || inside)
			continue;
		int fd = open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			fail("open " + d, errno);
		checkout.emplace_back(fd, d);
	}
}

void bind_checkout()
{
	for (const auto &[fd, dir] : checkout) {
		for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
			mkdir(dir.substr(0, p).c_str(), 0755);
		mkdir(dir.c_str(), 0755);
		mount_or_fail(vx_sprintf("/proc/self/fd/%d", fd).c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC);
	}
}

void mkdir_or_fail(const std::string &dir, mode_t mode)
{
	if (mkdir(dir.c_str(), mode) != 0 || chmod(dir.c_str(), mode) != 0)
		fail("mkdir " + dir, errno);
}

// /etc over the machine's, with the board profile and an empty flash store
// for the router; the router's programs over /usr/sbin (and so /sbin).
void overlay_etc_and_programs(side s, const std::string &board, const std::string &staging)
{
	std::string up = staging + "/etc", work = staging + "/work";
	mkdir_or_fail(up, 0755);
	mkdir_or_fail(work, 0755);
	if (is_router(s)) {
		mkdir_or_fail(up + "/orvane", 0755);
		mkdir_or_fail(up + "/nvram", 0700);
		if (!write_file(up + "/orvane/board.conf", board))
			fail("write the board profile", errno);
		std::string tree = staging + "/tree", why = install_tree(tree);
		if (!why.empty())
			fail(why, 0);
		mount_or_fail("tree", "/usr/sbin", "overlay", MS_RDONLY,
		              "lowerdir=" + tree + "/sbin:" + tree + "/usr/sbin:/usr/sbin");
	}
	mount_or_fail("etc", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=" + up + ",workdir=" + work);
}

void private_dev(side s, const std::string &staging)
{
	std::string machine_dev = staging + "/dev";
	mkdir_or_fail(machine_dev, 0755);
	mount_or_fail("/dev", machine_dev.c_str(), nullptr, MS_BIND | MS_REC);
	mount_or_fail(side_names[s], "/dev", "tmpfs", MS_NOSUID, "mode=0755");
	for (const char *d : devices) {
		std::string node = std::string("/dev/") + d;
		if (!write_file(node, ""))
			fail("make " + node, errno);
		mount_or_fail((machine_dev + "/" + d).c_str(), node.c_str(), nullptr, MS_BIND);
	}
	for (const auto &l : dev_links)
		if (symlink(l.target, l.path) != 0)
			fail(std::string("make ") + l.path, errno);
	mkdir_or_fail("/dev/shm", 01777);
	// A router makes its tunnel devices (OpenVPN) through the machine's tun.
	if (is_router(s) && access((machine_dev + "/net/tun").c_str(), F_OK) == 0) {
		mkdir_or_fail("/dev/net", 0755);
		if (!write_file("/dev/net/tun", ""))
			fail("make /dev/net/tun", errno);
		mount_or_fail((machine_dev + "/net/tun").c_str(), "/dev/net/tun", nullptr, MS_BIND);
	}
	if (umount2(machine_dev.c_str(), MNT_DETACH) != 0)
		fail("umount " + machine_dev, errno);
}

void private_tmp_var_run(side s)
{
	for (const auto &d : private_dirs)
		mount_or_fail(side_names[s], d.path, "tmpfs", MS_NOSUID | MS_NODEV, vx_sprintf("mode=%o", unsigned(d.mode)));
	for (const auto &v : var_layout) {
		if (!v.link)
			mkdir_or_fail(v.path, v.mode);
		else if (symlink(v.link, v.path) != 0)
			fail(std::string("make ") + v.path, errno);
	}
}

// Only this PID namespace's processes, only this network's interfaces, and
// of the kernel's settings only those of the namespaces writable.
void own_proc_and_sys()
{
	mount_or_fail("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
	mount_or_fail("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC);
	for (const auto &g : guarded) {
		mount_or_fail(g.top, g.top, nullptr, MS_BIND | MS_REC);
		mount_or_fail(nullptr, g.top, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
		for (const char *own : g.own) {
			if (!own)
				continue;
			mount_or_fail(own, own, nullptr, MS_BIND);
			mount_or_fail(nullptr, own, nullptr, MS_BIND | MS_REMOUNT);
		}
	}
}

// A tree of kernel settings read into (path, text) pairs, directories with
// an empty text and a trailing "/"; what cannot be read (a write-only
// setting) is kept empty.
void read_settings(const std::string &dir, std::vector<std::pair<std::string, std::string>> &out)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		fail("read " + dir, errno);
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name, path = dir + "/" + name;
		if (name == "." || name == "..")
			continue;
		if (e->d_type == DT_DIR) {
			out.emplace_back(path + "/", "");
			read_settings(path, out);
		} else {
			out.emplace_back(path, read_file(path).value_or(""));
		}
	}
	closedir(d);
}

// The router's kernel-wide settings: a copy of the machine's, on a file
// system of its own, so that what its boot writes there succeeds and
// changes nothing. Its host and domain names stay those of its namespace.
void private_kernel_settings()
{
	constexpr const char *names[] = {"/proc/sys/kernel/hostname", "/proc/sys/kernel/domainname"};
	int name_fd[2];
	for (int i = 0; i < 2; i++)
		if ((name_fd[i] = open(names[i], O_PATH | O_CLOEXEC)) < 0)
			fail("open " + std::string(names[i]), errno);
	for (const char *top : {"/proc/sys/kernel", "/proc/sys/vm"}) {
		std::vector<std::pair<std::string, std::string>> settings;
		read_settings(top, settings);
		mount_or_fail("settings", top, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
		for (const auto &[path, text] : settings) {
			if (path.back() == '/')
				mkdir_or_fail(path.substr(0, path.size() - 1), 0555);
			else if (!write_file(path, text))
				fail("copy " + path, errno);
		}
	}
	for (int i = 0; i < 2; i++) {
		mount_or_fail(vx_sprintf("/proc/self/fd/%d", name_fd[i]).c_str(), names[i], nullptr, MS_BIND);
		close(name_fd[i]);
	}
}

// The namespace set's first process: lays out its file systems, says "ok" (or
// why not) on ready, then stays, reaping the orphans its PID namespace gives it.
[[noreturn]] void hold(side s, const std::string &board, int ready)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	// It keeps nothing of the test's open (its output pipe above all).
	int null = open("/dev/null", O_RDWR);
	for (int fd = 0; fd < 3; fd++)
		dup2(null, fd);
	close_range(3, unsigned(ready - 1), 0);
	close_range(unsigned(ready + 1), ~0U, 0);
	ready_fd = ready;
	if (is_router(s)) {
		std::string why = confine();
		if (!why.empty())
			fail(why, 0);
	}
	// Nothing mounted here may reach the machine's mount table.
	mount_or_fail(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
	// A staging file system for what the overlays and /dev take from it;
	// once they are mounted they keep what they use, and it leaves /tmp.
	open_checkout();
	mount_or_fail("stage", "/tmp", "tmpfs", 0, "mode=0700");
	bind_checkout();
	overlay_etc_and_programs(s, board, "/tmp");
	private_dev(s, "/tmp");
	if (umount2("/tmp", MNT_DETACH) != 0)
		fail("umount the staging /tmp", errno);
	private_tmp_var_run(s);
	bind_checkout();
	own_proc_and_sys();
	if (is_router(s))
		private_kernel_settings();
	if (sethostname(side_names[s], strlen(side_names[s])) != 0)
		fail("sethostname", errno);
	signal(SIGCHLD, SIG_IGN);
	if (write(ready, "ok", 2) != 2)
		_exit(1);
	close(ready);
	for (;;)
		pause();
}

// A new process as the first of fresh namespaces, like fork otherwise.
pid_t clone_into_namespaces()
{
	return pid_t(syscall(SYS_clone, all_ns | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

bool on_path(const std::string &name)
{
	for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
		if (access((dir + name).c_str(), X_OK) == 0)
			return true;
	return false;
}

}  // namespace

std::string build_dir()
{
	const char *b = getenv("ORVANE_TEST_BUILD");
	return b && *b ? b : ORVANE_BUILD_DIR;
}

std::string missing()
{
	if (geteuid() != 0)
		return "needs root for namespaces";
	if (read_file("/proc/filesystems").value_or("").find("\toverlay\n") == std::string::npos)
		return "the kernel has no overlay file system";
	return missing_programs({"ip", "cmake"});
}

std::string missing_programs(const strings &names)
{
	std::string why;
	for (const std::string &n : names)
		if (!on_path(n))
			why += (why.empty() ? "missing programs (tools/deps installs them):" : "") + (" " + n);
	return why;
}

lab::lab(const options &o)
{
	std::string board = o.board.empty() ? read_file(ORVANE_SOURCE_DIR "/data/board/generic.conf").value_or("") : o.board;
	for (int s = 0; s < all_sides && up(); s++) {
		if (s >= sides && !o.second_router)
			break;
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0) {
			error = std::string("pipe: ") + strerror(errno);
			break;
		}
		pid_t pid = clone_into_namespaces();
		if (pid == 0) {
			close(p[0]);
			hold(side(s), board, p[1]);
		}
		close(p[1]);
		if (pid < 0)
			error = std::string(side_names[s]) + ": cannot make namespaces: " + strerror(errno);
		else
			holder[s] = pid;
		std::string said = output(p[0]);
		close(p[0]);
		if (pid > 0 && said != "ok")
			error = std::string(side_names[s]) + ": " + (said.empty() ? "its holder died" : said);
	}
	auto step = [this](const place &at, const strings &argv) {
		if (!up())
			return;
		run_result r = e2e::run(at, argv);
		if (r.status == 0)
			return;
		for (const std::string &w : argv)
			error += w + " ";
		error += "failed: " + r.err;
	};
	for (int s = 0; s < all_sides; s++)
		if (holder[s] > 0)
			step(where(side(s), {}), {"ip", "link", "set", "lo", "up"});
	for (const veth &l : o.links) {
		// Made from the router's network by a process that stays in the
		// machine's PID namespace, where the peer's holder has this pid.
		step({holder[l.owner], CLONE_NEWNET, {router_path}},
		     {"ip", "link", "add", l.router_end, "type", "veth", "peer", "name", l.peer_end, "netns",
		      std::to_string(holder[l.peer])});
		step(where(l.owner, {}), {"ip", "link", "set", l.router_end, "up"});
		step(where(l.peer, {}), {"ip", "link", "set", l.peer_end, "up"});
		if (!l.peer_addr.empty())
			step(where(l.peer, {}), {"ip", "addr", "add", l.peer_addr, "dev", l.peer_end});
	}
	for (const auto &[key, value] : o.nvram)
		step(where(router, {}), {"nvram", "set", key + "=" + value});
	for (const auto &[key, value] : o.nvram2)
		step(where(router2, {}), {"nvram", "set", key + "=" + value});
}

lab::~lab()
{
	for (child &d : daemons)
		if (d.pid > 0)
			stop(int(&d - daemons.data()));
	for (pid_t &h : holder)
		if (h > 0) {
			kill(h, SIGKILL);
			waitpid(h, nullptr, 0);
			h = 0;
		}
}

place lab::where(side s, const strings &env) const
{
	place p{holder[s], all_ns, {is_router(s) ? router_path : "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/"}};
	if (is_router(s)) {
		p.env.push_back("ORVANE_LIVE=1");
		p.confined = true;
	}
	p.env.insert(p.env.end(), env.begin(), env.end());
	return p;
}

run_result lab::run(side s, const strings &argv, int limit, const strings &env) const
{
	return e2e::run(where(s, env), argv, limit);
}

run_result lab::service(const strings &args, int limit) const
{
	return service(router, args, limit);
}

run_result lab::service(side s, const strings &args, int limit) const
{
	strings argv = {"service"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run(s, argv, limit);
}

std::string lab::nvram_get(const std::string &key) const
{
	return nvram_get(router, key);
}

std::string lab::nvram_get(side s, const std::string &key) const
{
	std::string v = run(s, {"nvram", "get", key}).out;
	if (!v.empty() && v.back() == '\n')
		v.pop_back();
	return v;
}

namespace {

// What the firmware image holds in /etc and the router's boot expects there:
// /etc/hosts is the generated file, the names file the DNS server's
// configuration includes, and the cold-plug script that gives the fresh
// /dev of early boot its nodes (here those the lab gives every side).
constexpr const char *image_files =
	"ln -sf /tmp/hosts /etc/hosts && : >/etc/rfc6761.conf && cat >/etc/hotplug2.startup <<'EOF'\n"
	"#!/bin/sh\n"
	"for n in 'null 1 3' 'zero 1 5' 'full 1 7' 'random 1 8' 'urandom 1 9' 'tty 5 0'; do\n"
	"\tset -- $n; [ -e /dev/$1 ] || mknod -m 666 /dev/$1 c $2 $3\n"
	"done\n"
	"for l in 'fd /proc/self/fd' 'stdin /proc/self/fd/0' 'stdout /proc/self/fd/1' 'stderr /proc/self/fd/2'; do\n"
	"\tset -- $l; [ -e /dev/$1 ] || ln -s $2 /dev/$1\n"
	"done\n"
	"mkdir -p /dev/shm\n"
	"EOF\n"
	"chmod 755 /etc/hotplug2.startup\n";

}  // namespace

run_result lab::boot(int limit, const std::function<void(const char *row, const run_result &)> &after) const
{
	run_result all = run(router, {"sh", "-c", image_files});
	if (all.status != 0) {
		all.err = "cannot lay out the image's files: " + all.err;
		return all;
	}
	for (const char *row : boot_rows) {
		run_result r = service({row, "start"}, limit);
		all.out += "== " + std::string(row) + " " + std::to_string(r.status) + "\n" + r.out;
		all.err += "== " + std::string(row) + " " + std::to_string(r.status) + "\n" + r.err;
		if (all.status == 0 && r.status != 0)
			all.status = r.status;
		if (after)
			after(row, r);
	}
	return all;
}

int lab::start(side s, const strings &argv, const strings &env)
{
	daemons.push_back(spawn(where(s, env), argv));
	return int(daemons.size() - 1);
}

bool lab::running(int daemon) const
{
	return e2e::running(daemons.at(size_t(daemon)));
}

run_result lab::stop(int daemon)
{
	child &d = daemons.at(size_t(daemon));
	if (d.pid <= 0)
		return {};  // stopped before
	kill(d.pid, SIGKILL);  // its program follows (it dies with its parent)
	return finish(d, 5);
}

std::optional<std::string> lab::read(side s, const std::string &path) const
{
	// Looked up as inside: a link there cannot lead to the machine's files.
	std::string root = "/proc/" + std::to_string(holder[s]) + "/root";
	int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return std::nullopt;
	std::optional<std::string> text = read_file(path, dir);
	close(dir);
	return text;
}

}  // namespace e2e
