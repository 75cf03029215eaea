// Boot and system lifecycle in a simulated device: early initialisation, the
// store's housekeeping and defaults, the start and stop sequences and the
// boot-failure counter.
#include "tests/device/device.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Runs service rows in a simulated device and checks what they leave behind: settings read with
// get, files read back, and the journal of commands, signals and log lines in the order they
// happened. A case typically builds a device, sets up the store, flash or process list, starts
// rows and then compares. line_index gives the position of the first line equal to the text, or
// -1, so tests can compare order as well as presence. Tests about flash power-cycle the device
// before they look again.
static int line_index(const device &d, const std::string &line)
{
	lines j = d.journal_lines();
	auto it = std::find(j.begin(), j.end(), line);
	return it == j.end() ? -1 : int(it - j.begin());
}

// The rows the firmware's init program runs, in its order.
static void boot(const device &d)
{
	// check_bootfails counts the boot before init_start completes it; the test of unfinished boots
	// runs the same rows without the last one.
	for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
		d.service({row, "start"});
}

// ---- early initialisation ----

TEST(sysinit, board_table_mac_drivers_and_switch)
{
	const struct {
		const char *brand;
		const char *mac_file;
		// Where the six address bytes start in mac_file, within the 64 bytes the test writes.
		long offset;
		const char *drivers;  // the module loaded last
		bool has_switch;
		const char *lan1;
	} cases[] = {
		{"0", "/dev/mtdblock/2", 4, "mt76x2e", true, "0"},
		{"1093900", "/dev/mtdblock/5", 4, "mt7603e", true, "3"},
		{"58391", "/dev/mtdblock/2", 4, "mt76x2e", true, "1"},
		{"57105", "/dev/mtdblock/2", 4, "rt2800soc", false, ""},
		{"58129", "/dev/mtdblock/2", 40, "mt76x0e", false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.brand);
		// The interface starts with another address, so the one expected below can come only from
		// the flash image.
		device d(std::string("brand=") + c.brand + "\niface=eth0 02:00:00:00:00:01 ether\n");
		std::string flash(64, '\0');
		// The length is given because the address begins with a zero byte, which would end a plain
		// C string at once.
		flash.replace(size_t(c.offset), 6, "\x00\x90\x4c\x0a\x0b\x0c", 6);
		d.write(c.mac_file, flash);
		run_result r = d.service({"sysinit", "start"});
		EXPECT_NE(r.err.find("configure mac address to 00:90:4C:0A:0B:0C\n"), std::string::npos) << r.err;
		EXPECT_TRUE(d.journal_has({"kernel ifconfig eth0 hw ether 00:90:4C:0A:0B:0C"})) << d.journal();
		EXPECT_EQ(d.get("et0macaddr_safe"), "00:90:4C:0A:0B:0C");
		// Both are positions in the journal: a driver that was never loaded gives -1 and fails
		// once mac80211 is there.
		EXPECT_GE(line_index(d, std::string("run insmod ") + c.drivers), line_index(d, "run insmod mac80211"));
		EXPECT_EQ(bool(d.journal_has({"run swconfig dev eth0 set apply"})), c.has_switch);
		// On boards without a switch, get gives "" for the switch keys, which is why their rows
		// hold an empty lan1.
		EXPECT_EQ(d.get("sw_lan1"), c.lan1);
		EXPECT_EQ(d.get("sw_cpuport"), c.has_switch ? "6" : "");
		EXPECT_EQ(d.get("wl0_ifname"), "ra0");
		EXPECT_EQ(d.get("port5vlans"), "1 2 16000");
		// vlan1 and vlan2 on eth0, named by the VLAN number alone.
		EXPECT_EQ(d.run(probe({"iflist", "vlan"})).out, "vlan1 vlan2\n");
	}
}

TEST(sysinit, erased_flash_and_missing_drivers)
{
	device d("brand=1057039\niface=eth0 02:00:00:00:00:01 ether\n");
	// Four bytes of padding put the erased 0xff bytes at offset 4, where this board keeps its
	// address. The message still prints what was read, but the interface must get the fixed
	// fallback address.
	d.write("/dev/mtdblock/2", std::string(4, '\0') + std::string(6, '\xff'));
	d.set("no_mt76", "1");
	d.set("port5vlans", "1 2");
	run_result r = d.service({"sysinit", "start"});
	EXPECT_NE(r.err.find("configure mac address to FF:FF:FF:FF:FF:FF\n"), std::string::npos) << r.err;
	EXPECT_TRUE(d.journal_has({"kernel ifconfig eth0 hw ether 00:11:22:33:44:55"}));
	EXPECT_FALSE(d.journal_has({"run insmod mt76"}));  // no radio drivers of set 2
	EXPECT_TRUE(d.journal_has({"run insmod mac80211"}));
	EXPECT_TRUE(d.journal_has({"run swconfig dev eth0 vlan 1 set ports '0 1 2 3 6t'"}));
	EXPECT_EQ(d.get("port5vlans"), "1 2");  // already set: left alone
}

