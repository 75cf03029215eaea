// The host seam: every system call of the program goes through here.
//
// Two backends, chosen once per process:
//   live       the router itself: real syscalls and real programs;
//   simulated  a device kept under $ORVANE_ROOT: paths resolve under that
//              directory, programs and kernel operations are journalled in
//              $ORVANE_ROOT/sim/journal, state comes from $ORVANE_ROOT/sim/.
// Nothing above this layer calls fork, exec, ioctl, mount, mknod or kill, or
// opens a device path without passing it through host::path().
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One network interface as the kernel (or the simulation) reports it.
struct iface {
	std::string name;
	std::string mac;     // "aa:bb:cc:dd:ee:ff", "" when it has none
	std::string addr;    // IPv4 address, "" when none
	std::string mask;    // IPv4 netmask, "" when none
	std::string peer;    // IPv4 address of a point-to-point link's other end, "" when none
	std::string addr6;   // first global IPv6 address, "" when none
	std::string master;  // bridge this interface is a port of, "" when none
	std::string kind;    // "ether", "bridge", "vlan", "wireless", "ppp", "tun", ...
	int flags = 0;       // IFF_* bits
	int mtu = 1500;
	int txqlen = 1000;
	int ifindex = 0;
};

struct process {
	int pid = 0;
	std::string name;
};

// A network of a radio's last scan, as nl80211 reports it.
struct scan_bss {
	std::string bssid;  // its six bytes
	int freq = 0, beacon = 0, capability = 0, signal_mbm = 0;
	std::string ies, beacon_ies;  // the information elements as received
};

// A station associated to an interface, as nl80211 reports it.
struct station_info {
	std::string mac;  // its six bytes
	int signal = 0;   // dBm of its last frame, 0 when not reported
};

// One channel of a radio's survey, as nl80211 reports it.
struct channel_info {
	int freq = 0;
	int noise = 0;                     // dBm, 0 when not reported
	long long active = -1, busy = -1;  // ms of channel time, -1 when not reported
	bool in_use = false;               // the channel the radio is on
};

// How a program is run.
struct run_opts {
	const char *outfile = nullptr;  // standard output and error go here (device path)
	int timeout = 0;                // seconds; the child is killed after that long
	int *pid_slot = nullptr;        // do not wait; the child's pid lands here
	bool launch = false;            // a daemon that forks itself (journalled as "launch")
	// Standard output and error go into this program's standard input
	// instead; it runs beside the program and is not waited for (a logger).
	const std::vector<std::string> *output_to = nullptr;
};

// Entry check, called once by every entry point: 0 when this process may act
// on this machine; otherwise a one-line explanation went to standard error.
int init();
// ORVANE_ROOT, ORVANE_LIVE or ORVANE_DEBUG from the environment (null when
// unset): found in one pass, where each getenv would walk it all again.
const char *own_setting(std::string_view name);
// The simulated device's directory ("" on a live device).
const std::string &sim_root();

// The host location of a device path ("/tmp/x" is $ORVANE_ROOT/tmp/x in a
// simulated device). Relative paths are returned unchanged. In a simulated
// device links are followed inside the directory, as on the device (a link
// "/var -> /tmp/var" leads to $ORVANE_ROOT/tmp/var), and ".." stops at it.
std::string path(std::string_view device_path);
// The same, but a link at the last component is not followed: the host
// location of the entry itself (to replace, remove or rename it).
std::string entry_path(std::string_view device_path);
// Whether a device path names something, links followed (stat's answer for
// its host location), without a string made for the answer: every debug line
// and many starts ask.
bool exists(const char *device_path);

// Files. The one way a file is created: a new file with exactly this mode
// (the umask does not change it) replaces the entry at the path at once (a
// link there is replaced, not followed), so that a reader sees the old file
// or the whole new one. 0, or -1 with errno set and the old file in place.
int create_file(std::string_view device_path, std::string_view text, unsigned mode);
// The same with the text in pieces, written one after another (a large
// text that was never joined).
int create_file(std::string_view device_path, std::span<const std::string_view> pieces, unsigned mode);
// A kernel file (under /proc or /sys) opened for writing in place; on a
// router the kernel provides it and nothing is created. A descriptor, or -1.
int open_kernel_file(std::string_view device_path);

