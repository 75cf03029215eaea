// The simulated device's state files under $ORVANE_ROOT/sim/, and its journal.
#include "platform/sim_state.h"
#include "platform/board.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host::sim {

// Keeps the state of a simulated device in small text files, one record per line. Each table has a
// load that reads and parses its whole file and a save that rewrites it, so a change is load, edit
// the vector, save. The loads and saves take no lock themselves: a caller that changes a table
// holds a sim_lock from before the load until after the save, as add_proc does. The journal stands
// apart, growing by appended lines without the lock.
std::string sim_file(std::string_view name)
{
	return sim_root() + "/sim/" + std::string(name);
}

// Starts past the root and its slash, so the root itself is never made. With root "/r",
// "/r/sim/ifaces" makes only "/r/sim". An mkdir that fails because the directory exists is the
// normal case, so results are ignored.
void make_dirs(const std::string &file)
{
	for (size_t p = sim_root().size() + 1; (p = file.find('/', p)) != std::string::npos; p++) {
		std::string dir = file.substr(0, p);
		mkdir(dir.c_str(), 0755);
	}
}

void write_file(const std::string &file, const std::string &text)
{
	make_dirs(file);
	// The text goes to a side file that is then renamed over the old one, so a reader sees the old
	// or the new text, never half of one. The side name is fixed, so two writers of one file must
	// be kept apart by the lock.
	std::string tmp = file + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	// A short write counts as failure: the side file is dropped and the old state stays. The
	// caller is not told.
	bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
	close(fd);
	if (ok)
		rename(tmp.c_str(), file.c_str());
	else
		unlink(tmp.c_str());
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < text.size()) {
		size_t nl = text.find('\n', start);
		if (nl == std::string::npos)
			nl = text.size();
		// Empty lines are dropped, so every line returned has at least one character; load_ifaces
		// relies on that when it looks at l[0].
		if (nl > start)
			out.push_back(text.substr(start, nl - start));
		start = nl + 1;
	}
	return out;
}

// Only spaces and tabs separate words; a line end stays part of its word.
std::vector<std::string> split_words(const std::string &line)
{
	std::vector<std::string> out;
	size_t p = 0;
	while (p < line.size()) {
		while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
			p++;
		size_t e = p;
		while (e < line.size() && line[e] != ' ' && line[e] != '\t')
			e++;
		if (e > p)
			out.push_back(line.substr(p, e - p));
		p = e;
	}
	return out;
}


void journal(std::string_view kind, const std::string &rest)
{
	std::string line;
	line.reserve(kind.size() + rest.size() + 2);
	// The line is built whole and handed to one appending write, so that lines from overlapping
	// processes do not mix.
	line.append(kind).append(" ").append(rest).append("\n");
	std::string f = sim_file("journal");
	int fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	// Directories are made only after a failed open, which keeps the usual call to one open.
	if (fd < 0) {
		make_dirs(f);
		fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	}
	if (fd < 0)
		return;
	ssize_t n = write(fd, line.data(), line.size());
	(void)n;
	close(fd);
}

void journal_kernel(const std::vector<std::string> &words)
{
	journal("kernel", journal_words(words));
}

// Blocks until the lock is free. Each object opens the file anew and flock treats the openings as
// rivals, so a second sim_lock in a scope that already holds one would wait forever.
sim_lock::sim_lock()
{
	std::string f = sim_file(".lock");
	make_dirs(f);
	fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0)
		flock(fd, LOCK_EX);
}

sim_lock::~sim_lock()
{
	// Closing the descriptor releases the lock.
	if (fd >= 0)
		close(fd);
}

// ---- interfaces ----

