// The live demo behind tools/lab: the router booted in namespaces of its own
// between a LAN client and an ISP, then shown at work, one line per step with
// its time: the WAN lease, the client's lease, a name lookup, a page fetched
// through NAT, a port forward reached from outside, the loaded rules.
//   orvane_lab          show it all, then tear the lab down
//   orvane_lab shell    the same, then keep the lab up until SIGINT or SIGTERM
// The ISP side uses documentation ranges and the LAN the factory network:
// no packet leaves the lab's namespaces.
#include "platform/utils.h"
#include "tests/e2e/harness.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *isp_gw = "198.51.100.1", *isp_web = "203.0.113.10", *lan_addr = "192.168.1.1",
		     *client_addr = "192.168.1.100", *client_mac = "02:00:5e:00:01:64";
constexpr int forward_port = 8080, lan_port = 8081;
constexpr const char *router_path = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";

// The router's own settings on its flash when it is powered on: its name
// (a store without one is erased and loaded with the factory defaults), the
// client's fixed lease and a port forward to the client's service. The boot
// fills in the defaults of everything else.
strings lab_settings()
{
	return {"router_name=gw", "static_leasenum=1", vx_sprintf("static_leases=%s=client=%s=", client_mac, client_addr),
	        vx_sprintf("forward_spec=web:on:tcp:%d>%s:%d", forward_port, client_addr, lan_port)};
}

// The client's DHCP script: the lease becomes its address, default route
// and name servers.
constexpr const char *client_script = R"(#!/bin/sh
case "$1" in
bound|renew)
	ip addr flush dev "$interface"
	ip addr add "$ip/$mask" dev "$interface"
	for r in $router; do ip route replace default via "$r" dev "$interface"; break; done
	rm -f /etc/resolv.conf
	for d in $dns; do echo "nameserver $d"; done >/etc/resolv.conf
	[ -n "$domain" ] && echo "search $domain" >>/etc/resolv.conf
	;;
esac
exit 0
)";

// The ISP's page: who asked, as the ISP sees it.
constexpr const char *isp_page = R"(#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "hello from the ISP's web server; you came from $REMOTE_ADDR"
)";

// The logs a failed step shows, by kind.
enum log_kind : unsigned { router_log = 1, isp_dhcp_log = 2 };
constexpr struct {
	unsigned kind;
	side s;
	const char *path, *what;
} logs[] = {
	{router_log, router, "/var/log/messages", "the router's system log"},
	{isp_dhcp_log, isp, "/var/log/dnsmasq.log", "the ISP's DHCP server"},
};
constexpr int log_lines = 25;

using clock_type = std::chrono::steady_clock;

struct demo {
	clock_type::time_point started = clock_type::now();
	std::unique_ptr<lab> l;
	std::string wan;  // the router's leased WAN address
};

double seconds(const demo &d)
{
	return std::chrono::duration<double>(clock_type::now() - d.started).count();
}

// One progress line (more lines of detail indented below it).
void say(const demo &d, const char *step, const std::string &detail)
{
	std::string text = detail;
	for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
		text.insert(at + 1, 28, ' ');
	printf("[%5.1fs] %-18s %s%s", seconds(d), step, text.c_str(), text.ends_with('\n') ? "" : "\n");
	fflush(stdout);
}

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

