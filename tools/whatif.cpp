// What a settings change would do, shown before it is made: the change is
// made in a copy of a simulated device, the command that applies it runs
// there, and what differs from the device is printed. The device itself is
// only read.
//
//   whatif [--json] DIR [KEY=VALUE | -u KEY]... [-- COMMAND [ARG...]]
//
// Without a command, the rows whose dependency keys the change alters are
// started, as the start protocol would.
#include "core/registry.h"
#include "gen/settings.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/utils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char usage[] = "usage: whatif [--json] DIR [KEY=VALUE | -u KEY]... [-- COMMAND [ARG...]]\n";

struct change {
	std::string key;
	std::optional<std::string> now;  // nullopt: unset
	std::optional<std::string> was;
};

struct command_run {
	std::vector<std::string> argv;
	int status = -1;
	std::string output;
};

struct row_hit {
	std::string name;
	std::vector<std::string> keys;  // the changed keys among its dependencies
};

struct file_change {
	std::string path;
	const char *kind;  // "added", "removed", "changed"
	std::string diff;
};

struct report {
	std::vector<change> settings;
	std::vector<file_change> files;
	std::vector<command_run> commands;
	std::vector<std::string> lines, log, started, stopped, not_built;
	std::vector<row_hit> rows;
};

// One entry of a tree: type and mode, a link's target, its times.
struct entry {
	mode_t mode;
	std::string target;
	timespec times[2];  // access, modification
};
using tree = std::map<std::string, entry>;  // by path inside the tree, "" the top

std::string base_dir;  // the temporary directory holding the copy

int run_into(const std::string &path, const std::vector<std::string> &argv, const std::string &outfile,
             char **env = environ);

void remove_base()
{
	if (base_dir.empty())
		return;
	std::string dir;
	dir.swap(base_dir);
	run_into("rm", {"rm", "-rf", dir}, "/dev/null");
}

[[noreturn]] void fail(const std::string &what)
{
	fprintf(stderr, "whatif: %s\n", what.c_str());
	remove_base();
	exit(1);
}

std::string read_file(const std::string &path)
{
	std::string text;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return text;
	char buf[65536];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, size_t(n));
	close(fd);
	return text;
}

// A scratch file of this program, outside the device.
void write_text(const std::string &path, std::string_view text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || close(fd))
		fail(path + ": " + strerror(errno));
}

void list_tree(const std::string &root, const std::string &rel, tree &t)
{
	std::string at = root + rel;
	struct stat st;
	if (lstat(at.c_str(), &st))
		fail(at + ": " + strerror(errno));
	entry e{st.st_mode, "", {st.st_atim, st.st_mtim}};
	if (S_ISLNK(st.st_mode)) {
		std::string target(size_t(st.st_size) + 1, '\0');
		ssize_t n = readlink(at.c_str(), target.data(), target.size());
		e.target = target.substr(0, n > 0 ? size_t(n) : 0);
	}
	t[rel] = e;
	if (!S_ISDIR(st.st_mode))
		return;
	DIR *d = opendir(at.c_str());
	if (!d)
		fail(at + ": " + strerror(errno));
	while (dirent *de = readdir(d))
		if (strcmp(de->d_name, ".") && strcmp(de->d_name, ".."))
			list_tree(root, rel + "/" + de->d_name, t);
	closedir(d);
}

