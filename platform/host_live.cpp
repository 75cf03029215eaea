// The live backend: the router's own kernel and programs.
#include "platform/board.h"
#include "platform/dns_query.h"
#include "platform/host_backend.h"
#include "platform/nl80211.h"
#include "platform/utils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_bridge.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace host {
namespace {

// Carries out the host operations on the running machine, through system calls, files under /proc
// and /sys, and child programs. The live_ routines are reached through the table at the end, which
// is filled from HOST_OPERATIONS, so their names and signatures must agree with that list.
// Interface requests go through if_ioctl, on a socket that fd_guard closes on every return path,
// while single kernel values pass through read_small and write_small. No state is kept here
// between calls.
struct fd_guard {
	int fd;
	~fd_guard()
	{
		if (fd >= 0)
			close(fd);
	}
};

// A kernel file's value, without its line end.
std::string read_small(const std::string &file)
{
	std::string out = read_host_file(file);
	// Only the end is trimmed: "1500\n" becomes "1500", but NULs inside stay, and live_processes
	// needs them to find where the first argument of a command line stops. An unreadable file
	// gives "".
	while (!out.empty() && (out.back() == '\n' || out.back() == '\0'))
		out.pop_back();
	return out;
}

// There is no O_CREAT, so a missing attribute gives -1. The value goes out in a single write
// because sysfs takes each write as a complete value; a short write counts as failure.
int write_small(const std::string &file, const std::string &text)
{
	int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t n = write(fd, text.data(), text.size());
	close(fd);
	return n == ssize_t(text.size()) ? 0 : -1;
}

// One request on an interface: the name is copied with the kernel's limit.
int if_ioctl(unsigned long req, const std::string &name, ifreq &ifr)
{
	// IFNAMSIZ counts the closing NUL, so the longest name has 15 characters. A longer one is
	// refused, since a cut name could match another interface.
	if (name.size() >= IFNAMSIZ)
		return -1;
	// The socket is only a handle for the request; nothing is sent on it.
	fd_guard s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
	if (s.fd < 0)
		return -1;
	memcpy(ifr.ifr_name, name.c_str(), name.size() + 1);
	return ioctl(s.fd, req, &ifr) < 0 ? -1 : 0;
}

// Accepts dotted IPv4 text only; on anything else it returns false and leaves sa as it was.
bool set_inaddr(sockaddr &sa, const std::string &text)
{
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	if (inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1)
		return false;
	memcpy(&sa, &sin, sizeof sin);
	return true;
}

int live_run(const std::vector<std::string> &argv, const run_opts &opts)
{
	// Device paths are host paths here, so outfile is passed on as it is; "" leaves the child's
	// output where it was.
	return spawn(argv, opts, opts.outfile ? opts.outfile : "");
}

int live_shell(const std::string &line)
{
	return spawn({"/bin/sh", "-c", line}, {}, "");
}

std::vector<process> live_processes()
{
	std::vector<process> out;
	DIR *d = opendir("/proc");
	if (!d)
		return out;
	while (dirent *e = readdir(d)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		// Only wholly numeric entries are processes; "self" or "net" stops strtol early and is
		// skipped.
		if (*end || pid <= 0)
			continue;
		std::string base = std::string("/proc/") + e->d_name;
		// "PID (COMM) STATE ...": an ended process waiting to be reaped
		// (Z, X) runs no more, whatever its name.
		std::string stat = read_small(base + "/stat");
		// COMM may itself contain parentheses, so the last one is the delimiter: in "12 (a) b) S
		// 1" the state is the S two places after it. A process that ended since readdir leaves no
		// text and is skipped.
		size_t close_paren = stat.rfind(')');
		if (close_paren == std::string::npos || close_paren + 2 >= stat.size())
			continue;
		char state = stat[close_paren + 2];
		if (state == 'Z' || state == 'X')
			continue;
		// The command line comes first because the kernel cuts COMM to 15 characters. The name is
		// the first argument without its directory: "/usr/sbin/dnsmasq" gives "dnsmasq".
		std::string cmd = read_small(base + "/cmdline");
		std::string name;
		if (!cmd.empty()) {
			name = cmd.substr(0, cmd.find('\0'));
			size_t slash = name.rfind('/');
			if (slash != std::string::npos)
				name.erase(0, slash + 1);
		} else {
			// Their command line is empty, so the name is taken from between the parentheses: "2
			// (kthreadd) S" gives "kthreadd".
			size_t open_paren = stat.find('(');  // kernel threads
			name = stat.substr(open_paren + 1, close_paren - open_paren - 1);
		}
		if (!name.empty())
			out.push_back({int(pid), name});
	}
	closedir(d);
	return out;
}

int live_kill(int pid, int sig)
{
	return ::kill(pid, sig);
}

int live_signal_name(const std::string &name, int sig)
{
	// The caller is left out, so a program can signal others of its own name without hitting
	// itself. Only signals that were delivered count.
	int self = getpid(), sent = 0;
	for (const process &p : live_processes())
		if (p.name == name && p.pid != self && ::kill(p.pid, sig) == 0)
			sent++;
	return sent;
}

int live_fork_detached()
{
	// The child starts its own session, so it is cut off from the parent's terminal. A failed fork
	// passes -1 through.
	pid_t pid = fork();
	if (pid == 0)
		setsid();
	return pid;
}

std::string live_resolve(const std::string &name)
{
	return dns_resolve(name, "/etc/hosts", "/etc/resolv.conf");
}

long live_now()
{
	return long(time(nullptr));
}

long live_uptime()
{
	timespec ts;
	// This clock also counts time spent suspended, and live_set_clock does not move it.
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return long(ts.tv_sec);
}

long live_cpu_ticks()
{
	tms t;
	times(&t);
	return long(t.tms_utime);
}

void live_sleep_micro(unsigned long long micros)
{
	timespec ts = {time_t(micros / 1000000), long(micros % 1000000) * 1000};
	// When a signal interrupts the sleep, nanosleep stores the time left in ts, so the loop sleeps
	// only the remainder instead of starting again.
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
	}
}

