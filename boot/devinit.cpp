// Early initialisation: kernel file systems, the device tree, run-time
// directories, the board's drivers and switch, and the kernel tunables kept
// in NVRAM.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Turns a freshly started kernel into a system with device files, drivers and a configured switch,
// mostly by looping over constant tables. start_devinit has to run first: it mounts the file
// systems and the empty /dev in which start_sysinit creates further nodes. start_sysinit picks a
// board row by router code, and that row decides the MAC source, drivers, switch layout and LEDs;
// the switch roles go into NVRAM for later boot steps. The two sysctl routines share one callback,
// whose mode selects writing the tunables or forgetting them.
constexpr unsigned long legacy_magic = 0xC0ED0000;

struct mount_row {
	const char *src, *target, *type;
};

// Mounted from top to bottom: /sys has to be there before debugfs can go on a directory inside it.
constexpr mount_row kernel_mounts[] = {
	{"proc", "/proc", "proc"},
	{"sysfs", "/sys", "sysfs"},
	{"debugfs", "/sys/kernel/debug", "debugfs"},
	{"ramfs", "/tmp", "ramfs"},
};

struct node_row {
	const char *path;
	unsigned type;  // S_IFCHR or S_IFBLK
	unsigned mode, major, minor;
};

constexpr node_row early_nodes[] = {
	{"/dev/console", S_IFCHR, 0644, 5, 1},
	{"/dev/null", S_IFCHR, 0644, 1, 3},
};
constexpr node_row late_nodes[] = {
	{"/dev/nvram", S_IFCHR, 0644, 229, 0},
	{"/dev/watchdog", S_IFCHR, 0644, 10, 130},
};
constexpr node_row board_nodes[] = {
	{"/dev/mmc", S_IFBLK, 0660, 126, 0},  {"/dev/mmc0", S_IFBLK, 0660, 126, 1}, {"/dev/mmc1", S_IFBLK, 0660, 126, 2},
	{"/dev/mmc2", S_IFBLK, 0660, 126, 3}, {"/dev/mmc3", S_IFBLK, 0660, 126, 4}, {"/dev/gpio", S_IFCHR, 0644, 252, 0},
};

// The file type and the permission bits share one mode word: S_IFCHR with 0644 gives octal 020644.
template <size_t N> void make_nodes(const node_row (&rows)[N])
{
	for (const node_row &n : rows)
		vx_mknod(n.path, n.type | n.mode, n.major, n.minor);
}

// A parent stands before its child, as /var/lock before /var/lock/subsys, because each entry is
// made by a single mkdir.
constexpr const char *open_dirs[] = {
	"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock", "/var/lock/subsys", "/var/log", "/var/run", "/var/tmp",
};

// ---- the board table ----

constexpr const char *radio_base = "thermal_sys hwmon compat mac80211";
// The board table refers to these by index, so inserting a set in the middle would shift the
// others. The two literals after the empty one have no comma between them and together form set 1.
constexpr const char *driver_sets[] = {
	"",
	"rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc rt2800pci mt76 mt76x02-lib "
	"mt76x2-common mt76x2e",
	"mt76 mt76-connac-lib mt7615-common mt7615e mt76x02-lib mt76x2-common mt76x2e mt76x0-common mt76x0e mt7603e",
	"mt76 mt76x02-lib mt76x2-common mt76x2e",
	"rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc",
	"mt76 mt76x02-lib mt76x0-common mt76x0e",
};

// The port lists are in swconfig's notation, where "6t" is port 6 with tagged frames. "wan" and
// "lan" hold the switch port behind each socket, lan[0] being LAN 1.
struct switch_layout {
	const char *vlan1, *vlan2;
	int wan, lan[4];
};

