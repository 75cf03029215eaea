// The per-client and per-interface classes: clients by MAC and by address,
// LAN-side interfaces by name, each with its own class under the shaped
// devices' roots and the mangle rules that mark its packets.
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "qos/qos.h"

#include <cstring>

namespace {

// The four numbers of a client record: upload and download ceiling,
// guaranteed rate, level of its unclassified traffic (0: 30).
struct client_numbers {
	unsigned upload, download, guaranteed, level;
};

// Expects four entries in n, in the order of client_numbers. On false, c may be partly filled and
// must not be used.
bool numbers_ok(const char *key, const std::string_view *n, client_numbers &c, const char *skipped)
{
	if (!qos_number(key, n[0], qos_max_rate, skipped, c.upload) ||
	    !qos_number(key, n[1], qos_max_rate, skipped, c.download) ||
	    !qos_number(key, n[2], qos_max_rate, skipped, c.guaranteed))
		return false;
	// 0 bypasses the level check and is stored as it is; build_client_classes replaces it with 30
	// where it needs a real level.
	if (n[3] == "0") {
		c.level = 0;
		return true;
	}
	return qos_level_ok(key, n[3], skipped, c.level);
}

void add_classes(unsigned base, const client_numbers &c)
{
	add_client_classes(base, c.upload, c.download, c.guaranteed, c.level);
}

// A record that fails its checks is kept with ok false, because its place in the list still counts
// when numbers are handed out.
struct dev_record {
	std::string ifname, service;  // service "" for none
	client_numbers numbers;
	bool ok;
};

}  // namespace

void dev_imq_rules(qos_setup &s, std::string_view ifname, bool bridged)
{
	for (const char *chain : {"INPUT", "FORWARD"}) {
		builtin_rule r{qos_v4 | qos_v6, "-A", {}};
		// For a bridge port, iptables sees the bridge as the input interface, so the port itself
		// has to be matched through physdev. A rule that cannot be formatted is left out.
		if (qos_format(r.rule,
		               bridged ? "%s -m physdev --physdev-in %s -j IMQ --todev 0" : "%s -i %s -j IMQ --todev 0",
		               {chain, ifname}))
			s.builtins.push_back(r);
	}
}

// The clients of svqos_macs and svqos_ips: their classes, their services,
// the rules that mark their packets, and the file listing them.
static void client_list(qos_setup &s, bool by_mac, unsigned &n)
{
	const char *key = by_mac ? "svqos_macs" : "svqos_ips";
	static constexpr value_kind address{"an IP address or network", [](std::string_view v) {
						    return is_ipv4(v) || is_ipv4_network(v) || is_ipv6(v) ||
		                                           is_ipv6_prefix(v);
					    }};
	std::string listed, who;
	qos_each_record(key, by_mac ? "sddsdd" : "sdddd", by_mac ? 6 : 5, [&](const qos_record &f) {
		// The block of ten is claimed before the checks, so a skipped record does not shift those
		// after it: the first record gets 210 and the second 220, even when the first is rejected.
		unsigned base = n;
		n += 10;
		client_numbers c;
		// A MAC record has a word between its second and third number.
		const std::string_view numbers[] = {f[1], f[2], f[by_mac ? 4 : 3], f[by_mac ? 5 : 4]};
		const char *skipped = "the client's class is skipped";
		if (!check_value("qos", key, f[0], by_mac ? kind::mac : address, skipped) ||
		    !numbers_ok(key, numbers, c, skipped))
			return;
		who.assign(f[0]);
		listed.append(who) += '\n';
		add_classes(base, c);
		for (const qos_service &svc : s.services)
			(by_mac ? add_client_mac_srvfilter : add_client_ip_srvfilter)(
				svc.name.c_str(), svc.proto.c_str(), svc.ports.c_str(), svc.level, base, who.c_str());
		// The mac match knows only source addresses, so there is a rule for FILTER_IN alone. It
		// follows the service filters and takes packets still at QOS_LEVEL0; base 210 gives mark
		// 213.
		if (by_mac) {
			qos_rule<"-A FILTER_IN -m mac --mac-source %s -m mark --mark " QOS_LEVEL0
			         " -j MARK --set-mark " QOS_MARK "\n">(qos_v4 | qos_v6, who, QOS_MARK_OF(base + 3));
			return;
		}
		// A colon occurs only in IPv6 addresses, so it decides which family gets the rules.
		unsigned family = who.find(':') != std::string::npos ? qos_v6 : qos_v4;
		for (const auto &a : qos_addr_matches)
			qos_rule<"-A %s%s%s -m mark --mark " QOS_LEVEL0 " -j MARK --set-mark " QOS_MARK "\n">(
				family, a.chain, a.match, who, QOS_MARK_OF(base + 3));
	});
	buf_to_file(by_mac ? "/tmp/aqos_macs" : "/tmp/aqos_ips", listed);
}