// A copy that shares no file with the device: every file is new (a hard
// link would let a file written in place, as /proc and /sys files are,
// reach the device).
void copy_tree(const std::string &from, const std::string &to, const tree &t)
{
	for (const auto &[rel, e] : t) {
		std::string src = from + rel, dst = to + rel;
		if (S_ISDIR(e.mode)) {
			if (mkdir(dst.c_str(), 0700) && !(rel.empty() && errno == EEXIST))
				fail(dst + ": " + strerror(errno));
		} else if (S_ISLNK(e.mode)) {
			if (symlink(e.target.c_str(), dst.c_str()))
				fail(dst + ": " + strerror(errno));
		} else if (S_ISREG(e.mode)) {
			int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
			int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
			if (in < 0 || out < 0)
				fail((in < 0 ? src : dst) + ": " + strerror(errno));
			char buf[65536];
			ssize_t n;
			while ((n = read(in, buf, sizeof buf)) > 0)
				if (write(out, buf, size_t(n)) != n)
					fail(dst + ": " + strerror(errno));
			if (n < 0 || close(out))
				fail(dst + ": " + strerror(errno));
			close(in);
		} else if (S_ISFIFO(e.mode)) {
			if (mkfifo(dst.c_str(), 0600))
				fail(dst + ": " + strerror(errno));
		}  // sockets and device nodes: a simulated device makes none
	}
	// Modes and times last, each directory's once nothing more is made in it.
	for (auto it = t.rbegin(); it != t.rend(); ++it)
		if (!S_ISLNK(it->second.mode)) {
			std::string dst = to + it->first;
			chmod(dst.c_str(), it->second.mode & 07777);
			utimensat(AT_FDCWD, dst.c_str(), it->second.times, 0);
		}
}

posix_spawnattr_t child_attr()
{
	posix_spawnattr_t a;
	posix_spawnattr_init(&a);
	sigset_t none, dflt;
	sigemptyset(&none);
	sigemptyset(&dflt);
	for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
		sigaddset(&dflt, s);
	posix_spawnattr_setsigmask(&a, &none);
	posix_spawnattr_setsigdefault(&a, &dflt);
	posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	return a;
}

// Run a program with its output (and errors) into a file; its exit status,
// 128 + a signal that ended it, -1 when it could not start.
int run_into(const std::string &path, const std::vector<std::string> &argv, const std::string &outfile, char **env)
{
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	posix_spawn_file_actions_adddup2(&fa, 1, 2);
	posix_spawnattr_t a = child_attr();
	pid_t pid;
	int rc = path.find('/') == std::string::npos ? posix_spawnp(&pid, path.c_str(), &fa, &a, args.data(), env)
	                                             : posix_spawn(&pid, path.c_str(), &fa, &a, args.data(), env);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&a);
	if (rc)
		return -1;
	int st;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// An interruption (Ctrl-C, a hang-up) ends the run at the next step, the
// copy removed; the signals stay blocked meanwhile, and reach the command.
void check_interrupted()
{
	sigset_t pending;
	sigpending(&pending);
	for (int s : {SIGINT, SIGTERM, SIGHUP})
		if (sigismember(&pending, s))
			fail("interrupted");
}

// The program a command names, inside the copy: a device path, or a name
// found in the device's own program directories. Nothing of the machine is
// run with the device's root.
std::string device_program(const std::string &name)
{
	std::vector<std::string> tries;
	if (name.find('/') != std::string::npos) {
		if (name[0] != '/')
			fail(name + ": a command is a program of the device (a name, or an absolute device path)");
		tries.push_back(name);
	} else {
		for (const char *dir : {"/sbin/", "/usr/sbin/", "/bin/", "/usr/bin/"})
			tries.push_back(dir + name);
	}
	for (const std::string &t : tries) {
		std::string at = host::path(t);
		struct stat st;
		if (!stat(at.c_str(), &st) && S_ISREG(st.st_mode) && !access(at.c_str(), X_OK))
			return at;
	}
	fail(name + ": no such program in the device");
}

std::vector<std::string> procs()
{
	std::vector<std::string> ps;
	for (const host::process &p : host::processes())
		ps.push_back(std::to_string(p.pid) + " " + p.name);
	return ps;
}

// Names of the processes in a that b lacks.
std::vector<std::string> only_in(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
	std::vector<std::string> names;
	std::set<std::string> other(b.begin(), b.end());
	for (const std::string &p : a)
		if (!other.count(p))
			names.push_back(p.substr(p.find(' ') + 1));
	return names;
}