std::string link_base(const std::string &link)
{
	char buf[256];
	// readlink adds no NUL, so the string is built from the returned length. "../br0" gives "br0";
	// a missing link gives "", which read_iface stores as having no master.
	ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
	if (n <= 0)
		return "";
	std::string t(buf, size_t(n));
	size_t slash = t.rfind('/');
	return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string iface_kind(const std::string &sys, const std::string &name)
{
	// The directories are checked before DEVTYPE, because a wireless interface reports "wlan"
	// there and would otherwise not be called "wireless".
	if (access((sys + "/bridge").c_str(), F_OK) == 0)
		return "bridge";
	if (access((sys + "/wireless").c_str(), F_OK) == 0 || access((sys + "/phy80211").c_str(), F_OK) == 0)
		return "wireless";
	std::string ev = read_small(sys + "/uevent");
	// "DEVTYPE=vlan" gives "vlan". If it is the last line, its line end is already trimmed and
	// find returns npos; the length is then huge and substr stops at the end of the text.
	size_t p = ev.find("DEVTYPE=");
	if (p != std::string::npos)
		return ev.substr(p + 8, ev.find('\n', p) - p - 8);
	if (name == "lo")
		return "loopback";
	return "ether";
}

// The kernel's attributes of one interface; false when there is none of
// that name (or the name could not be one).
bool read_iface(const std::string &name, iface &i)
{
	// The name becomes part of a path below, so a slash, "." or ".." must not lead out of the
	// interface's own directory.
	if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos || name == "." ||
	    name == "..")
		return false;
	std::string sys = "/sys/class/net/" + name;
	if (access(sys.c_str(), F_OK))
		return false;
	// Clears whatever the caller's structure held. The IP address fields stay empty here and are
	// filled by the callers.
	i = {};
	i.name = name;
	// The file holds hexadecimal such as "0x1003", and base 16 accepts the prefix; the other
	// numbers are decimal.
	i.flags = int(strtol(read_small(sys + "/flags").c_str(), nullptr, 16));
	i.mtu = atoi(read_small(sys + "/mtu").c_str());
	i.txqlen = atoi(read_small(sys + "/tx_queue_len").c_str());
	i.ifindex = atoi(read_small(sys + "/ifindex").c_str());
	i.mac = read_small(sys + "/address");
	// Six bytes written as "aa:bb:cc:dd:ee:ff" take 17 characters; an address of any other length
	// is dropped.
	if (i.mac.size() != 17)
		i.mac.clear();
	i.master = link_base(sys + "/master");
	i.kind = iface_kind(sys, i.name);
	return true;
}

std::string inet_text(const sockaddr &sa)
{
	char buf[INET_ADDRSTRLEN];
	return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&sa)->sin_addr, buf, sizeof buf) ? buf : "";
}

