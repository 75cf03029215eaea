// Programs in a simulated device: the project's own ones really run, stand-ins
// run in place of foreign ones, everything else is journalled; the programs
// that make interfaces change the interface table as they would on a router.
#include "platform/sim_state.h"
#include "platform/utils.h"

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


// The project's own programs: what the device has in its program directories
// under the name of this program or of the nvram command (the helper links
// them there). They really run, inside the same simulated device.
std::string own_program(const std::string &prog)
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
		std::string entry = entry_path(c), target = path(c);
		char *real = realpath(entry.c_str(), nullptr);
		bool inside = real && target == real;
		free(real);
		std::string base = base_name(target);
		if (inside && (base == "service" || base == "nvram") && is_executable(entry))
			return entry;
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

}  // namespace

int run(const std::vector<std::string> &argv, const run_opts &opts)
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

int shell(const std::string &line)
{
	before_external();
	journal("shell", line);
	std::string standin = sim_file("bin/sh");
	if (is_executable(standin))
		return spawn({standin, "-c", line}, {}, "");
	return 0;
}

}  // namespace host::sim
