// The settings store where only a real kernel can tell: the order of a
// commit's system calls, a read-only store directory, a full flash. Each test
// runs its commands in a mount namespace of its own, with a private /tmp and
// /etc (an overlay, so that /etc/nvram can be made), so nothing of the machine
// changes.
#include "tests/need.h"
#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string build_dir()
{
	const char *b = getenv("ORVANE_TEST_BUILD");
	return b && *b ? b : ORVANE_BUILD_DIR;
}

// What each step of a script said: its status, standard output and error.
struct step {
	int status = -1;
	std::string out, err;
};

const char setup[] =
	"set -e\n"
	"mkdir /tmp/.etc-upper /tmp/.etc-work\n"
	"mount -t overlay overlay -o lowerdir=/etc,upperdir=/tmp/.etc-upper,workdir=/tmp/.etc-work /etc\n"
	"mkdir -p /etc/nvram\n"
	"set +e\n"
	// step NAME COMMAND...: run it, report it in lines the test reads back.
	"step() { n=$1; shift; \"$@\" >/tmp/.o 2>/tmp/.e; s=$?;\n"
	"  echo \"$n status $s\"; sed \"s/^/$n out /\" /tmp/.o; sed \"s/^/$n err /\" /tmp/.e; }\n";

// Runs script (after the setup above) in a new mount namespace; NVRAM and
// PROBE name the built programs. The steps by name, or why it could not run.
std::map<std::string, step> in_namespace(const std::string &script, std::string &failure)
{
	std::map<std::string, step> steps;
	char tpl[] = "/tmp/orvane-live-store-XXXXXX";
	int fd = mkstemp(tpl);
	if (fd < 0) {
		failure = "mkstemp failed";
		return steps;
	}
	unlink(tpl);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fd, 1);
		dup2(fd, 2);
		setenv("NVRAM", (build_dir() + "/nvram").c_str(), 1);
		setenv("PROBE", (build_dir() + "/platform_probe").c_str(), 1);
		std::string all = mount_private_tmp() + "\n" + setup + script;
		execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", all.c_str(),
		       (char *)nullptr);
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	std::string text;
	char buf[4096];
	lseek(fd, 0, SEEK_SET);
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, size_t(n));
	close(fd);
	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
		failure = "the namespace script failed: " + text;
		return steps;
	}
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string name, kind;
		words >> name >> kind;
		std::string rest;
		std::getline(words, rest);
		if (!rest.empty())
			rest.erase(0, 1);
		if (kind == "status")
			steps[name].status = atoi(rest.c_str());
		else if (kind == "out")
			steps[name].out += rest + "\n";
		else if (kind == "err")
			steps[name].err += rest + "\n";
	}
	return steps;
}

bool namespaces_work(std::string &why)
{
	if (geteuid() != 0) {
		why = "needs root for mount namespaces";
		return false;
	}
	std::map<std::string, step> s = in_namespace("step ok true\n", why);
	if (s["ok"].status != 0) {
		why = "cannot make a mount namespace with a private /tmp and /etc: " + why;
		return false;
	}
	return true;
}

#define NEED_NAMESPACES()                        \
	do {                                         \
		std::string why;                         \
		NEED(namespaces_work(why), why);         \
	} while (0)

size_t line_count(const std::string &text)
{
	return size_t(std::count(text.begin(), text.end(), '\n'));
}

// One line of an strace -y trace: the call, its arguments, its result.
struct call {
	std::string name, args, result;
};

std::vector<call> parse_trace(const std::string &trace)
{
	std::vector<call> out;
	std::istringstream lines(trace);
	for (std::string line; std::getline(lines, line);) {
		size_t open = line.find('('), eq = line.rfind(" = ");
		if (open == std::string::npos || eq == std::string::npos || eq < open)
			continue;
		out.push_back({line.substr(0, open), line.substr(open + 1, eq - open - 1), line.substr(eq + 3)});
	}
	return out;
}

}  // namespace