TEST(devinit, default_queueing_discipline)
{
	// cake ends up with the sfq module in both of its rows; with bbr as congestion control the
	// default qdisc becomes fq_codel while the loaded module stays the same.
	const struct {
		const char *aqd, *congestion, *module, *qdisc;
	} cases[] = {
		{"fq_codel", "", "sch_fq_codel", "fq_codel"},
		{"pie", "", "sch_pie", "pie"},
		{"cake", "", "sch_sfq", "sfq"},
		{"cake", "bbr", "sch_sfq", "fq_codel"},
	};
	for (const auto &c : cases) {
		device d;
		d.set("svqos_aqd", c.aqd);
		d.set("tcp_congestion_control", c.congestion);
		d.service({"devinit", "start"});
		EXPECT_TRUE(d.journal_has({std::string("run insmod ") + c.module})) << c.aqd;
		EXPECT_EQ(d.read("/proc/sys/net/core/default_qdisc"), c.qdisc) << c.aqd << c.congestion;
	}
}

// The flash partition for kernel oops reports: the board's, else the setting's,
// which stays one word of the shell line whatever it holds.
TEST(devinit, oops_partition)
{
	// The first row sets both sources, 7 from the board and 9 from the setting, and the board
	// wins. In the third the whole setting is quoted, so the shell takes the semicolon as text and
	// runs no second command.
	const struct {
		const char *board, *enable, *dev, *line;
	} cases[] = {
		{"mtd=oops 7\n", "1", "9", "shell insmod mtdoops mtddev=7"},
		{"", "1", "9", "shell insmod mtdoops mtddev=9"},
		{"", "1", "9; touch /tmp/x", "shell insmod mtdoops mtddev='9; touch /tmp/x'"},
		{"", "0", "9", nullptr},
	};
	for (const auto &c : cases) {
		device d;
		// The line is appended to the existing description, so the rest of the simulated board
		// stays as it was.
		d.write("/etc/orvane/board.conf", d.read("/etc/orvane/board.conf") + c.board);
		d.set("mtdoops", c.enable);
		d.set("mtdoops_dev", c.dev);
		d.service({"devinit", "start"});
		// With a null line the search uses only the start of the command, so loading the module
		// with any partition fails the test.
		if (c.line)
			EXPECT_TRUE(d.journal_has({c.line})) << c.dev << "\n" << d.journal();
		else
			EXPECT_EQ(d.journal_find("shell insmod mtdoops"), -1);
	}
}

