// The firewall service: the driver that builds the IPv4 rule buffer and loads
// it with one restore, the stop routine, and the vpn_modules service.
#include "core/daemon.h"
#include "core/routines.h"
#include "firewall/firewall.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *rule_file = "/tmp/.ipt";
// What a stop loads, beside the buffer of the last start.
constexpr const char *closed_rule_file = "/tmp/.ipt.closed";

constexpr const char *restore_output = "/tmp/.ipt.log";

// Kernel settings written at each start: the key is looked up in nvram, def is used when it has no
// value, and path is the place below the directory that writeprocsysnet works in.
constexpr struct {
	const char *key, *def, *path;
} tunables[] = {
	{"net.core.netdev_max_backlog", "2048", "core/netdev_max_backlog"},
	{"net.ipv4.tcp_fin_timeout", "40", "ipv4/tcp_fin_timeout"},
	{"net.ipv4.tcp_keepalive_intvl", "30", "ipv4/tcp_keepalive_intvl"},
	{"net.ipv4.tcp_keepalive_probes", "5", "ipv4/tcp_keepalive_probes"},
	{"net.ipv4.tcp_keepalive_time", "120", "ipv4/tcp_keepalive_time"},
	{"net.ipv4.tcp_retries2", "5", "ipv4/tcp_retries2"},
	{"net.ipv4.tcp_syn_retries", "3", "ipv4/tcp_syn_retries"},
	{"net.ipv4.tcp_synack_retries", "3", "ipv4/tcp_synack_retries"},
	{"net.ipv4.tcp_tw_recycle", "0", "ipv4/tcp_tw_recycle"},
	{"net.ipv4.tcp_tw_reuse", "1", "ipv4/tcp_tw_reuse"},
	{"net.ipv4.icmp_ignore_bogus_error_responses", "1", "ipv4/icmp_ignore_bogus_error_responses"},
	{"net.ipv4.icmp_echo_ignore_broadcasts", "1", "ipv4/icmp_echo_ignore_broadcasts"},
	{"net.ipv4.tcp_rfc1337", "1", "ipv4/tcp_rfc1337"},
	{"net.ipv4.tcp_syncookies", "1", "ipv4/tcp_syncookies"},
	{"net.netfilter.nf_conntrack_checksum", "0", "netfilter/nf_conntrack_checksum"},
	{"net.ipv4.conf.default.arp_ignore", "1", "ipv4/conf/default/arp_ignore"},
	{"net.ipv4.conf.all.arp_ignore", "1", "ipv4/conf/all/arp_ignore"},
};

// Netfilter extensions of the firmware's own kernel. On a kernel without one,
// a rule using it makes the restore refuse its table and everything after.
constexpr struct {
	const char *name;
	const char *option;  // "-j" target, "-m" match
} firmware_extensions[] = {
	{"TRIGGER", "-j"}, {"TARPIT", "-j"}, {"psd", "-m"},   {"ipp2p", "-m"},
	{"webstr", "-m"},  {"layer7", "-m"}, {"coova", "-m"},
	// The intermediate queue of the download shaping: a kernel without lists
	// (nf_tables only) has none either.
	{"IMQ", "-j"},
	// An option of the stock mac match that only the firmware's own kernel
	// has: offered where the match list names one of the firmware's matches.
	{"--mac-destination", nullptr},
};
static_assert(std::size(firmware_extensions) <= std::size(missing_extensions{}.left_out));

// True when the list names a match of the firmware's own.
bool names_own_match(std::string_view names)
{
	for (std::string_view n : foreach (names, " \n"))
		for (const auto &e : firmware_extensions)
			if (e.option && strcmp(e.option, "-m") == 0 && n == e.name)
				return true;
	return false;
}

// True when the line has the words "OPTION NAME", or the word NAME when
// there is no option.
bool uses(std::string_view line, const char *option, const char *name)
{
	std::string_view prev;
	for (std::string_view w : foreach (line))
		if (w == name && (!option || prev == option))
			return true;
		else
			prev = w;
	return false;
}

}  // namespace