void run_commands(report &r, const std::string &copy, size_t journal_from)
{
	std::vector<std::string> before = procs();
	std::string root = "ORVANE_ROOT=" + copy;
	std::vector<char *> env;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "ORVANE_ROOT=", 12))
			env.push_back(*e);
	env.push_back(root.data());
	env.push_back(nullptr);
	std::string out = base_dir + "/output";
	for (command_run &c : r.commands) {
		c.status = run_into(device_program(c.argv[0]), c.argv, out, env.data());
		c.output = read_file(out);
		check_interrupted();
	}
	r.started = only_in(procs(), before);
	r.stopped = only_in(before, procs());
	std::string journal = read_file(copy + "/sim/journal");
	journal.erase(0, std::min(journal_from, journal.size()));
	std::set<std::string> seen;
	for (std::string_view line : foreach (journal, "\n")) {
		std::string_view kind = line.substr(0, line.find(' '));
		std::string_view rest = line.substr(std::min(line.size(), kind.size() + 1));
		constexpr std::string_view pending_tail = ": not built yet";
		if (kind == "log" && rest.starts_with("service: ") && rest.ends_with(pending_tail)) {
			std::string name(rest.substr(9, rest.size() - 9 - pending_tail.size()));
			if (seen.insert(name).second)
				r.not_built.push_back(name);
		} else if (kind == "log") {
			r.log.emplace_back(rest);
		} else if (kind == "run" || kind == "launch" || kind == "shell" || kind == "kernel" ||
		           kind == "signal") {
			r.lines.emplace_back(line);
		}
	}
}

// What the settings store keeps is no generated file: its changes are the
// settings shown.
bool store_file(const std::string &rel)
{
	for (std::string_view f : {std::string_view(ORVANE_NVRAM_PERSIST), std::string_view(ORVANE_NVRAM_PERSIST_LOCK)})
		if (rel.starts_with(f))
			return true;
	return rel.starts_with("/sim/") || rel.starts_with("/tmp/nvram/");
}

// A unified diff under the device path (/dev/null for the side without it).
std::string diff_of(const std::string &rel, const std::string &a, const std::string &b, bool in_a, bool in_b)
{
	std::string out = base_dir + "/diff";
	int st = run_into(
		"diff", {"diff", "-u", "--label", in_a ? rel : "/dev/null", "--label", in_b ? rel : "/dev/null", a, b},
		out);
	if (st != 0 && st != 1)
		fail("cannot compare " + rel + " (is diff installed?)");
	return read_file(out);
}

// The link or the kind of entry, as the text a diff compares.
std::string entry_text(const entry &e)
{
	if (S_ISLNK(e.mode))
		return "symbolic link to " + e.target + "\n";
	return S_ISFIFO(e.mode) ? "named pipe\n" : "";
}

void compare_trees(report &r, const std::string &dev, const std::string &copy)
{
	tree a, b;
	list_tree(dev, "", a);
	list_tree(copy, "", b);
	std::set<std::string> paths;
	for (const tree *t : {&a, &b})
		for (const auto &[rel, e] : *t)
			if (!S_ISDIR(e.mode) && !store_file(rel))
				paths.insert(rel);
	std::string was = base_dir + "/was", now = base_dir + "/now";
	for (const std::string &rel : paths) {
		auto ia = a.find(rel), ib = b.find(rel);
		bool in_a = ia != a.end() && !S_ISDIR(ia->second.mode),
		     in_b = ib != b.end() && !S_ISDIR(ib->second.mode);
		std::string from = in_a ? dev + rel : "/dev/null", to = in_b ? copy + rel : "/dev/null";
		if (in_a && in_b && ia->second.mode == ib->second.mode && ia->second.target == ib->second.target &&
		    (!S_ISREG(ia->second.mode) || read_file(from) == read_file(to)))
			continue;
		// Links and other entries are compared as a line saying what they are.
		if (in_a && !S_ISREG(ia->second.mode)) {
			write_text(was, entry_text(ia->second));
			from = was;
		}
		if (in_b && !S_ISREG(ib->second.mode)) {
			write_text(now, entry_text(ib->second));
			to = now;
		}
		// Files' modes as git writes them, before the diff (a link's mode
		// says nothing).
		std::string d;
		mode_t was_mode = in_a ? ia->second.mode & 07777 : 0, now_mode = in_b ? ib->second.mode & 07777 : 0;
		bool files = from != was && to != now;
		if (files && !in_a)
			d = vx_sprintf("new file mode %04o\n", now_mode);
		else if (files && !in_b)
			d = vx_sprintf("deleted file mode %04o\n", was_mode);
		else if (files && was_mode != now_mode)
			d = vx_sprintf("old mode %04o\nnew mode %04o\n", was_mode, now_mode);
		d += diff_of(rel, from, to, in_a, in_b);
		r.files.push_back({rel, !in_a ? "added" : !in_b ? "removed" : "changed", d});
	}
}

