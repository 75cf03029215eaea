// Network interfaces and bridges, over the host seam.
#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdlib>
#include <cstring>
#include <net/if.h>

// The flags are set first, and a failure there leaves the address untouched. With both addr and
// mask null only the flags change; when just one is null, it is passed on as an empty string.
int ifconfig(const char *name, int flags, const char *addr, const char *mask)
{
	if (host::set_flags(name, flags))
		return -1;
	if (addr || mask)
		return host::set_addr(name, addr ? addr : "", mask ? mask : "");
	return 0;
}

bool ifexists(const char *name)
{
	host::iface i;
	return host::find_iface(name, i);
}

// A missing interface yields "1500", so the result can't tell it from an interface that really has
// that MTU.
std::string getMTU(const char *name)
{
	host::iface i;
	return host::find_iface(name, i) ? std::to_string(i.mtu) : "1500";
}

std::string getTXQ(const char *name)
{
	host::iface i;
	return host::find_iface(name, i) ? std::to_string(i.txqlen) : "1000";
}

std::string get_hwaddr(const char *name)
{
	host::iface i;
	// An all-zero address counts as having none, the same as an empty one or a missing interface.
	if (!host::find_iface(name, i) || i.mac.empty() || i.mac == "00:00:00:00:00:00")
		return "";
	unsigned char m[6];
	return ether_atoe(i.mac, m) ? ether_etoa(m) : "";
}

int set_hwaddr(const char *name, const char *mac)
{
	unsigned char m[6];
	if (!ether_atoe(mac, m))
		return -1;
	// The address is parsed and printed again, so the host layer gets ether_etoa's form however
	// the caller wrote it; text that doesn't parse has already returned -1.
	return host::set_hwaddr(name, ether_etoa(m));
}

// The board's own address: the profile's, else the first Ethernet port's.
std::string getSystemMac()
{
	std::string mac = board_get("sysmac");
	if (!mac.empty())
		return mac;
	for (const host::iface &i : host::interfaces())
		if (i.kind == "ether" && !i.mac.empty())
			return get_hwaddr(i.name.c_str());
	return "";
}

int route_add(const char *name, int metric, const char *dst, const char *gw, const char *mask)
{
	// Null strings become empty ones here and in route_del; the first argument is all that
	// separates adding from deleting.
	return host::route(true, name ? name : "", metric, dst ? dst : "", gw ? gw : "", mask ? mask : "");
}

int route_del(const char *name, int metric, const char *dst, const char *gw, const char *mask)
{
	return host::route(false, name ? name : "", metric, dst ? dst : "", gw ? gw : "", mask ? mask : "");
}

std::string getIfList(const char *prefix)
{
	std::string out;
	// A null prefix selects every interface.
	for (const host::iface &i : host::interfaces())
		if (!prefix || i.name.starts_with(prefix))
			strspcattach(out, i.name);
	return out;
}

std::string getIfLists(const char *prefixes)
{
	std::string out;
	for (const host::iface &i : host::interfaces())
		for (std::string_view p : foreach(prefixes, " "))
			if (i.name.starts_with(p)) {
				strspcattach(out, i.name);
				// Stops at the first matching prefix, so a name is listed once: with prefixes "eth
				// eth1", eth1 matches both.
				break;
			}
	return out;
}

// The bridge an interface is a port of; one that is no port yet belongs where
// a "bridgesif" record puts it, else to the LAN bridge.
std::string getBridge(const char *name)
{
	std::string br = bridge_of(name);
	return br.empty() ? nvram_safe_get("lan_ifname") : br;
}

std::string bridge_of(const char *name)
{
	host::iface i;
	if (host::find_iface(name, i) && !i.master.empty())
		return i.master;
	std::string ports = nvram_safe_get("bridgesif");
	for (std::string_view rec : foreach(ports, " ")) {
		std::optional<std::string> br = getentrybyidx(rec, 0), port = getentrybyidx(rec, 1);
		if (br && port && *port == name && !br->starts_with("EOP"))
			return *br;
	}
	return "";
}

bool isbridge(const char *name)
{
	host::iface i;
	return host::find_iface(name, i) && i.kind == "bridge";
}

bool isvlan(const char *name)
{
	host::iface i;
	return host::find_iface(name, i) && i.kind == "vlan";
}

bool ifisup(const char *name)
{
	// IFF_UP is the administrative state; it doesn't show whether a link is present.
	host::iface i;
	return host::find_iface(name, i) && (i.flags & IFF_UP);
}

