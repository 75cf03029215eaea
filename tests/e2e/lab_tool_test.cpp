// tools/lab's program run whole: every item it shows, with the values that
// prove it, and nothing of the lab left on the machine afterwards; kept up
// with "shell", entered through the lines it prints, and ended either way
// its note says.
#include "platform/utils.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace e2e;

namespace {

std::string lab_program()
{
	return build_dir() + "/tests/orvane_lab";
}

// The lab program's environment: a pid file of the test's own.
place outside(const std::string &pid_file)
{
	return {0, 0, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "ORVANE_LAB_PID=" + pid_file}};
}

// What the lab could leave on the machine: interfaces, mounts, processes.
// This process adopts whatever the lab's processes leave running.
struct machine_view {
	std::set<std::string> links;
	std::string mounts;
	std::string children;
};

machine_view look_at_machine()
{
	machine_view v;
	if (DIR *d = opendir("/sys/class/net")) {
		while (dirent *e = readdir(d))
			v.links.insert(e->d_name);
		closedir(d);
	}
	// Named network namespaces are other tests' (the lab names none): they
	// come and go with the machine's other work.
	std::istringstream mounts(read_file("/proc/self/mountinfo").value_or(""));
	for (std::string m; std::getline(mounts, m);)
		if (m.find(" /run/netns/") == std::string::npos)
			v.mounts += m + "\n";
	// Orphans that have ended are reaped first: only the living count.
	for (int i = 0; i < 20; i++) {
		while (waitpid(-1, nullptr, WNOHANG) > 0) {
		}
		v.children = read_file(vx_sprintf("/proc/self/task/%d/children", int(getpid()))).value_or("?");
		if (v.children.empty())
			break;
		usleep(100 * 1000);
	}
	return v;
}

// The children this process has (adopted ones too), but for those named.
std::vector<pid_t> children_but(pid_t keep, pid_t keep_too)
{
	std::vector<pid_t> out;
	std::istringstream in(read_file(vx_sprintf("/proc/self/task/%d/children", int(getpid()))).value_or(""));
	for (pid_t p; in >> p;)
		if (p != keep && p != keep_too)
			out.push_back(p);
	return out;
}

// Waits for c within limit seconds, reaping what this process adopts meanwhile
// (but not other, a child still to be finished): a program of the lab ended
// as an orphan comes here, and its PID namespace cannot end until it is reaped.
run_result finish_reaping(child &c, int limit, pid_t other = 0)
{
	for (int i = 0; i < limit * 10 && running(c); i++) {
		for (pid_t p : children_but(c.pid, other))
			waitpid(p, nullptr, WNOHANG);
		usleep(100 * 1000);
	}
	return finish(c, 1);
}

void expect_nothing_left(const machine_view &before, const std::string &pid_file)
{
	machine_view after = look_at_machine();
	EXPECT_EQ(after.links, before.links);
	EXPECT_EQ(after.mounts, before.mounts);
	EXPECT_EQ(after.children, "") << "processes of the lab still run";
	EXPECT_FALSE(read_file(pid_file)) << pid_file << " stays";
}

// The program's output by step: each "[  1.2s] STEP  TEXT" line with the
// indented lines under it; the times in order.
std::map<std::string, std::string> steps_of(const std::string &out, double &last)
{
	std::map<std::string, std::string> by_step;
	std::istringstream in(out);
	std::string *current = nullptr;
	static const std::regex step_line(R"(^\[ *([0-9]+\.[0-9])s\] (\S+( \S+)*?) {2,}(.*)$)");
	last = 0;
	for (std::string line; std::getline(in, line);) {
		std::smatch m;
		if (std::regex_match(line, m, step_line)) {
			double at = std::stod(m[1]);
			EXPECT_GE(at, last) << line;
			last = at;
			current = &by_step[m[2]];
			*current += m[4].str() + "\n";
		} else if (current && line.starts_with("    ")) {
			*current += line.substr(line.find_first_not_of(' ')) + "\n";
		} else {
			current = nullptr;
		}
	}
	return by_step;
}

// What each step must show, as patterns over its text.
constexpr struct {
	const char *step, *pattern;
} shown[] = {
	{"lab", R"(holders: router [0-9]+, client [0-9]+, isp [0-9]+)"},
	{"ISP", R"(DHCP server on 198\.51\.100\.1 .*web server on 203\.0\.113\.10:80)"},
	{"WAN lease",
         R"(^vlan2 198\.51\.100\.5[0-9]/255\.255\.255\.0, gateway 198\.51\.100\.1, DNS 198\.51\.100\.1, lease 600 s)"},
	{"WAN lease", R"(\ndefault via 198\.51\.100\.1 dev vlan2)"},
	{"LAN client lease", R"(^cl1 192\.168\.1\.100/24 )"},
	{"LAN client lease", R"(\ndefault via 192\.168\.1\.1 dev cl1)"},
	{"LAN client lease", R"(\nnameserver 192\.168\.1\.1\n)"},
	{"name lookup", R"(^gw, .*\nName:\s+gw\nAddress: 192\.168\.1\.1\n)"},
	{"page through NAT", R"(you came from 198\.51\.100\.5[0-9] )"},
	{"port forward", R"(:8080, forwarded to 192\.168\.1\.100:8081:\n.*you came from 198\.51\.100\.1\n)"},
	{"firewall", R"(filter [1-9][0-9]* rules .* nat [1-9][0-9]* rules )"},
};

std::string leased_wan(const std::map<std::string, std::string> &steps)
{
	auto it = steps.find("WAN lease");
	if (it == steps.end())
		return "";
	std::smatch m;
	std::regex_search(it->second, m, std::regex(R"(^vlan2 ([0-9.]+)/)"));
	return m.empty() ? "" : m[1].str();
}