static std::string iface_line(const iface &i)
{
	std::string l = i.name;
	l += " kind=" + i.kind + " flags=" + std::to_string(i.flags) + " mtu=" + std::to_string(i.mtu) +
	     " txq=" + std::to_string(i.txqlen) + " index=" + std::to_string(i.ifindex);
	// Empty values are left out, and parse_iface then leaves those fields at their defaults.
	// Values must hold no blanks, since the line is read back by words.
	if (!i.mac.empty())
		l += " mac=" + i.mac;
	if (!i.addr.empty())
		l += " addr=" + i.addr;
	if (!i.mask.empty())
		l += " mask=" + i.mask;
	if (!i.peer.empty())
		l += " peer=" + i.peer;
	if (!i.addr6.empty())
		l += " addr6=" + i.addr6;
	if (!i.master.empty())
		l += " master=" + i.master;
	return l;
}

static iface parse_iface(const std::string &line)
{
	iface i;
	std::vector<std::string> w = split_words(line);
	if (w.empty())
		return i;
	i.name = w[0];
	for (size_t k = 1; k < w.size(); k++) {
		size_t eq = w[k].find('=');
		if (eq == std::string::npos)
			continue;
		// Splits at the first '=', so a value may contain more of them. An unknown key is ignored
		// and is gone after the next save.
		std::string key = w[k].substr(0, eq), v = w[k].substr(eq + 1);
		if (key == "kind")
			i.kind = v;
		else if (key == "flags")
			i.flags = atoi(v.c_str());
		else if (key == "mtu")
			i.mtu = atoi(v.c_str());
		else if (key == "txq")
			i.txqlen = atoi(v.c_str());
		else if (key == "index")
			i.ifindex = atoi(v.c_str());
		else if (key == "mac")
			i.mac = v;
		else if (key == "addr")
			i.addr = v;
		else if (key == "mask")
			i.mask = v;
		else if (key == "peer")
			i.peer = v;
		else if (key == "addr6")
			i.addr6 = v;
		else if (key == "master")
			i.master = v;
	}
	return i;
}

// Power-on interfaces come from the board profile ("iface=NAME MAC KIND").
static std::vector<iface> seed_ifaces()
{
	std::vector<iface> out;
	int index = 1;
	for (const std::string &row : board_all("iface")) {
		std::vector<std::string> w = split_words(row);
		if (w.empty())
			continue;
		iface i;
		i.name = w[0];
		i.mac = w.size() > 1 ? w[1] : "";
		i.kind = w.size() > 2 ? w[2] : "ether";
		i.ifindex = index++;
		if (i.kind == "loopback") {
			i.mtu = 65536;
			i.flags = 0x49;  // up, loopback, running
			i.addr = "127.0.0.1";
			i.mask = "255.0.0.0";
		}
		out.push_back(std::move(i));
	}
	return out;
}

std::vector<iface> load_ifaces()
{
	std::string f = sim_file("ifaces");
	// Without a file the board's interfaces are returned but not stored; the first save makes the
	// file. A file that exists but is empty means no interfaces, not a fresh seed.
	if (access(f.c_str(), F_OK))
		return seed_ifaces();
	// A program looks at the table again and again (each ifconfig, each
	// bridge test): the last text read is parsed once.
	static std::string last_text;
	static std::vector<iface> last;
	std::string text = read_host_file(f);
	// The file is still read on every call and compared by content, so another process's save is
	// noticed. The caller gets a copy and can edit it without touching the cached table.
	if (text == last_text && !text.empty())
		return last;
	std::vector<iface> out;
	for (const std::string &l : split_lines(text))
		if (l[0] != '#')
			out.push_back(parse_iface(l));
	last_text = std::move(text);
	last = out;
	return out;
}

void save_ifaces(const std::vector<iface> &ifs)
{
	std::string text;
	for (const iface &i : ifs)
		text += iface_line(i) + "\n";
	write_file(sim_file("ifaces"), text);
}

// The pointer goes into the vector, so adding or deleting an interface can invalidate it.
iface *find(std::vector<iface> &ifs, const std::string &name)
{
	for (iface &i : ifs)
		if (i.name == name)
			return &i;
	return nullptr;
}

