// stop_process against real processes, live, inside a PID namespace of their
// own so that its killall reaches nothing of the host.
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a shell script inside new PID and mount namespaces (with their own
// /proc); its output and status.
int in_pid_namespace(const std::string &script, std::string &out)
{
	char tpl[] = "/tmp/orvane-live-XXXXXX";
	int fd = mkstemp(tpl);
	close(fd);
	std::string cmd = "unshare --pid --fork --mount-proc sh -c '" + script + "' >" + tpl + " 2>&1";
	int st = system(cmd.c_str());
	std::ifstream f(tpl);
	std::stringstream s;
	s << f.rdbuf();
	out = s.str();
	unlink(tpl);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

bool namespaces_work(std::string &why)
{
	std::string out;
	if (geteuid() != 0) {
		why = "needs root for PID namespaces";
		return false;
	}
	if (in_pid_namespace("echo ok", out) != 0 || out != "ok\n") {
		why = "unshare --pid --fork --mount-proc does not work here: " + out;
		return false;
	}
	return true;
}

}  // namespace

#define NEED_NAMESPACES()                       \
	do {                                        \
		std::string why;                        \
		NEED(namespaces_work(why), why);        \
	} while (0)

TEST(live_stop_process, ends_a_daemon_that_ignores_sigterm)
{
	NEED_NAMESPACES();
	std::string probe = std::string(ORVANE_BUILD_DIR) + "/platform_probe";
	// "stubbornd" is a shell that ignores SIGTERM; its name is what pidof sees.
	std::string script =
		"d=$(mktemp -d); ln -s /bin/sh $d/stubbornd; "
		"$d/stubbornd -c \"trap \\\"\\\" TERM; while :; do sleep 0.1; done\" & "
		"sleep 0.3; "
		"start=$(date +%s); "
		"ORVANE_LIVE=1 " + probe + " stop_process stubbornd \"test daemon\"; "
		"end=$(date +%s); "
		"sleep 0.2; "
		"ORVANE_LIVE=1 " + probe + " pidof stubbornd; "
		"echo waited $((end - start)); rm -rf $d";
	std::string out;
	in_pid_namespace(script, out);
	std::istringstream lines(out);
	std::string stopped, left, waited;
	std::getline(lines, stopped);
	std::getline(lines, left);
	std::getline(lines, waited);
	EXPECT_EQ(stopped, "1") << out;
	EXPECT_EQ(left, "-1") << out;
	// The SIGTERM wait ran its four seconds before SIGKILL.
	int secs = atoi(waited.substr(waited.find(' ') + 1).c_str());
	EXPECT_GE(secs, 3) << out;
	EXPECT_LE(secs, 6) << out;
}

TEST(live_stop_process, a_daemon_that_ends_on_sigterm_costs_little)
{
	NEED_NAMESPACES();
	std::string probe = std::string(ORVANE_BUILD_DIR) + "/platform_probe";
	std::string script =
		"d=$(mktemp -d); ln -s /bin/sleep $d/polited; $d/polited 1000 & sleep 0.3; "
		"start=$(date +%s%N); "
		"ORVANE_LIVE=1 " + probe + " stop_process polited \"test daemon\"; "
		"end=$(date +%s%N); "
		"ORVANE_LIVE=1 " + probe + " pidof polited; "
		"echo $(( (end - start) / 1000000 )); rm -rf $d";
	std::string out;
	in_pid_namespace(script, out);
	std::istringstream lines(out);
	std::string stopped, left, ms;
	std::getline(lines, stopped);
	std::getline(lines, left);
	std::getline(lines, ms);
	EXPECT_EQ(stopped, "1") << out;
	EXPECT_EQ(left, "-1") << out;
	EXPECT_LT(atoi(ms.c_str()), 1000) << out;
}
