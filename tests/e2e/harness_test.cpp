// The lab itself: its namespaces, links and private files, what reaches across
// them, and that nothing of it outlives the test, even a killed one.
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace e2e;

namespace {

strings words(const std::string &s)
{
	strings out;
	std::istringstream in(s);
	for (std::string w; in >> w;)
		out.push_back(w);
	return out;
}

std::string trim_line(const std::string &s)
{
	return s.substr(0, s.find('\n'));
}

std::set<std::string> word_set(const std::string &s)
{
	strings w = words(s);
	return {w.begin(), w.end()};
}

// A file of the machine, or "(missing)".
std::string machine_file(const std::string &path)
{
	return read_file(path).value_or("(missing)");
}

std::set<std::string> dir_names(const std::string &dir)
{
	std::set<std::string> out;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			out.insert(e->d_name);
		closedir(d);
	}
	return out;
}

// The interface names of the network a side (or, for none, the machine) is in.
std::set<std::string> link_names(const run_result &ip_o_link)
{
	std::set<std::string> out;
	std::istringstream in(ip_o_link.out);
	for (std::string l; std::getline(in, l);) {
		strings w = words(l);
		if (w.size() > 1)
			out.insert(w[1].substr(0, w[1].find_first_of("@:")));
	}
	return out;
}

// Polls until ok() holds or seconds pass.
template <class F> bool eventually(F ok, int seconds = 5)
{
	for (int i = 0; i < seconds * 50; i++) {
		if (ok())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return ok();
}

}  // namespace

