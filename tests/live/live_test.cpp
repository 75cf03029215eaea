// The live backend on a real kernel, kept inside a network namespace that each
// test makes and deletes: platform_probe acts in the namespace, and ip (run in
// the same namespace) tells what the kernel did.
#include "tests/need.h"
#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

using result = run_result;

// Run argv to its end (stopped after limit seconds so that a hang fails the
// test instead of the run).
result run(const strings &argv, int limit = 30)
{
	return spawn(argv, {}, limit);
}

strings words(const std::string &s)
{
	strings out;
	std::istringstream in(s);
	for (std::string w; in >> w;)
		out.push_back(w);
	return out;
}

strings lines(const std::string &s)
{
	strings out;
	std::istringstream in(s);
	for (std::string l; std::getline(in, l);) {
		while (!l.empty() && l.back() == ' ')
			l.pop_back();
		if (!l.empty())
			out.push_back(l);
	}
	return out;
}

std::string trim(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

std::string prefix_mask(int bits)
{
	unsigned m = bits ? ~0u << (32 - bits) : 0;
	return std::to_string(m >> 24) + "." + std::to_string((m >> 16) & 255) + "." + std::to_string((m >> 8) & 255) +
	       "." + std::to_string(m & 255);
}

// argv[0] of a running process, "" when it has gone or is a zombie.
std::string argv0(pid_t pid)
{
	std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
	return cmd.substr(0, cmd.find('\0'));
}

char proc_state(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t p = stat.rfind(')');
	return p == std::string::npos || p + 2 >= stat.size() ? 0 : stat[p + 2];
}

// One interface as ip link reports it.
struct link_info {
	std::set<std::string> flags;
	std::string mac = "-", master = "-";
	int mtu = 0, qlen = 0;  // ip leaves out a zero queue length
	bool is_bridge = false;
};

int unique_counter;

class live_ns : public ::testing::Test {
protected:
	std::string ns;       // the namespace's name
	std::string scratch;  // holds uniquely named program links and captures
	std::vector<pid_t> children;
	bool made = false;

	void SetUp() override
	{
		NEED(geteuid() == 0, "live tests need root to make a network namespace");
		NEED(run({"ip", "-V"}).status == 0, "live tests need the ip command (package iproute2)");
		std::string probe = build_dir() + "/platform_probe";
		ASSERT_EQ(access(probe.c_str(), X_OK), 0) << probe << " is not built";
		ns = "orvane-live-" + std::to_string(getpid()) + "-" + std::to_string(unique_counter++);
		result r = run({"ip", "netns", "add", ns});
		NEED(r.status == 0, "cannot make a network namespace: " + r.err);
		made = true;
		// Outside /tmp, which the probe sees as a private one of its own.
		std::string base = build_dir() + "/test-scratch";
		mkdir(base.c_str(), 0755);
		std::string tpl = base + "/orvane-live-XXXXXX";
		ASSERT_NE(mkdtemp(tpl.data()), nullptr);
		scratch = tpl;
	}

	void TearDown() override
	{
		for (pid_t pid : children) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		// Whatever escaped (a time-out's grandchild) runs a link in scratch.
		if (!scratch.empty()) {
			if (DIR *d = opendir("/proc")) {
				while (dirent *e = readdir(d)) {
					pid_t pid = pid_t(atoi(e->d_name));
					if (pid > 0 && argv0(pid).starts_with(scratch + "/"))
						kill(pid, SIGKILL);
				}
				closedir(d);
			}
			remove_tree(scratch);
		}
		if (made) {
			result r = run({"ip", "netns", "del", ns});
			EXPECT_EQ(r.status, 0) << "namespace " << ns << " left behind: " << r.err;
		}
	}

	result in_ns(const strings &argv, int limit = 30)
	{
		strings a = {"ip", "netns", "exec", ns};
		a.insert(a.end(), argv.begin(), argv.end());
		return run(a, limit);
	}

	// platform_probe on the live backend, in the namespace only, with a /tmp
	// of its own: the settings store it may open lives there.
	result probe(const strings &args, int limit = 30)
	{
		strings a = {"unshare", "--mount", "sh", "-c", mount_private_tmp() + " && exec \"$@\"", "sh",
		             "env", "-u", "ORVANE_ROOT", "ORVANE_LIVE=1", build_dir() + "/platform_probe"};
		a.insert(a.end(), args.begin(), args.end());
		return in_ns(a, limit);
	}

	void ip(const strings &args)
	{
		strings a = {"ip"};
		a.insert(a.end(), args.begin(), args.end());
		result r = in_ns(a);
		ASSERT_EQ(r.status, 0) << "ip " << ::testing::PrintToString(args) << ": " << r.err;
	}

	// A veth pair; its peer is up so that the kernel sees a carrier.
	void veth(const std::string &name, const std::string &peer)
	{
		ip({"link", "add", name, "type", "veth", "peer", "name", peer});
		ip({"link", "set", peer, "up"});
	}

	bool bridges_work()
	{
		if (in_ns({"ip", "link", "add", "orvbrcheck", "type", "bridge"}).status != 0)
			return false;
		in_ns({"ip", "link", "del", "orvbrcheck"});
		return true;
	}

	std::map<std::string, link_info> links()
	{
		std::map<std::string, link_info> out;
		for (const std::string &l : lines(in_ns({"ip", "-d", "-o", "link", "show"}).out)) {
			strings w = words(l);
			if (w.size() < 3)
				continue;
			std::string name = w[1].substr(0, w[1].find_first_of("@:"));
			link_info &li = out[name];
			std::string fl = w[2].substr(1, w[2].size() - 2);
			for (size_t p = 0; p <= fl.size();) {
				size_t c = std::min(fl.find(',', p), fl.size());
				li.flags.insert(fl.substr(p, c - p));
				p = c + 1;
			}
			for (size_t i = 3; i + 1 < w.size(); i++) {
				if (w[i] == "mtu")
					li.mtu = atoi(w[i + 1].c_str());
				else if (w[i] == "qlen")
					li.qlen = atoi(w[i + 1].c_str());
				else if (w[i] == "master")
					li.master = w[i + 1];
				else if (w[i].starts_with("link/") && w[i] != "link/none")
					li.mac = w[i + 1];
				else if (w[i] == "\\" && w[i + 1] == "bridge")
					li.is_bridge = true;
			}
		}
		return out;
	}

	// The interface's IPv4 addresses as "A/P".
	strings inet(const std::string &dev)
	{
		strings out;
		strings w = words(in_ns({"ip", "-o", "-4", "addr", "show", "dev", dev}).out);
		for (size_t i = 0; i + 1 < w.size(); i++)
			if (w[i] == "inet")
				out.push_back(w[i + 1]);
		return out;
	}

	strings routes() { return lines(in_ns({"ip", "route", "show"}).out); }

	// Everything a rejected request must leave as it was.
	std::string snapshot()
	{
		// IPv4 only and no bridge timers: those move on their own.
		return in_ns({"ip", "-o", "link", "show"}).out + in_ns({"ip", "-o", "-4", "addr", "show"}).out +
		       in_ns({"ip", "-4", "route", "show", "table", "all"}).out;
	}

	// A program link in scratch whose name nothing else on the host has.
	std::string named_sleep(const std::string &name)
	{
		std::string path = scratch + "/" + name;
		EXPECT_EQ(symlink("/bin/sleep", path.c_str()), 0) << strerror(errno);
		return path;
	}

	// prog started in the namespace as our own child (ip netns exec execs it
	// in place, so the child's pid is the program's); returns once it runs.
	pid_t start(const std::string &prog, const std::string &arg)
	{
		pid_t pid = fork();
		if (pid == 0) {
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			exec_argv({"ip", "netns", "exec", ns, prog, arg});
		}
		children.push_back(pid);
		for (int i = 0; i < 500 && argv0(pid) != prog; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		EXPECT_EQ(argv0(pid), prog) << "did not start";
		return pid;
	}

	// Reap one of our children; its wait status, or -1 if it did not end in time.
	int reap(pid_t pid, int seconds = 5)
	{
		int st = 0;
		for (int i = 0; i < seconds * 100; i++) {
			if (waitpid(pid, &st, WNOHANG) == pid) {
				children.erase(std::remove(children.begin(), children.end(), pid), children.end());
				return st;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return -1;
	}
};

class live_iface : public live_ns {};
class live_route : public live_ns {};
class live_bridge : public live_ns {};
class live_process : public live_ns {};
class live_run : public live_ns {};

// ---- interfaces ----

TEST_F(live_iface, flags_and_address_in_turn)
{
	veth("d0", "d0p");
	struct step {
		const char *flags, *addr, *mask;
		bool up;
		strings inet;
	} steps[] = {
		{"4163", "10.9.0.1", "255.255.255.0", true, {"10.9.0.1/24"}},
		{"4163", "10.9.1.1", "255.255.0.0", true, {"10.9.1.1/16"}},  // replaces, not adds
		{"0", "-", "-", false, {"10.9.1.1/16"}},                     // down keeps the address
		{"4163", "-", "255.255.255.128", true, {"10.9.1.1/25"}},     // mask alone
		{"4099", "10.9.2.1", "255.255.255.252", true, {"10.9.2.1/30"}},
	};
	for (const step &s : steps) {
		SCOPED_TRACE(std::string("ifconfig d0 ") + s.flags + " " + s.addr + " " + s.mask);
		result r = probe({"ifconfig", "d0", s.flags, s.addr, s.mask});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(links()["d0"].flags.count("UP"), s.up ? 1u : 0u);
		EXPECT_EQ(inet("d0"), s.inet);
	}
	// Up with a carrier, the kernel makes the connected route.
	strings rt = routes();
	EXPECT_NE(std::find(rt.begin(), rt.end(), "10.9.2.0/30 dev d0 proto kernel scope link src 10.9.2.1"), rt.end())
		<< ::testing::PrintToString(rt);
}

TEST_F(live_iface, mtu_mac_and_queue_length_set)
{
	veth("d0", "d0p");
	struct set_case {
		strings op;
		const char *field, *want;
	} cases[] = {
		{{"mtu", "d0", "1400"}, "mtu", "1400"},
		{{"mtu", "d0", "68"}, "mtu", "68"},
		{{"mtu", "d0", "9000"}, "mtu", "9000"},
		{{"hwaddr", "d0", "02:11:22:33:44:55"}, "mac", "02:11:22:33:44:55"},
		{{"hwaddr", "d0", "02:AA:bb:0C:0d:0e"}, "mac", "02:aa:bb:0c:0d:0e"},
		{{"hwaddr", "d0", "2:1:2:3:4:5"}, "mac", "02:01:02:03:04:05"},
		{{"txq", "d0", "500"}, "qlen", "500"},
		{{"txq", "d0", "0"}, "qlen", "0"},
	};
	// Once up too: an Ethernet device takes these while running.
	for (const char *state : {"0", "4163"}) {
		ASSERT_EQ(probe({"ifconfig", "d0", state}).status, 0);
		for (const set_case &c : cases) {
			SCOPED_TRACE(std::string("flags ") + state + ": " + ::testing::PrintToString(c.op));
			result r = probe(c.op);
			ASSERT_EQ(r.status, 0) << r.err;
			link_info li = links()["d0"];
			std::string got = std::string(c.field) == "mtu"   ? std::to_string(li.mtu)
			                  : std::string(c.field) == "mac" ? li.mac
			                                                  : std::to_string(li.qlen);
			EXPECT_EQ(got, c.want);
		}
	}
}

TEST_F(live_iface, rejected_requests_change_nothing)
{
	veth("d0", "d0p");
	veth("abcdefghijklmno", "p15");  // the longest name the kernel allows
	ASSERT_EQ(probe({"ifconfig", "d0", "4163", "10.9.0.1", "255.255.255.0"}).status, 0);
	ASSERT_EQ(probe({"ifconfig", "abcdefghijklmno", "0", "10.9.5.1", "255.255.255.0"}).status, 0);
	ASSERT_EQ(probe({"route", "add", "d0", "2", "-", "10.9.0.2", "-"}).status, 0);
	std::vector<strings> rejected = {
		// One character too long: cut to fit, it would hit the 15-character interface.
		{"ifconfig", "abcdefghijklmnop", "4163", "10.9.6.1", "255.255.255.0"},
		{"mtu", "abcdefghijklmnop", "1400"},
		{"hwaddr", "abcdefghijklmnop", "02:00:00:00:00:09"},
		{"ifconfig", "nosuch0", "4163", "10.9.7.1", "255.255.255.0"},
		{"ifconfig", "d0", "4163", "10.9.0.300", "255.255.255.0"},
		{"ifconfig", "d0", "4163", "ten.nine", "-"},
		{"mtu", "d0", "0"},
		{"mtu", "d0", "67"},
		{"mtu", "d0", "65536"},
		{"mtu", "d0", "-1"},
		{"hwaddr", "d0", "01:00:5e:00:00:01"},  // multicast
		{"hwaddr", "d0", "00:00:00:00:00:00"},
		{"hwaddr", "d0", "zz:00:00:00:00:01"},
		{"hwaddr", "d0", "02:11:22:33:44"},
		{"hwaddr", "d0", "02:11:22:33:44:55:66"},
		{"route", "add", "d0", "0", "bogus", "10.9.0.2", "255.255.0.0"},
		{"route", "add", "d0", "0", "10.14.0.0", "bogus", "255.255.0.0"},
		{"route", "add", "d0", "0", "10.15.0.0", "10.9.0.2", "bogus"},
		{"route", "add", "d0", "0", "10.16.0.0", "10.9.0.2", "255.0.255.0"},  // not a prefix
		{"route", "add", "d0", "0", "10.20.1.0", "10.9.0.2", "255.255.0.0"},  // host bits set
		{"route", "add", "nosuch0", "0", "10.17.0.0", "10.9.0.2", "255.255.0.0"},
		{"route", "add", "d0", "0", "10.18.0.0", "10.8.0.2", "255.255.0.0"},  // gateway off-link
		{"route", "del", "d0", "0", "10.30.0.0", "10.9.0.2", "255.255.0.0"},  // no such route
		{"route", "del", "d0", "5", "-", "10.9.0.2", "-"},                    // other metric
		{"route", "del", "d0", "2", "-", "10.9.0.3", "-"},                    // other gateway
	};
	std::string before = snapshot();
	for (const strings &op : rejected) {
		SCOPED_TRACE(::testing::PrintToString(op));
		result r = probe(op);
		EXPECT_NE(r.status, 0) << "accepted";
		EXPECT_EQ(snapshot(), before);
	}
}

TEST_F(live_iface, probe_view_agrees_with_ip)
{
	veth("d0", "d0p");
	veth("d1", "d1p");
	veth("abcdefghijklmno", "p15");
	bool bridge = bridges_work();
	strings setup[] = {
		{"ifconfig", "d0", "4163", "10.9.0.1", "255.255.255.0"},
		{"mtu", "d0", "1400"},
		{"hwaddr", "d0", "02:00:00:00:00:01"},
		{"txq", "d0", "500"},
		{"ifconfig", "abcdefghijklmno", "4163", "10.9.5.1", "255.255.255.128"},
		{"ifconfig", "d1", "4163"},
	};
	for (const strings &op : setup)
		ASSERT_EQ(probe(op).status, 0) << ::testing::PrintToString(op);
	if (bridge) {
		ASSERT_EQ(probe({"addbr", "br9"}).status, 0);
		ASSERT_EQ(probe({"addif", "br9", "d1"}).status, 0);
		ASSERT_EQ(probe({"ifconfig", "br9", "4163", "10.9.8.1", "255.255.255.0"}).status, 0);
	}

	std::map<std::string, link_info> ls = links();
	ASSERT_GE(ls.size(), bridge ? 8u : 7u);
	std::set<std::string> names, d_names;
	for (const auto &[name, li] : ls) {
		names.insert(name);
		if (name.starts_with("d"))
			d_names.insert(name);
		SCOPED_TRACE(name);
		result r = probe({"ifshow", name});
		ASSERT_EQ(r.status, 0) << r.err;
		strings f = words(r.out);  // kind mac addr mask master mtu txq up|down
		ASSERT_EQ(f.size(), 8u) << r.out;
		EXPECT_EQ(f[0] == "bridge", li.is_bridge) << "kind " << f[0];
		EXPECT_EQ(f[1], li.mac);
		strings a = inet(name);
		std::string addr = a.empty() ? "-" : a[0].substr(0, a[0].find('/'));
		std::string mask = a.empty() ? "-" : prefix_mask(atoi(a[0].substr(a[0].find('/') + 1).c_str()));
		EXPECT_EQ(f[2], addr);
		EXPECT_EQ(f[3], mask);
		EXPECT_EQ(f[4], li.master);
		EXPECT_EQ(f[5], std::to_string(li.mtu));
		EXPECT_EQ(f[6], std::to_string(li.qlen));
		EXPECT_EQ(f[7], li.flags.count("UP") ? "up" : "down");
	}

	auto as_set = [](const std::string &s) {
		strings w = words(s);
		return std::set<std::string>(w.begin(), w.end());
	};
	EXPECT_EQ(as_set(probe({"iflist"}).out), names);
	EXPECT_EQ(as_set(probe({"iflist", "d"}).out), d_names);
	EXPECT_EQ(trim(probe({"iflist", "nosuch"}).out), "");

	struct exists_case {
		const char *name;
		int status;
	} exists[] = {{"d0", 0}, {"abcdefghijklmno", 0}, {"lo", 0}, {"nosuch0", 1}, {"abcdefghijklmnop", 1}, {"d", 1}};
	for (const exists_case &c : exists)
		EXPECT_EQ(probe({"ifexists", c.name}).status, c.status) << c.name;
	EXPECT_NE(probe({"ifshow", "nosuch0"}).status, 0);
}

// ---- routes ----

TEST_F(live_iface, one_interface_is_read_with_its_addresses)
{
	veth("d0", "d0p");
	ASSERT_EQ(probe({"ifconfig", "d0", "4163", "10.9.3.1", "255.255.255.128"}).status, 0);
	ip({"-6", "addr", "add", "fe80::5/64", "dev", "d0", "nodad"});
	ip({"-6", "addr", "add", "2001:db8:5::1/64", "dev", "d0", "nodad"});
	EXPECT_EQ(trim(probe({"ifaddr", "d0"}).out), "10.9.3.1");
	EXPECT_EQ(trim(probe({"ifaddr", "d0", "6"}).out), "2001:db8:5::1");  // not the link-local one
	EXPECT_EQ(trim(probe({"ifaddr", "d0p"}).out), "");
	for (const char *bad : {"..", "../d0", "d0/../d0", "", "abcdefghijklmnop"})
		EXPECT_NE(probe({"ifexists", bad}).status, 0) << bad;
}

// A point-to-point link (as pppd's) has the address of its other end, which
// the dial-on-demand WAN takes as its gateway; other links have none.
TEST_F(live_iface, a_point_to_point_link_has_its_peer)
{
	NEED(in_ns({"ip", "tuntap", "add", "dev", "pt0", "mode", "tun"}).status == 0, "no tun device (/dev/net/tun)");
	ip({"addr", "add", "10.112.112.112", "peer", "10.112.112.113", "dev", "pt0"});
	veth("d0", "d0p");
	ASSERT_EQ(probe({"ifconfig", "d0", "4163", "10.9.3.1", "255.255.255.0"}).status, 0);
	EXPECT_EQ(trim(probe({"ifpeer", "pt0"}).out), "10.112.112.113 10.112.112.113");
	EXPECT_EQ(trim(probe({"ifpeer", "d0"}).out), "- -");
}

TEST_F(live_route, added_then_deleted)
{
	veth("d0", "d0p");
	ASSERT_EQ(probe({"ifconfig", "d0", "4163", "10.9.0.1", "255.255.255.0"}).status, 0);
	struct route_case {
		strings args;  // DEV METRIC DST GW MASK
		const char *shown;
	} cases[] = {
		{{"d0", "0", "10.10.0.0", "10.9.0.2", "255.255.0.0"}, "10.10.0.0/16 via 10.9.0.2 dev d0"},
		{{"d0", "0", "10.11.0.5", "10.9.0.2", "255.255.255.255"}, "10.11.0.5 via 10.9.0.2 dev d0"},
		{{"d0", "0", "10.12.0.0", "-", "255.255.0.0"}, "10.12.0.0/16 dev d0 scope link"},
		{{"d0", "0", "10.12.1.0", "0.0.0.0", "255.255.255.0"}, "10.12.1.0/24 dev d0 scope link"},
		{{"d0", "3", "10.13.0.0", "10.9.0.3", "255.255.255.0"}, "10.13.0.0/24 via 10.9.0.3 dev d0 metric 3"},
		{{"-", "0", "10.19.0.0", "10.9.0.2", "255.255.0.0"}, "10.19.0.0/16 via 10.9.0.2 dev d0"},
		{{"d0", "7", "-", "10.9.0.4", "-"}, "default via 10.9.0.4 dev d0 metric 7"},
	};
	strings base = routes();
	for (const route_case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.args));
		strings a = {"route", "add"};
		a.insert(a.end(), c.args.begin(), c.args.end());
		result r = probe(a);
		ASSERT_EQ(r.status, 0) << r.err;
		strings rt = routes();
		EXPECT_NE(std::find(rt.begin(), rt.end(), c.shown), rt.end()) << ::testing::PrintToString(rt);
	}
	EXPECT_EQ(routes().size(), base.size() + std::size(cases));
	for (const route_case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.args));
		strings a = {"route", "del"};
		a.insert(a.end(), c.args.begin(), c.args.end());
		result r = probe(a);
		ASSERT_EQ(r.status, 0) << r.err;
		strings rt = routes();
		EXPECT_EQ(std::find(rt.begin(), rt.end(), c.shown), rt.end()) << "still there";
	}
	EXPECT_EQ(routes(), base);
}