// A power cut at any moment leaves the old or the new flash store: the new
// one is written whole to a temporary file, synced, renamed over the store,
// and the directory synced; the store itself is never written in place.
TEST(live_store, commit_writes_syncs_renames_then_syncs_the_directory)
{
	NEED_NAMESPACES();
	NEED(system("strace -V >/dev/null 2>&1") == 0, "needs strace (package strace)");
	std::string failure;
	std::map<std::string, step> s = in_namespace(
		"export ORVANE_LIVE=1\n"
		"step seed $PROBE nvset a 1 \\; nvset b 2 \\; nvset script \"$(seq 1 2000)\"\n"
		"step first $NVRAM commit\n"
		"step set $NVRAM set c=3\n"
		"step trace strace -y -qq -o /tmp/trace -e trace=open,openat,creat,write,writev,pwrite64,fsync,fdatasync,"
		"sync,syncfs,rename,renameat,renameat2,link,linkat,close $NVRAM commit\n"
		"step calls cat /tmp/trace\n"
		"step size wc -c /etc/nvram/nvram.db\n",
		failure);
	ASSERT_TRUE(failure.empty()) << failure;
	ASSERT_EQ(s["seed"].status, 0) << s["seed"].err;
	ASSERT_EQ(s["first"].status, 0) << s["first"].err;
	ASSERT_EQ(s["trace"].status, 0) << s["trace"].err;
	const std::string store = "/etc/nvram/nvram.db", dir = "/etc/nvram";
	std::vector<call> calls = parse_trace(s["calls"].out);

	std::string tmp;  // the temporary file, from its creation
	int created = -1, last_write = -1, synced = -1, renamed = -1, dir_synced = -1;
	size_t written = 0;
	for (int i = 0; i < int(calls.size()); i++) {
		const call &c = calls[size_t(i)];
		bool on_tmp = !tmp.empty() && c.args.rfind("<" + tmp + ">") != std::string::npos &&
		              c.args.find("<" + tmp + ">") < c.args.find(',');
		if ((c.name == "openat" || c.name == "open") && c.args.find("O_CREAT") != std::string::npos &&
		    c.args.find("\"" + store + ".tmp") != std::string::npos && tmp.empty()) {
			tmp = c.args.substr(c.args.find('"') + 1);
			tmp = tmp.substr(0, tmp.find('"'));
			created = i;
		} else if ((c.name == "write" || c.name == "writev" || c.name == "pwrite64") && on_tmp) {
			last_write = i;
			written += size_t(atol(c.result.c_str()));
		} else if ((c.name == "fsync" || c.name == "fdatasync") && on_tmp) {
			synced = i;
		} else if (c.name.rfind("rename", 0) == 0 && !tmp.empty() && c.args.find("\"" + tmp + "\"") != std::string::npos &&
		           c.args.find("\"" + store + "\"") != std::string::npos && c.result == "0") {
			renamed = i;
		} else if ((c.name == "fsync" || c.name == "fdatasync") && c.args.rfind("<" + dir + ">") != std::string::npos) {
			dir_synced = i;
		}
		// Never the store in place: no write to it, no open of it for writing.
		if (c.name.find("write") != std::string::npos) {
			EXPECT_EQ(c.args.find("<" + store + ">"), std::string::npos) << c.name << "(" << c.args << ")";
		}
		if (c.args.find("\"" + store + "\"") != std::string::npos && c.name.rfind("open", 0) == 0) {
			EXPECT_EQ(c.args.find("O_RDONLY"), c.args.find("O_")) << c.name << "(" << c.args << ")";
		}
	}
	std::string trace = s["calls"].out;
	ASSERT_GE(created, 0) << "no temporary file created beside the store:\n" << trace;
	EXPECT_GT(last_write, created) << trace;
	EXPECT_GT(synced, last_write) << "the temporary file is not synced after its last write:\n" << trace;
	EXPECT_GT(renamed, synced) << "not renamed over the store after the sync:\n" << trace;
	EXPECT_GT(dir_synced, renamed) << "the directory is not synced after the rename:\n" << trace;
	// The whole new store went through the temporary file.
	EXPECT_EQ(std::to_string(written) + " " + store + "\n", s["size"].out);
}