TEST(e2e_lab, namespaces_come_up_linked_and_private)
{
	NEED_LAB();
	std::string host_name = machine_file("/proc/sys/kernel/hostname");
	options o;
	o.board = "brand=0\nname=Lab Router\n";
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;

	struct side_case {
		side s;
		std::set<std::string> links;
		std::string addr;  // the peer end's address, as the lab set it
	} cases[] = {
		{router, {"lo", "wan0", "lan0"}, ""},
		{client, {"lo", "cl0"}, ""},
		{isp, {"lo", "isp0"}, "198.51.100.1/24"},
	};
	for (const side_case &c : cases) {
		SCOPED_TRACE(side_names[c.s]);
		EXPECT_EQ(link_names(l.run(c.s, {"ip", "-o", "link", "show"})), c.links);
		// A fresh sysfs: the interfaces of this network, not the machine's.
		EXPECT_EQ(word_set(l.run(c.s, {"ls", "/sys/class/net"}).out), c.links);
		for (const std::string &name : c.links)
			EXPECT_EQ(l.run(c.s, {"cat", "/sys/class/net/" + name + "/operstate"}).out, name == "lo" ? "unknown\n" : "up\n")
				<< name;
		std::string inet = l.run(c.s, {"ip", "-o", "-4", "addr", "show"}).out;
		EXPECT_TRUE(c.addr.empty() || inet.find("inet " + c.addr) != std::string::npos) << inet;
		EXPECT_EQ(l.run(c.s, {"hostname"}).out, std::string(side_names[c.s]) + "\n");
		// Its own PID namespace and /proc: its holder and the shell that looks.
		EXPECT_EQ(words(l.run(c.s, {"sh", "-c", "cd /proc && echo [0-9]*"}).out).size(), 2u);
		// /var/run leads to the private /run.
		ASSERT_EQ(l.run(c.s, {"sh", "-c", "echo $$ >/var/run/lab.pid"}).status, 0);
		EXPECT_TRUE(l.read(c.s, "/run/lab.pid"));
	}
	EXPECT_FALSE(l.read(client, "/etc/orvane/board.conf"));

	// What belongs to the router's network and names it may change; the
	// kernel and vm settings it changes in its own copy; the kernel-wide rest
	// it cannot (the value written is the machine's own). The copies are
	// checked first: a write must not reach the machine's.
	for (const char *copy : {"/proc/sys/kernel", "/proc/sys/vm"})
		ASSERT_EQ(l.run(router, {"stat", "-f", "-c", "%T", copy}).out, "tmpfs\n") << copy;
	struct setting_case {
		std::string file, value;
		bool changes;
	} settings[] = {
		{"/proc/sys/net/ipv4/ip_forward", "1", true},
		{"/proc/sys/kernel/domainname", "lab.example", true},
		{"/sys/class/net/wan0/mtu", "1400", true},
		{"/proc/sys/vm/dirty_writeback_centisecs", "1234", true},
		{"/proc/sys/kernel/panic", "17", true},
		{"/sys/kernel/mm/transparent_hugepage/use_zero_page", "", false},
	};
	// The copies start as the machine's.
	EXPECT_EQ(l.run(router, {"cat", "/proc/sys/vm/swappiness"}).out, machine_file("/proc/sys/vm/swappiness"));
	for (const setting_case &c : settings) {
		SCOPED_TRACE(c.file);
		std::string machine = machine_file(c.file);
		std::string value = c.changes ? c.value : trim_line(machine);
		run_result r = l.run(router, {"sh", "-c", "echo \"$1\" >\"$2\"", "sh", value, c.file});
		EXPECT_EQ(r.status == 0, c.changes) << r.err;
		if (c.changes) {
			EXPECT_EQ(l.run(router, {"cat", c.file}).out, value + "\n");
		}
		EXPECT_EQ(machine_file(c.file), machine);
	}

	// The router runs this build's programs, with its board profile.
	EXPECT_EQ(l.read(router, "/etc/orvane/board.conf"), o.board);
	struct found_case {
		strings argv;
		std::string out;
	} found[] = {
		{{"sh", "-c", "for p in service nvram rc; do command -v $p; done"}, "/sbin/service\n/sbin/nvram\n/sbin/rc\n"},
		{{"readlink", "-f", "/sbin/rc"}, "/usr/sbin/service\n"},
		{{"cmp", "/sbin/service", build_dir() + "/service"}, ""},
		{{"cmp", "/usr/sbin/nvram", build_dir() + "/nvram"}, ""},
		{{"sh", "-c", "echo $ORVANE_LIVE"}, "1\n"},
	};
	for (const found_case &f : found) {
		run_result r = l.run(router, f.argv);
		EXPECT_EQ(r.status, 0) << ::testing::PrintToString(f.argv) << r.err;
		EXPECT_EQ(r.out, f.out) << ::testing::PrintToString(f.argv);
	}

	// Device nodes it makes are its own.
	EXPECT_EQ(l.run(router, {"mknod", "/dev/lab_null", "c", "1", "3"}).status, 0);
	EXPECT_EQ(l.run(router, {"sh", "-c", "echo x >/dev/lab_null && echo x >/dev/null"}).status, 0);

	// None of it is on the machine (whose /usr/sbin/service is another program).
	for (const char *path : {"/etc/orvane/board.conf", "/etc/nvram", "/run/lab.pid", "/usr/sbin/nvram", "/sbin/rc", "/dev/lab_null"})
		EXPECT_NE(access(path, F_OK), 0) << path;
	EXPECT_EQ(machine_file("/proc/sys/kernel/hostname"), host_name);
}

namespace {

// A capability set of /proc/PID/status ("CapBnd" ...) as a number.
unsigned long long cap_set(const std::string &status, const std::string &name)
{
	size_t at = status.find("\n" + name + ":\t");
	return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

}  // namespace

// The router's programs, and what they start, hold no capability for the
// clock or modules, and the kernel log's console level is refused them; the
// other sides are not held back.
TEST(e2e_lab, the_router_cannot_reach_the_kernel_wide_state)
{
	NEED_LAB("dmesg", "pidof");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	constexpr unsigned long long time_and_modules = (1ULL << 25) | (1ULL << 16);  // CAP_SYS_TIME, CAP_SYS_MODULE
	l.start(router, {"sh", "-c", "sleep 600 & wait"});
	std::string sleeper;
	ASSERT_TRUE(eventually([&] { return !(sleeper = trim_line(l.run(router, {"pidof", "sleep"}).out)).empty(); }));
	struct cap_case {
		side s;
		std::string status_file;
		bool held_back;
	} cases[] = {
		{router, "/proc/self/status", true},
		{router, "/proc/" + sleeper + "/status", true},  // a daemon's child
		{router, "/proc/1/status", true},                // the holder, which orphans end up with
		{client, "/proc/self/status", false},
	};
	for (const cap_case &c : cases) {
		SCOPED_TRACE(std::string(side_names[c.s]) + " " + c.status_file);
		std::string status = l.run(c.s, {"cat", c.status_file}).out;
		for (const char *set : {"CapBnd", "CapPrm", "CapEff"})
			EXPECT_EQ((cap_set(status, set) & time_and_modules) == 0, c.held_back) << set << "\n" << status;
		for (const char *set : {"CapInh", "CapAmb"})
			EXPECT_EQ(cap_set(status, set) & time_and_modules, 0u) << set << "\n" << status;
	}
	// Set to the level it has, so that nothing changes even if it went through.
	std::string printk = machine_file("/proc/sys/kernel/printk");
	run_result r = l.run(router, {"dmesg", "-n", printk.substr(0, printk.find_first_of(" \t"))});
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.err.find("Operation not permitted"), std::string::npos) << r.err;