// Callers clear the default routes by deleting until the kernel says no: each
// deletion takes one, and the last one fails.
TEST_F(live_route, default_deletion_repeats_until_it_fails)
{
	veth("d0", "d0p");
	veth("d1", "d1p");
	ASSERT_EQ(probe({"ifconfig", "d0", "4163", "10.9.0.1", "255.255.255.0"}).status, 0);
	ASSERT_EQ(probe({"ifconfig", "d1", "4163", "10.9.1.1", "255.255.255.0"}).status, 0);
	struct del_case {
		const char *dev;
		int expected;  // deletions that succeed
	} cases[] = {{"d0", 3}, {"-", 4}};
	for (const del_case &c : cases) {
		SCOPED_TRACE(std::string("route del ") + c.dev + " 0 - - -");
		for (const char *m : {"1", "2", "3"})
			ASSERT_EQ(probe({"route", "add", "d0", m, "-", "10.9.0.2", "-"}).status, 0);
		ASSERT_EQ(probe({"route", "add", "d1", "4", "-", "10.9.1.2", "-"}).status, 0);
		ASSERT_EQ(probe({"route", "add", "d0", "0", "10.10.0.0", "10.9.0.2", "255.255.0.0"}).status, 0);
		int deleted = 0;
		while (deleted < 10 && probe({"route", "del", c.dev, "0", "-", "-", "-"}).status == 0)
			deleted++;
		EXPECT_EQ(deleted, c.expected);
		strings rt = routes();
		int defaults_left = 0;
		for (const std::string &l : rt)
			defaults_left += l.starts_with("default ") && (std::string(c.dev) == "-" || l.find(" dev d0") != l.npos);
		EXPECT_EQ(defaults_left, 0) << ::testing::PrintToString(rt);
		// Only default routes go.
		EXPECT_NE(std::find(rt.begin(), rt.end(), "10.10.0.0/16 via 10.9.0.2 dev d0"), rt.end());
		ASSERT_EQ(probe({"route", "del", "d0", "0", "10.10.0.0", "10.9.0.2", "255.255.0.0"}).status, 0);
		probe({"route", "del", "d1", "0", "-", "-", "-"});
	}
}