// ---- output ----

void json_value(std::string &o, const std::optional<std::string> &v)
{
	if (v)
		json_string(o, *v);
	else
		o += "null";
}

void json_list(std::string &o, const std::vector<std::string> &items)
{
	o += '[';
	for (size_t i = 0; i < items.size(); i++) {
		if (i)
			o += ", ";
		json_string(o, items[i]);
	}
	o += ']';
}

std::string as_json(const report &r)
{
	std::string o = "{\n  \"settings\": [";
	for (size_t i = 0; i < r.settings.size(); i++) {
		o += i ? ",\n    {\"key\": " : "\n    {\"key\": ";
		json_string(o, r.settings[i].key);
		o += ", \"old\": ";
		json_value(o, r.settings[i].was);
		o += ", \"new\": ";
		json_value(o, r.settings[i].now);
		o += '}';
	}
	o += "],\n  \"files\": [";
	for (size_t i = 0; i < r.files.size(); i++) {
		o += i ? ",\n    {\"path\": " : "\n    {\"path\": ";
		json_string(o, r.files[i].path);
		o += vx_sprintf(", \"change\": \"%s\", \"diff\": ", r.files[i].kind);
		json_string(o, r.files[i].diff);
		o += '}';
	}
	o += "],\n  \"journal\": {\n    \"commands\": [";
	for (size_t i = 0; i < r.commands.size(); i++) {
		o += i ? ",\n      {\"argv\": " : "\n      {\"argv\": ";
		json_list(o, r.commands[i].argv);
		o += vx_sprintf(", \"status\": %d, \"output\": ", r.commands[i].status);
		json_string(o, r.commands[i].output);
		o += '}';
	}
	const std::pair<const char *, const std::vector<std::string> *> lists[] = {{"lines", &r.lines},
	                                                                           {"log", &r.log},
	                                                                           {"started", &r.started},
	                                                                           {"stopped", &r.stopped},
	                                                                           {"not_built", &r.not_built}};
	o += ']';
	for (const auto &[name, items] : lists) {
		o += vx_sprintf(",\n    \"%s\": ", name);
		json_list(o, *items);
	}
	o += "\n  },\n  \"rows\": [";
	for (size_t i = 0; i < r.rows.size(); i++) {
		o += i ? ",\n    {\"name\": " : "\n    {\"name\": ";
		json_string(o, r.rows[i].name);
		o += ", \"keys\": ";
		json_list(o, r.rows[i].keys);
		o += '}';
	}
	return o + "]\n}\n";
}

struct style {
	bool terminal, colour;
	std::string paint(const char *sgr, std::string_view text) const
	{
		std::string shown;
		// On a terminal no byte of a file or a value moves the cursor or
		// changes colours: control characters are shown as ^X.
		for (char c : text) {
			if (terminal && ((unsigned char)c < 0x20 || c == 0x7f) && c != '\t' && c != '\n')
				shown.append(1, '^').append(1, char(c ^ 0x40));
			else
				shown += c;
		}
		return colour && *sgr ? vx_sprintf("\033[%sm%s\033[m", sgr, shown.c_str()) : shown;
	}
};

