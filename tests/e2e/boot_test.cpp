// The whole router booted live from an erased store, through the rows the
// firmware's init program runs: its LAN, DHCP server, WAN by DHCP from the
// ISP's server and the firewall come up, a LAN client leases from it and
// reaches the ISP's service through NAT; and nothing of it reaches the
// machine: its clock, host name, kernel-wide settings, mounts, processes
// and network are as they were.
#include "tests/e2e/firewall_lab.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <iterator>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *isp_service = "203.0.113.80";  // beyond the ISP's gateway
constexpr int isp_port = 8080;

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// The factory layout of the generic board: vlan2 the WAN port, vlan1 the
// LAN's; nothing set in the store.
options factory_lab()
{
	options o;
	o.links = {{isp, "vlan2", "isp0", std::string(isp_addr) + "/24"}, {client, "vlan1", "cl1", ""}};
	return o;
}

// The ISP: a DHCP server on its link, and a service on an address beyond it.
void start_isp(lab &l)
{
	ASSERT_EQ(l.run(isp, {"ip", "addr", "add", std::string(isp_service) + "/24", "dev", "lo"}).status, 0);
	serve_isp_dhcp(l);
	serve(l, isp, isp_port, "isp");
}

template <class F> bool eventually(F ok, int seconds)
{
	for (int i = 0; i < seconds * 5; i++) {
		if (ok())
			return true;
		usleep(200 * 1000);
	}
	return ok();
}

// ---- what the machine shows, before and after ----

std::string machine_file(const std::string &path)
{
	return read_file(path).value_or("(missing)\n");
}

// Settings that move on their own (counters, random values, the last pid).
bool moves_by_itself(const std::string &path)
{
	for (const char *part :
	     {"/random/", "ns_last_pid", "/pty/nr", "/keys/", "/stat_refresh", "/inotify/", "/fs/dentry-state",
	      "/fs/file-nr", "/fs/inode-", "/fs/aio-nr", "/fs/quota/", "/vm/drop_caches", "/vm/compact_memory",
	      "/fs/binfmt_misc/", "perf_event_max_sample_rate"})
		if (has(path, part))
			return true;
	return false;
}

// Every kernel-wide setting outside /proc/sys/net, with its value.
void read_kernel_settings(const std::string &dir, std::map<std::string, std::string> &out)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name, path = dir + "/" + name;
		if (name == "." || name == ".." || path == "/proc/sys/net" ||
		    moves_by_itself(path + (e->d_type == DT_DIR ? "/" : "")))
			continue;
		if (e->d_type == DT_DIR)
			read_kernel_settings(path, out);
		else if (std::optional<std::string> v = read_file(path))
			out[path] = *v;
	}
	closedir(d);
}

struct machine_view {
	long clock_offset;  // the wall clock less the time since boot, in seconds
	std::string host_name, domain_name, mounts, links, addrs, routes;
	std::map<std::string, std::string> settings;
};

// The machine's mount table, less the named network namespaces that other
// tests running beside this one make and remove (the lab names none).
std::string machine_mounts()
{
	std::string out, table = machine_file("/proc/self/mountinfo");
	for (size_t at = 0, end; at < table.size(); at = end + 1) {
		end = std::min(table.find('\n', at), table.size());
		std::string line = table.substr(at, end - at);
		if (!has(line, " /run/netns/") || !has(line, " - nsfs "))
			out += line + "\n";
	}
	return out;
}

std::string machine_command(const strings &argv)
{
	return run({0, 0, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}}, argv, 10).out;
}

machine_view look_at_machine()
{
	timespec wall{}, since_boot{};
	clock_gettime(CLOCK_REALTIME, &wall);
	clock_gettime(CLOCK_BOOTTIME, &since_boot);
	machine_view v{long(wall.tv_sec - since_boot.tv_sec),
	               machine_file("/proc/sys/kernel/hostname"),
	               machine_file("/proc/sys/kernel/domainname"),
	               machine_mounts(),
	               machine_command({"ip", "-o", "link", "show"}),
	               machine_command({"ip", "-o", "addr", "show"}),
	               machine_command({"ip", "route", "show", "table", "all"}),
	               {}};
	read_kernel_settings("/proc/sys", v.settings);
	return v;
}

// Daemons the boot stops by name before it starts them.
constexpr const char *stopped_by_name[] = {"udhcpc", "dnsmasq", "syslogd", "klogd", "httpd", "cron"};

// Processes of the machine named like them, which must outlive the boot;
// ended with the test, or with its process when it is killed.
struct decoys {
	char dir[32] = "/tmp/orvane-decoys-XXXXXX";
	std::vector<pid_t> pids;

	decoys()
	{
		if (!mkdtemp(dir))
			return;
		for (const char *name : stopped_by_name) {
			std::string path = std::string(dir) + "/" + name;
			if (symlink("/bin/sleep", path.c_str()) != 0)
				continue;
			pid_t pid = fork();
			if (pid == 0) {
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				execl(path.c_str(), name, "600", (char *)nullptr);
				_exit(127);
			}
			pids.push_back(pid);
		}
	}
	~decoys()
	{
		for (pid_t pid : pids) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		for (const char *name : stopped_by_name)
			unlink((std::string(dir) + "/" + name).c_str());
		rmdir(dir);
	}
	bool all_running() const
	{
		for (pid_t pid : pids)
			if (waitpid(pid, nullptr, WNOHANG) != 0)
				return false;
		return pids.size() == std::size(stopped_by_name);
	}
};

}  // namespace

