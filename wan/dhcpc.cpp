// The DHCP client udhcpc: its start with the options the settings ask for, its
// stop, and the lease's expiry file.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *wan_pidfile = "/var/run/udhcpc.pid";

// The event script is a link to the multi-call program; the new link replaces
// whatever was there in one step, so an event never finds the name missing.
void link_event_script(const char *script)
{
	std::string fresh = vx_sprintf("%s.new", script);
	vx_unlink(fresh.c_str());
	if (vx_symlink("/sbin/rc", fresh.c_str()) == 0)
		vx_rename(fresh.c_str(), script);
}

// The user class goes out as option 0x4d, each byte as two hex digits.
std::string user_class_option(std::string_view userclass)
{
	std::string option = "0x4d:";
	for (unsigned char c : userclass)
		option += vx_sprintf("%02X", c);
	return option;
}

// udhcpc exits at once over a value it cannot read, and the WAN would never
// come up: such a setting is left out, the client starts without it.
void add_checked(std::vector<std::string> &argv, const char *option, const char *key, const char *format,
                 const value_kind &kind)
{
	std::string value = nvram_safe_get(key);
	if (!value.empty() && check_value("start_dhcpc", key, value, kind, "the client starts without it"))
		argv.insert(argv.end(), {option, vx_sprintf(format, value.c_str())});
}

// A rule that exists once: any earlier copy is deleted before it is appended.
void mangle_rule_once(const char *program, std::vector<std::string> rule)
{
	std::vector<std::string> argv = {program, "-t", "mangle", "-D"};
	argv.insert(argv.end(), rule.begin(), rule.end());
	_evalpid(argv, nullptr, 0, nullptr);
	argv[3] = "-A";
	_evalpid(argv, nullptr, 0, nullptr);
}

// Marked on the way in and out, and the marked class first in the queue.
void mark_dhcp_rules(const char *program, const std::string &ifname)
{
	mangle_rule_once(program, {"PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000/0x100000"});
	mangle_rule_once(program, {"POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000/0x100000"});
	mangle_rule_once(program, {"POSTROUTING", "-m", "mark", "--mark", "0x100000/0x100000", "-j", "CLASSIFY",
	                           "--set-class", "0:1"});
}

// DHCP on a VLAN WAN goes out with priority: egress map and a traffic class.
void prioritise_dhcp(const std::string &ifname)
{
	eval_va("vconfig", "set_egress_map", ifname, "0", "6");
	eval_va("vconfig", "set_egress_map", ifname, "1", "0");
	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP "
	       "xt_CLASSIFY");
	mark_dhcp_rules("iptables", ifname);
	if (!nvram_matchi("ipv6_enable", 1))
		return;
	mark_dhcp_rules("ip6tables", ifname);
	mangle_rule_once("ip6tables", {"POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j", "CLASSIFY",
	                               "--set-class", "0:0"});
}

}  // namespace

void start_dhcpc(const char *ifname, const char *pidfile, const char *script)
{
	std::string face = ifname ? ifname : "";
	if (!check_value("start_dhcpc", "interface", face, kind::ifname, "the DHCP client is not started"))
		return;
	std::string lan_ifname = nvram_safe_get("lan_ifname");
	bool auth = nvram_match("wan_proto", "dhcp_auth");
	std::string vendor = nvram_safe_get("dhcpc_vendorclass");
	std::string userclass = nvram_safe_get("dhcp_userclass");
	link_event_script("/tmp/dhcpc");
	for (const char *key : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
		nvram_set(key, "");
	// Every udhcpc, the IPTV client's too.
	stop_process("udhcpc", "DHCP client");

	std::vector<std::string> argv = {
		"udhcpc", "-i", face, "-p", pidfile ? pidfile : wan_pidfile, "-s", script ? script : "/tmp/dhcpc"};
	if (face == lan_ifname)
		argv.push_back("-B");
	argv.insert(argv.end(), {"-O", "routes"});
	if (nvram_default_matchi("dhcpc_121", 1, 1))
		argv.insert(argv.end(), {"-O", "msstaticroutes", "-O", "staticroutes"});
	if (auth) {
		add_checked(argv, "-x", "dhcp_authentication", "0x5a:%s", kind::hex_bytes);
		add_checked(argv, "-x", "dhcp_clientid", "0x3d:%s", kind::hex_bytes);
		if (!vendor.empty())
			argv.insert(argv.end(), {"-V", vendor});
		if (!userclass.empty())
			argv.insert(argv.end(), {"-x", user_class_option(userclass)});
	}
	if (!pidfile) {
		if (!vendor.empty() && !auth)
			argv.insert(argv.end(), {"-V", vendor});
		add_checked(argv, "-r", "dhcpc_requestip", "%s", kind::ipv4);
		std::string hostname = nvram_safe_get("wan_hostname");
		if (!hostname.empty())
			argv.insert(argv.end(), {"-x", vx_truncate(vx_sprintf("hostname:%s", hostname.c_str()), 127)});
	}
	if (nvram_matchi("wan_priority", 1) && isvlan(face.c_str()))
		prioritise_dhcp(face);
	int pid = 0;
	_log_evalpid(argv, nullptr, 0, &pid);
}

void stop_dhcpc()
{
	if (!f_exists(wan_pidfile))
		return;
	std::string word = f_read(wan_pidfile);
	chomp(word);
	// A stale pid file may name a pid that another program has now; a
	// broken one 0 or -1, which kill takes as this process's group or as
	// every process.
	std::optional<unsigned> pid = plain_decimal(word, 9, false);
	if (!pid || *pid <= 1 || !pid_is(int(*pid), "udhcpc")) {
		vx_loginfo("udhcpc", "%s names no running DHCP client ('%s'); nothing is stopped", wan_pidfile,
		           log_value(word).c_str());
		return;
	}
	vx_loginfo("udhcpc", "udhcp client process successfully stopped");
	vx_kill(int(*pid), SIGTERM);
}

void write_lease_expiry(unsigned long lease)
{
	// An infinite lease is 2^32 - 1 seconds: the sum stays within the int
	// that readers of the file take it as.
	long long expires = (long long)host::uptime() + (long long)lease;
	if (expires > INT_MAX)
		expires = INT_MAX;
	if (buf_to_file("/tmp/udhcpc.expires", vx_sprintf("%lld", expires)))
		perror("/tmp/udhcpd.expires");
}