	// Early boot mounts the kernel's file systems afresh: refused, so that
	// the router keeps the lab's /proc and /sys.
	run_result devinit = l.service({"devinit", "start"});
	EXPECT_EQ(devinit.status, 0) << devinit.err;
	for (const auto &[dir, type] :
	     {std::pair{"/proc/sys/vm", "tmpfs\n"}, {"/proc/sys/kernel", "tmpfs\n"}, {"/sys/kernel", "sysfs\n"}})
		EXPECT_EQ(l.run(router, {"stat", "-f", "-c", "%T", dir}).out, type) << dir;
	// The value written is the machine's own.
	const std::string setting = "/sys/kernel/mm/transparent_hugepage/use_zero_page";
	EXPECT_NE(l.run(router, {"sh", "-c", "echo \"$1\" >\"$2\"", "sh", trim_line(machine_file(setting)), setting})
	                  .status,
	          0)
		<< "the machine's /sys is writable";
}

TEST(e2e_lab, what_it_cannot_make_is_a_clear_error)
{
	NEED_LAB();
	struct bad_case {
		options o;
		const char *said;
	} cases[] = {
		{{"", {}, {{isp, "wan0", "an-overlong-name0", ""}}},
	         "ip link add wan0 type veth peer name an-overlong-name0"},
		{{"", {}, {{isp, "wan0", "isp0", "198.51.100.300/24"}}},
	         "ip addr add 198.51.100.300/24 dev isp0 failed"},
		{{"", {{"", "1"}}, {}}, "nvram set =1 failed"},
	};
	for (const bad_case &c : cases) {
		lab l(c.o);
		EXPECT_FALSE(l.up());
		EXPECT_NE(l.error.find(c.said), std::string::npos) << l.error;
	}
}

TEST(e2e_lab, traffic_flows_on_each_link_only)
{
	NEED_LAB("ping");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	struct addr_step {
		side s;
		const char *addr, *dev;
	} addrs[] = {{router, "192.168.1.1/24", "lan0"},
	             {client, "192.168.1.100/24", "cl0"},
	             {router, "198.51.100.2/24", "wan0"}};
	for (const addr_step &a : addrs)
		ASSERT_EQ(l.run(a.s, {"ip", "addr", "add", a.addr, "dev", a.dev}).status, 0);
	struct ping_case {
		side from;
		const char *to;
		bool answers;
	} pings[] = {
		{client, "192.168.1.1", true},
		{router, "192.168.1.100", true},
		{router, "198.51.100.1", true},
		{isp, "198.51.100.2", true},
		// Without routes the ends of one link reach nothing beyond it.
		{client, "198.51.100.1", false},
		{isp, "192.168.1.100", false},
	};
	for (const ping_case &p : pings) {
		run_result r = l.run(p.from, {"ping", "-c", "1", "-W", "2", p.to});
		EXPECT_EQ(r.status == 0, p.answers) << side_names[p.from] << " -> " << p.to << "\n" << r.out << r.err;
	}
}