// The first global IPv6 address of an interface, from the kernel's table
// ("ADDR IFINDEX PREFIX SCOPE FLAGS NAME", the address as 32 hex digits).
std::string global_addr6(const std::string &name)
{
	std::string table = read_host_file("/proc/net/if_inet6");
	for (std::string_view line : foreach(table, "\n")) {
		std::vector<std::string_view> w;
		for (std::string_view word : foreach(line, " \t"))
			w.push_back(word);
		// Scope "00" is global; link-local addresses carry "20" and are passed over.
		if (w.size() != 6 || w[5] != name || w[3] != "00" || w[0].size() != 32)
			continue;
		in6_addr a;
		// Two digits make one byte: an address starting "2001" gives 0x20, then 0x01.
		for (size_t i = 0; i < 16; i++)
			a.s6_addr[i] = uint8_t(strtoul(std::string(w[0].substr(2 * i, 2)).c_str(), nullptr, 16));
		char buf[INET6_ADDRSTRLEN];
		return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? buf : "";
	}
	return "";
}

// One interface without listing them all: what the LAN and WAN code asks
// about most.
bool live_find_iface(std::string_view name_view, iface &out)
{
	// The copy is taken before read_iface clears out, so name_view may even point into out.
	std::string name(name_view);
	if (!read_iface(name, out))
		return false;
	ifreq ifr{};
	// Without an IPv4 address this request fails, and mask and peer are not asked for; the
	// interface still counts as found.
	if (if_ioctl(SIOCGIFADDR, name, ifr) == 0)
		out.addr = inet_text(ifr.ifr_addr);
	ifr = {};
	if (!out.addr.empty() && if_ioctl(SIOCGIFNETMASK, name, ifr) == 0)
		out.mask = inet_text(ifr.ifr_netmask);
	ifr = {};
	if (!out.addr.empty() && (out.flags & IFF_POINTOPOINT) && if_ioctl(SIOCGIFDSTADDR, name, ifr) == 0)
		out.peer = inet_text(ifr.ifr_dstaddr);
	out.addr6 = global_addr6(name);
	return true;
}

std::vector<iface> live_interfaces()
{
	std::vector<iface> out;
	DIR *d = opendir("/sys/class/net");
	if (!d)
		return out;
	while (dirent *e = readdir(d)) {
		iface i;
		if (e->d_name[0] != '.' && read_iface(e->d_name, i))
			out.push_back(std::move(i));
	}
	closedir(d);
	ifaddrs *list;
	// The directory pass lists interfaces that have no address too; this pass only adds addresses
	// to them. If it fails, the list is returned without any.
	if (getifaddrs(&list) == 0) {
		for (ifaddrs *a = list; a; a = a->ifa_next) {
			if (!a->ifa_addr)
				continue;
			for (iface &i : out) {
				if (i.name != a->ifa_name)
					continue;
				char buf[INET6_ADDRSTRLEN];
				// The first IPv4 address wins, and its mask and peer are taken with it so that the
				// three belong together.
				if (a->ifa_addr->sa_family == AF_INET && i.addr.empty()) {
					inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, buf, sizeof buf);
					i.addr = buf;
					if (a->ifa_netmask) {
						inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_netmask)->sin_addr, buf,
						          sizeof buf);
						i.mask = buf;
					}
					// The destination shares its storage with the broadcast address, so the flag
					// has to confirm which one it is.
					if ((a->ifa_flags & IFF_POINTOPOINT) && a->ifa_dstaddr) {
						inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_dstaddr)->sin_addr, buf,
						          sizeof buf);
						i.peer = buf;
					}
				} else if (a->ifa_addr->sa_family == AF_INET6 && i.addr6.empty()) {
					auto *s6 = reinterpret_cast<sockaddr_in6 *>(a->ifa_addr);
					// Skipping leaves addr6 empty, so a later address of the same interface can
					// still fill it.
					if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr))
						continue;
					inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf);
					i.addr6 = buf;
				}
			}
		}
		freeifaddrs(list);
	}
	return out;
}

int live_set_flags(const std::string &name, int flags)
{
	ifreq ifr{};
	// The request replaces the settable flags as a whole, so a caller changing one bit must pass
	// the others too. The field holds 16 bits.
	ifr.ifr_flags = short(flags);
	return if_ioctl(SIOCSIFFLAGS, name, ifr);
}

int live_set_addr(const std::string &name, const std::string &addr, const std::string &mask)
{
	ifreq ifr{};
	if (!addr.empty()) {
		if (!set_inaddr(ifr.ifr_addr, addr) || if_ioctl(SIOCSIFADDR, name, ifr))
			return -1;
	}
	if (!mask.empty()) {
		ifr = {};
		if (!set_inaddr(ifr.ifr_netmask, mask) || if_ioctl(SIOCSIFNETMASK, name, ifr))
			return -1;
	}
	return 0;
}

