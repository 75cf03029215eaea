// The IPv4 rule buffer and what every table builder shares: the rule
// writers, the deferred filter lines, the four targets, the values computed
// once per start, the lock that keeps two runs apart.
#pragma once

#include "platform/utils.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The buffer is kept in memory and written whole to "/tmp/.ipt" before the
// restore. A writer appends exactly one line: the prefix and a blank (when
// there is a prefix), the formatted text, a newline. A text holding a line
// end would add a line of its own: it is refused with a log line.
void ipt_write_line(const char *prefix, const char *fmt, ...) VX_PRINTF(2, 3);
void ipt_write(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_prerouting(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_postrouting(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_forward(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_upnp(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_security(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_input(const char *fmt, ...) VX_PRINTF(1, 2);
// "-A" and the text, whose first word is the chain ("logbrute -j DROP").
void ipt_append(const char *fmt, ...) VX_PRINTF(1, 2);
void ipt_ttl65(const char *ifname);
// The buffer as written so far.
const std::string &rule_buffer();
// Emptied at each start, with the deferred lines: a process may start twice.
void clear_rule_buffer();

// Filter-table lines kept for later, each with its chain operation; a line
// as the writers make one ("-A FORWARD -d %s -j %s"), refused alike.
extern std::string &deferred_rules;
void defer_rule(const char *fmt, ...) VX_PRINTF(1, 2);
// The deferred lines into the buffer as one block; they are released.
void ipt_write_deferred();
// The match of an accept that admits only what came through a DNAT rule,
// not a packet sent to the internal address directly (with a blank first).
constexpr const char *through_dnat = " -m conntrack --ctstate DNAT";

// Set once per start: logging is on when log_enable is 1 and log_level >= 1.
extern const char *drop_target, *accept_target, *reject_target, *reject_tcp_target;
void choose_targets();

struct firewall_params {
	std::string wanface, lanface, wanaddr;
	std::string lan_prefix = "xxx.xxx.xxx.";
	bool dmz = false, remote_web = false, remote_ssh = false, remote_telnet = false;
	unsigned webfilter_flags = 0;  // java 1, activex 2, cookie 4, proxy 8
	std::string iflist;
};
firewall_params compute_firewall_params();
extern int web_lan_port;
int compute_web_lan_port();

// Exclusive across processes: waits up to ten seconds for another run, then
// takes the lock over (one waiter only); a lock whose holder has ended is
// taken at once. False, after a log line, when it cannot be taken: then the
// caller does not run. unlock removes the lock file only while it is still
// the one this run made.
bool firewall_lock();
void firewall_unlock();

// The netfilter extensions of the firmware's own kernel that the running
// kernel lacks, by its lists under /proc/net for IPv4 (ip_tables_targets,
// ip_tables_matches) or IPv6 (ip6_tables_...); a missing list lacks none.
struct missing_extensions {
	bool ipv6 = false;
	unsigned absent = 0;  // a bit per extension
	int left_out[10] = {};
};
missing_extensions lacking_extensions(bool ipv6);
// False, and counted, when the rule (its words joined by blanks) needs an
// extension the kernel lacks.
bool kernel_offers(missing_extensions &m, std::string_view rule);
// One log line per extension whose rules were left out.
void log_left_out(const missing_extensions &m);
// The rules less those that need an IPv4 extension the kernel lacks, with
// one log line per extension.
std::string kernel_offered_rules(const std::string &buffer);

// The raw table's NOTRACK rule removed, where an older start left it.
void end_conntrack_bypass();
// The mangle table, header to COMMIT.
void write_mangle_table(const firewall_params &p);

// The other tables' builders.
void write_nat_prerouting(const firewall_params &p);
void write_nat_postrouting(const firewall_params &p);
void write_dns_redirect(const char *excluded, const std::string &iflist);
// closed: the set a stopped firewall leaves, as while the WAN has no
// address: nothing new from the WAN side, in or through; the LAN side keeps
// the router and the routes between its own networks.
void write_filter_table(const firewall_params &p, bool closed = false);
// FORWARD, run by the filter builder when the WAN has an address.
void write_forward_chain(const firewall_params &p);
// The interfaces of the list other than the WAN and the LAN, each a name the
// kernel takes (a bad one is left out after a log line under caller).
std::vector<std::string> eligible_interfaces(const firewall_params &p, const char *caller);
// "%s_isolation" 1: kept from the LAN and the router's services.
bool isolated(const std::string &ifname);
// A bridge, or an interface not enslaved to one ("%s_bridged" 0).
bool routed(const std::string &ifname);
// The port under a PPP WAN (PPPoE, PPTP, L2TP, PPPoE beside a lease): the
// provider's access network is on it, so it is the WAN side as much as the
// PPP link. Empty when the WAN has no such port.
std::string wan_lower_face();
// The access-restriction groups: the lan2wan jumps of the groups in force,
// the schedule for cron, the grp_N and advgrp_N chains.
void write_access_restrictions(const firewall_params &p);
// The extra bridges that exist brought up with their addresses, and an
// accept for each into chain ("-i BRIDGE", "-o BRIDGE" for OUTPUT); in
// forward mode with an interface, FORWARD from the bridge to it.
void write_bridge_rules(const char *ifname, const char *chain, bool forward);
// The IPv6 filter, built in the running tables with one ip6tables command a
// rule, after the IPv4 restore.
void start_firewall6();
// Remote management limited to a source range of remote_ip (IPv4 addresses).
bool remote_source_restricted();
void remove_nat_aliases(const std::string &wanface);

// The CIDR blocks covering start to end in ascending order, each followed by
// a blank ("192.168.0.5/32 192.168.0.6/31 "); empty unless both are dotted
// addresses and start is not above end.
std::string ip_range_blocks(std::string_view start, std::string_view end);
// The trigger_out rules of the filter table for a port_trigger value.
void write_port_triggers(std::string_view port_trigger);
// One-to-one NAT: mode 0 the aliases and DNAT rules, mode 1 the SNAT rules.
void write_one_to_one_nat(int mode, const std::string &wanface);
// A WAN protocol whose forwards also match on the WAN interface.
bool wan_dual_access();
// One forward_spec entry for one protocol: its DNAT rules unless off, and its
// deferred filter line (head of INPUT when the address is the router's own).
void write_forward_rule(const firewall_params &p, const char *proto, const std::string &src,
                        const std::string &ext_port, const std::string &int_addr, const std::string &int_port,
                        bool off);
// The first count fields of a list entry (getentrybyidx), or none when one
// is missing.
std::optional<std::vector<std::string>> entry_fields(std::string_view entry, int count);
// Two ports, the first not above the second; else false after a log line.
bool port_pair_ok(const char *key, const std::string &first, const std::string &last, const char *skipped);