missing_extensions lacking_extensions(bool ipv6)
{
	missing_extensions m;
	m.ipv6 = ipv6;
	const char *family = ipv6 ? "ip6" : "ip";
	// The kernel's names of each sort, each list read once (targets, matches).
	struct {
		bool read = false, exists = false;
		std::string names;
	} lists[2];
	for (size_t i = 0; i < std::size(firmware_extensions); i++) {
		const auto &e = firmware_extensions[i];
		bool targets = e.option && strcmp(e.option, "-j") == 0;
		auto &l = lists[targets];
		if (!l.read) {
			std::string path =
				vx_sprintf("/proc/net/%s_tables_%s", family, targets ? "targets" : "matches");
			l.read = true;
			l.exists = f_exists(path.c_str());
			l.names = l.exists ? f_read(path.c_str()) : "";
		}
		if (!l.exists) {
			if (strcmp(e.name, "IMQ") == 0)
				m.absent |= 1u << i;
			continue;
		}
		const std::string &names = l.names;
		bool listed = false;
		if (!e.option)
			listed = names_own_match(names);
		else
			for (std::string_view n : foreach (names, " \n"))
				if ((listed = n == e.name))
					break;
		if (!listed)
			m.absent |= 1u << i;
	}
	return m;
}

bool kernel_offers(missing_extensions &m, std::string_view rule)
{
	if (!m.absent)  // the common case: a shaping start asks thousands of times
		return true;
	for (size_t i = 0; i < std::size(firmware_extensions); i++)
		if ((m.absent & 1u << i) && uses(rule, firmware_extensions[i].option, firmware_extensions[i].name)) {
			m.left_out[i]++;
			return false;
		}
	return true;
}

void log_left_out(const missing_extensions &m)
{
	for (size_t i = 0; i < std::size(firmware_extensions); i++)
		if (m.left_out[i])
			vx_loginfo("firewall", "the kernel lacks %s%s: %d rules left out", firmware_extensions[i].name,
			           m.ipv6 ? " for IPv6" : "", m.left_out[i]);
}

std::string kernel_offered_rules(const std::string &buffer)
{
	missing_extensions m = lacking_extensions(false);
	bool any = false;
	for (size_t i = 0; i < std::size(firmware_extensions); i++)
		any |= (m.absent & 1u << i) && buffer.find(firmware_extensions[i].name) != std::string::npos;
	if (!any)
		return buffer;
	std::string out;
	for (size_t at = 0, end; at < buffer.size(); at = end + 1) {
		end = buffer.find('\n', at);
		if (end == std::string::npos)
			end = buffer.size();
		std::string_view line(buffer.data() + at, end - at);
		if (kernel_offers(m, line)) {
			out += line;
			out += '\n';
		}
	}
	log_left_out(m);
	return out;
}

namespace {

void write_nat_header()
{
	ipt_write("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n:upnp - [0:0]");
}

// The buffer written and loaded; false when it failed. The filter table is
// the last one, so a failure anywhere leaves it unloaded.
bool load_rules(const char *file)
{
	std::string text = kernel_offered_rules(rule_buffer());
	// Whatever a file left from before holds is not this start's rule set.
	if (buf_to_file(file, text) != 0) {
		vx_loginfo("firewall", "cannot write %s: %s", file, strerror(errno));
		vx_failed();
		return false;
	}
	int status = _evalpid({"iptables-restore", file}, restore_output, 0, nullptr);
	if (status == 0) {
		vx_unlink(restore_output);
		return true;
	}
	std::string out = f_read(restore_output);
	vx_unlink(restore_output);
	chomp(out);
	vx_loginfo("firewall", "iptables-restore %s failed (status %d): %s", file, status, log_value(out).c_str());
	return false;
}

// Step 20: the character "1" into the kernel file, opened for reading and
// writing as the system expects.
void switch_forwarding_on()
{
	int fd = host::open_kernel_file("/proc/sys/net/ipv4/ip_forward");
	if (fd < 0) {
		perror("/proc/sys/net/ipv4/ip_forward");
		return;
	}
	if (write(fd, "1", 1) != 1)
		perror("/proc/sys/net/ipv4/ip_forward");
	close(fd);
}

}  // namespace

void end_conntrack_bypass()
{
	eval_va("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");
}

