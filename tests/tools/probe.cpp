// platform_probe: reaches each platform operation from the command line, so
// that tests can drive the host seam in a simulated device or live in a
// namespace: platform_probe OP ARGS... [; OP ARGS...]
#include "boot/boot.h"
#include "core/daemon.h"
#include "firewall/firewall.h"
#include "core/routines.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wan/wan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

using args = std::vector<std::string>;

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. Text without a
// leading number gives 0.
int num(const std::string &s)
{
	return int(strtol(s.c_str(), nullptr, 0));
}

// A missing trailing argument and a lone "-" both become a null pointer, while an empty string
// stays an empty string. The pointer is into the vector's own string, so it holds only as long as
// a does, which in main is until the operation has returned.
const char *opt(const args &a, size_t i)
{
	return i < a.size() && a[i] != "-" ? a[i].c_str() : nullptr;
}

// Returns 0 so that an operation can end in "return print(...)". An empty string still prints a
// blank line and counts as success.
int print(const std::string &s)
{
	printf("%s\n", s.c_str());
	return 0;
}

// a[0] is the operation's own name, so the program's argv begins at a[1]: "run ls /" passes {"ls",
// "/"}.
int op_run(const args &a)
{
	return _evalpid(args(a.begin() + 1, a.end()), nullptr, 0, nullptr);
}
int op_launch(const args &a)
{
	return _log_evalpid(args(a.begin() + 1, a.end()), nullptr, 0, nullptr);
}
// The non-null last argument is where the process id comes back. It is printed whatever rc says,
// and as 0 if the call never sets it.
int op_bg(const args &a)
{
	int pid = 0;
	int rc = _evalpid(args(a.begin() + 1, a.end()), nullptr, 0, &pid);
	printf("%d\n", pid);
	return rc;
}
int op_timeout(const args &a)
{
	return _evalpid(args(a.begin() + 2, a.end()), nullptr, num(a[1]), nullptr);
}
int op_capture(const args &a)  // capture FILE PROG ARGS...
{
	return _evalpid(args(a.begin() + 2, a.end()), a[1].c_str(), 0, nullptr);
}
int op_shell(const args &a)
{
	return vx_system(a[1]);
}
int op_ifconfig(const args &a)
{
	// The table asks only for the name and the flags, so the last two may be left out: "ifconfig
	// eth0 0" passes null for both.
	return ifconfig(a[1].c_str(), num(a[2]), opt(a, 3), opt(a, 4));
}
int op_hwaddr(const args &a)
{
	return set_hwaddr(a[1].c_str(), a[2].c_str());
}
int op_mtu(const args &a)
{
	return host::set_mtu(a[1], num(a[2]));
}
int op_txq(const args &a)
{
	return host::set_txqlen(a[1], num(a[2]));
}
int op_addbr(const args &a)
{
	return br_add_bridge(a[1].c_str());
}
int op_delbr(const args &a)
{
	return br_del_bridge(a[1].c_str());
}
int op_addif(const args &a)
{
	return br_add_interface(a[1].c_str(), a[2].c_str());
}
int op_delif(const args &a)
{
	return br_del_interface(a[1].c_str(), a[2].c_str());
}
int op_stp(const args &a)
{
	return br_set_stp_state(a[1].c_str(), num(a[2]));
}
int op_fd(const args &a)
{
	return br_set_bridge_forward_delay(a[1].c_str(), num(a[2]));
}
int op_portprio(const args &a)
{
	return br_set_port_prio(a[1].c_str(), a[2].c_str(), num(a[3]));
}
int op_route(const args &a)  // route add|del DEV METRIC DST GW MASK ("-" for none)
{
	auto f = a[1] == "add" ? route_add : route_del;
	return f(opt(a, 2), num(a[3]), opt(a, 4), opt(a, 5), opt(a, 6));
}
int op_mount(const args &a)  // mount SRC TARGET TYPE FLAGS [DATA]
{
	return host::mount(a[1], a[2], a[3], strtoul(a[4].c_str(), nullptr, 0), a.size() > 5 ? a[5] : "");
}
int op_umount(const args &a)
{
	return host::umount(a[1], a.size() > 2 ? num(a[2]) : 0);
}
int op_mknod(const args &a)  // mknod PATH c|b MAJOR MINOR
{
	// Any type but "b" makes a character device. The mode is fixed at 0644 beside the type bits.
	return host::mknod(a[1], (a[2] == "b" ? S_IFBLK : S_IFCHR) | 0644, unsigned(num(a[3])), unsigned(num(a[4])));
}
int op_hostname(const args &a)
{
	return host::set_hostname(a[1]);
}
int op_sleep(const args &a)
{
	host::sleep_seconds(unsigned(num(a[1])));
	return 0;
}
int op_now(const args &)
{
	printf("%ld %ld\n", host::now(), host::uptime());
	return 0;
}
int op_killall(const args &a)
{
	// The signal must be a number: "TERM" would be read as 0, so write 15.
	return killall(a[1].c_str(), num(a[2]));
}
int op_pidof(const args &a)
{
	printf("%d\n", pidof(a[1].c_str()));
	return 0;
}
int op_waitfordead(const args &a)
{
	waitfordead(a[1].c_str(), num(a[2]));
	return 0;
}
int op_iflist(const args &a)
{
	return print(getIfList(opt(a, 1)));
}
int op_ifexists(const args &a)
{
	// Turns the truth value into a shell status, 0 for an interface that exists.
	return ifexists(a[1].c_str()) ? 0 : 1;
}
int op_ifshow(const args &a)  // NAME: kind mac addr mask master mtu txq up
{
	host::iface i;
	if (!host::find_iface(a[1], i))
		return 1;
	// Empty texts after the kind are printed as "-" so that the columns keep their places for
	// whoever splits the line. Bit 0 of the flags is Linux's IFF_UP.
	printf("%s %s %s %s %s %d %d %s\n", i.kind.c_str(), i.mac.empty() ? "-" : i.mac.c_str(),
	       i.addr.empty() ? "-" : i.addr.c_str(), i.mask.empty() ? "-" : i.mask.c_str(),
	       i.master.empty() ? "-" : i.master.c_str(), i.mtu, i.txqlen, (i.flags & 1) ? "up" : "down");
	return 0;
}
int op_ifpeer(const args &a)  // ifpeer NAME: the link's other end, alone and in the list of all
{
	host::iface i;
	std::string listed;
	// The peer is looked up in two ways, from the full list here and from the single lookup below,
	// and both are printed so that a test can compare them.
	for (const host::iface &l : host::interfaces())
		if (l.name == a[1])
			listed = l.peer;
	if (!host::find_iface(a[1], i))
		return 1;
	printf("%s %s\n", i.peer.empty() ? "-" : i.peer.c_str(), listed.empty() ? "-" : listed.c_str());
	return 0;
}
int op_ifaddr(const args &a)  // ifaddr NAME [6]: the interface's address, IPv6 with "6"
{
	// 10 and 2 are Linux's AF_INET6 and AF_INET.
	return print(getifaddr(a[1].c_str(), a.size() > 2 && a[2] == "6" ? 10 : 2));
}
int op_gpio(const args &a)  // gpio PIN [VALUE]
{
	if (a.size() > 2) {
		set_gpio(num(a[1]), num(a[2]));
		return 0;
	}
	printf("%d\n", get_gpio(num(a[1])));
	return 0;
}
int op_led(const args &a)
{
	led_control(num(a[1]), num(a[2]));
	return 0;
}
int op_log(const args &a)
{
	// The text goes in as an argument of "%s", so a percent sign in it is logged as it stands.
	vx_loginfo(a[1].c_str(), "%s", a[2].c_str());
	return 0;
}
int op_create(const args &a)  // create PATH MODE TEXT
{
	// The mode is read as octal with or without a leading zero: "600" gives 0600, where num would
	// give decimal 600.
	FILE *f = vx_fcreate(a[1].c_str(), unsigned(strtoul(a[2].c_str(), nullptr, 8)));
	if (!f)
		return 1;
	fputs(a[3].c_str(), f);
	// The text may sit in the stream's buffer until the close, so a failed write can first show
	// here.
	return fclose(f) ? 1 : 0;
}
int op_procsys(const args &a)
{
	return writeprocsysnet(a[1].c_str(), a[2]);
}
int op_nvset(const args &a)
{
	return nvram_set(a[1], a[2]);
}
int op_nvget(const args &a)
{
	return print(nvram_safe_get(a[1]));
}
int op_states(const args &a)
{
	printf("%d\n", nvram_states(a[1]) ? 1 : 0);
	return 0;
}
int op_delstates(const args &a)
{
	nvram_delstates(a[1]);
	return 0;
}
// Waits (up to N polls of one second) for another process's write.
int op_nvwait(const args &a)  // nvwait KEY VALUE POLLS
{
	// The check comes before the sleep, so a value already there returns at once. With POLLS 3 it
	// looks after about 0, 1 and 2 seconds, sleeps once more and returns 1; with 0 it never looks.
	for (int i = 0; i < num(a[3]); i++) {
		if (nvram_match(a[1], a[2]))
			return 0;
		host::sleep_seconds(1);
	}
	return 1;
}
int op_crash(const args &a)  // crash TAG [SIGNAL]; TAG "-": before any tag, as a link's main routine
{
	if (a[1] != "-")
		airbag_setpostinfo(a[1].c_str());
	// The return below is reached only if the signal is ignored or its handler returns.
	raise(a.size() > 2 ? num(a[2]) : SIGSEGV);
	return 0;
}
int op_debug(const args &a)
{
	vx_debug(2, "%s\n", a[1].c_str());
	return 0;
}
int op_stop_process(const args &a)
{
	// The result is printed, not returned, because an exit status keeps only eight bits: -1 would
	// arrive as 255.
	printf("%d\n", stop_process(a[1].c_str(), a[2].c_str()));
	return 0;
}
int op_reload_process(const args &a)
{
	printf("%d\n", reload_process(a[1].c_str()));
	return 0;
}
int op_create_rc_file(const args &a)
{
	create_rc_file(a[1].c_str());
	return 0;
}
int op_write_nvram_file(const args &a)
{
	return write_nvram_file(a[1].c_str(), a[2].c_str());
}
int op_run_scripts(const args &a)
{
	run_scripts_in_dir(a[1].c_str(), a[2].c_str());
	return 0;
}
int op_resolve(const args &a)
{
	return print(getIPFromName(a[1].c_str()));
}
int op_stations(const args &a)  // IF: "MAC SIGNAL" a station
{
	std::vector<host::station_info> list;
	// A negative result is a failure; an empty list prints nothing and succeeds.
	if (host::stations(a[1], list) < 0)
		return 1;
	for (const host::station_info &st : list)
		printf("%s %d\n", ether_etoa(reinterpret_cast<const unsigned char *>(st.mac.data())).c_str(),
		       st.signal);
	return 0;
}
int op_survey(const args &a)  // IF: "FREQ NOISE ACTIVE BUSY [in-use]" a channel
{
	std::vector<host::channel_info> list;
	if (host::channel_survey(a[1], list) < 0)
		return 1;
	for (const host::channel_info &c : list)
		printf("%d %d %lld %lld%s\n", c.freq, c.noise, c.active, c.busy, c.in_use ? " in-use" : "");
	return 0;
}
int op_assoclist(const args &a)  // IF: "MAC SIGNAL NOISE" a station, as the wireless library reads them
{
	std::vector<std::string> macs;
	if (getassoclist(a[1], macs) < 0)
		return 1;
	for (const std::string &m : macs)
		printf("%s %d %d\n", m.c_str(), getwifiinfo(a[1], m, WIFIINFO_SIGNAL),
		       getwifiinfo(a[1], m, WIFIINFO_NOISE));
	return 0;
}
int op_zencrypt(const args &a)
{
	return print(zencrypt(a[1]));
}
int op_tune_network(const args &)
{
	tune_network();
	return 0;
}
// The access-restriction groups' lines of a firewall start, printed: the
// forward chain that writes them into the filter table is built apart.
int op_access_restrictions(const args &)
{
	choose_targets();
	// The rule buffer is shared state that outlasts one operation, so lines left by an earlier one
	// in this process would otherwise be printed too.
	clear_rule_buffer();
	write_access_restrictions(compute_firewall_params());
	fputs(rule_buffer().c_str(), stdout);
	return 0;
}
int op_start_dhcpc(const args &a)  // start_dhcpc IF PIDFILE SCRIPT ("-" for none)
{
	start_dhcpc(a[1].c_str(), opt(a, 2), opt(a, 3));
	return 0;
}
int op_stop_dhcpc(const args &)
{
	stop_dhcpc();
	return 0;
}
int op_lease_expiry(const args &a)
{
	// Base 10 here, unlike num: "0600" is 600, not 384.
	write_lease_expiry(strtoul(a[1].c_str(), nullptr, 10));
	return 0;
}