TEST(e2e_lab, settings_stay_in_the_routers_files)
{
	NEED_LAB();
	std::string host_store = machine_file("/tmp/nvram/nvram.db");
	options o;
	o.nvram = {{"lab_seed", "one two"}, {"lan_ipaddr", "10.1.2.3"}};
	lab l(o);
	ASSERT_TRUE(l.up()) << l.error;
	EXPECT_EQ(l.nvram_get("lab_seed"), "one two");
	EXPECT_EQ(l.nvram_get("lan_ipaddr"), "10.1.2.3");
	ASSERT_EQ(l.run(router, {"nvram", "set", "lab_key=lab value"}).status, 0);
	EXPECT_EQ(l.nvram_get("lab_key"), "lab value");
	std::optional<std::string> store = l.read(router, "/tmp/nvram/nvram.db");
	ASSERT_TRUE(store);
	EXPECT_NE(store->find("lab_key=lab value"), std::string::npos);
	EXPECT_FALSE(l.read(router, "/etc/nvram/nvram.db"));
	ASSERT_EQ(l.run(router, {"nvram", "commit"}).status, 0);
	std::optional<std::string> flash = l.read(router, "/etc/nvram/nvram.db");
	ASSERT_TRUE(flash);
	EXPECT_NE(flash->find("lab_key=lab value"), std::string::npos);
	// Another lab starts from its own empty store.
	lab other;
	ASSERT_TRUE(other.up()) << other.error;
	EXPECT_EQ(other.nvram_get("lab_key"), "");

	EXPECT_EQ(machine_file("/tmp/nvram/nvram.db"), host_store);
	EXPECT_NE(access("/etc/nvram", F_OK), 0);
}

