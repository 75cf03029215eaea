#include "device.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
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

static std::string slurp_fd(int fd)
{
	std::string out;
	char buf[8192];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		out.append(buf, size_t(n));
	return out;
}

// Run argv with the environment given; collect both output streams.
static run_result spawn_capture(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
	run_result r;
	char out_tpl[] = "/tmp/orvane-out-XXXXXX", err_tpl[] = "/tmp/orvane-err-XXXXXX";
	int out = mkstemp(out_tpl), err = mkstemp(err_tpl);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out, 1);
		dup2(err, 2);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		std::vector<char *> a;
		for (const std::string &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execvp(a[0], a.data());
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	lseek(out, 0, SEEK_SET);
	lseek(err, 0, SEEK_SET);
	r.out = slurp_fd(out);
	r.err = slurp_fd(err);
	close(out);
	close(err);
	unlink(out_tpl);
	unlink(err_tpl);
	return r;
}

device::device(const std::string &board_profile)
{
	char tpl[] = "/tmp/orvane-dev-XXXXXX";
	root = mkdtemp(tpl);
	std::vector<std::string> argv = {source_dir() + "/tools/simdev", "-b", build_dir()};
	if (!board_profile.empty()) {
		std::string f = root + ".board";
		std::ofstream(f) << board_profile;
		argv.insert(argv.end(), {"-p", f});
	}
	argv.push_back(root);
	run_result r = spawn_capture(argv, {});
	if (!board_profile.empty())
		unlink((root + ".board").c_str());
	if (r.status != 0)
		ADD_FAILURE() << "simdev failed: " << r.err;
}

device::~device()
{
	if (getenv("ORVANE_KEEP_DEVICE"))
		return;
	spawn_capture({"rm", "-rf", root}, {});
}

run_result device::run(const std::vector<std::string> &argv, const std::vector<std::string> &env) const
{
	std::vector<std::string> a = argv;
	if (!a.empty() && a[0].find('/') == std::string::npos) {
		std::string sbin = root + "/sbin/" + a[0], usr = root + "/usr/sbin/" + a[0];
		if (access(sbin.c_str(), F_OK) == 0)
			a[0] = sbin;
		else if (access(usr.c_str(), F_OK) == 0)
			a[0] = usr;
	}
	std::vector<std::string> e = {"ORVANE_ROOT=" + root};
	e.insert(e.end(), env.begin(), env.end());
	return spawn_capture(a, e);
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
	std::ifstream f(path(device_path), std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

void device::write(const std::string &device_path, const std::string &text, unsigned mode) const
{
	std::string p = path(device_path);
	for (size_t i = root.size() + 1; (i = p.find('/', i)) != std::string::npos; i++)
		mkdir(p.substr(0, i).c_str(), 0755);
	std::ofstream(p, std::ios::binary) << text;
	chmod(p.c_str(), mode);
}

bool device::exists(const std::string &device_path) const
{
	struct stat st;
	return lstat(path(device_path).c_str(), &st) == 0;
}

std::string device::journal() const
{
	return read("/sim/journal");
}

std::vector<std::string> device::journal_lines() const
{
	std::vector<std::string> out;
	std::stringstream s(journal());
	for (std::string line; std::getline(s, line);)
		out.push_back(line);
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

void device::standin(const std::string &name, const std::string &script) const
{
	write("/sim/bin/" + name, script, 0755);
}