void add_iface(std::vector<iface> &ifs, const std::string &name, const std::string &kind, const std::string &mac)
{
	if (find(ifs, name))
		return;
	// One above the highest index in use, gaps left alone: 1, 2 and 5 give 6.
	int index = 1;
	for (const iface &i : ifs)
		index = std::max(index, i.ifindex + 1);
	iface i;
	i.name = name;
	i.kind = kind;
	i.mac = mac;
	i.ifindex = index;
	ifs.push_back(std::move(i));
}

void join_bridge(iface &br, iface &port)
{
	port.master = br.name;
	if (br.mac.empty())
		br.mac = port.mac;
}

void del_iface(std::vector<iface> &ifs, const std::string &name)
{
	for (size_t k = 0; k < ifs.size(); k++)
		if (ifs[k].name == name) {
			ifs.erase(ifs.begin() + long(k));
			break;
		}
	// Ports of a deleted bridge are released, so none names a master that no longer exists.
	for (iface &i : ifs)
		if (i.master == name)
			i.master.clear();
}


// ---- processes ----


std::vector<proc_rec> load_procs()
{
	std::vector<proc_rec> out;
	for (const std::string &l : split_lines(read_host_file(sim_file("procs")))) {
		std::vector<std::string> w = split_words(l);
		// atoi gives 0 for a word that is no number, so such lines are skipped along with pids
		// below 1.
		if (w.size() >= 2 && atoi(w[0].c_str()) > 0)
			out.push_back({atoi(w[0].c_str()), w[1], w.size() > 2 && w[2] == "noterm"});
	}
	return out;
}

void save_procs(const std::vector<proc_rec> &ps)
{
	std::string text;
	for (const proc_rec &p : ps)
		text += std::to_string(p.pid) + " " + p.name + (p.noterm ? " noterm" : "") + "\n";
	write_file(sim_file("procs"), text);
}

int add_proc(const std::string &name)
{
	// Held until return, so two overlapping calls cannot choose the same pid.
	sim_lock lock;
	std::vector<proc_rec> ps = load_procs();
	// The first pid is 1000, later ones follow the highest listed: 1000 and 1003 give 1004.
	int pid = 1000;
	for (const proc_rec &p : ps)
		pid = std::max(pid, p.pid + 1);
	ps.push_back({pid, name, false});
	save_procs(ps);
	return pid;
}


// ---- routes ----


std::vector<route_rec> load_routes()
{
	std::vector<route_rec> out;
	for (const std::string &l : split_lines(read_host_file(sim_file("routes")))) {
		std::vector<std::string> w = split_words(l);
		// The metric is second in the file but last in the record, hence the index order. A route
		// with an empty field would be written with fewer than five words and dropped here.
		if (w.size() == 5)
			out.push_back({w[0], w[2], w[3], w[4], atoi(w[1].c_str())});
	}
	return out;
}

void save_routes(const std::vector<route_rec> &rs)
{
	std::string text;
	for (const route_rec &r : rs)
		text += r.dev + " " + std::to_string(r.metric) + " " + r.dst + " " + r.gw + " " + r.mask + "\n";
	write_file(sim_file("routes"), text);
}

// ---- clock ----


sim_clock load_clock()
{
	std::vector<std::string> w = split_words(read_host_file(sim_file("clock")));
	// The file's line end stays on the second word, where atol stops at it.
	if (w.size() >= 2)
		return {atoll(w[0].c_str()), atol(w[1].c_str())};
	// With no stored clock, the host's time serves as both now and boot, in microseconds and
	// seconds. Nothing is saved, so later calls follow the host until save_clock is used.
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return {(long long)ts.tv_sec * 1000000LL, long(ts.tv_sec)};
}

void save_clock(const sim_clock &c)
{
	write_file(sim_file("clock"), std::to_string(c.now_us) + " " + std::to_string(c.boot) + "\n");
}

}  // namespace host::sim