TEST(e2e_boot, an_erased_router_boots_whole_and_the_machine_stays_as_it_was)
{
	NEED_LAB("dnsmasq", "udhcpc", "socat", "iptables", "iptables-save", "busybox");
	decoys machines_own;
	ASSERT_TRUE(machines_own.all_running());
	machine_view before = look_at_machine();
	{
		lab l(factory_lab());
		ASSERT_TRUE(l.up()) << l.error;
		ASSERT_NO_FATAL_FAILURE(start_isp(l));
		run_result booted = l.boot();
		const std::string said = booted.out + booted.err;
		ASSERT_EQ(booted.status, 0) << said;
		ASSERT_TRUE(eventually([&] { return l.nvram_get("wanup") == "1"; }, 30)) << said;

		// The WAN by DHCP: the ISP's lease, the default route through its gateway.
		std::string wan = l.nvram_get("wan_ipaddr");
		EXPECT_TRUE(wan.starts_with("198.51.100.5") && wan.size() == 13) << wan;
		EXPECT_EQ(l.nvram_get("wan_gateway"), isp_addr);
		EXPECT_TRUE(has(l.read(isp, "/tmp/isp.leases").value_or(""), " " + wan + " "))
			<< "the ISP's lease file";
		std::string routes = l.run(router, {"ip", "route", "show", "default"}).out;
		EXPECT_EQ(routes, std::string("default via ") + isp_addr + " dev vlan2 \n");

		// The LAN: br0 with the factory address, its port vlan1, and the DHCP
		// server, whose lease gives the client the router as gateway and DNS.
		EXPECT_TRUE(has(l.run(router, {"ip", "-o", "-4", "addr", "show", "dev", "br0"}).out,
		                "inet 192.168.1.1/24 "));
		EXPECT_TRUE(has(l.run(router, {"ip", "-o", "link", "show", "dev", "vlan1"}).out, " master br0 "));
		run_result lease = l.run(client, {"udhcpc", "-f", "-q", "-n", "-t", "5", "-T", "1", "-i", "cl1"}, 20);
		ASSERT_EQ(lease.status, 0) << lease.out << lease.err << said;
		std::string addr = l.run(client, {"ip", "-o", "-4", "addr", "show", "dev", "cl1"}).out;
		size_t at = addr.find("inet 192.168.1.");
		ASSERT_NE(at, std::string::npos) << addr;
		std::string client_ip = addr.substr(at + 5, addr.find('/', at) - at - 5);
		EXPECT_TRUE(has(l.read(router, "/tmp/dnsmasq.leases").value_or(""), " " + client_ip + " "))
			<< "the router's lease file";
		EXPECT_EQ(l.run(client, {"ip", "route", "show", "default"}).out, "default via 192.168.1.1 dev cl1 \n");
		EXPECT_TRUE(has(l.read(client, "/etc/resolv.conf").value_or(""), "nameserver 192.168.1.1\n"));
		run_result name = l.run(
			client, {"busybox", "nslookup", "-type=a", l.nvram_get("router_name"), "192.168.1.1"}, 10);
		EXPECT_TRUE(has(name.out, "Address: 192.168.1.1\n")) << name.out << name.err;

		// The firewall: the buffer whole in the kernel, and the client's
		// connection to the ISP's service leaving with the WAN address.
		std::string buffer = l.read(router, "/tmp/.ipt").value_or("");
		std::string filter = buffer.substr(std::min(buffer.find("*filter\n"), buffer.size()));
		EXPECT_GT(count(filter, "\n-A FORWARD "), 10) << buffer;
		EXPECT_EQ(count(l.run(router, {"iptables-save", "-t", "filter"}).out, "\n-A FORWARD "),
		          count(filter, "\n-A FORWARD "));
		std::string nat = l.run(router, {"iptables", "-t", "nat", "-S"}).out;
		EXPECT_TRUE(has(nat, "-o vlan2 -j SNAT --to-source " + wan + "\n")) << nat;
		EXPECT_EQ(ask(l, client, isp_service, isp_port), "isp " + wan + "\n");

		// The boot ran to its end and said what the kernel refused it; what it
		// wrote to the kernel's settings landed in the router's copy, and no
		// fresh /proc opened the machine's.
		EXPECT_EQ(l.nvram_get("boot_fails"), "0");
		EXPECT_EQ(l.nvram_get("sysup"), "1");
		for (const char *refused : {"cannot set the clock to 0: Operation not permitted\n",
		                            "cannot set the console log level to 0: Operation not permitted\n"})
			EXPECT_TRUE(has(booted.err, refused)) << refused << said;
		EXPECT_EQ(l.run(router, {"stat", "-f", "-c", "%T", "/proc/sys/vm"}).out, "tmpfs\n");
		EXPECT_EQ(l.run(router, {"cat", "/proc/sys/vm/dirty_writeback_centisecs"}).out, "1500");
		EXPECT_EQ(l.run(router, {"hostname"}).out, l.nvram_get("router_name") + "\n");
	}
	EXPECT_TRUE(machines_own.all_running()) << "a process of the machine was ended";
	machine_view after = look_at_machine();
	EXPECT_LE(labs(after.clock_offset - before.clock_offset), 2);
	EXPECT_EQ(after.host_name, before.host_name);
	EXPECT_EQ(after.domain_name, before.domain_name);
	EXPECT_EQ(after.mounts, before.mounts);
	EXPECT_EQ(after.links, before.links);
	EXPECT_EQ(after.addrs, before.addrs);
	EXPECT_EQ(after.routes, before.routes);
	for (const auto &[path, value] : before.settings)
		EXPECT_EQ(after.settings[path], value) << path;
}