std::string getifbymac(std::string_view mac, int max_index)
{
	unsigned char want[6], have[6];
	if (!ether_atoe(mac, want))
		return "";
	for (const host::iface &i : host::interfaces())
		if (i.ifindex >= 1 && i.ifindex <= max_index && ether_atoe(i.mac, have) && !memcmp(want, have, 6))
			return i.name;
	return "";
}

std::string getifaddr(const char *name, int family)
{
	host::iface i;
	if (!host::find_iface(name, i))
		return "";
	// Only 10 (AF_INET6 on Linux) selects the IPv6 address; any other family gets i.addr.
	return family == 10 ? i.addr6 : i.addr;
}

std::string getifaddr_any(const char *name, int family)
{
	return getifaddr(name, family);
}

std::string osl_ifaddr(const char *name)
{
	return getifaddr(name, 2);
}

std::string get_ipfrominterface(const char *name)
{
	return getifaddr(name, 2);
}

int br_add_bridge(const char *br)
{
	return host::bridge_add(br);
}

int br_del_bridge(const char *br)
{
	return host::bridge_del(br);
}

int br_add_interface(const char *br, const char *port)
{
	return host::bridge_addif(br, port);
}

int br_del_interface(const char *br, const char *port)
{
	return host::bridge_delif(br, port);
}

int br_set_stp_state(const char *br, int on)
{
	// The empty port name addresses the bridge itself, as in the other bridge-wide setters; the
	// per-port setters pass the port. Any nonzero on is written as 1.
	return host::bridge_param(br, "", "stp_state", on ? 1 : 0);
}

int br_set_bridge_forward_delay(const char *br, int seconds)
{
	// The kernel counts in hundredths of a second.
	return host::bridge_param(br, "", "forward_delay", seconds * 100L);
}

int br_set_bridge_max_age(const char *br, int seconds)
{
	// Converted to hundredths like the forward delay: 20 seconds is written as 2000.
	return host::bridge_param(br, "", "max_age", seconds * 100L);
}

int br_set_bridge_prio(const char *br, int prio)
{
	return host::bridge_param(br, "", "priority", prio);
}

int br_set_port_prio(const char *br, const char *port, int prio)
{
	return host::bridge_param(br, port, "priority", prio);
}

int br_set_path_cost(const char *br, const char *port, int cost)
{
	return host::bridge_param(br, port, "path_cost", cost);
}

int br_set_port_hairpin(const char *br, const char *port, int on)
{
	return host::bridge_param(br, port, "hairpin_mode", on ? 1 : 0);
}

int br_set_port_stp(const char *br, const char *port, int on)
{
	// A port leaves the spanning tree by losing its cost to the maximum.
	return host::bridge_param(br, port, "path_cost", on ? 100 : 65535);
}

// Stored bridge parameters: the LAN bridge keeps them in "lan_stp",
// "lan_fwd_delay" and "lan_max_age"; extra bridges in their "bridges" record
// (name>stp>priority>mtu>forward delay>max age).
static std::string bridge_field(const char *br, int idx, const char *lan_key, const char *def)
{
	// The LAN bridge is answered from its own key and idx is ignored; an empty value there gives
	// def.
	if (nvram_match("lan_ifname", br)) {
		std::string v = nvram_safe_get(lan_key);
		return v.empty() ? def : v;
	}
	std::string bridges = nvram_safe_get("bridges");
	for (std::string_view rec : foreach(bridges, " ")) {
		std::optional<std::string> name = getentrybyidx(rec, 0);
		// idx counts from 0 at the name: in "br1>1>128>1500>15>20", index 1 is the STP field and
		// index 4 the forward delay, 15. A bridge without a record gets def.
		if (name && *name == br)
			return getentrybyidx_d(rec, "><:,", idx, def);
	}
	return def;
}

std::string getBridgeSTPType(const char *br)
{
	// Stored "0" and "1" are turned into names; other text is returned unchanged.
	std::string t = bridge_field(br, 1, "lan_stp", "Off");
	if (t == "0")
		return "Off";
	if (t == "1")
		return "STP";
	return t;
}

bool getBridgeSTP(const char *br)
{
	// Relies on getBridgeSTPType having mapped "0" to "Off"; any other type name counts as on.
	return getBridgeSTPType(br) != "Off";
}

int getBridgeForwardDelay(const char *br)
{
	// The value is in seconds, the unit br_set_bridge_forward_delay takes. atoi turns text without
	// a leading number into 0, not into the default 15.
	return atoi(bridge_field(br, 4, "lan_fwd_delay", "15").c_str());
}

int getBridgeMaxAge(const char *br)
{
	return atoi(bridge_field(br, 5, "lan_max_age", "20").c_str());
}