void start_firewall()
{
	if (!firewall_lock())
		return;
	writeprocsysnet("ipv4/ip_forward", "0");
	bool ipv6 = nvram_matchi("ipv6_enable", 1);
	if (ipv6)
		writeprocsysnet("ipv6/conf/all/forwarding", "0");
	if (nvram_invmatch("sfe", "0"))
		stop_sfe();
	run_config_scripts(".prewall");
	start_loadfwmodules();
	flush_conntrack();
	writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
	writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
	for (const auto &t : tunables)
		writeprocsysnet(t.path, nvram_default_get(t.key, t.def));
	choose_targets();
	firewall_params p = compute_firewall_params();
	web_lan_port = compute_web_lan_port();
	if (f_exists(rule_file))
		vx_unlink(rule_file);
	clear_rule_buffer();

	write_mangle_table(p);
	write_nat_header();
	if (wanactive(p.wanaddr.c_str())) {
		write_nat_prerouting(p);
		write_nat_postrouting(p);
	} else {
		write_dns_redirect(nullptr, p.iflist);
		// The closed filter of a WAN without address lets in the replies
		// to the router's own traffic: it needs tracking.
		end_conntrack_bypass();
	}
	ipt_write("COMMIT");
	write_filter_table(p);
	bool filter_loaded = load_rules(rule_file);

	// Only a plain 0 leaves it out: with the setting unset the kernel still
	// speaks IPv6 on every link.
	if (!nvram_matchi("ipv6_enable", 0))
		start_firewall6();
	run_firewall_hooks();
	start_wanup();
	// Without its filter table the router would route unfiltered.
	if (filter_loaded)
		switch_forwarding_on();
	else
		vx_loginfo("firewall", "the filter table did not load: forwarding stays off");
	if (ipv6)
		writeprocsysnet("ipv6/conf/all/forwarding", nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
	if (nvram_matchi("wd_enable", 1)) {
		stop_wifidog();
		start_wifidog();
	}
	if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
		stop_chilli();
		start_chilli();
	}
	if (nvram_matchi("openvpncl_enable", 1))
		eval_va("/tmp/openvpncl_fw.sh");
	if (nvram_matchi("openvpn_enable", 1))
		eval_va("/tmp/openvpnsrv_fw.sh");
	if (nvram_matchi("pppoeserver_enabled", 1)) {
		stop_pppoeserver();
		start_pppoeserver();
	}
	start_sfe();
	stop_splashd();
	start_splashd();
	start_sysctl_config();
	eval_va("qtrbwmon", "setup", "/tmp/bw.db");
	start_qos();
	firewall_unlock();
}

void stop_firewall()
{
	if (!firewall_lock())
		return;
	stop_qos();
	eval_va("iptables", "-t", "raw", "-F");
	if (nvram_invmatch("sfe", "0"))
		stop_sfe();
	// Never flushed open: the three tables replaced at once by the closed
	// set (forwarding stays on for the LAN side); where that cannot load,
	// nothing is routed.
	choose_targets();
	firewall_params p = compute_firewall_params();
	clear_rule_buffer();
	ipt_write("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT");
	write_nat_header();
	ipt_write("COMMIT");
	write_filter_table(p, true);
	if (!load_rules(closed_rule_file)) {
		writeprocsysnet("ipv4/ip_forward", "0");
		vx_loginfo("firewall", "the closed filter did not load: forwarding is off");
	}
	for (const char *m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"})
		rmmod(m);
	if (nvram_invmatchi("apd_enable", 0)) {
		rmmod("ipt_mark");
		rmmod("xt_mark");
		rmmod("ipt_mac");
		rmmod("xt_mac");
	}
	remove_nat_aliases(safe_get_wan_face());
	start_sfe();
	firewall_unlock();
	eval_va("qtrbwmon", "setup", "/tmp/bw.db");
}

void stop_vpn_modules()
{
	// The order runs from dependent to dependency: NAT helpers before connection tracking, and
	// PPTP before GRE. The nf_ and ip_ names cover kernels that name these modules differently.
	rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre "
	      "ip_conntrack_pptp ip_conntrack_proto_gre");
	vx_loginfo("vpn modules", "vpn modules successfully unloaded");
	nvram_delstates(vpn_modules_deps());
}

void start_vpn_modules()
{
	// Loaded in the opposite order to the unload, so GRE tracking is there before the modules that
	// build on it.
	constexpr struct {
		const char *modules, *loaded;
	} loads[] = {
		{"nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
		{"nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre"},
		{"nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp"},
		{"nf_nat_pptp ip_nat_pptp", "nf_nat_pptp"},
	};
	// The stop comes first even when pptp_pass is off, so turning the setting off and starting the
	// service unloads the modules.
	stop_vpn_modules();
	if (!nvram_matchi("pptp_pass", 1))
		return;
	for (const auto &l : loads) {
		insmod(l.modules);
		vx_loginfo("vpn modules", "%s successfully loaded", l.loaded);
	}
}