std::string shown_value(const std::optional<std::string> &v)
{
	return v ? journal_word(*v) : "(unset)";
}

std::string as_text(const report &r, const style &s)
{
	std::string o;
	auto heading = [&](const char *title, bool empty) {
		o += s.paint("1", title);
		o += empty ? " (none)\n" : "\n";
	};
	auto items = [&](const char *title, const std::vector<std::string> &list, const char *sgr = "") {
		heading(title, list.empty());
		for (const std::string &l : list)
			o += "  " + s.paint(sgr, l) + "\n";
	};
	heading("settings changed:", r.settings.empty());
	for (const change &c : r.settings)
		o += "  " + s.paint("", c.key) + ": " + s.paint("", shown_value(c.was)) + " -> " +
		     s.paint("1", shown_value(c.now)) + (c.was == c.now ? " (unchanged)\n" : "\n");
	heading("files that would change:", r.files.empty());
	for (const file_change &f : r.files)
		for (std::string_view l : foreach (f.diff, "\n")) {
			const char *sgr = l.starts_with("---") || l.starts_with("+++") || l.find("mode ") < 12 ? "1"
			                  : l.starts_with("@@")                                                ? "36"
			                  : l.starts_with("+")                                                 ? "32"
			                  : l.starts_with("-")                                                 ? "31"
			                                                                                       : "";
			o += "  " + s.paint(sgr, l) + "\n";
		}
	heading(r.commands.empty() ? "commands run:" : "commands run in the copy:", r.commands.empty());
	for (const command_run &c : r.commands) {
		std::string words;
		for (const std::string &a : c.argv)
			words += (words.empty() ? "" : " ") + journal_word(a);
		o += "  " + s.paint("1", words) + vx_sprintf(" (status %d)\n", c.status);
		for (std::string_view l : foreach (c.output, "\n"))
			o += "    | " + s.paint("", l) + "\n";
	}
	items("what they would do (journal):", r.lines);
	items("daemons started:", r.started, "32");
	items("daemons stopped:", r.stopped, "31");
	items("system log:", r.log);
	heading("rows whose dependencies the change alters (the start protocol would start them):", r.rows.empty());
	for (const row_hit &h : r.rows) {
		std::string keys;
		for (const std::string &k : h.keys)
			keys += (keys.empty() ? "" : " ") + k;
		o += "  " + s.paint("1", h.name) + " (" + s.paint("", keys) + ")\n";
	}
	items("routines reached that are not built yet:", r.not_built, "33");
	return o;
}

void write_all(int fd, std::string_view text)
{
	while (!text.empty()) {
		ssize_t n = write(fd, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		text.remove_prefix(size_t(n));
	}
}

// On a terminal the report pages through less (quitting at once when it fits
// the screen); elsewhere, or without less, it is written as it stands.
void show(const std::string &text, bool terminal)
{
	if (terminal) {
		int p[2];
		if (!pipe(p)) {
			posix_spawn_file_actions_t fa;
			posix_spawn_file_actions_init(&fa);
			posix_spawn_file_actions_adddup2(&fa, p[0], 0);
			posix_spawn_file_actions_addclose(&fa, p[0]);
			posix_spawn_file_actions_addclose(&fa, p[1]);
			posix_spawnattr_t a = child_attr();
			char *argv[] = {const_cast<char *>("less"), const_cast<char *>("-FRX"), nullptr};
			pid_t pid;
			int rc = posix_spawnp(&pid, "less", &fa, &a, argv, environ);
			posix_spawn_file_actions_destroy(&fa);
			posix_spawnattr_destroy(&a);
			close(p[0]);
			if (!rc) {
				write_all(p[1], text);  // a pager quit early is no error
				close(p[1]);
				while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
				}
				return;
			}
			close(p[1]);
		}
	}
	write_all(1, text);
}

}  // namespace

