// stop_process against real processes, live, inside PID and mount namespaces
// of their own: its killall reaches nothing of the host, and the settings
// store it opens lives in a private /tmp.
#include "tests/need.h"
#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

run_result in_pid_namespace(const std::string &script)
{
	return spawn({"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
	              mount_private_tmp() + " || exit 99\n" + script});
}

bool namespaces_work(std::string &why)
{
	if (geteuid() != 0) {
		why = "needs root for PID namespaces";
		return false;
	}
	run_result r = in_pid_namespace("echo ok");
	if (r.status != 0 || r.out != "ok\n") {
		why = "unshare --pid --fork --mount-proc with a tmpfs on /tmp does not work here: " + r.out + r.err;
		return false;
	}
	return true;
}

}  // namespace

// A daemon (a link named after it, so that pidof sees the name) is stopped:
// one that ignores SIGTERM only after the four-second wait, one that obeys
// at once.
TEST(live_stop_process, ends_the_daemon_in_the_time_its_signals_take)
{
	std::string why;
	NEED(namespaces_work(why), why);
	const struct {
		const char *name, *program, *args;
		int min_ms, max_ms;
	} cases[] = {
		{"stubbornd", "/bin/sh", "-c 'trap \"\" TERM; while :; do sleep 0.1; done'", 3000, 6000},
		{"polited", "/bin/sleep", "1000", 0, 1000},
	};
	std::string probe = "env -u ORVANE_ROOT ORVANE_LIVE=1 " + build_dir() + "/platform_probe";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string n = c.name;
		run_result r = in_pid_namespace("d=$(mktemp -d); ln -s " + std::string(c.program) + " $d/" + n + "\n$d/" +
		                                n + " " + c.args + " &\nsleep 0.3\nstart=$(date +%s%N)\n" + probe +
		                                " stop_process " + n + " 'test daemon'\nend=$(date +%s%N)\nsleep 0.2\n" +
		                                probe + " pidof " + n + "\necho $(( (end - start) / 1000000 ))\n");
		std::vector<std::string> out = lines_of(r.out);
		ASSERT_EQ(out.size(), 3u) << r.out << r.err;
		EXPECT_EQ(out[0], "1") << "stopped";
		EXPECT_EQ(out[1], "-1") << "still running";
		int ms = atoi(out[2].c_str());
		EXPECT_GE(ms, c.min_ms);
		EXPECT_LE(ms, c.max_ms);
	}
}