std::string trimmed(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

// The last n lines of text.
std::string tail(const std::string &text, int n)
{
	size_t at = text.size();
	if (at && text[at - 1] == '\n')
		at--;
	while (n-- > 0 && at != std::string::npos && at > 0)
		at = text.rfind('\n', at - 1);
	return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// A command that must succeed: empty, or why it did not.
std::string must(const lab &l, side s, const strings &argv, int limit = 30)
{
	run_result r = l.run(s, argv, limit);
	if (r.status == 0)
		return "";
	std::string line;
	for (const std::string &a : argv)
		line += (line.empty() ? "" : " ") + a;
	return vx_sprintf("%s (%s) failed with status %d\n%s%s", line.c_str(), side_names[s], r.status, r.out.c_str(),
	                  r.err.c_str());
}

std::string must_all(const lab &l, side s, const std::vector<strings> &commands)
{
	for (const strings &c : commands)
		if (std::string why = must(l, s, c); !why.empty())
			return why;
	return "";
}

// Polls until a command's output holds want, for up to limit seconds.
bool wait_for(const lab &l, side s, const strings &argv, const std::string &want, int limit)
{
	for (int i = 0; i < limit * 10; i++) {
		if (has(l.run(s, argv).out, want))
			return true;
		usleep(100 * 1000);
	}
	return false;
}

bool listening(const lab &l, side s, const char *proto, int port)
{
	return wait_for(l, s, {"ss", vx_sprintf("-Hl%sn", proto), vx_sprintf("sport = :%d", port)}, ":", 5);
}

// A file written inside a side, its text passed as an argument: no quoting.
strings write_in(const std::string &path, const char *text, const char *mode)
{
	return {"sh", "-c", "printf '%s' \"$1\" >\"$2\" && chmod \"$3\" \"$2\"", "sh", text, path, mode};
}

std::string make_lab(demo &d, std::string &shown)
{
	if (std::string why = missing() + missing_programs({"dnsmasq", "udhcpc", "socat", "busybox", "iptables", "ss"});
	    !why.empty())
		return why;
	options o;
	// The generic board's factory ports: vlan2 is the WAN, vlan1 a LAN port.
	o.links = {{isp, "vlan2", "isp0", std::string(isp_gw) + "/24"}, {client, "vlan1", "cl1", ""}};
	d.l = std::make_unique<lab>(o);
	if (!d.l->up())
		return d.l->error;
	// The router's own log, as a person reads it on the device.
	d.l->start(router, {"busybox", "syslogd", "-n", "-O", "/var/log/messages"});
	if (!wait_for(*d.l, router, {"sh", "-c", "test -S /dev/log && echo listening"}, "listening", 5))
		return "the router's system log did not start";
	shown = vx_sprintf("router, client and ISP namespaces; router vlan2 (WAN) to ISP isp0, vlan1 (LAN) to "
	                   "client cl1\nholders: router %d, client %d, isp %d",
	                   int(d.l->holder[router]), int(d.l->holder[client]), int(d.l->holder[isp]));
	return "";
}

std::string start_isp(demo &d, std::string &shown)
{
	lab &l = *d.l;
	if (std::string why = must_all(l, isp,
	                               {{"ip", "addr", "add", std::string(isp_web) + "/32", "dev", "lo"},
	                                {"mkdir", "-p", "/tmp/www/cgi-bin"},
	                                write_in("/tmp/www/cgi-bin/hello", isp_page, "755")});
	    !why.empty())
		return why;
	l.start(isp, {"dnsmasq", "-k", "-C", "/dev/null", "--port=0", "--interface=isp0", "--bind-interfaces",
	              "--dhcp-range=198.51.100.50,198.51.100.59,255.255.255.0,10m",
	              std::string("--dhcp-option=option:router,") + isp_gw,
	              std::string("--dhcp-option=option:dns-server,") + isp_gw, "--dhcp-leasefile=/tmp/isp.leases",
	              "--pid-file=", "--log-dhcp", "--log-facility=/var/log/dnsmasq.log"});
	l.start(isp, {"busybox", "httpd", "-f", "-p", std::string(isp_web) + ":80", "-h", "/tmp/www"});
	if (!listening(l, isp, "u", 67))
		return "the ISP's DHCP server does not listen";
	if (!listening(l, isp, "t", 80))
		return "the ISP's web server does not listen";
	shown = vx_sprintf("DHCP server on %s (198.51.100.50-59), web server on %s:80", isp_gw, isp_web);
	return "";
}

std::string lab_keys(demo &d, std::string &shown)
{
	shown = "on the flash:";
	for (const std::string &s : lab_settings()) {
		if (std::string why = must(*d.l, router, {"nvram", "set", s}); !why.empty())
			return why;
		shown += " " + s;
	}
	return must(*d.l, router, {"nvram", "commit"});
}

// The boot sequence of a router powered on, row by row, in its namespaces.
std::string boot_router(demo &d, std::string &shown)
{
	run_result r = d.l->boot(60, [&d](const char *row, const run_result &done) {
		say(d, "  boot", vx_sprintf("service %s start: status %d", row, done.status));
	});
	if (r.status != 0)
		return vx_sprintf("a boot row failed (status %d)\n%s", r.status, r.err.c_str());
	shown = "devinit, sysinit, post_sysinit, check_bootfails, init_start";
	return "";
}

std::string wan_lease(demo &d, std::string &shown)
{
	const lab &l = *d.l;
	if (!wait_for(l, router, {"nvram", "get", "wanup"}, "1", 30))
		return "the WAN did not come up within 30 s\n" + l.run(router, {"ip", "-4", "addr"}).out;
	d.wan = l.nvram_get("wan_ipaddr");
	std::string route = trimmed(l.run(router, {"ip", "route", "show", "default"}).out);
	shown = vx_sprintf("vlan2 %s/%s, gateway %s, DNS %s, lease %s s\n%s", d.wan.c_str(),
	                   l.nvram_get("wan_netmask").c_str(), l.nvram_get("wan_gateway").c_str(),
	                   l.nvram_get("wan_get_dns").c_str(), l.nvram_get("wan_lease").c_str(), route.c_str());
	if (!has(route, std::string("default via ") + isp_gw + " dev vlan2"))
		return "no default route through the ISP\n" + shown;
	return "";
}

std::string client_lease(demo &d, std::string &shown)
{
	const lab &l = *d.l;
	if (std::string why = must_all(l, client,
	                               {{"ip", "link", "set", "cl1", "down"},
	                                {"ip", "link", "set", "cl1", "address", client_mac},
	                                {"ip", "link", "set", "cl1", "up"},
	                                write_in("/tmp/lease.sh", client_script, "700")});
	    !why.empty())
		return why;
	run_result r = l.run(
		client, {"udhcpc", "-f", "-q", "-n", "-t", "10", "-T", "1", "-i", "cl1", "-s", "/tmp/lease.sh"}, 20);
	if (r.status != 0)
		return vx_sprintf("udhcpc on cl1 got no lease (status %d)\n%s%s", r.status, r.out.c_str(),
		                  r.err.c_str());
	std::string addr = l.run(client, {"ip", "-4", "-o", "addr", "show", "dev", "cl1"}).out;
	std::string route = trimmed(l.run(client, {"ip", "route", "show", "default"}).out);
	std::string resolv = trimmed(l.read(client, "/etc/resolv.conf").value_or("(no /etc/resolv.conf)"));
	size_t inet = addr.find("inet ");
	std::string mine = inet == std::string::npos ? "" : addr.substr(inet + 5, addr.find(' ', inet + 5) - inet - 5);
	shown = vx_sprintf("cl1 %s (MAC %s)\n%s\n%s", mine.c_str(), client_mac, route.c_str(), resolv.c_str());
	if (mine != std::string(client_addr) + "/24" || !has(route, std::string("via ") + lan_addr) ||
	    !has(resolv, std::string("nameserver ") + lan_addr))
		return "not the lease the router's settings give\n" + shown;
	return "";
}

std::string name_lookup(demo &d, std::string &shown)
{
	const lab &l = *d.l;
	std::string name = l.nvram_get("router_name");
	run_result r = l.run(client, {"busybox", "nslookup", "-type=a", name}, 10);
	size_t answer = r.out.find("Name:");
	std::string said = answer == std::string::npos ? "" : trimmed(r.out.substr(answer));
	shown = vx_sprintf("%s, asked by the client:\n%s", name.c_str(), said.c_str());
	if (r.status != 0 || !has(said, std::string("Address: ") + lan_addr))
		return vx_sprintf("no answer for %s\n%s%s", name.c_str(), r.out.c_str(), r.err.c_str());
	return "";
}

std::string fetch_page(demo &d, std::string &shown)
{
	std::string url = vx_sprintf("http://%s/cgi-bin/hello", isp_web);
	run_result r = d.l->run(client, {"busybox", "wget", "-q", "-O", "-", url}, 15);
	shown = vx_sprintf("the client fetched %s:\n%s", url.c_str(), trimmed(r.out).c_str());
	if (r.status != 0)
		return vx_sprintf("the fetch failed (status %d)\n%s", r.status, r.err.c_str());
	if (!has(r.out, "you came from " + d.wan + "\n"))
		return "the ISP did not see the router's WAN address\n" + shown;
	shown += " (the router's WAN address: NAT)";
	return "";
}

std::string port_forward(demo &d, std::string &shown)
{
	lab &l = *d.l;
	l.start(client, {"socat", vx_sprintf("TCP-LISTEN:%d,reuseaddr,fork", lan_port),
	                 "SYSTEM:echo the LAN client service - you came from $SOCAT_PEERADDR"});
	if (!listening(l, client, "t", lan_port))
		return "the client's service does not listen";
	std::string to = vx_sprintf("TCP:%s:%d,connect-timeout=2", d.wan.c_str(), forward_port);
	run_result r = l.run(isp, {"socat", "-T", "3", "-u", to, "STDOUT"}, 10);
	shown = vx_sprintf("the ISP connected to %s:%d, forwarded to %s:%d:\n%s", d.wan.c_str(), forward_port,
	                   client_addr, lan_port, trimmed(r.out).c_str());
	if (r.status != 0 || !has(r.out, std::string("you came from ") + isp_gw + "\n"))
		return vx_sprintf("the forward did not reach the client (status %d)\n%s%s", r.status, r.out.c_str(),
		                  r.err.c_str());
	return "";
}

int count(const std::string &text, const char *part)
{
	int n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

std::string rule_counts(demo &d, std::string &shown)
{
	constexpr const char *tables[] = {"filter", "nat", "mangle"};
	int rules[std::size(tables)] = {};
	shown = "iptables -S:";
	for (size_t t = 0; t < std::size(tables); t++) {
		run_result r = d.l->run(router, {"iptables", "-t", tables[t], "-S"});
		if (r.status != 0)
			return vx_sprintf("iptables -t %s -S: status %d\n%s", tables[t], r.status, r.err.c_str());
		std::string text = "\n" + r.out;
		rules[t] = count(text, "\n-A ");
		shown += vx_sprintf(" %s %d rules in %d chains%s", tables[t], rules[t],
		                    count(text, "\n-N ") + count(text, "\n-P "), t + 1 < std::size(tables) ? "," : "");
	}
	if (rules[0] == 0 || rules[1] == 0)
		return "the firewall is not loaded (no filter or no nat rules)\n" + shown;
	return "";
}

constexpr struct {
	const char *name;
	std::string (*act)(demo &, std::string &shown);  // empty, or why it failed
	unsigned logs;                                   // what a failure shows
} steps[] = {
	{"lab", make_lab, 0},
	{"ISP", start_isp, isp_dhcp_log},
	{"lab settings", lab_keys, router_log},
	{"router boot", boot_router, router_log},
	{"WAN lease", wan_lease, router_log | isp_dhcp_log},
	{"LAN client lease", client_lease, router_log},
	{"name lookup", name_lookup, router_log},
	{"page through NAT", fetch_page, router_log},
	{"port forward", port_forward, router_log},
	{"firewall", rule_counts, router_log},
};

void show_logs(const demo &d, unsigned kinds)
{
	if (!d.l || !d.l->up())
		return;
	for (const auto &g : logs) {
		if (!(kinds & g.kind))
			continue;
		std::optional<std::string> text = d.l->read(g.s, g.path);
		printf("--- %s (%s in the %s), last lines:\n%s", g.what, g.path, side_names[g.s],
		       text ? tail(*text, log_lines).c_str() : "(none)\n");
	}
	fflush(stdout);
}

std::string pid_file()
{
	const char *p = getenv("ORVANE_LAB_PID");
	return p && *p ? p : "/run/orvane-lab.pid";
}

// The pid file of a lab kept up, for tools/lab stop: one lab at a time, a
// file left by a lab that was killed is taken over. Empty, or why not.
std::string claim_pid_file()
{
	std::string file = pid_file();
	for (int tries = 0; tries < 2; tries++) {
		int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd >= 0) {
			std::string pid = vx_sprintf("%d\n", int(getpid()));
			bool written = write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
			if (close(fd) == 0 && written)
				return "";
			unlink(file.c_str());
			return "cannot write " + file;
		}
		if (errno != EEXIST)
			break;
		std::string owner = trimmed(read_file(file).value_or(""));
		if (trimmed(read_file("/proc/" + owner + "/comm").value_or("")) == "orvane_lab")
			return vx_sprintf("a lab is up already (pid %s): tools/lab stop ends it", owner.c_str());
		unlink(file.c_str());
	}
	return vx_sprintf("cannot write %s: %s", file.c_str(), strerror(errno));
}

// The lab kept up until SIGINT, SIGTERM or SIGHUP, with the way in to each side.
void keep_up(const demo &d)
{
	sigset_t ending;
	sigemptyset(&ending);
	for (int s : {SIGINT, SIGTERM, SIGHUP})
		sigaddset(&ending, s);
	sigprocmask(SIG_BLOCK, &ending, nullptr);
	printf("\nThe lab stays up. Enter a side as root (exit leaves it, the lab stays):\n");
	for (int s = 0; s < sides; s++)
		printf("  %-7s nsenter -t %d -n -m -u -p %ssh\n", side_names[s], int(d.l->holder[s]),
		       s == router ? vx_sprintf("env ORVANE_LIVE=1 %s ", router_path).c_str() : "");
	for (const auto &g : logs)
		printf("  %s: %s in the %s\n", g.what, g.path, side_names[g.s]);
	printf("End it: Ctrl-C here, or tools/lab stop (pid %d in %s).\n", int(getpid()), pid_file().c_str());
	fflush(stdout);
	int got = 0;
	sigwait(&ending, &got);
}

}  // namespace

int main(int argc, char **argv)
{
	bool shell = argc == 2 && !strcmp(argv[1], "shell");
	if (argc > 2 || (argc == 2 && !shell)) {
		fprintf(stderr, "usage: %s [shell]\n", argv[0]);
		return 2;
	}
	if (std::string why = shell ? claim_pid_file() : ""; !why.empty()) {
		fprintf(stderr, "%s\n", why.c_str());
		return 1;
	}
	demo d;
	printf("A router live in namespaces between a LAN client and an ISP; nothing leaves them.\n");
	int status = 0;
	for (const auto &s : steps) {
		std::string shown;
		if (std::string why = s.act(d, shown); !why.empty()) {
			say(d, "FAILED", vx_sprintf("at %s: %s", s.name, why.c_str()));
			show_logs(d, s.logs);
			status = 1;
			break;
		}
		say(d, s.name, shown);
	}
	if (shell && status == 0)
		keep_up(d);
	if (shell)
		unlink(pid_file().c_str());
	d.l.reset();
	say(d, "torn down", "namespaces, links and their processes are gone");
	return status;
}