// ---- bridges ----

TEST_F(live_bridge, made_with_ports_and_parameters)
{
	NEED(bridges_work(), "the kernel here makes no bridges (ip link add type bridge fails; module bridge)");
	veth("d1", "d1p");
	veth("d2", "d2p");
	ASSERT_EQ(probe({"addbr", "br9"}).status, 0);
	for (const char *port : {"d1", "d2"})
		ASSERT_EQ(probe({"addif", "br9", port}).status, 0) << port;
	std::map<std::string, link_info> ls = links();
	EXPECT_TRUE(ls["br9"].is_bridge);
	EXPECT_EQ(ls["d1"].master, "br9");
	EXPECT_EQ(ls["d2"].master, "br9");
	EXPECT_EQ(words(probe({"ifshow", "br9"}).out).at(0), "bridge");

	struct param_case {
		strings op;
		const char *sysfs, *want;
	} params[] = {
		{{"stp", "br9", "1"}, "br9/bridge/stp_state", "1"},
		{{"stp", "br9", "0"}, "br9/bridge/stp_state", "0"},
		{{"fd", "br9", "4"}, "br9/bridge/forward_delay", "400"},  // hundredths of a second
		{{"fd", "br9", "15"}, "br9/bridge/forward_delay", "1500"},
		{{"portprio", "br9", "d1", "7"}, "d1/brport/priority", "7"},
		{{"portprio", "br9", "d2", "63"}, "d2/brport/priority", "63"},
	};
	for (const param_case &c : params) {
		SCOPED_TRACE(::testing::PrintToString(c.op));
		result r = probe(c.op);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(trim(in_ns({"cat", std::string("/sys/class/net/") + c.sysfs}).out), c.want);
	}

	ASSERT_EQ(probe({"delif", "br9", "d1"}).status, 0);
	ls = links();
	EXPECT_EQ(ls["d1"].master, "-");
	EXPECT_EQ(ls["d2"].master, "br9");
	ASSERT_EQ(probe({"delif", "br9", "d2"}).status, 0);
	ASSERT_EQ(probe({"delbr", "br9"}).status, 0);
	EXPECT_EQ(links().count("br9"), 0u);
}