// Programs. The program is found on PATH; the result is its exit status, or
// -1 when it could not be run. With a pid slot the call returns 0 at once.
int run(const std::vector<std::string> &argv, const run_opts &opts = {});
int shell(const std::string &line);

// Processes.
std::vector<process> processes();
int kill(int pid, int sig);
int signal_name(const std::string &name, int sig);  // killall: processes signalled
int fork_detached();  // 0 in the child, child pid in the parent, -1 on failure

// The IPv4 address of a host name, "" when it does not resolve.
std::string resolve(const std::string &name);

// Time. Sleeps are virtual in a simulated device.
long now();      // seconds since the epoch
long uptime();   // seconds since boot
long cpu_ticks();  // user CPU time of this process, in clock ticks
void sleep_seconds(unsigned seconds);
void sleep_micro(unsigned micros);

// Network interfaces.
std::vector<iface> interfaces();
bool find_iface(std::string_view name, iface &out);
int set_flags(const std::string &name, int flags);
int set_addr(const std::string &name, const std::string &addr, const std::string &mask);
int set_hwaddr(const std::string &name, const std::string &mac);
int set_mtu(const std::string &name, int mtu);
int set_txqlen(const std::string &name, int len);
int bridge_add(const std::string &br);
int bridge_del(const std::string &br);
int bridge_addif(const std::string &br, const std::string &port);
int bridge_delif(const std::string &br, const std::string &port);
// A bridge or bridge-port parameter ("stp_state", "forward_delay", "max_age",
// "priority" for the bridge; "priority", "path_cost", "hairpin_mode" for a port).
int bridge_param(const std::string &br, const std::string &port, const std::string &param, long value);
int route(bool add, const std::string &dev, int metric, const std::string &dst, const std::string &gw,
          const std::string &mask);

// Kernel and board.
int mount(const std::string &src, const std::string &target, const std::string &fstype, unsigned long flags,
          const std::string &data);
int umount(const std::string &target, int flags);  // umount2 flags (2: detach lazily)
int mknod(const std::string &path, unsigned mode, unsigned major, unsigned minor);
int set_hostname(const std::string &name);
int set_console_level(int level);
int set_clock(long seconds);  // the system clock, seconds since the epoch
int set_domainname(const std::string &name);
int get_gpio(int pin);
int set_gpio(int pin, int value);
int led(int which, int action);
// A legacy radio driver's private request (data in and out, at most len
// bytes): the number of bytes answered, -1 when the driver has none.
int driver_request(const std::string &ifname, int op, void *data, size_t len);
// The interface's last scan results (nl80211); -1 when they cannot be read.
int scan_results(const std::string &ifname, std::vector<scan_bss> &out);
// The interface's associated stations, and its radio's channel survey; -1
// when they cannot be read.
int stations(const std::string &ifname, std::vector<station_info> &out);
int channel_survey(const std::string &ifname, std::vector<channel_info> &out);

// System log.
// level is syslog's priority (LOG_INFO for the plain lines).
void syslog_line(int level, const std::string &tag, const std::string &text);
// A crash tag was recorded (journalled in a simulated device, so that the
// order of a sequence's steps shows there).
void crash_tag(const std::string &text);
// The system log's line "PROGRAM: crashed with SIGNAL in TAG", from a crash
// handler: safe in a signal handler, and nothing before init() chose a backend.
void crash_line(std::string_view program, std::string_view signal, std::string_view tag);

// The store registers the routine that makes its pending writes visible; it
// runs before anything lets another process observe this one (a program, a
// shell line, a sleep, a fork).
void set_external_hook(void (*hook)());

// A whole file of this machine (a host path), "" when it cannot be read.
std::string read_host_file(const std::string &host_path);

// Journal a word list in the journal's quoting (used by the simulated backend
// and by tests that compute expected lines).
std::string journal_words(const std::vector<std::string> &words);

}  // namespace host