// service's stop by name (killall, then pidof) ends the router's daemon and
// nothing of the same name in the other namespaces.
TEST(e2e_lab, routers_stop_by_name_reaches_only_the_router)
{
	NEED_LAB("pidof");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	int daemon[sides];
	for (int s = 0; s < sides; s++) {
		ASSERT_EQ(l.run(side(s), {"ln", "-s", "/bin/sleep", "/tmp/cron"}).status, 0);
		daemon[s] = l.start(side(s), {"/tmp/cron", "600"});
		ASSERT_TRUE(eventually([&] { return l.run(side(s), {"pidof", "cron"}).status == 0; })) << side_names[s];
	}
	run_result r = l.service({"cron", "stop"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(eventually([&] { return !l.running(daemon[router]); }));
	EXPECT_TRUE(l.running(daemon[client]));
	EXPECT_TRUE(l.running(daemon[isp]));
	EXPECT_EQ(l.stop(daemon[isp]).status, 128 + SIGKILL);
}

// Real DHCP across each link: a server on one end, a client on the other.
TEST(e2e_lab, a_lease_crosses_each_link)
{
	NEED_LAB("dnsmasq", "udhcpc");
	std::string resolv = machine_file("/etc/resolv.conf");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_EQ(l.run(router, {"ip", "addr", "add", "192.168.1.1/24", "dev", "lan0"}).status, 0);
	struct lease_case {
		side server;
		const char *server_if, *range;
		side client;
		const char *client_if, *prefix;
	} cases[] = {
		{isp, "isp0", "198.51.100.100,198.51.100.100,255.255.255.0,1h", router, "wan0",
	         "inet 198.51.100.100/24"},
		{router, "lan0", "192.168.1.100,192.168.1.100,255.255.255.0,1h", client, "cl0",
	         "inet 192.168.1.100/24"},
	};
	for (const lease_case &c : cases) {
		SCOPED_TRACE(std::string(side_names[c.server]) + " serves " + side_names[c.client]);
		// Its default pid and lease files, under /var/run and /var/lib/misc.
		int server = l.start(c.server, {"dnsmasq", "-k", "-C", "/dev/null", "--port=0", "--no-ping", "--bind-interfaces",
		                                std::string("--interface=") + c.server_if,
		                                std::string("--dhcp-range=") + c.range});
		ASSERT_TRUE(eventually([&] { return bool(l.read(c.server, "/var/run/dnsmasq.pid")); }))
			<< l.stop(server).err;
		run_result r = l.run(c.client, {"udhcpc", "-f", "-q", "-n", "-t", "5", "-T", "1", "-i", c.client_if}, 20);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_NE(l.run(c.client, {"ip", "-o", "-4", "addr", "show", "dev", c.client_if}).out.find(c.prefix),
		          std::string::npos);
		std::optional<std::string> leases = l.read(c.server, "/var/lib/misc/dnsmasq.leases");
		ASSERT_TRUE(leases);
		EXPECT_NE(leases->find(std::string(c.prefix).substr(5, std::string(c.prefix).find('/') - 5)),
		          std::string::npos);
		EXPECT_TRUE(l.running(server));
		l.stop(server);
	}
	// The client's script rewrote its own resolv.conf only.
	EXPECT_EQ(machine_file("/etc/resolv.conf"), resolv);
}

namespace {

// What a lab could leave on the machine: interfaces, mounts on the points it
// mounts over, names in /tmp, the host name.
struct machine_view {
	std::set<std::string> links, tmp;
	std::string mounts, host_name;
};

machine_view look_at_machine()
{
	machine_view v{dir_names("/sys/class/net"), dir_names("/tmp"), "", machine_file("/proc/sys/kernel/hostname")};
	static const std::set<std::string> points = {"/", "/etc", "/usr/sbin", "/tmp", "/var", "/run", "/proc", "/sys", "/dev"};
	std::istringstream in(machine_file("/proc/self/mountinfo"));
	for (std::string l; std::getline(in, l);) {
		strings w = words(l);
		if (w.size() > 4 && (points.count(w[4]) || w[4].starts_with("/dev/")))
			v.mounts += l + "\n";
	}
	return v;
}

std::string ns_link(const std::string &path)
{
	std::string buf(128, '\0');
	ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
	return n > 0 ? buf.substr(0, size_t(n)) : "";
}

// Clock ticks since boot, as /proc/PID/stat gives a process's start.
unsigned long long ticks_now()
{
	timespec t{};
	clock_gettime(CLOCK_BOOTTIME, &t);
	return (unsigned long long)(t.tv_sec) * sysconf(_SC_CLK_TCK) +
	       (unsigned long long)(t.tv_nsec) * sysconf(_SC_CLK_TCK) / 1000000000;
}

unsigned long long started(const std::string &stat)
{
	std::istringstream in(stat.substr(std::min(stat.rfind(')') + 2, stat.size())));
	std::string field;
	for (int i = 3; i <= 22 && in >> field; i++) {
	}
	return std::strtoull(field.c_str(), nullptr, 10);
}

// True when pid is this process or one of its descendants.
bool own(const std::string &pid)
{
	std::string self = std::to_string(getpid());
	for (std::string p = pid; !p.empty() && p != "0" && p != "1";) {
		if (p == self)
			return true;
		std::string status = machine_file("/proc/" + p + "/status");
		size_t at = status.find("\nPPid:\t");
		p = at == std::string::npos ? "" : status.substr(at + 7, status.find('\n', at + 7) - at - 7);
	}
	return false;
}

// The processes of the machine started before the tick since that are in one
// of these namespaces, and those of this test that hold one open. (A
// namespace's number is given again once it is gone: other tests running
// beside this one may have it by now, in processes that started later or in
// a descriptor that an older process of theirs opened later.)
strings users_of(const std::set<std::string> &namespaces, unsigned long long since)
{
	strings out;
	for (const std::string &pid : dir_names("/proc")) {
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::string base = "/proc/" + pid;
		if (started(machine_file(base + "/stat")) > since)
			continue;
		std::set<std::string> links;
		for (const char *ns : {"net", "mnt", "pid", "uts"})
			links.insert(ns_link(base + "/ns/" + ns));
		if (own(pid))
			for (const std::string &fd : dir_names(base + "/fd"))
				links.insert(ns_link(base + "/fd/" + fd));
		for (const std::string &l : links)
			if (namespaces.count(l))
				out.push_back(pid + " " + machine_file(base + "/comm"));
	}
	return out;
}

}  // namespace

// A lab in a child process, torn down by its destructor, or killed with
// SIGKILL once the router has booted and while its daemons run: afterwards
// nothing of it is left (checked while the child of the first case still
// lives, so that its own exit cannot hide a teardown that left things behind).
TEST(e2e_lab, teardown_leaves_the_machine_as_it_was)
{
	NEED_LAB("dnsmasq", "udhcpc", "iptables", "pidof");
	for (bool killed : {false, true}) {
		SCOPED_TRACE(killed ? "killed" : "torn down");
		machine_view before = look_at_machine();
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		pid_t kid = fork();
		if (kid == 0) {
			close(p[0]);
			{
				options o;
				o.nvram = {{"lab_seed", "1"}};
				if (killed)  // the router booted on its factory ports, its daemons running
					o.links = {{isp, "vlan2", "isp0", "198.51.100.1/24"},
					           {client, "vlan1", "cl1", ""}};
				lab l(o);
				std::string report = l.up() ? "" : "error " + l.error + "\n";
				if (l.up() && killed) {
					run_result booted = l.boot();
					report += booted.status == 0 ? "" : "error " + booted.err + "\n";
					for (const char *daemon : {"dnsmasq", "udhcpc"})
						if (l.run(router, {"pidof", daemon}).status == 0)
							report += std::string("daemon ") + daemon + "\n";
				}
				if (l.up()) {
					for (int s = 0; s < sides; s++) {
						l.start(side(s), {"sleep", "600"});
						l.run(side(s), {"sh", "-c", "sleep 600 >/dev/null 2>&1 &"});  // an orphan there
						for (const char *ns : {"net", "mnt", "pid", "uts"})
							report += "ns " + ns_link("/proc/" + std::to_string(l.holder[s]) + "/ns/" + ns) + "\n";
					}
					for (const std::string &name : words(l.run(router, {"ls", "-A", "/tmp"}).out))
						report += "tmp " + name + "\n";
				}
				// Whatever started before the teardown and is in one of these
				// namespaces afterwards was left behind.
				report += "since " + std::to_string(ticks_now()) + "\nend\n";
				if (write(p[1], report.data(), report.size()) != ssize_t(report.size()))
					_exit(1);
				while (killed)
					pause();
			}
			if (write(p[1], "gone\n", 5) != 5)
				_exit(1);
			for (;;)
				pause();
		}
		close(p[1]);
		std::string report;
		char buf[4096];
		const char *wait_for = killed ? "end\n" : "gone\n";
		for (ssize_t n; report.find(wait_for) == std::string::npos && (n = read(p[0], buf, sizeof buf)) > 0;)
			report.append(buf, size_t(n));
		close(p[0]);
		auto end_kid = [&] {
			kill(kid, SIGKILL);
			return waitpid(kid, nullptr, 0) == kid;
		};
		// Once the lab's processes are gone its namespaces' numbers may be
		// given to other tests' at once: only what started before the kill
		// (or the teardown) counts.
		unsigned long long ended = ticks_now();
		if (killed) {
			ASSERT_TRUE(end_kid());
		}
		ASSERT_NE(report.find(wait_for), std::string::npos) << report;

		std::set<std::string> namespaces, router_tmp, daemons;
		std::istringstream in(report);
		for (std::string kind, value; in >> kind >> value;) {
			if (kind == "since")
				ended = killed ? ended : std::strtoull(value.c_str(), nullptr, 10);
			else
				(kind == "ns" ? namespaces : kind == "daemon" ? daemons : router_tmp).insert(value);
		}
		EXPECT_EQ(namespaces.size(), size_t(sides) * 4) << report;
		const std::set<std::string> were_running =
			killed ? std::set<std::string>{"dnsmasq", "udhcpc"} : std::set<std::string>{};
		EXPECT_EQ(daemons, were_running) << report;
		EXPECT_TRUE(router_tmp.count("nvram")) << report;
		EXPECT_TRUE(eventually([&] { return users_of(namespaces, ended).empty(); }))
			<< ::testing::PrintToString(users_of(namespaces, ended));

		machine_view after = look_at_machine();
		EXPECT_EQ(after.links, before.links);
		EXPECT_EQ(after.mounts, before.mounts);
		EXPECT_EQ(after.host_name, before.host_name);
		for (const std::string &name : router_tmp)
			EXPECT_TRUE(!after.tmp.count(name) || before.tmp.count(name)) << "/tmp/" << name << " appeared";
		if (!killed) {
			EXPECT_TRUE(end_kid());
		}
	}
}