// Rows 1 and 2 have the same VLANs and differ only in the order of the LAN sockets: LAN 1 is port
// 0 in the first and port 3 in the second.
constexpr switch_layout layouts[] = {
	{nullptr, nullptr, 0, {0, 0, 0, 0}},
	{"0 1 2 3 6t", "4 6t", 4, {0, 1, 2, 3}},
	{"0 1 2 3 6t", "4 6t", 4, {3, 2, 1, 0}},
	{"1 2 3 4 6t", "0 6t", 0, {1, 2, 3, 4}},
};

struct board_row {
	int code;
	const char *mac_file;
	long mac_offset;
	int drivers, extra_drivers;  // driver sets; 0 none
	int layout;                  // 0: no switch
	bool leds;
};

constexpr board_row boards[] = {
	{1093900, "/dev/mtdblock/5", 4, 2, 0, 2, true},
	{1097998, "/dev/mtdblock/5", 4, 2, 0, 2, false},
	{1102094, "/dev/mtdblock/5", 4, 2, 0, 2, false},
	{1057039, "/dev/mtdblock/2", 4, 2, 0, 2, false},
	{58391, "/dev/mtdblock/2", 4, 3, 0, 3, false},
	{57105, "/dev/mtdblock/2", 4, 4, 0, 0, false},
	{58129, "/dev/mtdblock/2", 40, 4, 5, 0, false},
};
// Used for any code not in the table; its own code 0 is never compared.
constexpr board_row other_board = {0, "/dev/mtdblock/2", 4, 1, 0, 1, false};

// The result refers to a constant table row or to the fallback, so it stays valid and callers need
// no check for a missing board.
const board_row &board_of(int code)
{
	for (const board_row &b : boards)
		if (b.code == code)
			return b;
	return other_board;
}

void load_drivers(int set)
{
	// The setting holds back set 2 only; other sets that contain mt76 modules still load.
	if (set == 2 && nvram_match("no_mt76", "1"))
		return;
	insmod(driver_sets[set]);
}

