// Tagged VLAN interfaces (802.1Q and 802.1ad) on any interface, from the
// "vlan_tags" list.
#include "lan/bridges.h"

#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>
#include <vector>

namespace {

constexpr int iface_up = 4163;  // up, broadcast, running, multicast

// A frame priority (the 802.1p code point); the kernel would keep only its
// low three bits.
constexpr value_kind vlan_prio{"a VLAN priority", [](std::string_view v) { return is_decimal(v, 0, 7); }};

enum class tag_kind { dot1q, dot1ad, other };

struct vlan_tag {
	std::string parent, id, prio, name;
	tag_kind kind;
};

// One "vlan_tags" record: false at a record without parent or id, which ends
// the list.
bool read_tag(const std::string &rec, vlan_tag &t)
{
	std::optional<std::string> parent = getentrybyidx(rec, 0), id = getentrybyidx(rec, 1);
	if (!parent || !id)
		return false;
	std::optional<std::string> type = optional_field(rec, 3);
	t.parent = *parent;
	t.id = *id;
	t.prio = optional_field(rec, 2).value_or("0");
	t.name = t.parent + "." + t.id;
	t.kind = !type || *type == "0" ? tag_kind::dot1q : *type == "1" ? tag_kind::dot1ad : tag_kind::other;
	return true;
}

// The values of a record about to be made, each of its kind.
bool tag_valid(const vlan_tag &t)
{
	const char *skipped = "VLAN interface not made";
	return check_value("start_vlantagging", "vlan_tags", t.parent, kind::ifname, skipped) &&
	       check_value("start_vlantagging", "vlan_tags", t.id, kind::vlan_id, skipped) &&
	       check_value("start_vlantagging", "vlan_tags", t.name, kind::ifname, skipped) &&
	       check_value("start_vlantagging", "vlan_tags", t.prio, vlan_prio, skipped);
}

// The records of one kind, in order, up to the end of the list. Those to
// be made are checked first; those to be removed only where they exist.
template <class F> void each_tag(tag_kind k, bool making, F f)
{
	each_record("vlan_tags", [&](const std::string &rec) {
		vlan_tag t;
		if (!read_tag(rec, t))
			return false;
		if (t.kind == k && (making ? tag_valid(t) : ifexists(t.name.c_str())))
			f(t);
		return true;
	});
}

// Bridged (the default) it waits without an address for a "bridgesif"
// record to attach it; else it gets its own address.
void bring_up(const std::string &name)
{
	const char *n = name.c_str();
	if (nvram_default_ngeti(1, "%s_bridged", n) == 1) {
		ifconfig(n, iface_up, "0.0.0.0", nullptr);
		return;
	}
	std::string addr = nvram_nget("%s_ipaddr", n), mask = nvram_nget("%s_netmask", n);
	if (check_value("start_vlantagging", vx_sprintf("%s_ipaddr", n).c_str(), addr, kind::ipv4, "address not set") &&
	    check_value("start_vlantagging", vx_sprintf("%s_netmask", n).c_str(), mask, kind::ipv4, "address not set"))
		ifconfig(n, iface_up, addr.c_str(), mask.c_str());
	else
		ifconfig(n, iface_up, nullptr, nullptr);
}

}  // namespace

void start_vlantagging()
{
	each_tag(tag_kind::dot1ad, true, [](const vlan_tag &t) {
		std::vector<std::string> argv = {"ip",   "link", "add",   "link",    t.parent, "name", t.name,
		                                 "type", "vlan", "proto", "802.1ad", "id",     t.id,   "egress-qos-map"};
		for (int n = 0; n < 8; n++)
			argv.push_back(vx_sprintf("%d:%s", n, t.prio.c_str()));
		_evalpid(argv, nullptr, 0, nullptr);
		bring_up(t.name);
	});
	each_tag(tag_kind::dot1q, true, [](const vlan_tag &t) {
		eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
		eval_va("vconfig", "add", t.parent, t.id);
		for (int n = 0; n < 8; n++)
			eval_va("vconfig", "set_egress_map", t.name, std::to_string(n), t.prio);
		bring_up(t.name);
	});
	start_set_routes();
}

void stop_vlantagging()
{
	eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
	each_tag(tag_kind::dot1q, false, [](const vlan_tag &t) { eval_va("vconfig", "rem", t.name); });
	each_tag(tag_kind::dot1ad, false, [](const vlan_tag &t) { eval_va("ip", "link", "delete", t.name); });
}