int live_set_hwaddr(const std::string &name, const std::string &mac)
{
	ifreq ifr{};
	unsigned char m[6];
	if (!ether_atoe(mac, m))
		return -1;
	// The kernel compares this family with the device's type, so the request works for
	// Ethernet-type interfaces only.
	ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
	for (int i = 0; i < 6; i++)
		ifr.ifr_hwaddr.sa_data[i] = char(m[i]);
	return if_ioctl(SIOCSIFHWADDR, name, ifr);
}

int live_set_mtu(const std::string &name, int mtu)
{
	ifreq ifr{};
	ifr.ifr_mtu = mtu;
	return if_ioctl(SIOCSIFMTU, name, ifr);
}

int live_set_txqlen(const std::string &name, int len)
{
	ifreq ifr{};
	ifr.ifr_qlen = len;
	return if_ioctl(SIOCSIFTXQLEN, name, ifr);
}

// Creating and deleting a bridge take the bare name as argument instead of an ifreq, so if_ioctl
// cannot serve here.
int br_ioctl(unsigned long req, const std::string &br)
{
	if (br.size() >= IFNAMSIZ)
		return -1;
	fd_guard s{socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0)};
	if (s.fd < 0)
		return -1;
	return ioctl(s.fd, req, br.c_str()) < 0 ? -1 : 0;
}

int live_bridge_add(const std::string &br)
{
	return br_ioctl(SIOCBRADDBR, br);
}

int live_bridge_del(const std::string &br)
{
	return br_ioctl(SIOCBRDELBR, br);
}

int port_ioctl(unsigned long req, const std::string &br, const std::string &port)
{
	// The kernel wants the bridge by name but the port by index; an unknown port has index 0 and
	// fails here.
	unsigned idx = if_nametoindex(port.c_str());
	if (!idx)
		return -1;
	ifreq ifr{};
	ifr.ifr_ifindex = int(idx);
	return if_ioctl(req, br, ifr);
}

int live_bridge_addif(const std::string &br, const std::string &port)
{
	return port_ioctl(SIOCBRADDIF, br, port);
}

int live_bridge_delif(const std::string &br, const std::string &port)
{
	return port_ioctl(SIOCBRDELIF, br, port);
}

int live_bridge_param(const std::string &br, const std::string &port, const std::string &param, long value)
{
	// An empty port selects the bridge's own directory, as in
	// "/sys/class/net/br0/bridge/stp_state". With a port, br plays no part:
	// "/sys/class/net/vlan1/brport/path_cost".
	std::string file = port.empty() ? "/sys/class/net/" + br + "/bridge/" + param
	                                : "/sys/class/net/" + port + "/brport/" + param;
	return write_small(file, std::to_string(value));
}

int live_route(bool add, const std::string &dev, int metric, const std::string &dst, const std::string &gw,
               const std::string &mask)
{
	rtentry rt{};
	set_inaddr(rt.rt_dst, dst.empty() ? "0.0.0.0" : dst);
	set_inaddr(rt.rt_genmask, mask.empty() ? "0.0.0.0" : mask);
	rt.rt_flags = RTF_UP;
	// Without a gateway the destination is reached directly on the link, so the flag must stay
	// off.
	if (!gw.empty() && gw != "0.0.0.0") {
		set_inaddr(rt.rt_gateway, gw);
		rt.rt_flags |= RTF_GATEWAY;
	}
	if (mask == "255.255.255.255")
		rt.rt_flags |= RTF_HOST;
	rt.rt_metric = short(metric + 1);  // the kernel stores metric - 1
	// rt_dev needs a writable string, and this copy lives until the ioctl is done. With no device
	// named, the kernel picks one itself.
	std::string d = dev;
	rt.rt_dev = dev.empty() ? nullptr : d.data();
	fd_guard s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
	if (s.fd < 0)
		return -1;
	return ioctl(s.fd, add ? SIOCADDRT : SIOCDELRT, &rt) < 0 ? -1 : 0;
}

int live_mount(const std::string &src, const std::string &target, const std::string &fstype, unsigned long flags,
               const std::string &data)
{
	return ::mount(src.c_str(), target.c_str(), fstype.empty() ? nullptr : fstype.c_str(), flags,
	               data.empty() ? nullptr : data.c_str());
}

int live_umount(const std::string &target, int flags)
{
	return ::umount2(target.c_str(), flags);
}