TEST_F(live_bridge, rejected_requests_change_nothing)
{
	NEED(bridges_work(), "the kernel here makes no bridges (ip link add type bridge fails; module bridge)");
	veth("d1", "d1p");
	veth("d2", "d2p");
	ASSERT_EQ(probe({"addbr", "br9"}).status, 0);
	ASSERT_EQ(probe({"addif", "br9", "d1"}).status, 0);
	ASSERT_EQ(probe({"addbr", "br8"}).status, 0);
	std::vector<strings> rejected = {
		{"addbr", "br9"},                 // exists
		{"addbr", "d2"},                  // a name in use
		{"addbr", "abcdefghijklmnopq"},   // too long
		{"addif", "br9", "nosuch0"},
		{"addif", "nosuch0", "d2"},
		{"addif", "br9", "br9"},
		{"addif", "br8", "d1"},           // a port of another bridge
		{"delif", "br9", "d2"},           // not a port
		{"delif", "br8", "d1"},           // a port of another bridge
		{"delbr", "nosuch0"},
		{"delbr", "d2"},                  // not a bridge
		{"stp", "nosuch0", "1"},
		{"portprio", "br9", "d2", "7"},   // not a port
	};
	std::string before = snapshot();
	for (const strings &op : rejected) {
		SCOPED_TRACE(::testing::PrintToString(op));
		EXPECT_NE(probe(op).status, 0) << "accepted";
		EXPECT_EQ(snapshot(), before);
	}
}

