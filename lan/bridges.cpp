// Extra bridges ("bridges") and bridge ports ("bridgesif"), and the bridge
// commands getbridge and setportprio.
#include "lan/bridges.h"

#include "core/routines.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The sum of the Linux interface flags 1, 2, 64 and 4096.
constexpr int iface_up = 4163;  // up, broadcast, running, multicast

// The numbers the kernel's bridge takes; anything else would be refused by
// it, or read as 0 by atoi.
constexpr value_kind bridge_prio{"a bridge priority", [](std::string_view v) { return is_decimal(v, 0, 65535); }};
constexpr value_kind forward_delay{"a forward delay", [](std::string_view v) { return is_decimal(v, 0, 30); }};
constexpr value_kind max_age{"a maximum age", [](std::string_view v) { return is_decimal(v, 6, 40); }};
constexpr value_kind port_prio{"a port priority", [](std::string_view v) { return is_decimal(v, 0, 63); }};
constexpr value_kind path_cost{"a path cost", [](std::string_view v) { return is_decimal(v, 1, 65535); }};
constexpr value_kind switch_01{"0 or 1", [](std::string_view v) { return v == "0" || v == "1"; }};

// A number of a "bridgesif" record applied when present and of its kind.
template <class F>
void apply_number(const char *routine, std::string_view rec, int idx, const value_kind &kind, const char *skipped,
		  F apply)
{
	// An absent or refused value leaves the port's setting as it is. atoi runs only after the
	// check, so it never meets text that is no number.
	std::optional<std::string> v = optional_field(rec, idx);
	if (v && check_value(routine, "bridgesif", *v, kind, skipped))
		apply(atoi(v->c_str()));
}

void set_bridge_mac(const std::string &br)
{
	// br0 uses lan_hwaddr in every case. Another bridge, say br1, uses br1_hwaddr when that is set
	// and otherwise shares the LAN address. The key is kept so that a refusal names the setting at
	// fault.
	std::string key = vx_sprintf("%s_hwaddr", br.c_str());
	if (br == "br0" || nvram_empty(key))
		key = "lan_hwaddr";
	std::string mac = nvram_safe_get(key);
	if (!mac.empty() && check_value("start_bridging", key.c_str(), mac, kind::mac, "MAC not set"))
		set_hwaddr(br.c_str(), mac.c_str());
}

// A bridge from its "bridges" record (name>spanning tree>priority>MTU>
// forward delay>maximum age); the spanning tree is on unless "Off".
void make_bridge(const std::string &rec, const std::string &br, const std::string &stp)
{
	const char *name = br.c_str();
	// An empty priority or MTU counts as absent and has no default here, unlike the two timers
	// below.
	std::optional<std::string> prio = optional_field(rec, 2), mtu = optional_field(rec, 3);
	// The MTU is only stored, under a key such as br1_mtu; this function does not set it on the
	// device.
	if (getentrybyidx(rec, 2) && mtu)
		nvram_nset(*mtu, "%s_mtu", name);
	// The bridge has to exist before any of the settings below can be applied to it.
	br_add_bridge(name);
	// The comparison is exact: "off" in small letters leaves the spanning tree on.
	br_set_stp_state(name, stp != "Off");
	// The defaults stand in for missing or empty fields only. A value that is present but out of
	// range is refused, and that timer is not set.
	std::string age = optional_field(rec, 5).value_or("20"), delay = optional_field(rec, 4).value_or("15");
	if (check_value("start_bridging", "bridges", age, max_age, "maximum age not set"))
		br_set_bridge_max_age(name, atoi(age.c_str()));
	if (check_value("start_bridging", "bridges", delay, forward_delay, "forward delay not set"))
		br_set_bridge_forward_delay(name, atoi(delay.c_str()));
	if (prio && check_value("start_bridging", "bridges", *prio, bridge_prio, "priority not set"))
		br_set_bridge_prio(name, atoi(prio->c_str()));
	set_bridge_mac(br);
	// Brought up last, once its settings and MAC are in place, and without an address.
	ifconfig(name, iface_up, nullptr, nullptr);
}

// Both names of a "bridgesif" record, each a name the kernel takes (they
// become paths under /sys/class/net).
bool port_names(const char *routine, const std::string &br, const std::string &port)
{
	return check_value(routine, "bridgesif", br, kind::ifname, "port left alone") &&
	       check_value(routine, "bridgesif", port, kind::ifname, "port left alone");
}

}  // namespace