int main(int argc, char **argv)
{
	bool json = false;
	std::string dev;
	report r;
	std::vector<std::string> command;
	int i = 1;
	for (; i < argc; i++) {
		std::string_view a = argv[i];
		if (a == "--") {
			command.assign(argv + i + 1, argv + argc);
			if (command.empty())
				fail("no command after --");
			break;
		}
		if (a == "--json") {
			json = true;
		} else if (a == "-u" && i + 1 < argc && *argv[i + 1] && !strchr(argv[i + 1], '=')) {
			r.settings.push_back({argv[++i], std::nullopt, std::nullopt});
		} else if (a.starts_with("-")) {
			fputs(usage, stderr);
			return 2;
		} else if (dev.empty()) {
			dev = a;
		} else if (size_t eq = a.find('='); eq && eq != a.npos) {
			r.settings.push_back(
				{std::string(a.substr(0, eq)), std::string(a.substr(eq + 1)), std::nullopt});
		} else {
			fputs(usage, stderr);
			return 2;
		}
	}
	if (dev.empty() || (r.settings.empty() && command.empty())) {
		fputs(usage, stderr);
		return 2;
	}
	char *real = realpath(dev.c_str(), nullptr);
	if (!real)
		fail(dev + ": " + strerror(errno));
	dev = real;
	free(real);
	if (access((dev + "/sbin/service").c_str(), X_OK) || access((dev + "/sim").c_str(), F_OK))
		fail(dev + ": not a simulated device (tools/simdev makes one)");

	// The signals wait until a step ends, so the copy is always removed.
	sigset_t block;
	sigemptyset(&block);
	for (int s : {SIGINT, SIGTERM, SIGHUP})
		sigaddset(&block, s);
	sigprocmask(SIG_BLOCK, &block, nullptr);
	signal(SIGPIPE, SIG_IGN);

	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/whatif-XXXXXX";
	if (!mkdtemp(templ.data()))
		fail(templ + ": " + strerror(errno));
	base_dir = templ;
	std::string copy = base_dir + "/device";
	{
		tree t;
		list_tree(dev, "", t);
		copy_tree(dev, copy, t);
	}
	check_interrupted();

	// From here on this process's device is the copy.
	setenv("ORVANE_ROOT", copy.c_str(), 1);
	if (host::init())
		fail("cannot use the copy of " + dev);
	std::vector<std::pair<const service_entry *, std::string>> digests;
	for (const service_entry &e : service_registry)
		if (e.deps)
			digests.emplace_back(&e, nvram_states_digest(e.deps()));
	for (change &c : r.settings) {
		if (nvram_exists(c.key))
			c.was = nvram_safe_get(c.key);
		if (c.now)
			nvram_set(c.key, *c.now);
		else
			nvram_unset(c.key);
	}
	if (nvram_flush())
		fail("cannot change the settings of the copy");
	for (const auto &[e, before] : digests) {
		if (nvram_states_digest(e->deps()) == before)
			continue;
		row_hit h{e->name, {}};
		for (std::string_view k : foreach (e->deps(), " "))
			for (const change &c : r.settings)
				if (c.key == k && c.was != c.now)
					h.keys.emplace_back(k);
		r.rows.push_back(h);
	}
	if (!command.empty())
		r.commands.push_back({command, -1, ""});
	else
		for (const row_hit &h : r.rows)
			r.commands.push_back({{"service", h.name, "start"}, -1, ""});

	struct stat st;
	run_commands(r, copy, stat((copy + "/sim/journal").c_str(), &st) ? 0 : size_t(st.st_size));
	compare_trees(r, dev, copy);
	check_interrupted();

	bool terminal = isatty(1);
	const char *term = getenv("TERM");
	style s{terminal, terminal && !json && term && *term && strcmp(term, "dumb") && !getenv("NO_COLOR")};
	show(json ? as_json(r) : as_text(r, s), terminal);
	remove_base();
	return 0;
}