// ---- processes ----

// Names past the kernel's 15-character command name must match in full too.
const char *const sleeper_names[] = {"orvsl", "orvane-live-sleeper-"};

TEST_F(live_process, pidof_and_killall_on_a_real_process)
{
	for (const char *base : sleeper_names) {
		std::string name = base + std::to_string(getpid());
		SCOPED_TRACE(name);
		std::string prog = named_sleep(name);
		pid_t bystander = start(named_sleep(name + "x"), "1000");  // the name is a prefix of its
		pid_t a = start(prog, "1000");
		EXPECT_EQ(trim(probe({"pidof", name}).out), std::to_string(a));
		EXPECT_EQ(trim(probe({"pidof", name.substr(0, name.size() - 1)}).out), "-1") << "a prefix matched";
		EXPECT_EQ(trim(probe({"pidof", name + "0"}).out), "-1");

		EXPECT_EQ(probe({"killall", name, "0"}).status, 0);  // a probe only
		EXPECT_EQ(proc_state(a), 'S');
		pid_t b = start(prog, "1001");
		EXPECT_EQ(probe({"killall", name, "15"}).status, 0);
		for (pid_t p : {a, b}) {
			int st = reap(p);
			EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "pid " << p << " status " << st;
		}
		EXPECT_EQ(trim(probe({"pidof", name}).out), "-1");
		EXPECT_EQ(probe({"killall", name, "15"}).status, 1) << "nothing left to signal";
		EXPECT_EQ(proc_state(bystander), 'S') << "a process of a longer name was signalled";
	}
}