// Writes that cannot be made are failures the caller sees: the nvram
// command's status and one line, the exit status and one line of a program
// whose write-behind flush failed (however often it was tried), a log line;
// and nothing written stands half-done.
TEST(live_store, failed_writes_reach_the_caller)
{
	NEED_NAMESPACES();
	std::string failure;
	// A simulated device in the private /tmp, so that the log lines land in
	// its journal; its RAM store read-only, its flash tiny.
	std::map<std::string, step> s = in_namespace(
		"export ORVANE_ROOT=/tmp/dev\n"
		"mkdir -p /tmp/dev/tmp/nvram /tmp/dev/etc/nvram /tmp/dev/sim\n"
		"mount -t tmpfs -o size=16k none /tmp/dev/etc/nvram\n"
		"step seed $NVRAM set kept=1\n"
		"step commit_small $NVRAM commit\n"
		"step big $PROBE nvset big \"$(head -c 60000 /dev/zero | tr '\\0' x)\"\n"
		"step commit_full $NVRAM commit\n"
		"step flash ls -A /tmp/dev/etc/nvram\n"
		"mount --bind /tmp/dev/tmp/nvram /tmp/dev/tmp/nvram\n"
		"mount -o remount,bind,ro /tmp/dev/tmp/nvram\n"
		"step set $NVRAM set lost=1\n"
		"step unset $NVRAM unset kept\n"
		"step flush_at_exit $PROBE nvset lost 1\n"
		"step flush_before_run $PROBE nvset lost 1 \\; run true \\; run true\n"
		"umount /tmp/dev/tmp/nvram\n"
		"step lost $NVRAM get lost\n"
		"step kept $NVRAM get kept\n"
		"step journal grep '^log nvram: ' /tmp/dev/sim/journal\n"
		"step after_small_commit sh -c 'rm -rf /tmp/dev/tmp/nvram && $NVRAM show'\n",
		failure);
	ASSERT_TRUE(failure.empty()) << failure;
	ASSERT_EQ(s["seed"].status, 0) << s["seed"].err;
	ASSERT_EQ(s["commit_small"].status, 0) << s["commit_small"].err;
	ASSERT_EQ(s["big"].status, 0) << s["big"].err;

	EXPECT_EQ(s["commit_full"].status, 1);
	EXPECT_EQ(s["commit_full"].err, "nvram: cannot write /etc/nvram/nvram.db: No space left on device\n");
	EXPECT_EQ(s["flash"].out, ".lock\nnvram.db\n");  // no temporary left on the full flash
	const char *ro = "nvram: cannot lock /tmp/nvram/.lock: Read-only file system\n";
	for (const char *name : {"set", "unset", "flush_at_exit", "flush_before_run"}) {
		SCOPED_TRACE(name);
		EXPECT_NE(s[name].status, 0);
		EXPECT_EQ(s[name].err, ro);
	}
	EXPECT_EQ(s["lost"].out, "");
	EXPECT_EQ(s["kept"].out, "1\n");
	EXPECT_NE(s["journal"].out.find("log nvram: cannot write /etc/nvram/nvram.db: No space left on device\n"),
	          std::string::npos) << s["journal"].out;
	EXPECT_NE(s["journal"].out.find("log nvram: cannot lock /tmp/nvram/.lock: Read-only file system\n"),
	          std::string::npos) << s["journal"].out;
	// The flash still holds the last commit that fitted.
	EXPECT_EQ(s["after_small_commit"].out, "kept=1\n");
	EXPECT_EQ(line_count(s["after_small_commit"].err), 1u) << s["after_small_commit"].err;
}
