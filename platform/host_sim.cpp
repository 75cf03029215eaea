// The simulated device: every operation is journalled and nothing is done
// outside $ORVANE_ROOT. The device's state lives in plain text files under
// $ORVANE_ROOT/sim/ so that a person or a test can read and seed it:
//   ifaces   one interface a line: NAME key=value ...
//   procs    one daemon a line: PID NAME [noterm]
//   routes   one route a line: DEV METRIC DST GW MASK
//   clock    virtual time: microseconds since the epoch, boot time in seconds
//   gpio/N   the value of pin N, or lines "SECONDS VALUE" that script it
#include "board.h"
#include "host_backend.h"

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

namespace host {
namespace {

// Daemons that fork themselves when run: a run of one adds a simulated process.
constexpr std::string_view daemons[] = {
	"dnsmasq", "udhcpc",   "pppd",       "pptp",     "xl2tpd",  "pppoecd", "bpalogin",
	"hostapd", "wpa_supplicant", "openvpn", "inadyn", "chilli",  "wifidog", "nodogsplash",
	"dropbear", "telnetd", "httpd",      "snmpd",    "upnpd",   "igmprt",  "olsrd",
	"bird",    "radvd",    "dhcp6c",     "dhcp6s",   "dhcpfwd", "pptpd",   "pppoe-server",
	"syslogd", "klogd",    "cron",       "ttraff",   "wol",     "notifier", "ntpclient",
	"usteer",  "ubusd",    "process_monitor", "watchdog", "splashd", "wland", "zebra",
	"ripd",    "ospfd",    "bgpd",       "sfe",      "relayd",  "igmpproxy", "dhcrelay",
};

std::string sim_file(std::string_view name)
{
	return sim_root() + "/sim/" + std::string(name);
}

std::string read_file(const std::string &file)
{
	std::string out;
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return out;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		out.append(buf, size_t(n));
	close(fd);
	return out;
}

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
	std::string tmp = file + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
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
		if (nl > start)
			out.push_back(text.substr(start, nl - start));
		start = nl + 1;
	}
	return out;
}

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

// The state files change under one lock, so overlapping invocations of the
// simulated device do not lose each other's changes.
struct sim_lock {
	int fd;
	sim_lock()
	{
		std::string f = sim_file(".lock");
		make_dirs(f);
		fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		if (fd >= 0)
			flock(fd, LOCK_EX);
	}
	~sim_lock()
	{
		if (fd >= 0)
			close(fd);
	}
};

void journal(std::string_view kind, const std::string &rest)
{
	std::string line;
	line.reserve(kind.size() + rest.size() + 2);
	line.append(kind).append(" ").append(rest).append("\n");
	std::string f = sim_file("journal");
	int fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

// ---- interfaces ----

std::string iface_line(const iface &i)
{
	std::string l = i.name;
	l += " kind=" + i.kind + " flags=" + std::to_string(i.flags) + " mtu=" + std::to_string(i.mtu) +
	     " txq=" + std::to_string(i.txqlen) + " index=" + std::to_string(i.ifindex);
	if (!i.mac.empty())
		l += " mac=" + i.mac;
	if (!i.addr.empty())
		l += " addr=" + i.addr;
	if (!i.mask.empty())
		l += " mask=" + i.mask;
	if (!i.addr6.empty())
		l += " addr6=" + i.addr6;
	if (!i.master.empty())
		l += " master=" + i.master;
	return l;
}

iface parse_iface(const std::string &line)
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
		else if (key == "addr6")
			i.addr6 = v;
		else if (key == "master")
			i.master = v;
	}
	return i;
}

// Power-on interfaces come from the board profile ("iface=NAME MAC KIND").
std::vector<iface> seed_ifaces()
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
	if (access(f.c_str(), F_OK))
		return seed_ifaces();
	std::vector<iface> out;
	for (const std::string &l : split_lines(read_file(f)))
		if (l[0] != '#')
			out.push_back(parse_iface(l));
	return out;
}

void save_ifaces(const std::vector<iface> &ifs)
{
	std::string text;
	for (const iface &i : ifs)
		text += iface_line(i) + "\n";
	write_file(sim_file("ifaces"), text);
}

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

