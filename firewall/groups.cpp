// The access-restriction groups at a firewall start: the lan2wan jumps of
// the groups in force, their schedule for cron, and the grp_N chains (which
// clients) and advgrp_N chains (which services, peer-to-peer protocols, web
// hosts and URL words are refused).
#include "firewall/firewall.h"
#include "firewall/schedule.h"
#include "firewall/telemetry.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"

#include <cctype>
#include <vector>

namespace {

// Works in two passes over the groups. The first reads each schedule and produces the flags file,
// the cron jobs and the lan2wan jumps of the groups in force; the second builds the chains of the
// groups with a usable rule, in force or not, so that group_switch.cpp can later switch one by its
// jump alone. A packet goes from lan2wan to grp_N, and a client match there sends it either to the
// drop target or to advgrp_N, which refuses chosen content. What advgrp_N does not refuse returns
// and goes on through the calling chains. Settings are checked before they enter a rule, and a bad
// one costs only its own rule or client.
constexpr const char *routine = "write_access_restrictions";
// Shared with switch_group, which reads these flags to find a jump's place in lan2wan and rewrites
// them after a change.
constexpr const char *rule_flags_file = "/tmp/.rule";
constexpr const char *schedule_file = "/tmp/cron.d/access_restrictions";
constexpr std::string_view item_separator = "<&nbsp;>";
// What the string match takes.
constexpr size_t string_match_max = 128;

// The pieces of a "<&nbsp;>"-separated value; the last one only with
// last_too (web hosts and URL words count only when a separator follows).
std::vector<std::string_view> items_of(std::string_view text, bool last_too)
{
	// The pieces are views into text, so the caller's string must outlive them. "a<&nbsp;>b" gives
	// a and b with last_too, only a without. Empty pieces between two separators are kept.
	std::vector<std::string_view> out;
	size_t at;
	while ((at = text.find(item_separator)) != std::string_view::npos) {
		out.push_back(text.substr(0, at));
		text.remove_prefix(at + item_separator.size());
	}
	if (last_too && !text.empty())
		out.push_back(text);
	return out;
}

bool is_host_number(std::string_view v)
{
	return is_decimal(v, 1, 254);
}

// Two dotted addresses "A-B", A not above B.
bool is_address_range(std::string_view v)
{
	size_t dash = v.find('-');
	// ip_range_blocks returns nothing for a malformed address as well as for a start above the
	// end, so this one call tests both.
	return dash != std::string_view::npos && !ip_range_blocks(v.substr(0, dash), v.substr(dash + 1)).empty();
}

// A port or "first:last", as --dport takes it.
bool is_dport(std::string_view v)
{
	// iptables separates a port range with a colon, so a value with a dash is refused before
	// is_port_range is asked.
	return is_port(v) || (v.find('-') == std::string_view::npos && is_port_range(v));
}

// A protocol name of the layer7 match: one word of letters, digits, "_", "-".
bool is_protocol_name(std::string_view v)
{
	if (v.empty() || v.size() > 31)
		return false;
	// Read as unsigned char because isalnum is undefined for negative values, which bytes above
	// 127 can be in a plain char.
	for (unsigned char c : v)
		if (!isalnum(c) && c != '_' && c != '-')
			return false;
	return true;
}

// Text inside the rule's double quotes: no quote or backslash to end them
// early, nothing that would start a line.
bool is_quotable(std::string_view v)
{
	return !v.empty() && no_control_chars(v) && v.find_first_of("\"\\") == std::string_view::npos;
}

bool is_string_word(std::string_view v)
{
	return is_quotable(v) && v.size() <= string_match_max;
}

constexpr value_kind host_number{"a host number 1 to 254", is_host_number};
constexpr value_kind address_range{"an address range", is_address_range};
constexpr value_kind dport{"a port or a range FIRST:LAST", is_dport};
constexpr value_kind protocol_name{"a protocol name", is_protocol_name};
constexpr value_kind quotable{"a text without quotes", is_quotable};
constexpr value_kind string_word{"a word of at most 128 bytes without quotes", is_string_word};

// What a group is made of at this start.
struct group {
	int n;
	// Not owned. Null after read_group means the group's own advgrp chain, whose name the caller
	// fills in before any client rule is written.
	const char *target;
	std::vector<std::string> ifaces;  // none: every interface
};

// One client rule per ingress interface, or one for all.
void client_rule(const group &g, const std::string &match)
{
	if (g.ifaces.empty())
		ipt_append("grp_%d %s -j %s", g.n, match.c_str(), g.target);
	for (const std::string &i : g.ifaces)
		ipt_append("grp_%d -i %s %s -j %s", g.n, i.c_str(), match.c_str(), g.target);
}

void write_mac_clients(const group &g)
{
	std::string key = vx_sprintf("filter_mac_grp%d", g.n), macs = nvram_safe_get(key.c_str());
	if (macs.empty())
		return;
	insmod("ipt_mac xt_mac");
	for (std::string_view word : foreach (macs)) {
		std::string mac = vx_truncate(word, 255);
		if (!check_value(routine, key.c_str(), mac, kind::mac, "the client is skipped"))
			continue;
		// Two rules per client, one for what it sends and one for what is sent to it; the address
		// clients are handled the same way.
		client_rule(g, "-m mac --mac-source " + mac);
		client_rule(g, "-m mac --mac-destination " + mac);
	}
}

// The blocks of an entry "A-B": host numbers to the LAN prefix when either
// end has no dot. Empty for the unset forms "0-0" and "0.0.0.0-0.0.0.0", or
// after a log line for one that is no range.
std::string range_blocks(const char *key, std::string_view entry, const std::string &lan_prefix)
{
	// The caller passes only entries that hold a dash; the first one splits the entry.
	size_t dash = entry.find('-');
	std::string first(entry.substr(0, dash)), last(entry.substr(dash + 1));
	if ((first == "0" && last == "0") || (first == "0.0.0.0" && last == "0.0.0.0"))
		return "";
	if (first.find('.') == std::string::npos || last.find('.') == std::string::npos) {
		if (!check_value(routine, key, first, host_number, "the range is skipped") ||
		    !check_value(routine, key, last, host_number, "the range is skipped"))
			return "";
		// The check has proved a number from 1 to 254, so stoi cannot throw. Going through an
		// integer also writes it without leading zeros, which could be misread in an address.
		first = lan_prefix + std::to_string(std::stoi(first));
		last = lan_prefix + std::to_string(std::stoi(last));
	}
	// Catches what the single checks cannot: a reversed range such as "20-10", or a prefix that
	// does not make an address.
	if (!check_value(routine, key, first + "-" + last, address_range, "the range is skipped"))
		return "";
	return ip_range_blocks(first, last);
}

void write_address_clients(const group &g, const std::string &lan_prefix)
{
	std::string key = vx_sprintf("filter_ip_grp%d", g.n), list = nvram_safe_get(key.c_str());
	for (std::string_view word : foreach (list)) {
		std::string entry = vx_truncate(word, 255), blocks;
		if (entry.find('-') != std::string::npos)
			blocks = range_blocks(key.c_str(), entry, lan_prefix);
		else if (check_value(routine, key.c_str(), entry, host_number, "the client is skipped")) {
			// The prefix of a LAN address that is no address is no prefix.
			std::string addr = lan_prefix + std::to_string(std::stoi(entry));
			if (check_value(routine, key.c_str(), addr, kind::ipv4, "the client is skipped"))
				blocks = addr;
		}
		for (std::string_view b : foreach (blocks)) {
			client_rule(g, "-s " + std::string(b));
			client_rule(g, "-d " + std::string(b));
		}
	}
}

void write_port_clients(const group &g)
{
	std::string key = vx_sprintf("filter_dport_grp%d", g.n), list = nvram_safe_get(key.c_str());
	for (std::string_view entry : foreach (list)) {
		auto f = entry_fields(entry, 3);
		if (!f || (*f)[0] == "disable")
			continue;
		const std::string &proto = (*f)[0];
		if ((proto != "tcp" && proto != "udp" && proto != "both") ||
		    !port_pair_ok(key.c_str(), (*f)[1], (*f)[2], "the client is skipped"))
			continue;
		// "both" with ports 80 and 90 gives "-p tcp --dport 80:90" and "-p udp --dport 80:90". The
		// port is the destination's, so these rules select by service, whatever the client.
		std::string ports = (*f)[1] + ":" + (*f)[2];
		for (const char *p : {"tcp", "udp"})
			if (proto == p || proto == "both")
				client_rule(g, vx_sprintf("-p %s --dport %s", p, ports.c_str()));
	}
}

// The value of a definition's field "$NAME:%03d:" (its length, then the
// value), or none when it is cut short.
std::optional<std::string_view> service_field(std::string_view def, std::string_view marker)
{
	// In "$NAME:004:http" the marker takes 6 bytes, the digits 3 and the colon 1, so the value
	// starts at offset 10 and runs for 4 bytes. The length ends the value, not a delimiter. The
	// size tests come before the reads they guard, and the result is a view into def.
	size_t at = def.find(marker);
	if (at == std::string_view::npos || at + marker.size() + 4 > def.size())
		return std::nullopt;
	auto length = plain_decimal(def.substr(at + marker.size(), 3), 3, true);
	size_t value = at + marker.size() + 4;
	if (!length || def[value - 1] != ':' || value + *length > def.size())
		return std::nullopt;
	return def.substr(value, *length);
}

// Maps a service name to the ipp2p option that detects it; gnutella and bearshare share one. Names
// must be in lower case, since write_service lowers the service's name before comparing.
constexpr struct {
	const char *name, *option;
} p2p_options[] = {
	{"bittorrent", "bit"}, {"edonkey", "edk"},      {"gnutella", "gnu"}, {"ares", "ares"}, {"applejuice", "apple"},
	{"bearshare", "gnu"},  {"directconnect", "dc"}, {"kazaa", "kazaa"},  {"mute", "mute"}, {"soulseek", "soul"},
	{"waste", "waste"},    {"winmx", "winmx"},      {"xdcc", "xdcc"},
};

std::string lower(std::string_view text)
{
	std::string out(text);
	for (char &c : out)
		c = char(tolower((unsigned char)c));
	return out;
}

void write_telemetry(int n, const telemetry_table &t)
{
	// A table without prefixes lists single hosts: iptables reads -d without a prefix length as
	// /32.
	for (const telemetry_address &a : t.addresses)
		if (t.with_prefix)
			ipt_append("advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, a.octet[0], a.octet[1], a.octet[2],
			           a.octet[3], a.prefix, reject_target);
		else
			ipt_append("advgrp_%d -d %d.%d.%d.%d -j %s", n, a.octet[0], a.octet[1], a.octet[2], a.octet[3],
			           reject_target);
}

// The rules of one refused service whose definition matched by name.
void write_service(int n, std::string_view name, std::string_view proto, std::string_view ports)
{
	// The fields are views into the definitions text and do not end in a null byte, so %s needs
	// this copy.
	std::string p(ports);
	bool tcp = proto == "tcp" || proto == "both", udp = proto == "udp" || proto == "both";
	// The port field is checked only for tcp, udp and both, so other protocols raise no log line
	// over a port value they do not use.
	if ((tcp || udp) &&
	    check_value(routine, "filter_services", ports, dport, "the service's port rule is skipped")) {
		if (tcp)
			ipt_append("advgrp_%d -p tcp --dport %s -j %s", n, p.c_str(), reject_tcp_target);
		if (udp)
			ipt_append("advgrp_%d -p udp --dport %s -j %s", n, p.c_str(), reject_target);
	}
	if (proto == "icmp")
		ipt_append("advgrp_%d -p icmp -j %s", n, reject_target);
	nvram_seti("dnsmasq_telemetry", 0);
	// A name with a telemetry table ends here, whatever its protocol field says. The two dnsmasq
	// flags set below were put to 0 by write_access_restrictions before the first group, so a 1
	// means that some group in this run lists the service.
	if (const telemetry_table *t = find_telemetry_table(name)) {
		if (name == "windows-telemetry")
			nvram_seti("dnsmasq_ms_telemetry", 1);
		if (name == "ubnt-telemetry")
			nvram_seti("dnsmasq_ubnt_telemetry", 1);
		write_telemetry(n, *t);
		return;
	}
	if (proto == "l7") {
		std::string l7 = lower(name);
		// The name goes into the rule without quotes, so it has to be a single plain word.
		if (!check_value(routine, "filter_services", l7, protocol_name, "the service's rule is skipped"))
			return;
		insmod("ipt_layer7 xt_layer7");
		ipt_append("advgrp_%d -m layer7 --l7proto %s -j %s", n, l7.c_str(), reject_target);
		return;
	}
	if (proto != "p2p")
		return;
	std::string l = lower(name);
	for (const auto &o : p2p_options) {
		if (l != o.name)
			continue;
		insmod("ipt_ipp2p xt_ipp2p");
		ipt_append("advgrp_%d -m ipp2p --%s -j %s", n, o.option, reject_target);
		// BitTorrent gets three layer7 rules besides the ipp2p one; the first looks only at
		// packets of up to 550 bytes.
		if (std::string_view(o.option) == "bit") {
			insmod("ipt_layer7 xt_layer7");
			ipt_append("advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", n, reject_target);
			ipt_append("advgrp_%d -m layer7 --l7proto bt1 -j %s", n, reject_target);
			ipt_append("advgrp_%d -m layer7 --l7proto bt2 -j %s", n, reject_target);
		}
		return;
	}
}

void write_services(int n, const std::string &definitions)
{
	std::string names = vx_truncate(nvram_nget("filter_port_grp%d", n), 1023);
	if (names.empty())
		return;
	// Split once, ahead of the loop over names, because the same definitions are compared with
	// each of them.
	std::vector<std::string_view> defs = items_of(definitions, true);
	for (std::string_view s : items_of(names, true))
		for (std::string_view def : defs) {
			auto name = service_field(def, "$NAME:"), proto = service_field(def, "$PROT:"),
			     ports = service_field(def, "$PORT:");
			// Names must be equal byte for byte. The search does not stop at a hit, so two
			// definitions of one name both write their rules. A definition lacking one of the
			// three fields is passed over.
			if (name && proto && ports && *name == s)
				write_service(n, *name, *proto, *ports);
		}
}

// Every known peer-to-peer protocol, in this order; true: refused with a TCP
// reset.
constexpr struct {
	const char *match;
	// True only in rows whose match holds "-p tcp": iptables accepts a TCP reset only in a rule
	// limited to TCP, and a row breaking this would make the restore fail.
	bool tcp;
} p2p_rules[] = {
	{"-m ipp2p --edk", false},
	{"-m ipp2p --dc", false},
	{"-m ipp2p --gnu", false},
	{"-m ipp2p --kazaa", false},
	{"-m ipp2p --bit", false},
	{"-m ipp2p --apple", false},
	{"-m ipp2p --soul", false},
	{"-m ipp2p --winmx", false},
	{"-m ipp2p --ares", false},
	{"-m ipp2p --mute", false},
	{"-m ipp2p --waste", false},
	{"-m ipp2p --xdcc", false},
	{"-m length --length 0:550 -m layer7 --l7proto bt", false},
	{" -p tcp -m layer7 --l7proto ares", true},
	{"-m layer7 --l7proto bt4", false},
	{"-m layer7 --l7proto bt1", false},
	{"-m layer7 --l7proto bittorrent", false},
	{"-m layer7 --l7proto bt2", false},
	{"-p tcp -m layer7 --l7proto gnutella", true},
	{"-m layer7 --l7proto applejuice", false},
	{"-p tcp -m layer7 --l7proto directconnect", true},
	{"-p tcp -m layer7 --l7proto soulseek", true},
	{"-p tcp -m layer7 --l7proto openft", true},
	{"-m layer7 --l7proto fasttrack", false},
	{"-m layer7 --l7proto imesh", false},
	{"-m layer7 --l7proto audiogalaxy", false},
	{"-p tcp -m layer7 --l7proto bearshare", true},
	{"-m layer7 --l7proto edonkey", false},
	{"-m layer7 --l7proto freenet", false},
	{"-m layer7 --l7proto gnucleuslan", false},
	{"-m layer7 --l7proto goboogy", false},
	{"-m layer7 --l7proto hotline", false},
	{"-p tcp -m layer7 --l7proto mute", true},
	{"-p tcp -m layer7 --l7proto napster", true},
	{"-p tcp -m layer7 --l7proto soribada", true},
	{"-m layer7 --l7proto tesla", false},
};

void write_p2p(int n)
{
	if (!nvram_nmatch("1", "filter_p2p_grp%d", n))
		return;
	insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
	for (const auto &r : p2p_rules)
		ipt_append("advgrp_%d %s -j %s", n, r.match, r.tcp ? reject_tcp_target : reject_target);
}

// The webstr rule for the whole value, then a string rule for each item
// that a separator follows.
void write_web_words(int n, const char *key_format, const char *webstr_option)
{
	// key_format must hold exactly one %d, which takes the group number.
	std::string key = vx_sprintf(key_format, n), value = nvram_safe_get(key.c_str());
	if (value.empty())
		return;
	insmod("ipt_webstr");
	// A value that fails here loses only the webstr rule; its items are still checked one by one
	// below.
	if (check_value(routine, key.c_str(), value, quotable, "its webstr rule is skipped"))
		ipt_append("advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, webstr_option, value.c_str(),
		           reject_tcp_target);
	for (std::string_view item : items_of(value, false)) {
		std::string word = vx_truncate(item, 255);
		if (word.find("https://") != std::string::npos)
			word.erase(0, 8);
		if (word.empty() || !check_value(routine, key.c_str(), word, string_word, "its string rule is skipped"))
			continue;
		// The search covers only offsets 1 to 600 of a packet, so a word further in is not found.
		ipt_append("advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", n,
		           word.c_str(), reject_tcp_target);
	}
}

void write_advanced_chain(int n, const std::string &definitions)
{
	write_services(n, definitions);
	write_p2p(n);
	write_web_words(n, "filter_web_host%d", "host");
	write_web_words(n, "filter_web_url%d", "url");
}

// The group's target and ingress interfaces; none when its status writes no
// rules.
std::optional<group> read_group(int n, const std::string &rule)
{
	if (rule.find("$STAT:") == std::string::npos)
		return std::nullopt;
	std::string stat = find_match_pattern(rule, "$STAT:", "");
	group g{n, nullptr, {}};
	// Status 1 refuses the clients outright. Status 2 sends them through the group's advgrp chain,
	// except in group 14, where it also drops. Any other status gives no group.
	if (stat == "1" || (stat == "2" && n == 14))
		g.target = drop_target;
	else if (stat == "2")
		g.target = nullptr;
	else
		return std::nullopt;
	std::string ifs = vx_truncate(find_match_pattern(rule, "$IF:", ""), 39);
	// "Any" becomes the empty list, which client_rule turns into rules without -i. That keeps it
	// apart from a list whose names were all bad, handled below.
	if (ifs == "Any")
		ifs.clear();
	std::string key = vx_sprintf("filter_rule%d", n);
	for (std::string_view w : foreach (ifs)) {
		std::string name = vx_truncate(w, 31);
		if (check_value(routine, key.c_str(), name, kind::ifname, "its rules for that interface are skipped"))
			g.ifaces.push_back(name);
	}
	// No interface left: without -i the rules would hold on every interface,
	// which the group did not ask for.
	if (!ifs.empty() && g.ifaces.empty())
		return std::nullopt;
	return g;
}

}  // namespace