// One row of the dispatch table. min_args is a lower bound that main checks before the call, which
// is what lets an operation index its arguments unchecked; extra words are passed on.
struct op {
	const char *name;
	size_t min_args;  // counting the operation's name
	int (*fn)(const args &);
};

// A row's count must be at least one more than the highest index its function reads without
// looking at the size: op_mknod reads a[4], so 5. The search runs to the end, so of two rows with
// one name the later fitting one would win.
constexpr op ops[] = {
	{"run", 2, op_run},           {"launch", 2, op_launch},     {"bg", 2, op_bg},
	{"timeout", 3, op_timeout},   {"capture", 3, op_capture},   {"shell", 2, op_shell},
	{"ifconfig", 3, op_ifconfig}, {"hwaddr", 3, op_hwaddr},     {"mtu", 3, op_mtu},
	{"txq", 3, op_txq},           {"addbr", 2, op_addbr},       {"delbr", 2, op_delbr},
	{"addif", 3, op_addif},       {"delif", 3, op_delif},       {"stp", 3, op_stp},
	{"fd", 3, op_fd},             {"portprio", 4, op_portprio}, {"route", 7, op_route},
	{"mount", 5, op_mount},       {"umount", 2, op_umount},     {"mknod", 5, op_mknod},
	{"hostname", 2, op_hostname}, {"sleep", 2, op_sleep},       {"now", 1, op_now},
	{"killall", 3, op_killall},   {"pidof", 2, op_pidof},       {"waitfordead", 3, op_waitfordead},
	{"iflist", 1, op_iflist},     {"ifexists", 2, op_ifexists}, {"ifshow", 2, op_ifshow},
	{"gpio", 2, op_gpio},         {"ifaddr", 2, op_ifaddr},         {"led", 3, op_led},           {"log", 3, op_log},
	{"ifpeer", 2, op_ifpeer},
	{"create", 4, op_create},     {"procsys", 3, op_procsys},   {"nvset", 3, op_nvset},
	{"nvget", 2, op_nvget},       {"states", 2, op_states},     {"delstates", 2, op_delstates},
	{"nvwait", 4, op_nvwait},     {"crash", 2, op_crash},       {"debug", 2, op_debug},
	{"zencrypt", 2, op_zencrypt},   {"stop_process", 3, op_stop_process}, {"reload_process", 2, op_reload_process},
	{"create_rc_file", 2, op_create_rc_file}, {"write_nvram_file", 3, op_write_nvram_file},
	{"run_scripts", 3, op_run_scripts}, {"resolve", 2, op_resolve},       {"tune_network", 1, op_tune_network},
	{"access_restrictions", 1, op_access_restrictions},
	{"stations", 2, op_stations}, {"survey", 2, op_survey}, {"assoclist", 2, op_assoclist},
	{"start_dhcpc", 4, op_start_dhcpc}, {"stop_dhcpc", 1, op_stop_dhcpc}, {"lease_expiry", 2, op_lease_expiry},
};

}  // namespace