int live_mknod(const std::string &p, unsigned mode, unsigned major, unsigned minor)
{
	// The node gets the mode asked for: the umask must not narrow it.
	mode_t mask = umask(0);
	int rc = ::mknod(p.c_str(), mode, makedev(major, minor));
	// The umask belongs to the whole process, so it is put back at once, whether or not mknod
	// succeeded.
	umask(mask);
	return rc;
}

int live_set_hostname(const std::string &name)
{
	return sethostname(name.c_str(), name.size());
}

int live_set_console_level(int level)
{
	// Command 8 sets the console log level: messages with a number below level are printed there.
	return klogctl(8, nullptr, level);
}

int live_set_clock(long seconds)
{
	timeval tv = {time_t(seconds), 0};
	return settimeofday(&tv, nullptr);
}

int live_set_domainname(const std::string &name)
{
	return setdomainname(name.c_str(), name.size());
}

std::string gpio_dir(int pin)
{
	std::string dir = "/sys/class/gpio/gpio" + std::to_string(pin);
	// Exporting makes the kernel create the directory, and a second export would fail, hence the
	// check. A failed export shows when the caller uses the directory.
	if (access(dir.c_str(), F_OK))
		write_small("/sys/class/gpio/export", std::to_string(pin));
	return dir;
}

int live_get_gpio(int pin)
{
	std::string v = read_small(gpio_dir(pin) + "/value");
	return v.empty() ? -1 : atoi(v.c_str());
}

int live_set_gpio(int pin, int value)
{
	std::string dir = gpio_dir(pin);
	// The pin must be an output before a value can be written. "out" starts it low, so a pin set
	// to 1 may drop briefly.
	write_small(dir + "/direction", "out");
	return write_small(dir + "/value", value ? "1" : "0");
}

// LEDs are named by the board profile ("led.N=<sysfs led name>[ inverted]").
int live_led(int which, int action)
{
	std::string spec = board_get("led." + std::to_string(which));
	if (spec.empty())
		return -1;
	bool inverted = spec.find(" inverted") != std::string::npos;
	std::string name = spec.substr(0, spec.find(' '));
	// Action 0 lights the LED and others darken it; an inverted LED swaps the two, so action 0 on
	// "led.1=power inverted" writes "0".
	bool on = (action == 0) != inverted;
	return write_small("/sys/class/leds/" + name + "/brightness", on ? "255" : "0");
}

// The legacy driver's requests take the data by pointer and answer with its
// length, as the wireless-extensions requests do.
int live_driver_request(const std::string &ifname, int op, void *data, size_t len)
{
	if (ifname.size() >= IFNAMSIZ || len > 0xffff) {
		errno = EINVAL;
		return -1;
	}
	fd_guard s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
	if (s.fd < 0)
		return -1;
	// The wireless-extensions request: a name, then 16 bytes that hold
	// the data's pointer and length.
	struct {
		char name[IFNAMSIZ];
		union {
			struct {
				void *pointer;
				uint16_t length, flags;
			} data;
			char room[16];
		} u;
	} w{};
	memcpy(w.name, ifname.c_str(), ifname.size() + 1);
	w.u.data.pointer = data;
	w.u.data.length = uint16_t(len);
	if (ioctl(s.fd, op, &w) < 0)
		return -1;
	return int(std::min<size_t>(w.u.data.length, len));
}

void live_syslog_line(int level, const std::string &tag, const std::string &text)
{
	syslog_send("/dev/log", syslog_text(LOG_DAEMON | level, tag, text, time(nullptr)));
}

void live_crash_tag(const std::string &)
{
}

// From a crash handler; the time stamp may take a lock the crash left held,
// but the process is lost anyway.
void live_crash_line(std::string_view program, std::string_view signal, std::string_view tag)
{
	std::string text = "crashed with ";
	text.append(signal).append(" in ").append(tag);
	syslog_send("/dev/log", syslog_text(LOG_USER | LOG_ERR, program, text, time(nullptr)));
}

// The radios' readers are nl80211 dumps.
int live_scan_results(const std::string &ifname, std::vector<scan_bss> &out)
{
	return nl80211::scan_results(ifname, out);
}

int live_stations(const std::string &ifname, std::vector<station_info> &out)
{
	return nl80211::stations(ifname, out);
}

int live_channel_survey(const std::string &ifname, std::vector<channel_info> &out)
{
	return nl80211::channel_survey(ifname, out);
}

}  // namespace

// For run this yields ".run = live_run,". Designated initialisers must follow the order of the
// members, which holds because the struct is made from the same list.
#define LIVE_ENTRY(result, name, params, args) .name = live_##name,
const backend live_backend = {HOST_OPERATIONS(LIVE_ENTRY)};
#undef LIVE_ENTRY

}  // namespace host