// The wired MAC from flash; erased flash (all 0xFF) gets a placeholder.
void configure_wired_mac(const board_row &b)
{
	FILE *f = vx_fopen(b.mac_file, "rb");
	if (!f)
		return;
	unsigned char m[6] = {0, 0, 0, 0, 0, 0};  // what a short read leaves
	// A failed seek skips the read and the message, and the address stays all zeros.
	if (fseek(f, b.mac_offset, SEEK_SET) == 0 && fread(m, 1, sizeof m, f) != sizeof m)
		fputs("short read of the MAC address\n", stderr);
	fclose(f);
	std::string mac = vx_sprintf("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
	fprintf(stderr, "configure mac address to %s\n", mac.c_str());
	bool erased = true;
	// One byte other than 0xFF is enough to keep the address as read: FF:FF:FF:FF:FF:FE does not
	// count as erased.
	for (unsigned char c : m)
		erased &= c == 0xFF;
	set_hwaddr("eth0", erased ? "00:11:22:33:44:55" : mac.c_str());
}

// Needs a layout with port lists; row 0 has null ones, so the caller skips it. The roles stored at
// the end are among the keys a restore carries over.
void configure_switch(const switch_layout &l)
{
	eval_va("swconfig", "dev", "eth0", "set", "reset", "1");
	eval_va("swconfig", "dev", "eth0", "set", "enable_vlan", "1");
	eval_va("swconfig", "dev", "eth0", "vlan", "1", "set", "ports", l.vlan1);
	eval_va("swconfig", "dev", "eth0", "vlan", "2", "set", "ports", l.vlan2);
	eval_va("swconfig", "dev", "eth0", "set", "apply");
	nvram_seti("sw_cpuport", 6);
	nvram_seti("sw_wan", l.wan);
	// The array counts from 0 and the keys from 1: layout 2 stores 3, 2, 1, 0 in "sw_lan1" to
	// "sw_lan4".
	for (int i = 0; i < 4; i++)
		nvram_nseti(l.lan[i], "sw_lan%d", i + 1);
}

// The switch LEDs of the one board that has them in the LED class.
void configure_leds()
{
	constexpr const char *colours[] = {"white", "orange"};
	constexpr const char *ports[] = {"wan", "lan1", "lan2", "lan3", "lan4"};
	// One bit per switch port, in the order of the names above: WAN on port 4 is 0x10, LAN 1 on
	// port 3 is 0x8. This matches layout 2, which the board with these LEDs uses.
	constexpr const char *masks[] = {"0x10", "0x8", "0x4", "0x2", "0x1"};
	auto led = [](const char *colour, const char *port, const char *attr, const char *value) {
		writestr(vx_sprintf("/sys/class/leds/%s:%s/%s", colour, port, attr).c_str(), value);
	};
	for (const char *c : colours)
		for (const char *p : ports)
			led(c, p, "brightness", "0");
	for (const char *c : colours) {
		bool white = c[0] == 'w';
		// The trigger comes first because an LED's trigger-specific attributes, written below,
		// appear in sysfs only once that trigger is selected.
		for (const char *p : ports)
			led(c, p, "trigger", "switch0");
		for (int i = 0; i < 5; i++)
			led(c, ports[i], "port_mask", masks[i]);
		for (const char *p : ports)
			led(c, p, "mode", "link");
		for (const char *p : ports)
			led(c, p, "speed_mask", white ? "0x8" : "0x4");
	}
	// These triggers belong to the radios' phys, so the wireless drivers have to be loaded before
	// this.
	writestr("/sys/class/leds/white:wlan2g/trigger", "phy0radio");
	writestr("/sys/class/leds/white:wlan5g/trigger", "phy1radio");
}

// Tunables that name a program the kernel runs as root: a setting must not
// choose it. A core pattern is one only in its "|program" form.
constexpr const char *program_tunables[] = {"kernel.modprobe", "kernel.hotplug", "kernel.poweroff_cmd"};

bool names_a_program(std::string_view key, std::string_view value)
{
	if (key == "kernel.core_pattern") {
		// Leading spaces are skipped, so " |prog" counts as a program, while "core" or a value of
		// spaces only does not.
		size_t first = value.find_first_not_of(' ');
		return first != std::string_view::npos && value[first] == '|';
	}
	for (const char *p : program_tunables)
		if (key == p)
			return true;
	return false;
}

// Callback for sysctl_apply. Mode 1 unsets the key and any other mode writes its value; a tunable
// whose directory the kernel lacks is left alone in both.
void copy_tunable(const char *dir, const char *key, const char *file, void *, int mode)
{
	if (!f_exists(dir))
		return;
	if (mode == 1) {
		nvram_unset(key);
		return;
	}
	std::string value = nvram_safe_get(key);
	// An empty or missing setting leaves the kernel's own value in force.
	if (value.empty())
		return;
	if (names_a_program(key, value)) {
		vx_loginfo("start_sysctl_config", "%s '%s' names a program to run; it is not written", key,
		           log_value(value).c_str());
		return;
	}
	writeproc(vx_truncate(vx_sprintf("%s/%s", dir, file), 127).c_str(), value);
}

}  // namespace