TEST(devinit, mounts_nodes_and_run_time_directories)
{
	device d;
	d.service({"devinit", "start"});
	for (const char *l : {"kernel mount -t proc proc /proc", "kernel mount -t ramfs ramfs /tmp",
	                      "shell mount -t tmpfs -o size=512K none /dev", "kernel mknod /dev/nvram c 229 0",
	                      "kernel mount -t usbfs devpts /proc/bus/usb", "run /etc/hotplug2.startup"})
		EXPECT_TRUE(d.journal_has({l})) << l << "\n" << d.journal();
	struct stat st;
	ASSERT_EQ(stat(d.path("/var/run").c_str(), &st), 0);
	// All nine permission bits must be there, so a umask must not have trimmed them.
	EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST(sysctl, tunables_between_nvram_and_the_kernel)
{
	device d;
	d.write("/proc/sys/net/ipv4/tcp_fin_timeout", "60");
	d.write("/proc/sys/net/ipv4/tcp_syncookies", "0");
	d.set("net.ipv4.tcp_fin_timeout", "30");
	d.set("net.ipv4.tcp_syncookies", "");
	d.service({"sysctl_config", "start"});
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/tcp_fin_timeout"), "30");
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/tcp_syncookies"), "0");  // never an empty value
	// Cleanup drops the key from the store only; the value already handed to the kernel stays in
	// force.
	d.service({"sysctl_cleanup", "start"});
	EXPECT_EQ(d.run({"nvram", "show"}).out.find("net.ipv4.tcp_fin_timeout"), std::string::npos);
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/tcp_fin_timeout"), "30");
}

// A tunable that names a program the kernel runs as root is never written
// from a setting, at the firewall's start either; a core file path is.
TEST(sysctl, tunables_that_run_a_program_are_not_written)
{
	const struct {
		const char *key, *value;
		bool written;
	} cases[] = {
		{"kernel.core_pattern", "|/tmp/pwn.sh %p", false},
		{"kernel.core_pattern", " |/bin/busybox telnetd -l /bin/sh -p 2323", false},
		{"kernel.core_pattern", "/tmp/core.%e.%p", true},
		{"kernel.modprobe", "/tmp/pwn.sh", false},
		{"kernel.hotplug", "/tmp/pwn.sh", false},
		{"kernel.poweroff_cmd", "/tmp/pwn.sh", false},
		{"kernel.panic", "10", true},
	};
	// Both rows apply the tunables, so each case runs through each of them on a fresh device.
	for (const char *how : {"sysctl_config", "firewall"})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(how) + " " + c.key + "=" + c.value);
			device d;
			// Drops the seven characters of "kernel.", so kernel.panic is read from
			// /proc/sys/kernel/panic.
			std::string file = "/proc/sys/kernel/" + std::string(c.key).substr(7);
			d.write(file, "kept");
			d.set(c.key, c.value);
			d.service({how, "start"});
			EXPECT_EQ(d.read(file), c.written ? c.value : "kept");
			// Both sides are truth values: a refused tunable must be logged and a written one must
			// not.
			EXPECT_EQ(d.journal_find("log start_sysctl_config: " + std::string(c.key) + " '") >= 0,
			          !c.written)
				<< d.journal();
		}
}

// The time zone is one line of /tmp/TZ: a line end in the setting cuts it.
TEST(timezone, the_zone_file_holds_one_line)
{
	device d;
	// The line end is a real one here, while the log line expected below shows it as a backslash
	// and an n, so the log entry stays on one line too.
	d.seed({{"time_zone", "CET-1CEST\nTZ=evil"}, {"dnsmasq_enable", "1"}});
	d.service({"dnsmasq", "start"});
	EXPECT_TRUE(d.file_is("/tmp/TZ", {"CET-1CEST"}));
	EXPECT_GE(d.journal_find("log update_timezone: time_zone 'CET-1CEST\\nTZ=evil' is not a text without control "
	                         "characters; it is cut at the first one"),
	          0)
		<< d.journal();
}

