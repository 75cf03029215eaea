// Programs in a simulated device: the project's own ones really run, stand-ins
// run in place of foreign ones, everything else is journalled. A table of
// models gives foreign programs their effect on the device: the programs that
// make interfaces change the interface table. The radios' state files under
// sim/wireless/ answer the station and survey readers of the seam:
//   IF/assoc        the stations of IF: "MAC SIGNAL NOISE" a line, or scripted
//                   as "SECONDS MAC SIGNAL NOISE" over the virtual uptime; the
//                   lines of the latest SECONDS not after the uptime are the
//                   list ("SECONDS -" empties it; an unscripted line counts as
//                   SECONDS 0). NOISE is that of the channel they are on.
//   wlanN/survey    the radio's survey: "FREQ BUSY_PERCENT [NOISE]" a line
//   phyP/antennas   "TX RX": the chains last selected
// The channel in use is the radio's first in the board profile.
#include "platform/sim_state.h"
#include "platform/quote.h"
#include "platform/board.h"
#include "platform/utils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <map>
#include <unistd.h>

namespace host::sim {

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

namespace {

// The project's own programs: what the device has in its program directories
// under the name of this program or of the nvram command (the helper links
// them there). They really run, inside the same simulated device.
std::string find_own_program(const std::string &prog)
{
	static const char *dirs[] = {"/sbin/", "/usr/sbin/", "/bin/", "/usr/bin/"};
	std::vector<std::string> candidates;
	if (prog[0] == '/')
		candidates.push_back(prog);
	else if (prog.find('/') == std::string::npos)
		for (const char *d : dirs)
			candidates.push_back(d + prog);
	for (const std::string &c : candidates) {
		// Run under its own name (the links are the multi-call names), and
		// only where the machine's walk of that name ends where the device's
		// does, inside the device.
		std::string entry = entry_path(c);
		// Most programs a device runs are not its own: one look at the
		// entry spares the walk.
		if (access(entry.c_str(), X_OK) != 0)
			continue;
		std::string target = path(c);
		char *real = realpath(entry.c_str(), nullptr);
		bool inside = real && target == real;
		free(real);
		std::string base = base_name(target);
		if (inside && (base == "service" || base == "nvram") && is_executable(entry))
			return entry;
	}
	return "";
}

// A bare name is looked up once: the device's program directories are made
// with it and do not change under a running program.
std::string own_program(const std::string &prog)
{
	if (prog.find('/') != std::string::npos)
		return find_own_program(prog);
	static std::map<std::string, std::string> known;
	auto k = known.find(prog);
	if (k == known.end())
		k = known.emplace(prog, find_own_program(prog)).first;
	return k->second;
}

// ---- interface-making programs: their effect on the interface table ----

std::string vlan_name(const std::string &dev, const std::string &vid)
{
	std::string type = read_host_file(sim_file("vlan_name_type"));
	while (!type.empty() && type.back() == '\n')
		type.pop_back();
	int id = atoi(vid.c_str());
	if (type == "VLAN_PLUS_VID")
		return vx_sprintf("vlan%04d", id);
	if (type == "VLAN_PLUS_VID_NO_PAD")
		return vx_sprintf("vlan%d", id);
	if (type == "DEV_PLUS_VID")
		return vx_sprintf("%s.%04d", dev.c_str(), id);
	return vx_sprintf("%s.%d", dev.c_str(), id);  // the kernel's default naming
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

// The interface table changed under the lock.
template <class F> void change_ifaces(F f)
{
	sim_lock lock;
	std::vector<iface> ifs = load_ifaces();
	f(ifs);
	save_ifaces(ifs);
}

std::string model_vconfig(const std::vector<std::string> &a)
{
	if (a.size() < 3)
		return "";
	if (a[1] == "set_name_type") {
		sim_lock lock;
		write_file(sim_file("vlan_name_type"), a[2] + "\n");
		return "";
	}
	change_ifaces([&](std::vector<iface> &ifs) {
		if (a[1] == "add" && a.size() >= 4)
			add_iface(ifs, vlan_name(a[2], a[3]), "vlan", mac_of(ifs, a[2]));
		else if (a[1] == "rem")
			del_iface(ifs, a[2]);
	});
	return "";
}

std::string model_ip(const std::vector<std::string> &argv)
{
	// "ip -6 addr ..." acts on the IPv6 address; "ip -6 addr flush" without a
	// device on every interface's.
	bool v6 = argv.size() > 1 && argv[1] == "-6";
	std::vector<std::string> a = argv;
	if (v6)
		a.erase(a.begin() + 1);
	change_ifaces([&](std::vector<iface> &ifs) {
		if (a.size() >= 3 && a[1] == "link") {
			model_ip_link(ifs, a);
		} else if (a.size() >= 4 && (a[1] == "addr" || a[1] == "address")) {
			std::string dev = value_after(a, 2, "dev");
			for (iface &i : ifs) {
				if (i.name != dev && !(v6 && dev.empty() && a[2] == "flush"))
					continue;
				if (a[2] == "add")
					(v6 ? i.addr6 : i.addr) = a[3].substr(0, a[3].find('/'));
				else if (a[2] == "flush" || a[2] == "del")
					v6 ? i.addr6.clear() : (i.addr.clear(), i.mask.clear());
			}
		}
	});
	return "";
}

std::string model_brctl(const std::vector<std::string> &a)
{
	if (a.size() < 3)
		return "";
	change_ifaces([&](std::vector<iface> &ifs) {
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
	});
	return "";
}

std::string model_ifconfig(const std::vector<std::string> &a)
{
	if (a.size() >= 3)
		change_ifaces([&](std::vector<iface> &ifs) { apply_ifconfig(ifs, a, 2); });
	return "";
}

// ---- iw: the radios' state files in iw's words ----

// A name that stays one directory below sim/wireless.
bool state_name(const std::string &name)
{
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string wireless_file(const std::string &dir, const char *file)
{
	return sim_file("wireless/" + dir + "/" + file);
}

bool whole(const std::string &w, long &out)
{
	char *end;
	errno = 0;
	out = strtol(w.c_str(), &end, 10);
	return !w.empty() && !*end && !errno;
}

struct sim_station {
	std::string mac;
	long signal, noise;
};

// The stations of the list in force at the uptime.
std::vector<sim_station> stations_now(const std::string &ifname)
{
	sim_clock c = load_clock();
	long uptime = long(c.now_us / 1000000) - c.boot;
	std::vector<sim_station> out;
	long in_force = -1;
	for (const std::string &line : split_lines(read_host_file(wireless_file(ifname, "assoc")))) {
		std::vector<std::string> w = split_words(line);
		long at = 0;
		if (w.size() == 2 || w.size() == 4) {
			if (!whole(w[0], at) || at < 0)
				continue;
			w.erase(w.begin());
		}
		bool empty_mark = w.size() == 1 && w[0] == "-";
		sim_station st;
		unsigned char mac[6];
		if (!empty_mark && (w.size() != 3 || !ether_atoe(w[0], mac) || !whole(w[1], st.signal) ||
		                    !whole(w[2], st.noise)))
			continue;
		if (at > uptime || at < in_force)
			continue;
		if (at > in_force) {
			in_force = at;
			out.clear();
		}
		if (!empty_mark) {
			st.mac = w[0];
			out.push_back(st);
		}
	}
	return out;
}

}  // namespace

// The stations in force, as nl80211 reports them.
int station_list(const std::string &ifname, std::vector<station_info> &out)
{
	if (!state_name(ifname))
		return -1;
	for (const sim_station &st : stations_now(ifname)) {
		unsigned char mac[6];
		ether_atoe(st.mac, mac);
		out.push_back({std::string(reinterpret_cast<const char *>(mac), 6), int(st.signal)});
	}
	return 0;
}

// The radio's survey, with the noise of the stations of ifname on the
// channel in use; a busy percentage is that many tenths of a second of 1000 ms.
int survey_list(const std::string &ifname, std::vector<channel_info> &out)
{
	if (!state_name(ifname))
		return -1;
	std::string radio = ifname.substr(0, ifname.find('.'));  // wlanN is radio N's
	std::vector<std::string> channels;
	if (radio.starts_with("wlan"))
		channels = split_words(board_get("radio" + radio.substr(4) + ".channels"));
	long in_use = 0;
	if (!channels.empty())
		whole(channels[0], in_use);
	std::vector<sim_station> stations = stations_now(ifname);
	bool listed = false;
	for (const std::string &line : split_lines(read_host_file(wireless_file(radio, "survey")))) {
		std::vector<std::string> w = split_words(line);
		long freq, busy, noise = 0;
		if (w.size() < 2 || w.size() > 3 || !whole(w[0], freq) || !whole(w[1], busy) || busy < 0 ||
		    busy > 100 || (w.size() == 3 && !whole(w[2], noise)))
			continue;
		bool here = in_use && freq == in_use;
		listed |= here;
		if (here && !stations.empty())
			noise = stations[0].noise;
		out.push_back({int(freq), int(noise), 1000, busy * 10, here});
	}
	if (!listed && in_use && !stations.empty())
		out.push_back({int(in_use), int(stations[0].noise), -1, -1, true});
	return 0;
}

namespace {

// A wireless interface is listed under its phy in sysfs, as the kernel does.
std::string phy_net_entry(const std::string &phy, const std::string &name)
{
	return sim_root() + "/sys/class/ieee80211/" + phy + "/device/net/" + name;
}

void wireless_iface_del(std::vector<iface> &ifs, const std::string &name)
{
	del_iface(ifs, name);
	std::string dir = sim_root() + "/sys/class/ieee80211";
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (state_name(e->d_name))
				unlink(phy_net_entry(e->d_name, name).c_str());
		closedir(d);
	}
}

std::string model_iw(const std::vector<std::string> &a)
{
	// iw PHY interface add NAME type T ...; iw [dev] NAME del
	if (a.size() >= 7 && a[2] == "interface" && a[3] == "add" && state_name(a[1]) && state_name(a[4])) {
		change_ifaces([&](std::vector<iface> &ifs) { add_iface(ifs, a[4], "wireless", "02:00:00:00:00:00"); });
		std::string entry = phy_net_entry(a[1], a[4]);
		make_dirs(entry);
		write_file(entry, "");
		return "";
	}
	if ((a.size() == 3 || (a.size() == 4 && a[1] == "dev")) && a.back() == "del" && state_name(a[a.size() - 2])) {
		change_ifaces([&](std::vector<iface> &ifs) { wireless_iface_del(ifs, a[a.size() - 2]); });
		return "";
	}
	if (a.size() == 7 && a[1] == "phy" && state_name(a[2]) && a[3] == "set" && a[4] == "antenna") {
		std::string file = wireless_file(a[2], "antennas");
		make_dirs(file);
		sim_lock lock;
		write_file(file, a[5] + " " + a[6] + "\n");
	}
	return "";
}

// What each foreign program does to the device and prints.
struct program_model {
	std::string_view name;
	std::string (*model)(const std::vector<std::string> &argv);
};

constexpr program_model program_models[] = {
	{"vconfig", model_vconfig}, {"ip", model_ip}, {"brctl", model_brctl}, {"ifconfig", model_ifconfig},
	{"iw", model_iw},
};

// Daemons that write their pid into the file an option names, as the real
// ones do once they run (so that a stop by pid file finds them).
constexpr struct {
	const char *name, *option;
} pidfile_options[] = {
	{"udhcpc", "-p"},
};

void write_pidfile(const std::vector<std::string> &argv, int pid)
{
	for (const auto &o : pidfile_options)
		if (base_name(argv[0]) == o.name)
			for (size_t k = 1; k + 1 < argv.size(); k++)
				if (argv[k] == o.option)
					write_file(path(argv[k + 1]), std::to_string(pid) + "\n");
}

// A modelled program's output goes where the program's would.
void print_output(const std::string &text, const std::string &outfile)
{
	int fd = 1;
	if (!outfile.empty()) {
		make_dirs(outfile);
		fd = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	}
	if (fd >= 0 && !text.empty()) {
		ssize_t n = write(fd, text.data(), text.size());
		(void)n;
	}
	if (fd > 1)
		close(fd);
}

std::string model_program(const std::vector<std::string> &argv)
{
	std::string prog = base_name(argv[0]);
	for (const program_model &m : program_models)
		if (m.name == prog)
			return m.model(argv);
	return "";
}

}  // namespace

int run(const std::vector<std::string> &argv, const run_opts &opts)
{
	if (argv.empty())
		return -1;
	before_external();
	bool background = opts.launch || opts.pid_slot;
	std::string words = journal_words(argv);
	if (opts.output_to)
		words += " | " + journal_words(*opts.output_to);
	journal(background ? "launch" : "run", words);
	const std::string base = base_name(argv[0]);
	std::string outfile = opts.outfile ? path(opts.outfile) : "";
	// Output piped into a program that is only recorded is gone; into a
	// stand-in, it reaches the stand-in.
	std::vector<std::string> reader;
	if (opts.output_to && !opts.output_to->empty()) {
		reader = *opts.output_to;
		std::string reader_standin = sim_file("bin/" + base_name(reader[0]));
		if (is_executable(reader_standin))
			reader[0] = reader_standin;
		else
			reader.clear(), outfile = "/dev/null";
	}
	int status = 0;
	std::string own = own_program(argv[0]);
	std::string standin = sim_file("bin/" + base);
	bool really = false;
	if (!own.empty() || is_executable(standin)) {
		std::vector<std::string> args = argv;
		args[0] = own.empty() ? standin : own;
		run_opts o = opts;
		o.output_to = reader.empty() ? nullptr : &reader;
		int child = 0;
		if (opts.pid_slot)
			o.pid_slot = &child;
		status = spawn(args, o, outfile);
		really = true;
	}
	std::string printed = model_program(argv);
	if (!really && !opts.output_to)
		print_output(printed, outfile);
	// A daemon is what is started as one: launched, or left running in the
	// background.
	if (background) {
		int pid = add_proc(base);
		write_pidfile(argv, pid);
		if (opts.pid_slot)
			*opts.pid_slot = pid;
		if (!really)
			status = 0;
	}
	return status;
}

int shell(const std::string &line)
{
	before_external();
	journal("shell", journal_text(line));
	std::string standin = sim_file("bin/sh");
	if (is_executable(standin))
		return spawn({standin, "-c", line}, {}, "");
	return 0;
}

}  // namespace host::sim