void expect_every_item(const std::string &out)
{
	double last = 0;
	std::map<std::string, std::string> steps = steps_of(out, last);
	for (const auto &s : shown) {
		SCOPED_TRACE(s.step);
		auto it = steps.find(s.step);
		ASSERT_NE(it, steps.end()) << out;
		EXPECT_TRUE(std::regex_search(it->second, std::regex(s.pattern))) << it->second;
	}
	// The ISP saw the client's fetch come from the leased address.
	std::string wan = leased_wan(steps);
	EXPECT_NE(steps["page through NAT"].find("you came from " + wan + " "), std::string::npos)
		<< wan << "\n"
		<< steps["page through NAT"];
	EXPECT_EQ(steps.count("FAILED"), 0u) << out;
	EXPECT_LT(last, 60.0) << "the whole lab in under a minute";
}

// A pid file of the test's own, removed with it.
struct temp_dir {
	std::string path;
	temp_dir()
	{
		const char *t = getenv("TMPDIR");
		std::string pattern = std::string(t && *t ? t : "/tmp") + "/lab-tool-XXXXXX";
		path = mkdtemp(pattern.data()) ? pattern : "";
	}
	~temp_dir()
	{
		unlink((path + "/lab.pid").c_str());
		rmdir(path.c_str());
	}
};

}  // namespace

TEST(e2e_lab_tool, shows_every_item_and_leaves_nothing)
{
	NEED_LAB("dnsmasq", "udhcpc", "socat", "busybox", "iptables", "ss");
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	temp_dir dir;
	ASSERT_FALSE(dir.path.empty());
	std::string pid_file = dir.path + "/lab.pid";
	machine_view before = look_at_machine();
	child c = spawn(outside(pid_file), {lab_program()});
	run_result r = finish_reaping(c, 90);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	expect_every_item(r.out);
	EXPECT_NE(r.out.find("] torn down "), std::string::npos) << r.out;
	expect_nothing_left(before, pid_file);
}

// Kept up, each side is entered by its printed line; tools/lab stop, or
// Ctrl-C (SIGINT) in the terminal that started it, ends it.
TEST(e2e_lab_tool, shell_keeps_the_lab_up_until_it_is_ended)
{
	NEED_LAB("dnsmasq", "udhcpc", "socat", "busybox", "iptables", "ss", "nsenter");
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	temp_dir dir;
	ASSERT_FALSE(dir.path.empty());
	std::string pid_file = dir.path + "/lab.pid";
	// What each side answers inside, through its nsenter line.
	const struct {
		const char *side, *command, *answer;
	} inside[] = {
		{"router", "nvram get wanup; echo $ORVANE_LIVE", "1\n1\n"},
		{"client", "ip -4 -o addr show dev cl1 | grep -o 'inet [^ ]*'", "inet 192.168.1.100/24\n"},
		{"isp", "ip -4 -o addr show dev isp0 | grep -o 'inet [^ ]*'", "inet 198.51.100.1/24\n"},
	};
	for (const char *ending : {"tools/lab stop", "SIGINT"}) {
		SCOPED_TRACE(ending);
		machine_view before = look_at_machine();
		child c = spawn(outside(pid_file), {lab_program(), "shell"});
		std::string out;
		for (int i = 0; i < 600 && running(c) && out.find("End it: ") == std::string::npos; i++) {
			for (pid_t p : children_but(c.pid, 0))
				waitpid(p, nullptr, WNOHANG);
			usleep(100 * 1000);
			out = output(c.out);
		}
		ASSERT_NE(out.find("End it: Ctrl-C here, or tools/lab stop"), std::string::npos)
			<< out << output(c.err);
		expect_every_item(out);

		for (const auto &s : inside) {
			SCOPED_TRACE(s.side);
			std::smatch m;
			std::string line = std::string("\n  ") + s.side + " +(nsenter -t [0-9]+ -n -m -u -p .*)sh\n";
			ASSERT_TRUE(std::regex_search(out, m, std::regex(line))) << out;
			strings argv;
			std::istringstream words(m[1].str());
			for (std::string w; words >> w;)
				argv.push_back(w);
			argv.insert(argv.end(), {"sh", "-c", s.command});
			run_result r = run(outside(pid_file), argv, 10);
			EXPECT_EQ(r.out, s.answer) << r.err;
		}

		std::string pid = read_file(pid_file).value_or("");
		ASSERT_FALSE(pid.empty()) << "no pid file";
		EXPECT_EQ(read_file("/proc/" + pid.substr(0, pid.find('\n')) + "/comm"), "orvane_lab\n");
		// A second lab is refused while this one is up.
		run_result second = run(outside(pid_file), {lab_program(), "shell"}, 10);
		EXPECT_EQ(second.status, 1);
		EXPECT_NE(second.err.find("a lab is up already"), std::string::npos) << second.err;

		if (std::string(ending) == "SIGINT") {
			ASSERT_EQ(kill(atoi(pid.c_str()), SIGINT), 0);
		} else {
			child stopper = spawn(outside(pid_file), {ORVANE_SOURCE_DIR "/tools/lab", "stop"});
			run_result stop = finish_reaping(stopper, 20, c.pid);
			EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
			EXPECT_EQ(stop.out, "the lab is torn down\n") << stop.err;
		}
		run_result ended = finish_reaping(c, 20);
		EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
		EXPECT_NE(ended.out.find("] torn down "), std::string::npos) << ended.out;
		expect_nothing_left(before, pid_file);
	}
}