// A process that has exited but is not yet reaped has ended: a stop sequence
// (killall, then waitfordead) must not wait on it.
TEST_F(live_process, exited_unreaped_process_is_not_running)
{
	for (const char *base : sleeper_names) {
		std::string name = base + std::string("z") + std::to_string(getpid());
		SCOPED_TRACE(name);
		pid_t p = start(named_sleep(name), "1000");
		kill(p, SIGKILL);
		for (int i = 0; i < 500 && proc_state(p) != 'Z'; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ASSERT_EQ(proc_state(p), 'Z');
		EXPECT_EQ(trim(probe({"pidof", name}).out), "-1");
		EXPECT_EQ(probe({"killall", name, "15"}).status, 1);
		auto t0 = std::chrono::steady_clock::now();
		probe({"waitfordead", name, "3"});
		EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
		reap(p);
	}
}

// ---- running programs ----

TEST_F(live_run, exit_statuses)
{
	struct run_case {
		strings op;
		int status;
	} cases[] = {
		{{"run", "true"}, 0},
		{{"run", "false"}, 1},
		{{"run", "sh", "-c", "exit 7"}, 7},
		{{"run", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
		{{"run", "/nonexistent/program"}, 127},
		{{"run", "/etc/hostname"}, 255},  // not executable: -1
		{{"shell", "exit 4"}, 4},
		{{"shell", "test -n \"$ORVANE_LIVE\""}, 0},  // the environment passes on
		{{"timeout", "5", "sh", "-c", "exit 3"}, 3},
	};
	for (const run_case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.op));
		result r = probe(c.op);
		EXPECT_EQ(r.status, c.status) << r.err;
	}

	std::string file = scratch + "/captured";
	result r = probe({"capture", file, "sh", "-c", "echo out; echo err >&2; exit 3"});
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(read_file(file), "out\nerr\n");
	EXPECT_EQ(r.out, "") << "captured output leaked";
	r = probe({"capture", file, "echo", "again"});
	EXPECT_EQ(read_file(file), "again\n") << "not truncated";
}

TEST_F(live_run, timeout_kills_a_hanging_child)
{
	struct timeout_case {
		strings op;
		int status;
		double min_s, max_s;
	} cases[] = {
		{{"timeout", "1", "sleep", "30"}, 128 + SIGKILL, 0.9, 2.5},
		{{"timeout", "2", "sleep", "30"}, 128 + SIGKILL, 1.9, 3.5},
		{{"timeout", "5", "sleep", "0.2"}, 0, 0.1, 2.0},  // an early end is not waited out
	};
	for (const timeout_case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.op));
		auto t0 = std::chrono::steady_clock::now();
		result r = probe(c.op);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_GE(s, c.min_s);
		EXPECT_LE(s, c.max_s);
	}
}

// A script that hangs in a command it started: the time-out must end the
// command as well, or it runs on with nobody waiting for it.
TEST_F(live_run, timeout_ends_the_childs_own_children)
{
	std::string prog = named_sleep("orvgc" + std::to_string(getpid()));
	result r = probe({"timeout", "1", "sh", "-c", prog + " 30; true"});
	EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	std::vector<int> left;
	if (DIR *d = opendir("/proc")) {
		while (dirent *e = readdir(d)) {
			pid_t pid = pid_t(atoi(e->d_name));
			if (pid > 0 && argv0(pid) == prog)
				left.push_back(pid);
		}
		closedir(d);
	}
	EXPECT_TRUE(left.empty()) << "still running: " << ::testing::PrintToString(left);
}

}  // namespace
