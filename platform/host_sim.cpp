// The simulated device: every operation is journalled and nothing is done
// outside $ORVANE_ROOT. The device's state lives in plain text files under
// $ORVANE_ROOT/sim/ so that a person or a test can read and seed it:
//   ifaces   one interface a line: NAME key=value ...
//   procs    one daemon a line: PID NAME [noterm]
//   routes   one route a line: DEV METRIC DST GW MASK
//   clock    virtual time: microseconds since the epoch, boot time in seconds
//   gpio/N   the value of pin N, or lines "SECONDS VALUE" that script it
//   poweroff the uptime in seconds at which the device stops
//   wireless/ the radios' stations, surveys, antennas (sim_programs.cpp) and scans
#include "platform/sim_state.h"
#include "platform/board.h"
#include "platform/quote.h"
#include "platform/wireless.h"

#include <cctype>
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
#include <sys/uio.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace host {
namespace {

using namespace sim;

int sim_run(const std::vector<std::string> &argv, const run_opts &opts)
{
	return sim::run(argv, opts);
}

int sim_shell(const std::string &line)
{
	return sim::shell(line);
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

// A stand-in "getIPFromName NAME" answers with an address on its output;
// without one a name does not resolve.
std::string sim_resolve(const std::string &name)
{
	std::string out = "/tmp/.resolve_" + std::to_string(getpid());
	run_opts o;
	o.outfile = out.c_str();
	std::string ip;
	if (sim::run({"getIPFromName", name}, o) == 0) {
		std::string text = read_host_file(path(out));
		while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
			text.pop_back();
		ip = text;
	}
	unlink(path(out).c_str());
	return ip;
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
		std::vector<std::string> w = split_words(read_host_file(sim_file("poweroff")));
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

bool sim_find_iface(std::string_view name, iface &out)
{
	for (iface &i : load_ifaces())
		if (i.name == name) {
			out = std::move(i);
			return true;
		}
	return false;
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
	std::string text = read_host_file(mounts);
	if (!(flags & MS_REMOUNT))
		text += src + " " + target + " " + (fstype.empty() ? "none" : fstype) + " " +
		        (opts.empty() ? "rw" : opts) + " 0 0\n";
	write_file(mounts, text);
	return 0;
}

int sim_umount(const std::string &target, int flags)
{
	journal_kernel(flags & MNT_DETACH ? std::vector<std::string>{"umount", "-l", target}
	                                  : std::vector<std::string>{"umount", target});
	sim_lock lock;
	std::string mounts = path("/proc/mounts");
	std::string kept;
	bool found = false;
	for (const std::string &l : split_lines(read_host_file(mounts))) {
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
	std::string file = entry_path(p);
	make_dirs(file);
	// A plain file stands for the node, with the node's mode (not the umask's).
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	int rc = fchmod(fd, mode & 07777);
	close(fd);
	return rc;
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
	std::string text = read_host_file(sim_file("gpio/" + std::to_string(pin)));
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

// A file of the interface's radio state in the device ("wireless/IF/NAME"),
// "" for a name that is no interface's.
std::string radio_file(const std::string &ifname, const char *name)
{
	if (ifname.empty() || ifname.find('/') != std::string::npos || ifname[0] == '.')
		return "";
	return sim_file("wireless/" + ifname + "/" + name);
}

// Bytes written in hex, blanks and line ends allowed between them and "#" to
// the end of a line a comment; false when anything else stands there.
bool hex_bytes(std::string_view text, std::string &out)
{
	int half = -1;
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if (c == '#') {
			while (i < text.size() && text[i] != '\n')
				i++;
		} else if (isxdigit(static_cast<unsigned char>(c))) {
			int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
			if (half < 0) {
				half = v;
			} else {
				out += char(half << 4 | v);
				half = -1;
			}
		} else if (!isspace(static_cast<unsigned char>(c)) || half >= 0) {
			return false;
		}
	}
	return half < 0;
}

// The legacy driver's scan table: "wireless/IF/scantable" in hex, blanks
// and line ends anywhere between bytes, "#" to the end of a line a comment.
// Without the file the interface has no such driver; an empty file is a
// scan that found nothing; a table the buffer cannot hold is refused, as the
// driver refuses it.
int sim_driver_request(const std::string &ifname, int op, void *data, size_t len)
{
	std::string file = radio_file(ifname, "scantable");
	if (op != legacy_scan_request || file.empty() || access(file.c_str(), F_OK) != 0) {
		errno = EOPNOTSUPP;
		return -1;
	}
	std::string table;
	if (!hex_bytes(read_host_file(file), table)) {
		errno = EIO;
		return -1;
	}
	if (table.size() > len) {
		errno = E2BIG;
		return -1;
	}
	memcpy(data, table.data(), table.size());
	return int(table.size());
}

// A line of another level than info names it after the tag, as syslog's
// selectors do ("heartbeat.err").
void sim_syslog_line(int level, const std::string &tag, const std::string &text)
{
	constexpr const char *names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
	std::string who = level == LOG_INFO || level < 0 || level > 7 ? tag : tag + "." + names[level];
	journal("log", journal_text(who + ": " + text));
}

void sim_crash_tag(const std::string &text)
{
	journal("tag", text);
}

// From a crash handler: no allocation, one write so the line does not mix
// with another process's.
void sim_crash_line(std::string_view program, std::string_view signal, std::string_view tag)
{
	int dir = open(sim_root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	int fd = dir < 0 ? -1 : openat(dir, "sim/journal", O_WRONLY | O_APPEND | O_CLOEXEC);
	if (dir >= 0)
		close(dir);
	if (fd < 0)
		return;
	const std::string_view parts[] = {"log ", program, ": crashed with ", signal, " in ", tag, "\n"};
	iovec v[std::size(parts)];
	for (size_t i = 0; i < std::size(parts); i++)
		v[i] = {const_cast<char *>(parts[i].data()), parts[i].size()};
	ssize_t n = writev(fd, v, int(std::size(parts)));
	(void)n;
	close(fd);
}

// "wireless/IF/scan": one network a line, "BSSID FREQ SIGNAL_MBM BEACON
// CAPABILITY IES [BEACON_IES]", the elements in hex ("-" for none).
int sim_scan_results(const std::string &ifname, std::vector<scan_bss> &out)
{
	auto bytes = [](const std::string &hex, std::string &to) { return hex == "-" || hex_bytes(hex, to); };
	std::string file = radio_file(ifname, "scan");
	if (file.empty())
		return -1;
	for (const std::string &line : split_lines(read_host_file(file))) {
		std::vector<std::string> w = split_words(line);
		scan_bss b;
		std::string mac;
		if (w.size() < 6 || w.size() > 7 || !bytes(w[0], mac) || mac.size() != 6 || !bytes(w[5], b.ies) ||
		    (w.size() == 7 && !bytes(w[6], b.beacon_ies)))
			continue;
		b.bssid = mac;
		b.freq = atoi(w[1].c_str());
		b.signal_mbm = atoi(w[2].c_str());
		b.beacon = atoi(w[3].c_str());
		b.capability = int(strtol(w[4].c_str(), nullptr, 16));
		out.push_back(b);
	}
	return 0;
}

int sim_stations(const std::string &ifname, std::vector<station_info> &out)
{
	return station_list(ifname, out);
}

int sim_channel_survey(const std::string &ifname, std::vector<channel_info> &out)
{
	return survey_list(ifname, out);
}

}  // namespace

#define SIM_ENTRY(result, name, params, args) .name = sim_##name,
const backend sim_backend = {HOST_OPERATIONS(SIM_ENTRY)};
#undef SIM_ENTRY

}  // namespace host
