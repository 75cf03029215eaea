// The default routes of the LAN and WAN gateways, the static-route list and
// the policy-routing rules, re-applied whenever an interface or the WAN
// changes.
#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {
// The settings hold these commands' words; each is passed as one argument,
// whole, so no value can add words or be cut short.
void run_route_command(const std::vector<std::string> &argv)
{
	std::string line;
	for (const std::string &w : argv)
		strspcattach(line, w);
	vx_debug(0, "%s\n", line.c_str());
	_evalpid(argv, nullptr, 0, nullptr);
}

// The default route replaced by one through gw, unless there is none ("" or
// "0.0.0.0"). A value that is no address could reach route as an option, so
// it is refused.
void replace_default_route(const char *key, const std::string &gw)
{
	if (gw.empty() || gw == "0.0.0.0" ||
	    !check_value("start_set_routes", key, gw, kind::ipv4, "the default route is left as it is"))
		return;
	eval_va("route", "del", "default");
	eval_va("route", "add", "default", "gw", gw);
}

unsigned long hex_flags(const std::optional<std::string> &field)
{
	return field ? strtoul(field->c_str(), nullptr, 16) : 0;
}

// A field present and not empty.
bool present(const std::optional<std::string> &field)
{
	return field && !field->empty();
}

struct route_option {
	unsigned long flag;
	int field;
	const char *word;
};
constexpr route_option route_options[] = {
	{0x1, 7, "src"}, {0x2, 8, "scope"}, {0x4, 9, "table"}, {0x8, 10, "mtu"}, {0x10, 11, "advmss"},
};

void static_route(std::string_view entry)
{
	std::optional<std::string> f[12];
	for (int i = 0; i < 12; i++)
		f[i] = getentrybyidx(entry, i);
	if (!f[4])
		return;
	const std::string &dst = *f[0], &mask = *f[1], &gw = *f[2], &metric = *f[3], &dev = *f[4];
	unsigned long flags = hex_flags(f[6]);
	auto ok = [](const std::string &value, const value_kind &kind) {
		return check_value("start_set_routes", "static_route", value, kind, "the static route is skipped");
	};
	if (!ok(dst, kind::ipv4) || !ok(mask, kind::netmask) || !ok(gw, kind::ipv4) || !ok(metric, kind::word) ||
	    (dev != "any" && !ok(dev, kind::ifname)))
		return;
	for (const route_option &o : route_options)
		if ((flags & o.flag) && present(f[o.field]) && !ok(*f[o.field], kind::word))
			return;

	if (dst == "0.0.0.0") {
		if (gw == "0.0.0.0")
			return;
		if (!(flags & 0x4))
			replace_default_route("static_route", gw);
	}
	std::vector<std::string> cmd = {"ip", "route", "add", "to", vx_sprintf("%s/%d", dst.c_str(), getmask(mask))};
	if (gw != "0.0.0.0")
		cmd.insert(cmd.end(), {"via", gw});
	if (dev != "any")
		cmd.insert(cmd.end(), {"dev", dev});
	if (metric != "0")
		cmd.insert(cmd.end(), {"metric", metric});
	for (const route_option &o : route_options)
		if ((flags & o.flag) && present(f[o.field]))
			cmd.insert(cmd.end(), {o.word, *f[o.field]});
	run_route_command(cmd);
}

// The clauses of a policy rule, in the order ip takes them; field -1: the
// clause has no value.
struct rule_clause {
	unsigned long flag;
	int field;
	const char *word;
	const value_kind &kind;
};
constexpr rule_clause rule_clauses[] = {
	{0x1, -1, "not", kind::word},
	{0x2, 1, "from", kind::word},
	{0x4, 2, "to", kind::word},
	{0x8, 3, "priority", kind::word},
	{0x10, 4, "tos", kind::word},
	{0x20, 5, "fwmark", kind::word},
	{0x40, 6, "realms", kind::word},
	{0x80, 7, "table", kind::word},
	{0x100, 8, "suppress_prefixlength", kind::word},
	{0x200, 9, "iif", kind::ifname},
	{0x8000, 15, "oif", kind::ifname},
	{0x400, 10, "nat", kind::word},
	{0x800, 11, "type", kind::word},
	{0x1000, 12, "ipproto", kind::word},
	{0x2000, 13, "sport", kind::word},
	{0x4000, 14, "dport", kind::word},
};

// The words of one rule's clauses; empty when it has none or one is refused.
std::vector<std::string> rule_words(std::string_view entry)
{
	unsigned long flags = hex_flags(getentrybyidx(entry, 0));
	std::vector<std::string> words;
	for (const rule_clause &c : rule_clauses) {
		if (!(flags & c.flag))
			continue;
		if (c.field < 0) {
			words.push_back(c.word);
			continue;
		}
		std::optional<std::string> value = getentrybyidx(entry, c.field);
		if (!present(value))
			continue;
		if (!check_value("apply_pbr_rules", "pbr_rule", *value, c.kind, "the policy rule is skipped"))
			return {};
		words.insert(words.end(), {c.word, *value});
	}
	return words;
}
}  // namespace

void apply_pbr_rules(const char *verb, const char *list)
{
	for (std::string_view entry : foreach(list ? list : "")) {
		std::vector<std::string> words = rule_words(entry);
		if (words.empty())
			continue;
		auto rule = [&](const char *v) {
			std::vector<std::string> cmd = {"ip", "rule", v};
			cmd.insert(cmd.end(), words.begin(), words.end());
			run_route_command(cmd);
		};
		// An identical rule goes first, so that adding twice leaves one.
		if (std::string_view(verb) == "add")
			rule("del");
		rule(verb);
	}
}

void start_set_routes()
{
	replace_default_route("lan_gateway", nvram_safe_get("lan_gateway"));
	replace_default_route("lan_dhcpgw", nvram_safe_get("lan_dhcpgw"));
	std::string proto = nvram_safe_get("wan_proto");
	const char *wan_key = proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_gateway";
	if (proto != "disabled")
		replace_default_route(wan_key, nvram_safe_get(wan_key));

	std::string routes = nvram_safe_get("static_route");
	for (std::string_view entry : foreach(routes))
		static_route(entry);

	std::string old_rules = f_read("/tmp/pbr_old");
	chomp(old_rules);
	if (!old_rules.empty()) {
		apply_pbr_rules("del", old_rules.c_str());
		eval_va("rm", "-f", "/tmp/pbr_old");
	}
	apply_pbr_rules("add", nvram_safe_get("pbr_rule").c_str());

	if (f_exists("/tmp/tvrouting"))
		eval_va("sh", "/tmp/tvrouting");
	if (f_exists("/tmp/udhcpstaticroutes"))
		eval_va("sh", "/tmp/udhcpstaticroutes");
}