// Status 2 means a usage error or no arguments at all, and 1 may also mean that host::init failed.
int main(int argc, char **argv, char **envp)
{
	airbag_init(argc, argv, envp);
	if (host::init())
		return 1;
	// Operations separated by ";" run in turn in this one process; the
	// status is the last one's.
	int rc = 2;
	// No step in the header: the body moves i. For "nvset k 1 ; nvget k" the first pass takes
	// words 1 to 3 and stops on the ";" at 4.
	for (int i = 1; i < argc;) {
		args a;
		for (; i < argc && strcmp(argv[i], ";"); i++)
			a.emplace_back(argv[i]);
		// Steps over the ";", or one past argc after the last operation. A trailing ";" therefore
		// ends the run quietly, while a leading or doubled one gives an empty operation and the
		// usage message.
		i++;
		const op *found = nullptr;
		for (const op &o : ops)
			if (!a.empty() && a[0] == o.name && a.size() >= o.min_args)
				found = &o;
		// Too few arguments end up here just like an unknown name. Operations before this one have
		// already run and are not undone.
		if (!found) {
			fprintf(stderr, "usage: platform_probe OP ARGS... [; OP ARGS...] (see the table in probe.cpp)\n");
			return 2;
		}
		// A failing operation does not stop those after it, and its status is overwritten by
		// theirs.
		rc = found->fn(a);
		// Into a file or pipe stdout is fully buffered. Flushing after each operation keeps its
		// text ahead of what a later operation's child prints, and saves it if a later "crash"
		// kills the process.
		fflush(stdout);
	}
	return rc;
}