void start_devinit()
{
	vx_unlink("/etc/nvram/.lock");
	for (const mount_row &m : kernel_mounts)
		vx_mount(m.src, m.target, m.type, legacy_magic, nullptr);
	// An empty helper path keeps the kernel from starting a program for each device event; the
	// hotplug startup script runs further down, once the nodes and directories exist.
	vx_system("echo >/proc/sys/kernel/hotplug");
	// The new file system hides whatever /dev held, so the nodes and /dev/pts are created after
	// it.
	vx_system("mount -t tmpfs -o size=512K none /dev");
	make_nodes(early_nodes);
	vx_mkdir("/dev/pts", 0700);
	make_nodes(late_nodes);
	vx_mount("devpts", "/dev/pts", "devpts", legacy_magic, nullptr);
	vx_mount("devpts", "/proc/bus/usb", "usbfs", legacy_magic, nullptr);
	vx_mkdir("/tmp/www", 0700);
	vx_unlink("/tmp/nvram/.lock");
	vx_mkdir("/tmp/nvram", 0700);
	for (const char *d : open_dirs) {
		vx_mkdir(d, 0777);
		vx_chmod(d, 0777);  // the umask must not narrow them
	}
	fputs("starting hotplug\n", stderr);
	eval_va("/etc/hotplug2.startup");

	std::string aqd = nvram_safe_get("svqos_aqd");
	// Any other setting falls back to sfq, so the module name built from this is one of three
	// fixed ones.
	const char *qdisc = aqd == "fq_codel" ? "fq_codel" : aqd == "pie" ? "pie" : "sfq";
	insmod(vx_sprintf("sch_%s", qdisc));
	writeprocsysnet("core/default_qdisc", qdisc);
	// Written second so that it replaces the choice above: with bbr the default is fq_codel
	// whatever "svqos_aqd" says.
	if (nvram_match("tcp_congestion_control", "bbr"))
		writeprocsysnet("core/default_qdisc", "fq_codel");

	int oops = getMTD("oops");
	// A partition found by name goes before the setting. The setting is free text, so it is quoted
	// for the command line.
	if (oops > 0)
		sysprintf("insmod mtdoops mtddev=%d", oops);
	else if (nvram_match("mtdoops", "1"))
		sysprintf("insmod mtdoops mtddev=%s", shell_quote(nvram_safe_get("mtdoops_dev")).c_str());
	fputs("done\n", stderr);
}

void start_sysinit()
{
	make_nodes(board_nodes);
	vx_console_loglevel(nvram_geti("console_loglevel"));
	if (!nvram_matchi("disable_watchdog", 1))
		insmod("mt7621_wdt");
	vx_set_clock(0);
	nvram_set("wl0_ifname", "ra0");
	// The Ethernet driver goes in before the MAC address and the switch are set through eth0.
	insmod("raeth rt2880_wdt");

	const board_row &b = board_of(getRouterBrand());
	configure_wired_mac(b);
	insmod(radio_base);
	load_drivers(b.drivers);
	// Set 0 means none. Board 58129 loads set 4 and then set 5.
	if (b.extra_drivers)
		load_drivers(b.extra_drivers);
	if (b.layout)
		configure_switch(layouts[b.layout]);
	if (b.leds)
		configure_leds();

	ifconfig("eth0", 4163, nullptr, nullptr);
	// Port 0 defaults to VLAN 2 and ports 1 to 4 to VLAN 1. Port 5 carries both, with its tag mark
	// in the thousands form that recode_port_vlans produces (16 becomes 16000).
	nvram_default_geti("port0vlans", 2);
	for (int i = 1; i <= 4; i++)
		nvram_default_ngeti(1, "port%dvlans", i);
	nvram_default_get("port5vlans", "1 2 16000");
	// Has to precede the two adds: it makes the new interfaces "vlan1" and "vlan2", the names the
	// board overrides use for LAN and WAN.
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	eval_va("vconfig", "add", "eth0", "1");
	eval_va("vconfig", "add", "eth0", "2");
	// Read back from the interface, so the stored address is the one in use, placeholder included.
	// If none can be read, the old key stays.
	std::string mac = get_hwaddr("eth0");
	if (!mac.empty())
		nvram_set("et0macaddr_safe", mac);
}

void start_loadfwmodules()
{
	insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
	       "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent ipv6 xt_geoip xt_TARPIT xt_lscan xt_psd ipt_recent "
	       "xt_conntrack xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE "
	       "iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah");
}

void start_sysctl_config()
{
	sysctl_apply(0, copy_tunable);
}

// Forgets the stored values only; copy_tunable writes nothing to the kernel in this mode.
void start_sysctl_cleanup()
{
	sysctl_apply(1, copy_tunable);
}