// A bridge without an address of its own takes its first port's, as Linux does.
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
	for (iface &i : ifs)
		if (i.master == name)
			i.master.clear();
}

// Apply a change to one interface under the lock; -1 when it does not exist.
template <class F> int change_iface(const std::string &name, F f)
{
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	iface *i = find(ifs, name);
	if (!i)
		return -1;
	f(*i, ifs);
	save_ifaces(ifs);
	return 0;
}

// ---- processes ----

struct proc_rec {
	int pid;
	std::string name;
	bool noterm;
};

std::vector<proc_rec> load_procs()
{
	std::vector<proc_rec> out;
	for (const std::string &l : split_lines(read_file(sim_file("procs")))) {
		std::vector<std::string> w = split_words(l);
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
	sim_lock lock;
	std::vector<proc_rec> ps = load_procs();
	int pid = 1000;
	for (const proc_rec &p : ps)
		pid = std::max(pid, p.pid + 1);
	ps.push_back({pid, name, false});
	save_procs(ps);
	return pid;
}

// Deliver a signal to the simulated processes that match; returns how many.
template <class Match> int deliver(int sig, Match match)
{
	sim_lock lock;
	std::vector<proc_rec> ps = load_procs(), kept;
	int hit = 0;
	for (proc_rec &p : ps) {
		if (!match(p)) {
			kept.push_back(p);
			continue;
		}
		hit++;
		bool dies = sig == SIGKILL || (sig == SIGTERM && !p.noterm) || sig == SIGINT;
		if (!dies)
			kept.push_back(p);
	}
	if (hit)
		save_procs(kept);
	return hit;
}

// ---- routes ----

struct route_rec {
	std::string dev, dst, gw, mask;
	int metric;
};

std::vector<route_rec> load_routes()
{
	std::vector<route_rec> out;
	for (const std::string &l : split_lines(read_file(sim_file("routes")))) {
		std::vector<std::string> w = split_words(l);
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

struct sim_clock {
	long long now_us;
	long boot;
};

sim_clock load_clock()
{
	std::vector<std::string> w = split_words(read_file(sim_file("clock")));
	if (w.size() >= 2)
		return {atoll(w[0].c_str()), atol(w[1].c_str())};
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return {(long long)ts.tv_sec * 1000000LL, long(ts.tv_sec)};
}

void save_clock(const sim_clock &c)
{
	write_file(sim_file("clock"), std::to_string(c.now_us) + " " + std::to_string(c.boot) + "\n");
}

// ---- programs ----

std::string base_name(const std::string &p)
{
	size_t slash = p.rfind('/');
	return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool is_executable(const std::string &file)
{
	struct stat st;
	return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// The project's own programs: what the device has in its program directories
// under the name of this program or of the nvram command (the helper links
// them there). They really run, inside the same simulated device.
std::string own_program(const std::string &prog)
{
	static const char *dirs[] = {"/sbin/", "/usr/sbin/", "/bin/", "/usr/bin/"};
	std::vector<std::string> candidates;
	if (prog[0] == '/')
		candidates.push_back(sim_root() + prog);
	else if (prog.find('/') == std::string::npos)
		for (const char *d : dirs)
			candidates.push_back(sim_root() + d + prog);
	for (const std::string &c : candidates) {
		char *real = realpath(c.c_str(), nullptr);
		if (!real)
			continue;
		std::string base = base_name(real);
		free(real);
		if ((base == "service" || base == "nvram") && is_executable(c))
			return c;
	}
	return "";
}

bool is_daemon(const std::string &name)
{
	for (std::string_view d : daemons)
		if (d == name)
			return true;
	return false;
}

// ---- interface-making programs: their effect on the interface table ----

std::string vlan_name(const std::string &dev, const std::string &vid)
{
	std::string type = read_file(sim_file("vlan_name_type"));
	while (!type.empty() && type.back() == '\n')
		type.pop_back();
	int id = atoi(vid.c_str());
	char buf[64];
	if (type == "VLAN_PLUS_VID")
		snprintf(buf, sizeof buf, "vlan%04d", id);
	else if (type == "VLAN_PLUS_VID_NO_PAD")
		snprintf(buf, sizeof buf, "vlan%d", id);
	else if (type == "DEV_PLUS_VID")
		snprintf(buf, sizeof buf, "%s.%04d", dev.c_str(), id);
	else
		snprintf(buf, sizeof buf, "%s.%d", dev.c_str(), id);
	return buf;
}

std::string mac_of(std::vector<iface> &ifs, const std::string &name)
{
	iface *i = find(ifs, name);
	return i ? i->mac : "";
}

// Options of "ifconfig NAME ..." and "ip link set NAME ..." on one interface.
void apply_ifconfig(std::vector<iface> &ifs, const std::vector<std::string> &a, size_t from)
{
	iface *i = find(ifs, a[from - 1]);
	if (!i)
		return;
	for (size_t k = from; k < a.size(); k++) {
		const std::string &w = a[k];
		bool more = k + 1 < a.size();
		if (w == "up")
			i->flags |= 0x1043;
		else if (w == "down")
			i->flags &= ~0x41;
		else if (w == "mtu" && more)
			i->mtu = atoi(a[++k].c_str());
		else if ((w == "txqueuelen" || w == "txqlen") && more)
			i->txqlen = atoi(a[++k].c_str());
		else if (w == "netmask" && more)
			i->mask = a[++k];
		else if (w == "hw" && k + 2 < a.size())
			i->mac = a[k += 2];
		else if (w == "address" && more)
			i->mac = a[++k];
		else if (w == "master" && more)
			i->master = a[++k];
		else if (w == "nomaster")
			i->master.clear();
		else if (w == "name" && more)
			i->name = a[++k];
		else if (w == "broadcast" && more)
			k++;
		else if (!w.empty() && isdigit(static_cast<unsigned char>(w[0]))) {
			size_t slash = w.find('/');
			i->addr = w.substr(0, slash);
			if (i->addr == "0.0.0.0")
				i->addr.clear(), i->mask.clear();
		}
	}
}

std::string value_after(const std::vector<std::string> &a, size_t from, const char *word)
{
	for (size_t k = from; k + 1 < a.size(); k++)
		if (a[k] == word)
			return a[k + 1];
	return "";
}

void model_ip_link(std::vector<iface> &ifs, const std::vector<std::string> &a)
{
	if (a.size() < 4)
		return;
	const std::string &verb = a[2];
	if (verb == "add") {
		std::string name = value_after(a, 3, "name");
		if (name.empty())
			name = a[3] == "dev" ? a[4] : a[3];
		std::string type = value_after(a, 3, "type"), link = value_after(a, 3, "link");
		std::string kind = type == "bridge" ? "bridge" : type == "vlan" ? "vlan" : type.empty() ? "ether" : type;
		add_iface(ifs, name, kind, link.empty() ? std::string("02:00:00:00:00:00") : mac_of(ifs, link));
	} else if (verb == "delete" || verb == "del") {
		del_iface(ifs, a[3] == "dev" && a.size() > 4 ? a[4] : a[3]);
	} else if (verb == "set") {
		size_t at = a[3] == "dev" ? 5 : 4;
		if (at <= a.size())
			apply_ifconfig(ifs, a, at);
	}
}

void model_program(const std::vector<std::string> &a)
{
	const std::string prog = base_name(a[0]);
	if (prog != "vconfig" && prog != "ip" && prog != "brctl" && prog != "ifconfig")
		return;
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	if (prog == "vconfig" && a.size() >= 3) {
		if (a[1] == "set_name_type")
			write_file(sim_file("vlan_name_type"), a[2] + "\n");
		else if (a[1] == "add" && a.size() >= 4)
			add_iface(ifs, vlan_name(a[2], a[3]), "vlan", mac_of(ifs, a[2]));
		else if (a[1] == "rem")
			del_iface(ifs, a[2]);
	} else if (prog == "ip" && a.size() >= 3 && a[1] == "link") {
		model_ip_link(ifs, a);
	} else if (prog == "ip" && a.size() >= 5 && (a[1] == "addr" || a[1] == "address")) {
		std::string dev = value_after(a, 2, "dev");
		if (iface *i = find(ifs, dev)) {
			if (a[2] == "add")
				i->addr = a[3].substr(0, a[3].find('/'));
			else if (a[2] == "flush" || a[2] == "del")
				i->addr.clear(), i->mask.clear();
		}
	} else if (prog == "brctl" && a.size() >= 3) {
		if (a[1] == "addbr")
			add_iface(ifs, a[2], "bridge", "");
		else if (a[1] == "delbr")
			del_iface(ifs, a[2]);
		else if (a[1] == "addif" && a.size() >= 4) {
			iface *p = find(ifs, a[3]), *b = find(ifs, a[2]);
			if (p && b)
				join_bridge(*b, *p);
		} else if (a[1] == "delif" && a.size() >= 4) {
			if (iface *p = find(ifs, a[3]))
				if (p->master == a[2])
					p->master.clear();
		}
	} else if (prog == "ifconfig" && a.size() >= 3) {
		apply_ifconfig(ifs, a, 2);
	}
	save_ifaces(ifs);
}

int sim_run(const std::vector<std::string> &argv, const run_opts &opts)
{
	if (argv.empty())
		return -1;
	before_external();
	bool background = opts.launch || opts.pid_slot;
	journal(background ? "launch" : "run", journal_words(argv));
	const std::string base = base_name(argv[0]);
	std::string outfile = opts.outfile ? path(opts.outfile) : "";
	int status = 0;
	std::string own = own_program(argv[0]);
	std::string standin = sim_file("bin/" + base);
	bool really = false;
	if (!own.empty() || is_executable(standin)) {
		std::vector<std::string> args = argv;
		args[0] = own.empty() ? standin : own;
		run_opts o = opts;
		int child = 0;
		if (opts.pid_slot)
			o.pid_slot = &child;
		status = spawn(args, o, outfile);
		really = true;
	} else if (!outfile.empty()) {
		make_dirs(outfile);
		int fd = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd >= 0)
			close(fd);
	}
	model_program(argv);
	if (background || is_daemon(base)) {
		int pid = add_proc(base);
		if (opts.pid_slot)
			*opts.pid_slot = pid;
		if (!really)
			status = 0;
	}
	return status;
}

int sim_shell(const std::string &line)
{
	before_external();
	journal("shell", line);
	std::string standin = sim_file("bin/sh");
	if (is_executable(standin))
		return spawn({standin, "-c", line}, {}, "");
	return 0;
}

std::vector<process> sim_processes()
{
	std::vector<process> out;
	for (const proc_rec &p : load_procs())
		out.push_back({p.pid, p.name});
	return out;
}

int sim_kill(int pid, int sig)
{
	std::string name;
	for (const proc_rec &p : load_procs())
		if (p.pid == pid)
			name = p.name;
	if (name.empty()) {
		errno = ESRCH;
		return -1;
	}
	journal("signal", std::to_string(sig) + " " + name);
	deliver(sig, [&](const proc_rec &p) { return p.pid == pid; });
	return 0;
}

int sim_signal_name(const std::string &name, int sig)
{
	journal("signal", std::to_string(sig) + " " + name);
	return deliver(sig, [&](const proc_rec &p) { return p.name == name; });
}

// Background work is done by the time the command that started it returns,
// so what a simulated device shows after a command is settled.
int sim_fork_detached()
{
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		return 0;
	}
	if (pid > 0)
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
	return pid;
}

long sim_now()
{
	return long(load_clock().now_us / 1000000);
}

long sim_uptime()
{
	sim_clock c = load_clock();
	return long(c.now_us / 1000000) - c.boot;
}

// The simulated router's CPU is "cpu_scale" times slower than this machine's.
long sim_cpu_ticks()
{
	tms t;
	times(&t);
	long scale = board_geti("cpu_scale", 1);
	return long(t.tms_utime) * (scale > 0 ? scale : 1);
}

void sim_sleep_micro(unsigned long long micros)
{
	// Whole seconds as "5", fractions without trailing zeros ("0.25").
	std::string secs = std::to_string(micros / 1000000);
	if (micros % 1000000) {
		std::string frac = std::to_string(1000000 + micros % 1000000).substr(1);
		while (frac.back() == '0')
			frac.pop_back();
		secs += "." + frac;
	}
	journal("sleep", secs);
	bool halt;
	{
		sim_lock lock;
		sim_clock c = load_clock();
		c.now_us += (long long)micros;
		save_clock(c);
		// The device stops at the uptime its "poweroff" file names, so that
		// a program that never returns ends in a test.
		std::vector<std::string> w = split_words(read_file(sim_file("poweroff")));
		halt = !w.empty() && c.now_us / 1000000 - c.boot >= atol(w[0].c_str());
	}
	if (halt) {
		journal_kernel({"halt"});
		exit(0);
	}
}

std::vector<iface> sim_interfaces()
{
	return load_ifaces();
}

int sim_set_flags(const std::string &name, int flags)
{
	journal_kernel({"ifconfig", name, (flags & 1) ? "up" : "down"});
	return change_iface(name, [&](iface &i, auto &) { i.flags = flags; });
}

int sim_set_addr(const std::string &name, const std::string &addr, const std::string &mask)
{
	std::vector<std::string> w = {"ifconfig", name};
	if (!addr.empty())
		w.push_back(addr);
	if (!mask.empty())
		w.insert(w.end(), {"netmask", mask});
	journal_kernel(w);
	return change_iface(name, [&](iface &i, auto &) {
		if (!addr.empty())
			i.addr = addr == "0.0.0.0" ? "" : addr;
		if (!mask.empty())
			i.mask = i.addr.empty() ? "" : mask;
	});
}

int sim_set_hwaddr(const std::string &name, const std::string &mac)
{
	journal_kernel({"ifconfig", name, "hw", "ether", mac});
	return change_iface(name, [&](iface &i, auto &) { i.mac = mac; });
}

int sim_set_mtu(const std::string &name, int mtu)
{
	journal_kernel({"ifconfig", name, "mtu", std::to_string(mtu)});
	return change_iface(name, [&](iface &i, auto &) { i.mtu = mtu; });
}

int sim_set_txqlen(const std::string &name, int len)
{
	journal_kernel({"ifconfig", name, "txqueuelen", std::to_string(len)});
	return change_iface(name, [&](iface &i, auto &) { i.txqlen = len; });
}

int sim_bridge_add(const std::string &br)
{
	journal_kernel({"brctl", "addbr", br});
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	if (find(ifs, br)) {
		errno = EEXIST;
		return -1;
	}
	add_iface(ifs, br, "bridge", "");
	save_ifaces(ifs);
	return 0;
}

int sim_bridge_del(const std::string &br)
{
	journal_kernel({"brctl", "delbr", br});
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	iface *b = find(ifs, br);
	if (!b || b->kind != "bridge")
		return -1;
	del_iface(ifs, br);
	save_ifaces(ifs);
	return 0;
}

int sim_bridge_port(const std::string &br, const std::string &port, bool add)
{
	journal_kernel({"brctl", add ? "addif" : "delif", br, port});
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	iface *b = find(ifs, br), *p = find(ifs, port);
	if (!b || !p || b->kind != "bridge")
		return -1;
	if (add) {
		if (!p->master.empty())
			return -1;
		join_bridge(*b, *p);
	} else {
		if (p->master != br)
			return -1;
		p->master.clear();
	}
	save_ifaces(ifs);
	return 0;
}

int sim_bridge_addif(const std::string &br, const std::string &port)
{
	return sim_bridge_port(br, port, true);
}

int sim_bridge_delif(const std::string &br, const std::string &port)
{
	return sim_bridge_port(br, port, false);
}

// The brctl words for each bridge parameter.
struct param_word {
	const char *param;
	bool port;
	const char *word;
	bool on_off;
};
constexpr param_word param_words[] = {
	{"stp_state", false, "stp", true},          {"forward_delay", false, "setfd", false},
	{"max_age", false, "setmaxage", false},     {"priority", false, "setbridgeprio", false},
	{"priority", true, "setportprio", false},   {"path_cost", true, "setpathcost", false},
	{"hairpin_mode", true, "hairpin", true},    {"multicast_snooping", false, "setmcsnoop", false},
};

int sim_bridge_param(const std::string &br, const std::string &port, const std::string &param, long value)
{
	const param_word *pw = nullptr;
	for (const param_word &p : param_words)
		if (param == p.param && p.port == !port.empty())
			pw = &p;
	std::vector<std::string> w = {"brctl", pw ? pw->word : param, br};
	if (!port.empty())
		w.push_back(port);
	w.push_back(pw && pw->on_off ? (value ? "on" : "off") : std::to_string(value));
	journal_kernel(w);
	iface i;
	return find_iface(br, i) && i.kind == "bridge" ? 0 : -1;
}

int sim_route(bool add, const std::string &dev, int metric, const std::string &dst, const std::string &gw,
              const std::string &mask)
{
	bool is_default = (dst.empty() || dst == "0.0.0.0") && (mask.empty() || mask == "0.0.0.0");
	std::vector<std::string> w = {"route", add ? "add" : "del"};
	if (is_default)
		w.push_back("default");
	else
		w.insert(w.end(), {mask == "255.255.255.255" ? "-host" : "-net", dst, "netmask", mask});
	if (!gw.empty() && gw != "0.0.0.0")
		w.insert(w.end(), {"gw", gw});
	if (metric)
		w.insert(w.end(), {"metric", std::to_string(metric)});
	if (!dev.empty())
		w.insert(w.end(), {"dev", dev});
	journal_kernel(w);

	sim_lock lock;
	std::vector<route_rec> rs = load_routes();
	route_rec r = {dev.empty() ? "-" : dev, is_default ? "0.0.0.0" : dst, gw.empty() ? "0.0.0.0" : gw,
	               is_default ? "0.0.0.0" : mask, metric};
	if (add) {
		for (const route_rec &o : rs)
			if (o.dst == r.dst && o.mask == r.mask && o.metric == r.metric && o.dev == r.dev) {
				errno = EEXIST;
				return -1;
			}
		rs.push_back(r);
	} else {
		// A removal matches on what was given; empty fields match anything.
		size_t k = 0;
		for (; k < rs.size(); k++) {
			const route_rec &o = rs[k];
			if ((dev.empty() || o.dev == dev) && o.dst == r.dst && (is_default || o.mask == r.mask) &&
			    (gw.empty() || o.gw == gw))
				break;
		}
		if (k == rs.size()) {
			errno = ESRCH;
			return -1;
		}
		rs.erase(rs.begin() + long(k));
	}
	save_routes(rs);
	return 0;
}

// Mount flags in the words of mount(8).
constexpr std::pair<unsigned long, const char *> mount_words[] = {
	{MS_RDONLY, "ro"},       {MS_NOSUID, "nosuid"},   {MS_NODEV, "nodev"},   {MS_NOEXEC, "noexec"},
	{MS_REMOUNT, "remount"}, {MS_NOATIME, "noatime"}, {MS_BIND, "bind"},     {MS_MOVE, "move"},
	{MS_SYNCHRONOUS, "sync"}, {MS_NODIRATIME, "nodiratime"},
};

int sim_mount(const std::string &src, const std::string &target, const std::string &fstype, unsigned long flags,
              const std::string &data)
{
	std::string opts;
	for (const auto &[bit, word] : mount_words)
		if (flags & bit)
			opts += std::string(opts.empty() ? "" : ",") + word;
	if (!data.empty())
		opts += (opts.empty() ? "" : ",") + data;
	std::vector<std::string> w = {"mount"};
	if (!fstype.empty())
		w.insert(w.end(), {"-t", fstype});
	if (!opts.empty())
		w.insert(w.end(), {"-o", opts});
	w.insert(w.end(), {src, target});
	journal_kernel(w);
	// A stand-in "mount" decides whether the mount works (a test's broken flash).
	std::string standin = sim_file("bin/mount");
	if (is_executable(standin) && spawn({standin, src, target, fstype}, {}, ""))
		return -1;
	std::string dir = path(target);
	make_dirs(dir + "/");
	sim_lock lock;
	std::string mounts = path("/proc/mounts");
	std::string text = read_file(mounts);
	if (!(flags & MS_REMOUNT))
		text += src + " " + target + " " + (fstype.empty() ? "none" : fstype) + " " +
		        (opts.empty() ? "rw" : opts) + " 0 0\n";
	write_file(mounts, text);
	return 0;
}

int sim_umount(const std::string &target)
{
	journal_kernel({"umount", target});
	sim_lock lock;
	std::string mounts = path("/proc/mounts");
	std::string kept;
	bool found = false;
	for (const std::string &l : split_lines(read_file(mounts))) {
		std::vector<std::string> w = split_words(l);
		if (!found && w.size() > 1 && w[1] == target) {
			found = true;
			continue;
		}
		kept += l + "\n";
	}
	if (!found) {
		errno = EINVAL;
		return -1;
	}
	write_file(mounts, kept);
	return 0;
}

int sim_mknod(const std::string &p, unsigned mode, unsigned major, unsigned minor)
{
	journal_kernel({"mknod", p, S_ISBLK(mode) ? "b" : S_ISCHR(mode) ? "c" : "p", std::to_string(major),
	                std::to_string(minor)});
	std::string file = path(p);
	make_dirs(file);
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
	if (fd < 0)
		return -1;
	close(fd);
	return 0;
}

int sim_set_name(const char *what, const char *file, const std::string &name)
{
	journal_kernel({what, name});
	write_file(path(file), name + "\n");
	return 0;
}

int sim_set_hostname(const std::string &name)
{
	return sim_set_name("hostname", "/proc/sys/kernel/hostname", name);
}

int sim_set_console_level(int level)
{
	journal_kernel({"dmesg", "-n", std::to_string(level)});
	return 0;
}

// The clock jumps; the uptime does not.
int sim_set_clock(long seconds)
{
	journal_kernel({"date", "-s", "@" + std::to_string(seconds)});
	sim_lock lock;
	sim_clock c = load_clock();
	long up = long(c.now_us / 1000000) - c.boot;
	c.now_us = (long long)seconds * 1000000LL;
	c.boot = seconds - up;
	save_clock(c);
	return 0;
}

int sim_set_domainname(const std::string &name)
{
	return sim_set_name("domainname", "/proc/sys/kernel/domainname", name);
}

// A pin's file holds its value, or "SECONDS VALUE" lines: the value from that
// many seconds after boot on, so a test can script a button over virtual time.
int sim_get_gpio(int pin)
{
	std::string text = read_file(sim_file("gpio/" + std::to_string(pin)));
	std::vector<std::string> lines = split_lines(text);
	if (lines.empty())
		return 0;
	long up = sim_uptime();
	int value = 0;
	for (const std::string &l : lines) {
		std::vector<std::string> w = split_words(l);
		if (w.size() == 1)
			return atoi(w[0].c_str());
		if (w.size() >= 2 && atol(w[0].c_str()) <= up)
			value = atoi(w[1].c_str());
	}
	return value;
}

int sim_set_gpio(int pin, int value)
{
	journal_kernel({"gpio", std::to_string(pin), std::to_string(value)});
	write_file(sim_file("gpio/" + std::to_string(pin)), std::to_string(value) + "\n");
	return 0;
}

int sim_led(int which, int action)
{
	journal_kernel({"led", std::to_string(which), action == 0 ? "on" : "off"});
	return 0;
}

void sim_syslog_line(const std::string &tag, const std::string &text)
{
	journal("log", tag + ": " + text);
}

}  // namespace

const backend sim_backend = {
	sim_run,          sim_shell,        sim_processes,     sim_kill,         sim_signal_name,
	sim_fork_detached, sim_now,         sim_uptime,        sim_cpu_ticks,        sim_sleep_micro,  sim_interfaces,
	sim_set_flags,    sim_set_addr,     sim_set_hwaddr,    sim_set_mtu,      sim_set_txqlen,
	sim_bridge_add,   sim_bridge_del,   sim_bridge_addif,  sim_bridge_delif, sim_bridge_param,
	sim_route,        sim_mount,        sim_umount,        sim_mknod,        sim_set_hostname, sim_set_console_level, sim_set_clock,
	sim_set_domainname, sim_get_gpio,   sim_set_gpio,      sim_led,          sim_syslog_line,
};

}  // namespace host