void write_access_restrictions(const firewall_params &p)
{
	local_clock now = read_local_clock();
	// Both files are gathered in memory during the loop and written together after it.
	conf_file flags(rule_flags_file), jobs(schedule_file);
	std::vector<int> in_force;
	for (int n = 1; n <= access_groups; n++) {
		int flag = 0;
		if (!nvram_nget("filter_rule%d", n).empty()) {
			group_schedule s = read_schedule(n);
			bool unscheduled = nvram_nget("filter_tod%d", n).empty();
			if (s.kind == schedule_kind::always)
				flag = 1;
			if (s.kind == schedule_kind::timed) {
				// The cron lines go in whether or not the group is in force now, since cron needs
				// the coming switches too. State 2 means on, as filtersync_main also reads it.
				conf_put(jobs, schedule_cron_lines(s, n));
				flag = schedule_state(s, now) == 2;
			}
			if (unscheduled || flag)
				in_force.push_back(n);
		}
		// Written also for a group without a rule, so that the Nth flag belongs to group N. From
		// "1,0,1," switch_group finds one flag set before group 3 and inserts its jump at position
		// 2.
		conf_printf(flags, "%d,", flag);
	}
	vx_mkdir("/tmp/cron.d", 0700);
	// The directory made just above must exist before the schedule file is written. If either
	// write fails, the groups add nothing to the buffer.
	if (conf_write(flags) != 0 || conf_write(jobs) != 0)
		return;
	// Ascending order matters: switch_group works out a jump's position by counting the flags of
	// lower-numbered groups.
	for (int n : in_force)
		ipt_append("lan2wan -j grp_%d", n);
	nvram_seti("dnsmasq_ms_telemetry", 0);
	nvram_seti("dnsmasq_ubnt_telemetry", 0);

	std::string definitions;
	for (int n = 1; n <= access_groups; n++) {
		std::string rule = nvram_nget("filter_rule%d", n);
		if (rule.empty())
			continue;
		std::optional<group> g = read_group(n, rule);
		if (!g)
			continue;
		// The group's target may point into this string, so it has to live until the last client
		// rule is written. For group 3 the clients then end in "-j advgrp_3".
		std::string advanced = vx_sprintf("advgrp_%d", n);
		if (!g->target)
			g->target = advanced.c_str();
		// The three kinds of client add up: a packet that matches any one of these rules goes to
		// the target.
		write_mac_clients(*g);
		write_address_clients(*g, p.lan_prefix);
		write_port_clients(*g);
		// Fetched when the first group needs it and kept for the later ones, so a start without
		// usable groups does not read the definitions.
		if (definitions.empty())
			definitions = get_filter_services();
		write_advanced_chain(n, definitions);
	}
}