// One counter runs through the MAC records, the address records and then the interfaces, so their
// number blocks never overlap. The order of these steps therefore decides which numbers each
// client gets.
void build_client_classes(qos_setup &s)
{
	const unsigned all = qos_v4 | qos_v6;
	insmod("xt_physdev");
	unsigned n = 210;
	client_list(s, true, n);
	client_list(s, false, n);

	// Interfaces: the records, then three passes over them.
	std::vector<dev_record> devs;
	qos_each_record("svqos_devs", "sdddds", 5, [&](const qos_record &f) {
		// The service is an optional sixth field; "none" and "|" count as no service.
		std::string_view service = f.size() > 5 && f[5] != "none" && f[5] != "|" ? f[5] : "";
		dev_record d{std::string(f[0]), std::string(service), {}, false};
		const char *skipped = "the interface's class is skipped";
		const std::string_view numbers[] = {f[1], f[2], f[3], f[4]};
		// The name is checked before it becomes part of chain names, rules and a command. The
		// checks stop at the first failure.
		d.ok = check_value("qos", "svqos_devs", d.ifname, batch_ifname, skipped) &&
		       numbers_ok("svqos_devs", numbers, d.numbers, skipped) &&
		       (d.service.empty() || qos_service_name_ok("svqos_devs", d.service, skipped));
		devs.push_back(d);
	});
	// First pass: create each interface's two chains and the jumps to them, before the later
	// passes append rules to those chains.
	for (const dev_record &d : devs) {
		if (!d.ok)
			continue;
		std::string in = "FILTER_" + d.ifname + "_IN", out = "FILTER_" + d.ifname + "_OUT";
		qos_chain(all, in);
		qos_chain(all, out);
		bool bridged = nvram_nmatch("1", "%s_bridged", d.ifname.c_str());
		if (bridged) {
			if (!is_mac80211(d.ifname))
				qos_run("ifconfig %s down", {d.ifname});
			// The name is added only once, even when several records name the same interface.
			if (!strhas(s.down_ifs, d.ifname))
				strspcattach(s.down_ifs, d.ifname);
		}
		if (s.lan_mode)
			dev_imq_rules(s, d.ifname, bridged);
		const char *ifname = d.ifname.c_str();
		if (bridged) {
			// A bridge port is matched by physdev, other interfaces by -i and -o. On the way out,
			// --physdev-is-bridged limits the match to bridged packets, leaving out routed ones.
			qos_rule(all, "-A FILTER_IN -m physdev --physdev-in %s -j %s\n", ifname, in.c_str());
			qos_rule(all, "-A FILTER_OUT -m physdev --physdev-is-bridged --physdev-out %s -j %s\n", ifname,
			         out.c_str());
		} else {
			qos_rule(all, "-A FILTER_IN -i %s -j %s\n", ifname, in.c_str());
			qos_rule(all, "-A FILTER_OUT -o %s -j %s\n", ifname, out.c_str());
		}
	}
	std::vector<qos_filter> table;
	// Remembered so that the third pass can count through the same blocks again and reach the same
	// marks.
	unsigned first = n;
	for (const dev_record &d : devs) {
		unsigned base = n;
		n += 10;
		if (!d.ok)
			continue;
		add_classes(base, d.numbers);
		std::string in = "FILTER_" + d.ifname + "_IN", out = "FILTER_" + d.ifname + "_OUT";
		if (!d.service.empty()) {
			// The service table is fetched only when a record names a service, then reused. found
			// points into it, so it must stay unchanged until the filters are added.
			if (table.empty())
				table = get_filters_list();
			const qos_filter *found = nullptr;
			for (const qos_filter &q : table)
				if (q.name == d.service)
					found = &q;
			if (!found) {
				vx_loginfo("qos",
				           "svqos_devs: %s names the service %s, which is not in the service table; "
				           "its service filter is skipped",
				           d.ifname.c_str(), d.service.c_str());
				// The interface keeps its classes, added above, but gets no service filter.
				continue;
			}
			// Ports are written as a range even for one port: 80 to 80 becomes "80:80".
			std::string ports = std::to_string(found->first) + ":" + std::to_string(found->last);
			unsigned level = d.numbers.level ? d.numbers.level : 30;
			for (const std::string &chain : {in, out})
				add_client_dev_srvfilter(found->name.c_str(), qos_filter_protocols[found->proto],
				                         ports.c_str(), level, base, chain.c_str());
		} else {
			// Without a service of its own, the interface gets a filter for each service in
			// s.services, in both directions.
			for (const qos_service &svc : s.services)
				for (const std::string &chain : {in, out})
					add_client_dev_srvfilter(svc.name.c_str(), svc.proto.c_str(), svc.ports.c_str(),
					                         svc.level, base, chain.c_str());
		}
	}
	free_filters(table);
	// Third pass: the closing rules go last, so that the service filters see the packets first.
	// Skipped records advance n here too: with first at 230, the second record's mark is 243 in
	// any case.
	n = first;
	for (const dev_record &d : devs) {
		unsigned mark = n + 3;
		n += 10;
		if (!d.ok)
			continue;
		for (const char *dir : {"IN", "OUT"}) {
			std::string chain = "FILTER_" + d.ifname + "_" + dir;
			// Only an interface without a named service marks its remaining packets. With one,
			// packets the filter does not match return with their mark unchanged.
			if (d.service.empty())
				qos_rule(all, "-A %s -m mark --mark " QOS_LEVEL0 " -j MARK --set-mark " QOS_MARK "\n",
				         chain.c_str(), QOS_MARK_OF(mark));
			qos_rule(all, "-A %s -j RETURN\n", chain.c_str());
		}
	}
}