std::optional<std::string> optional_field(std::string_view record, int idx)
{
	std::optional<std::string> f = getentrybyidx(record, idx);
	if (f && f->empty())
		return std::nullopt;
	return f;
}

// The port must already be in the bridge, since these settings belong to its membership. Fields 2
// to 5 are handled one by one, so a refused value does not hold back the others. br and port come
// from the caller and are not read from the record.
void apply_port_settings(const char *routine, const char *br, const char *port, std::string_view rec)
{
	apply_number(routine, rec, 2, port_prio, "port priority not set",
		     [&](int v) { br_set_port_prio(br, port, v); });
	apply_number(routine, rec, 3, switch_01, "hairpin mode not set",
		     [&](int v) { br_set_port_hairpin(br, port, v); });
	apply_number(routine, rec, 4, switch_01, "port spanning tree not set",
		     [&](int v) { br_set_port_stp(br, port, v); });
	apply_number(routine, rec, 5, path_cost, "path cost not set",
		     [&](int v) { br_set_path_cost(br, port, v); });
}

void start_bridging()
{
	each_record("bridges", [](const std::string &rec) {
		std::optional<std::string> br = getentrybyidx(rec, 0), stp = getentrybyidx(rec, 1);
		// A record without its first two fields ends the list here, while one with a refused name
		// is only passed over and the next is still made.
		if (!br || !stp)
			return false;
		if (check_value("start_bridging", "bridges", *br, kind::ifname, "bridge not made"))
			make_bridge(rec, *br, *stp);
		return true;
	});
	// Run once, after the whole list, when the bridges that routes may name are there.
	start_set_routes();
}

void stop_bridging()
{
	each_record("bridges", [](const std::string &rec) {
		std::optional<std::string> br = getentrybyidx(rec, 0);
		// Asks for the name alone, less than start_bridging does, so a record that got a bridge
		// made is not turned away here.
		if (!br)
			return false;
		if (is_ifname(*br) && ifexists(br->c_str())) {
			// Taken down first, because the kernel refuses to delete a bridge that is up.
			ifconfig(br->c_str(), 0, nullptr, nullptr);
			br_del_bridge(br->c_str());
		}
		return true;
	});
}

void start_bridgesif()
{
	each_record("bridgesif", [](const std::string &rec) {
		std::optional<std::string> br = getentrybyidx(rec, 0), port = getentrybyidx(rec, 1);
		// A bridge name beginning with "EOP" marks a record switched off;
		// a record without both names is passed over.
		if (br && port && !br->starts_with("EOP") && port_names("start_bridgesif", *br, *port)) {
			// Added first: the port settings exist only while the port is in a bridge.
			br_add_interface(br->c_str(), port->c_str());
			apply_port_settings("start_bridgesif", br->c_str(), port->c_str(), rec);
		}
		return true;
	});
}

void stop_bridgesif()
{
	each_record("bridgesif", [](const std::string &rec) {
		std::optional<std::string> br = getentrybyidx(rec, 0), port = getentrybyidx(rec, 1);
		if (!br || !port)
			return false;
		// A port whose device has gone is passed over, as there is nothing left to take out.
		if (is_ifname(*br) && is_ifname(*port) && ifexists(port->c_str()))
			br_del_interface(br->c_str(), port->c_str());
		return true;
	});
}

int getbridge_main(int argc, char **argv)
{
	if (argc < 2) {
		fputs("syntax: getbridge [ifname]\n", stderr);
		return -1;
	}
	// An interface in no bridge has none to name.
	std::string br = bridge_of(argv[1]);
	if (br.empty())
		return -1;
	printf("%s\n", br.c_str());
	return 0;
}

// Applies the stored port settings again, to a bridge and port named on the command line.
int setportprio_main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("syntax: setportprio [bridge] [ifname]\n", stderr);
		return -1;
	}
	const char *br = argv[1], *port = argv[2];
	// Both names are checked before anything is applied, so a bad second name leaves the first
	// untouched too.
	for (const char *name : {br, port})
		if (!is_ifname(name)) {
			fprintf(stderr, "setportprio: '%s' is not an interface name\n", name);
			return -1;
		}
	each_record("bridgesif", [&](const std::string &rec) {
		// Records are matched by port only, and the settings go to the bridge from the command
		// line even if the record names another. With several records for the port, each is
		// applied in turn and the last value stays.
		if (getentrybyidx(rec, 1) == port)
			apply_port_settings("setportprio", br, port, rec);
		return true;
	});
	// Also the result when no record names the port.
	return 0;
}