// The resolver file names the LAN's domain; a setting with a line end
// cannot add a name server to it.
TEST(mkfiles, the_resolver_file_takes_only_a_domain_name)
{
	// An empty domain is no error and just leaves out the search line. A line end or a blank
	// refuses the whole value: nothing before it is used, unlike the time zone, which is cut.
	const struct {
		const char *domain;
		std::vector<std::string> resolv;
		bool refused;
	} cases[] = {
		{"home.lan", {"nameserver 192.0.2.53", "search home.lan"}, false},
		{"", {"nameserver 192.0.2.53"}, false},
		{"lan\nnameserver 203.0.113.66", {"nameserver 192.0.2.53"}, true},
		{"a b", {"nameserver 192.0.2.53"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.domain);
		device d;
		d.seed({{"lan_domain", c.domain}, {"wan_dns", "192.0.2.53"}, {"dnsmasq_enable", "0"}});
		d.service({"mkfiles", "start"});
		EXPECT_TRUE(d.file_is("/tmp/resolv.conf", c.resolv));
		EXPECT_EQ(d.journal_find("log dns_to_resolv: lan_domain ") >= 0, c.refused) << d.journal();
	}
}

TEST(mkfiles, account_files_cannot_gain_lines_or_fields)
{
	// An unusable hash becomes "*", which no password matches. The empty one matters as well,
	// since an empty field in passwd would mean a login without a password.
	const struct {
		const char *hash, *field;
	} cases[] = {
		{"$1$abcdefgh$0123456789012345678901", "$1$abcdefgh$0123456789012345678901"},
		{"x:0:0::/:/bin/sh\nevil", "*"},
		{"", "*"},
	};
	for (const auto &c : cases) {
		device d;
		d.run(probe({"nvset", "http_passwd", c.hash}));
		d.service({"mkfiles", "start"});
		std::string passwd = d.read("/tmp/etc/passwd");
		// The whole file is compared, so a single extra line or field fails; root and reboot share
		// the same password field.
		EXPECT_EQ(passwd, std::string("root:") + c.field + ":0:0:Root User,,,:/tmp/root:/bin/sh\nreboot:" + c.field +
		                      ":0:0:Root User,,,:/tmp/root:/sbin/reboot\nnobody:x:99:99:Nobody:/:/bin/false\n");
		EXPECT_TRUE(d.file_is("/tmp/etc/group", {"root:x:0:", "nobody:x:99:"}));
	}
	device d;
	d.service({"mkfiles", "start"});
	struct stat st;
	ASSERT_EQ(stat(d.path("/tmp").c_str(), &st), 0);
	// The leading 1 is the sticky bit: everyone may write in /tmp, but ordinary users may not
	// remove each other's files.
	EXPECT_EQ(st.st_mode & 07777, 01777u);
	EXPECT_TRUE(d.exists("/var/spool/cron/crontabs/root"));
}

// ---- housekeeping and defaults ----

TEST(housekeeping, volatile_keys_and_qos_lists)
{
	device d;
	// nvram_ver is already 13, the version the upgrade test below ends at, so what changes here is
	// the work of the regular housekeeping.
	d.seed({
		{"action_service", "start_pppoe"}, {"forward_port7", "x"}, {"svqos_port2bw", "full"},
		{"openvpn_lzo", "1"}, {"openvpncl_lzo", "1"}, {"svqos_aqd", "cake"}, {"nvram_ver", "13"},
		{"svqos_macs", "00:11:22:33:44:55 100 200 hostapd 1 2 | aa:bb:cc:dd:ee:ff 10 20 user |"},
		{"svqos_ips", "10.0.0.1 5 6 x y | 10.0.0.2 7 8 |"},
	});
	d.service({"nvram", "start"});
	EXPECT_EQ(d.get("action_service"), "");
	EXPECT_EQ(d.get("forward_port7"), "");
	EXPECT_EQ(d.get("forward_cur"), "0");
	EXPECT_EQ(d.get("svqos_port2bw"), "FULL");
	EXPECT_EQ(d.get("openvpn_lzo"), "adaptive");
	EXPECT_EQ(d.get("openvpncl_lzo"), "adaptive");
	EXPECT_EQ(d.get("svqos_aqd"), "sfq");
	// The old four-field record, last of its list, gains two "0" fields; the
	// hostapd record goes.
	EXPECT_EQ(d.get("svqos_macs"), "aa:bb:cc:dd:ee:ff 10 20 user 0 0 |");
	// The first record already has five fields and stays; the last has three and is filled up to
	// five.
	EXPECT_EQ(d.get("svqos_ips"), "10.0.0.1 5 6 x y | 10.0.0.2 7 8 0 0 |");
}

TEST(housekeeping, old_layouts_are_upgraded_once)
{
	device d;
	// path1 holds "ath1" inside a longer word, and so checks that only whole names are renamed,
	// both as a key and in lan_ifnames.
	d.seed({
		{"router_name", "old"},
		{"nvram_ver", "4"},
		{"ath0_ssid", "home net"},
		{"bat_ath1_x", "1"},
		{"lan_ifnames", "vlan1 ath0 ath1.1 path1"},
		{"path1", "ath0"},
		{"bridgesif", "br0>ath0>10 br1>eth1>5>1>0>50"},
		{"static_route", "10.0.0.0:255.0.0.0:10.1.1.1:1:ath0"},
		{"sv_localdns", "10.0.0.53"},
	});
	d.service({"nvram", "start"});
	EXPECT_EQ(d.get("wlan0_ssid"), "home net");
	EXPECT_EQ(d.get("ath0_ssid"), "");
	EXPECT_EQ(d.get("bat_wlan1_x"), "1");
	EXPECT_EQ(d.get("lan_ifnames"), "vlan1 wlan0 wlan1.1 path1");
	EXPECT_EQ(d.get("path1"), "wlan0");  // the key keeps its name; its value's word changes
	// The short record is filled up to six parts with 0, 1 and 100; the one that already has six
	// is not touched.
	EXPECT_EQ(d.get("bridgesif"), "br0>wlan0>10>0>1>100 br1>eth1>5>1>0>50");
	EXPECT_EQ(d.get("static_route"), "10.0.0.0:255.0.0.0:10.1.1.1:1:wlan0:");
	EXPECT_EQ(d.get("lan_dns"), "10.0.0.53");
	EXPECT_EQ(d.get("nvram_ver"), "13");
	// Layout 10 drops the port VLANs of older layouts (after 6 recoded them).
	EXPECT_EQ(d.get("vlans"), "0");
	EXPECT_EQ(d.get("portvlanlist"), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");

	// From version 5 on, the renames are not repeated.
	device e;
	e.set("router_name", "old");
	e.set("nvram_ver", "5");
	e.set("ath0_x", "y");
	e.service({"nvram", "start"});
	EXPECT_EQ(e.get("ath0_x"), "y");
	EXPECT_EQ(e.get("nvram_ver"), "13");

	// An erased store is no old layout: what early boot wrote stays.
	device fresh;
	fresh.set("port0vlans", "2");
	fresh.service({"nvram", "start"});
	EXPECT_EQ(fresh.get("port0vlans"), "2");
	EXPECT_EQ(fresh.get("nvram_ver"), "");
}

TEST(restore_defaults, an_erased_store_is_filled_and_radio_keys_follow_the_radios)
{
	const struct {
		int radios;
		bool wl1, wl2;
	} cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
	for (const auto &c : cases) {
		std::string board = "cpu_scale=20\nradios=" + std::to_string(c.radios) + "\n";
		for (int i = 0; i < c.radios; i++)
			board += "radio" + std::to_string(i) + ".bands=2g\n";
		device d(board);
		// The mode makes it executable, as the test expects the script to be run.
		d.write("/etc/config/x.pf", "", 0755);
		d.service({"restore_defaults", "start"});
		EXPECT_EQ(d.get("router_name"), "Orvane") << c.radios;
		EXPECT_EQ(d.get("lan_ipaddr"), "192.168.1.1");
		EXPECT_EQ(d.get("lan_ifname"), "br0");
		EXPECT_EQ(d.get("http_passwd").substr(0, 3), "$1$");
		EXPECT_EQ(d.get("sysup"), "0");
		std::string all = d.run({"nvram", "show"}).out;
		// The line end before the name ties the match to the start of a key, so a key with wlan1_
		// in its middle does not count.
		EXPECT_EQ(all.find("\nwlan1_") != std::string::npos, c.wl1) << c.radios;
		EXPECT_EQ(all.find("\nwlan2_") != std::string::npos, c.wl2) << c.radios;
		EXPECT_TRUE(d.journal_has({"run /etc/config/x.pf"}));
	}
}

TEST(restore_defaults, what_is_kept_and_what_is_fixed_on_a_normal_boot)
{
	device d;
	d.service({"restore_defaults", "start"});  // first boot: everything
	d.set("lan_ipaddr", "10.1.1.1");
	// A plain name does not survive the restore, while the "$1$" form set further down does.
	d.set("http_username", "admin");
	d.set("dhcp_start", "100");
	d.set("clkfreq", "880,440");
	d.set("wanup", "1");
	d.service({"restore_defaults", "start"});
	EXPECT_EQ(d.get("lan_ipaddr"), "10.1.1.1");
	EXPECT_NE(d.get("http_username"), "admin");
	EXPECT_EQ(d.get("dhcp_start"), "10.1.1.100");
	// Taken from the part of clkfreq before the comma.
	EXPECT_EQ(d.get("overclocking"), "880");
	EXPECT_EQ(d.get("wanup"), "0");
	d.set("http_username", "$1$own$hash");
	d.set("dhcp_start", "");  // empty stays empty, never "10.1.1."
	d.service({"restore_defaults", "start"});
	EXPECT_EQ(d.get("http_username"), "$1$own$hash");
	EXPECT_EQ(d.get("dhcp_start"), "");
}

// A factory reset, asked for at boot or by command, erases what the owner set
// and brings the factory values back, on flash too.
TEST(factory_reset, custom_keys_go_and_factory_values_return_on_flash)
{
	const struct {
		const char *name;
		void (*reset)(const device &);
	} cases[] = {
		{"sv_restore_defaults=1 at boot",
		 [](const device &d) {
			 d.set("sv_restore_defaults", "1");
			 // The flag must reach flash, or the power cycle would lose it before the boot that
			 // acts on it.
			 d.run({"nvram", "commit"});
			 d.power_cycle();
			 boot(d);
		 }},
		{"service defaults start", [](const device &d) { EXPECT_EQ(d.service({"defaults", "start"}).status, 0); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		device d;
		boot(d);
		d.seed({{"my_own_key", "x"}, {"lan_ipaddr", "10.1.1.1"}, {"router_name", "mine"}});
		// The owner's values are put on flash first; otherwise the power cycle alone would remove
		// them and the test would prove nothing.
		ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
		c.reset(d);
		// This power cycle leaves only what the reset itself brought to flash.
		d.power_cycle();
		EXPECT_EQ(d.run({"nvram", "get", "my_own_key"}).out, "");
		EXPECT_EQ(d.get("lan_ipaddr"), "192.168.1.1");
		EXPECT_EQ(d.get("router_name"), "Orvane");
		EXPECT_EQ(d.get("sv_restore_defaults"), "0");
	}
}

TEST(post_sysinit, banner_forwarding_and_host_name)
{
	device d;
	d.service({"post_sysinit", "start"});
	std::string banner = d.read("/tmp/loginprompt");
	EXPECT_EQ(banner.substr(0, 7), "ORVANE ");
	EXPECT_NE(banner.find("\nRelease: "), std::string::npos);
	EXPECT_NE(banner.find("\nBoard: Generic Router\n"), std::string::npos);
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "0");  // until the firewall is loaded
	EXPECT_EQ(d.read("/proc/sys/vm/dirty_writeback_centisecs"), "1500");
	EXPECT_TRUE(d.journal_has({"kernel hostname Orvane"})) << d.journal();
	EXPECT_EQ(d.get("nvram_ver"), "13");
}

TEST(boot, forwarding_comes_on_with_the_firewall)
{
	device d;
	boot(d);
	int loaded = d.journal_find("run iptables-restore /tmp/.ipt");
	// Asserted first, so that the forwarding value is read only from a boot that loaded the
	// firewall.
	ASSERT_GE(loaded, 0) << d.journal();
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/ip_forward"), "1");
}

TEST(boot, a_first_boot_keeps_what_early_boot_learnt_and_a_second_boot_keeps_the_store)
{
	device d;
	boot(d);
	// The switch roles written before the restore survive it.
	EXPECT_EQ(d.get("sw_cpuport"), "6");
	EXPECT_EQ(d.get("port0vlans"), "2");
	EXPECT_NE(d.get("et0macaddr_safe"), "");
	EXPECT_EQ(d.get("sysup"), "1");
	EXPECT_EQ(d.get("boot_fails"), "0");
	d.set("router_name", "mine");
	d.run({"nvram", "commit"});
	d.power_cycle();
	// Clears the first boot's lines, so the message below must come from the second boot.
	d.clear_journal();
	boot(d);
	EXPECT_EQ(d.get("router_name"), "mine");
	EXPECT_TRUE(d.journal_has({"log init: no previous bootfails detected! (all ok)"}));
}

// ---- orchestration ----

TEST(init_start, the_steps_in_order_with_their_crash_tags)
{
	device d;
	// The WAN it starts comes up at once (no WAN type is set), and the IPv6
	// services the WAN-up sequence restarts would add their crash tags.
	d.set("ipv6_enable", "0");
	d.service({"init_start", "start"});
	// These seven come from the one startservices command, between the LAN steps and the WAN; the
	// modules_wait command must come after it.
	const lines on_demand = {"dnsmasq", "sshd", "telnetd", "snmp", "ttraff", "wol", "notifier"};  // "startservices"
	lines expected = {"init_start", "start_jffs2", "start_syslog", "start_ipv6", "start_resetbutton",
	                  "start_setup_vlans", "start_bridging", "start_ubus", "start_lan", "start_setup_vlans",
	                  "start_stabridge", "start_vlantagging", "start_bridgesif", "start_usteer"};
	expected.insert(expected.end(), on_demand.begin(), on_demand.end());
	for (const char *t : {"start_wan_boot", "start_ttraff", "start_radio_on", "start_radio_timer", "start_chilli",
	                      "start_wifidog", "start_httpd", "stop_resetbutton", "start_resetbutton", "modules_wait"})
		expected.push_back(t);
	// The lists must be equal, not just share their entries: a step added, dropped or moved in the
	// sequence has to be changed here too.
	EXPECT_EQ(d.tags(), expected);
	int services = line_index(d, "run startservices"), modules = line_index(d, "run startservice_f modules_wait");
	EXPECT_GE(services, 0);
	EXPECT_GT(modules, services);
	EXPECT_TRUE(d.journal_has({"kernel led 1 off"}));
	EXPECT_EQ(d.get("sysup"), "1");

	// The radios come on unless both switches say off.
	const struct {
		const char *button, *boot_off, *tag;
		bool leds_off;
	} radios[] = {{"1", "0", "start_radio_on", false}, {"1", "1", "start_radio_off", true}, {"0", "1", "start_radio_on", false}};
	for (const auto &r : radios) {
		device e;
		e.set("radiooff_button", r.button);
		e.set("radiooff_boot_off", r.boot_off);
		e.service({"init_start", "start"});
		lines t = e.tags();
		EXPECT_NE(std::find(t.begin(), t.end(), r.tag), t.end()) << r.button << r.boot_off;
		EXPECT_EQ(bool(e.journal_has({"kernel led 29 off"})), r.leds_off);
	}
}

TEST(init_stop, the_steps_in_order_with_their_crash_tags)
{
	device d;
	d.service({"init_stop", "start"});
	// The service tags come right after init_stop, before the interfaces are taken down.
	lines expected = {"init_stop", "dnsmasq", "sshd", "telnetd", "snmp", "ttraff", "wol", "notifier",  // "stopservices"
	                  "stop_radio_timer", "stop_ttraff", "stop_wan", "stop_stabridge", "stop_bridging", "stop_bridgesif",
	                  "stop_vlantagging", "stop_usteer", "stop_ubus", "stop_lan", "stop_resetbutton", "stop_ipv6",
	                  "start_run_rc_shutdown"};
	EXPECT_EQ(d.tags(), expected);
}

TEST(init_stop, kills_the_dhcp_client_first_and_ends_with_the_shutdown_scripts)
{
	device d;
	// Each line is a process number and a name; with an entry present, the kill shows up in the
	// journal as a signal line.
	d.write("/sim/procs", "1200 udhcpc\n");
	d.set("rc_shutdown", "echo bye");
	d.service({"init_stop", "start"});
	lines j = d.journal_lines();
	ASSERT_FALSE(j.empty());
	EXPECT_EQ(j[0], "signal 9 udhcpc");
	EXPECT_EQ(j[1], "run stopservices");
	EXPECT_EQ(j.back(), "run /tmp/.rc_shutdown");
}

TEST(bootfails, the_counter_over_successive_boots)
{
	// An empty counter counts like 0. The row from 3 to 4 is below the limit, and 6, the value
	// stored by the reset, is never raised. The step from 4 has its own test because it erases the
	// store, which the router_name check here rules out.
	const struct {
		const char *before;
		const char *after;
		const char *log;
	} cases[] = {
		{"", "1", "log init: no previous bootfails detected! (all ok)"},
		{"0", "1", "log init: no previous bootfails detected! (all ok)"},
		{"3", "4", "log init: boot failed 3 times, will reset after 5 attempts"},
		{"6", "6", "log init: boot still failed after reset. hopeless. do not alter count anymore"},
	};
	for (const auto &c : cases) {
		device d;
		d.set("boot_fails", c.before);
		d.set("router_name", "kept");
		d.service({"check_bootfails", "start"});
		EXPECT_EQ(d.get("boot_fails"), c.after) << c.before;
		EXPECT_TRUE(d.journal_has({c.log})) << d.journal();
		EXPECT_EQ(d.get("router_name"), "kept");
	}
	device off;
	off.set("no_bootfails", "1");
	off.set("boot_fails", "3");
	// With the check switched off nothing may happen, not even a log line, so the whole journal
	// must be empty.
	off.service({"check_bootfails", "start"});
	EXPECT_EQ(off.get("boot_fails"), "3");
	EXPECT_EQ(off.journal(), "");
}

// Boots that never complete (the power goes before the end of init_start)
// each count on flash; the fifth resets the store.
TEST(bootfails, boots_that_never_complete_count_on_flash)
{
	device d;
	// There is no 5: the fifth boot finds 4, resets and stores 6, so a further failed boot does
	// not reset again.
	for (const char *count : {"1", "2", "3", "4", "6"}) {
		for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails"})
			d.service({row, "start"});
		// The power goes before init_start could clear the counter, so get reads what had reached
		// flash by then.
		d.power_cycle();
		EXPECT_EQ(d.get("boot_fails"), count);
	}
}

TEST(bootfails, the_fifth_failed_boot_resets_and_reboots)
{
	device d;
	d.set("boot_fails", "4");
	d.set("boot_fail_open", "0");
	d.set("boot_fail_keepip", "1");
	d.set("lan_ipaddr", "10.0.0.1");
	d.set("lan_netmask", "255.0.0.0");
	d.set("lan_gateway", "10.0.0.254");
	d.set("router_name", "gone");
	d.write("/sim/procs", "1 init\n");
	d.service({"check_bootfails", "start"});
	EXPECT_TRUE(d.journal_has({"log init: boot failed 4 times, will reset after 5 attempts"}));
	EXPECT_TRUE(d.journal_has({"log init: boot failed 5 times, do reset and reboot"}));
	EXPECT_TRUE(d.journal_has({"signal 15 init"}));
	EXPECT_TRUE(d.journal_has({"sleep 20"}));
	std::string expected = "boot_fail_keepip=1\n";  // not kept: the store is erased
	std::string all = d.run({"nvram", "show"}).out;
	lines keys;
	std::stringstream s(all);
	for (std::string l; std::getline(s, l);)
		keys.push_back(l);
	// After the reset only these five keys and eight net_mode keys, two for each i from 0 to 3,
	// may be left: with boot_fail_keepip at 1 the LAN addresses remain, while router_name is gone.
	lines want = {"boot_fails=6", "boot_last_fail=6", "lan_gateway=10.0.0.254", "lan_ipaddr=10.0.0.1",
	              "lan_netmask=255.0.0.0"};
	for (int i = 0; i < 4; i++) {
		want.push_back("wl" + std::to_string(i) + "_net_mode=disabled");
		want.push_back("wlan" + std::to_string(i) + "_net_mode=disabled");
	}
	// The loop above adds wl and wlan names in turn; sorting brings them into the order nvram show
	// prints.
	std::sort(want.begin(), want.end());
	EXPECT_EQ(keys, want);
	// And on flash: the reset is committed.
	d.power_cycle();
	EXPECT_EQ(d.get("boot_fails"), "6");
	// A completed boot sets the counter back.
	d.service({"reset_bootfails", "start"});
	EXPECT_EQ(d.get("boot_fails"), "0");
}

TEST(hostname, names_from_the_settings)
{
	device d;
	d.service({"hostname", "start"});
	EXPECT_TRUE(d.journal_has({"kernel hostname orvane"}));
	// No wan_domain is set yet, so no domain name may be passed to the kernel.
	EXPECT_FALSE(d.journal().find("domainname") != std::string::npos);
	d.set("router_name", "gw");
	d.set("wan_domain", "example.net");
	d.service({"hostname", "start"});
	EXPECT_TRUE(d.journal_has({"kernel hostname gw"}));
	EXPECT_TRUE(d.journal_has({"kernel domainname example.net"}));
}

TEST(supervision, daemons_start_once_and_stop)
{
	device d;
	d.service({"watchdog", "start"});
	d.service({"watchdog", "start"});
	std::string procs = d.read("/sim/procs");
	// Each running process is a line of this file, so one line end after two starts means the
	// second start launched nothing.
	EXPECT_EQ(std::count(procs.begin(), procs.end(), '\n'), 1) << procs;
	d.service({"watchdog", "stop"});
	EXPECT_TRUE(d.journal_has({"log watchdog: watchdog timer successfully stopped"}));
	// The notifier starts only on request: without warn_enabled the row runs but launches nothing.
	d.service({"notifier", "start"});
	EXPECT_FALSE(d.journal_has({"launch notifier"}));
	d.set("warn_enabled", "1");
	d.service({"notifier", "start"});
	EXPECT_TRUE(d.journal_has({"launch notifier"}));
}

// The process monitor runs unless it is switched off.
TEST(supervision, the_process_monitor_runs_by_default)
{
	for (const auto &[value, launched] : {std::pair{"", true}, {"1", true}, {"0", false}}) {
		device d;
		// An empty value stands for a key that is not set at all, which is how the default is
		// tested.
		if (*value)
			d.set("pmonitor_enable", value);
		EXPECT_EQ(d.service({"process_monitor", "start"}).status, 0);
		EXPECT_EQ(bool(d.journal_has({"launch process_monitor"})), launched) << "pmonitor_enable=" << value;
	}
}
