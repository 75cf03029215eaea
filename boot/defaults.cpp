// Completing the store at boot, factory defaults, and the login banner.
#include "boot/boot.h"
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "gen/settings.h"
#include "platform/utils.h"
#include "platform/wireless.h"

#include <cstdio>
#include <cstring>

namespace {

// Settles the settings store at boot and can reset it to factory values. start_post_sysinit drives
// the boot path: start_nvram repairs the old store, start_restore_defaults erases it if asked and
// fills it, and only then do the kernel tuning, account files and banner read from it. The store
// itself is the shared state, so the order of writes decides which value wins. start_defaults is a
// separate path that erases, writes the plain table and commits.
struct pair {
	const char *key, *value;
};

// The board's interfaces take precedence over the default table.
constexpr pair board_overrides[] = {
	{"lan_ifname", "br0"},    {"lan_ifnames", "vlan1 vlan2 ra0 ba0"}, {"wan_ifname2", "vlan2"},
	{"wan_ifname", "vlan2"},  {"wan_default", "vlan2"},               {"wan_ifnames", "vlan2"},
};

// apply_default_table skips these keys, so the table cannot overwrite what the override loop wrote
// just before it.
bool is_override(const char *key)
{
	for (const pair &p : board_overrides)
		if (!strcmp(p.key, key))
			return true;
	return false;
}

// What early boot learnt about this board (switch roles, port VLANs, the
// wired MAC): a restore must not drop it, or the switch stays unprogrammed.
constexpr const char *board_keys[] = {
	"sw_cpuport", "sw_wan", "sw_lan1", "sw_lan2", "sw_lan3", "sw_lan4", "port0vlans", "port1vlans",
	"port2vlans", "port3vlans", "port4vlans", "port5vlans", "et0macaddr_safe", "wl0_ifname",
};

constexpr const char *cleared_on_restore[] = {
	"ppp_username_1", "ppp_passwd_1", "ppp_idletime_1", "ppp_demand_1", "ppp_redialperiod_1", "ppp_service_1",
	"mpppoe_enable", "mpppoe_dname", "hsiab_mode", "hsiab_provider", "hsiab_device_id", "hsiab_device_password",
	"hsiab_admin_url", "hsiab_registered", "hsiab_configured", "hsiab_register_ops", "hsiab_session_ops",
	"hsiab_config_ops", "hsiab_manual_reg_ops", "hsiab_proxy_host", "hsiab_proxy_port", "hsiab_conf_time",
	"hsiab_stats_time", "hsiab_session_time", "hsiab_sync", "hsiab_config", "artemis_enable", "artemis_SVCGLOB",
	"artemis_HB_DB", "artemis_provisioned",
};

// These describe the run that ended at the last reboot. They are reset after the default table is
// applied, so a default given there does not last either.
constexpr const char *run_time_zeroed[] = {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"};
constexpr const char *run_time_unset[] = {
	"rc_opt_run", "lan_dhcpaddr", "lan_dhcpmask", "lan_dhcpgw", "lan_dhcpdns", "ipv6_get_dns", "ipv6_get_domain",
	"ipv6_get_sip_name", "ipv6_get_sip_servers",
};

bool decide_restore()
{
	bool restore = nvram_invmatchi("sv_restore_defaults", 0);
	if (nvram_match("product_name", "INSPECTION")) {
		nvram_unset("product_name");
		restore = true;
	}
	// start_nvram uses the same test to tell an erased store from an old layout.
	if (!nvram_exists("router_name"))
		restore = true;
	return restore;
}

int radio_count()
{
	int brand = getRouterBrand();
	// Two boards have a fixed count of 2; the others report what is detected.
	return brand == 46106 || brand == 43797 ? 2 : getdevicecount();
}

// Keys of radios the board lacks do not survive a restore, in the old
// naming ("wl1_") and the current one ("wlan1_").
bool foreign_radio_key(const char *key, int radios)
{
	bool r1 = !strncmp(key, "wl1_", 4) || !strncmp(key, "wlan1_", 6);
	bool r2 = !strncmp(key, "wl2_", 4) || !strncmp(key, "wlan2_", 6);
	// With fewer than two radios the keys of the second and third both go, with exactly two only
	// those of the third, and with three or more none.
	return (radios < 2 && (r1 || r2)) || (radios == 2 && r2);
}

void apply_default_table(bool restore, int radios)
{
	nvram_defaults table = load_defaults();
	for (size_t i = 0; i < table.count; i++) {
		const nvram_default &d = table.rows[i];
		// On an ordinary boot a key that exists keeps its value, so only gaps are filled; on a
		// restore every row except the overrides is written.
		if ((!restore && nvram_exists(d.key)) || is_override(d.key))
			continue;
		nvram_set(d.key, d.value);
		// This is reached only for rows just written, so on an ordinary boot a foreign key that
		// already existed stays.
		if (foreign_radio_key(d.key, radios))
			nvram_unset(d.key);
	}
	free_defaults(table);
}

// A host-part-only "dhcp_start" ("100") from an old store becomes a whole
// address in the LAN's network.
void complete_dhcp_start()
{
	std::string start = nvram_safe_get("dhcp_start");
	if (start.empty() || start.size() >= 4 || !sv_valid_range(start, 0, 255))
		return;
	std::string lan = nvram_safe_get("lan_ipaddr");
	nvram_set("dhcp_start", vx_sprintf("%d.%d.%d.%s", get_single_ip(lan, 0), get_single_ip(lan, 1),
	                                   get_single_ip(lan, 2), start.c_str()));
}

void choose_web_style(bool restore)
{
	std::vector<std::string> styles;
	if (!vx_listdir("/www/style", styles))
		return;
	std::string first, current = nvram_safe_get("router_style");
	bool found = false;
	for (const std::string &s : styles) {
		// The fallback is the first listed style other than "pwc"; if there is none, the setting
		// stays as it is.
		if (first.empty() && s != "pwc")
			first = vx_truncate(s, 31);
		found |= s == current;
	}
	if (found || first.empty())
		return;
	nvram_set("router_style", first);
	// On a restore the caller asks for the commit itself, further down.
	if (!restore)
		nvram_async_commit();
}

void write_login_banner()
{
	conf_file f("/tmp/loginprompt");
	conf_printf(f, "ORVANE %s-r%s std\nRelease: %s\nBoard: %s\n", ORVANE_VERSION, ORVANE_REVISION,
	            ORVANE_RELEASE_DATE, getRouter().c_str());
	conf_write(f);
}

constexpr int leds_off_at_boot[] = {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 29, 30, 31};

}  // namespace

void start_restore_defaults()
{
	bool restore = decide_restore();
	std::vector<std::pair<std::string, std::string>> board;
	if (restore) {
		// Copied out before the erase and written back after the default table, so that neither
		// the erase nor a table row for the same key wins.
		for (const char *k : board_keys)
			if (nvram_exists(k))
				board.emplace_back(k, nvram_safe_get(k));
		nvram_clear();
	}
	// Seeded after the erase, so that a restore does not lose them.
	nvram_default_get("ip_conntrack_tcp_timeouts", "3600");
	long mem = getmemfree();
	// The larger threshold is tested first: a reading of 100000000 is above 0x4000000 (67108864)
	// but not above 0x10000000 (268435456), which gives 32768.
	nvram_default_get("ip_conntrack_max", mem > 0x10000000L ? "65536" : mem > 0x4000000L ? "32768" : "4096");
	nvram_default_get("sshd_rw", getmemtotal() > 0x8000000L ? "262144" : "24576");
	int radios = radio_count();
	run_config_scripts(".pf");
	// The table skips these keys, so this loop has to supply them. An ordinary boot keeps a value
	// that is already there.
	for (const pair &p : board_overrides)
		if (restore || !nvram_exists(p.key))
			nvram_set(p.key, p.value);
	apply_default_table(restore, radios);
	for (const auto &[k, v] : board)
		nvram_set(k, v);

	std::string user = nvram_safe_get("http_username");
	// Name and password are replaced as a pair, so a password stored beside an empty or literal
	// "admin" name is overwritten too. start_mkfiles later puts this hash into the account file.
	if (user.empty() || user == "admin") {
		nvram_set("http_username", ORVANE_FACTORY_USER_HASH);
		nvram_set("http_passwd", ORVANE_FACTORY_PASS_HASH);
	}
	// Set before complete_dhcp_start, which takes the network part from it.
	if (restore)
		nvram_set("lan_ipaddr", "192.168.1.1");
	nvram_set("os_version", ORVANE_REVISION);
	nvram_set("os_date", ORVANE_BUILD_DATE);
	for (const char *k : {"shutdown", "probe_working", "probe_blacklist"})
		nvram_unset(k);
	if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
		std::string clk = nvram_safe_get("clkfreq");
		// Only the part before the first comma counts: "600,300,150" gives "600", and a value
		// without a comma is taken whole. This has to precede start_overclocking, which reads the
		// key.
		nvram_set("overclocking", vx_truncate(clk.substr(0, clk.find(',')), 63));
	}
	start_overclocking();
	nvram_unset("flash_active");
	for (const char *k : run_time_zeroed)
		nvram_seti(k, 0);
	for (const char *k : run_time_unset)
		nvram_unset(k);
	complete_dhcp_start();
	if (check_now_boot())
		nvram_seti("portprio_support", 0);
	choose_web_style(restore);
	if (!restore)
		return;
	// Runs after the default table, so defaults written for these keys are removed as well.
	for (const char *k : cleared_on_restore)
		nvram_safe_unset(k);
	setWifiPass();
	nvram_async_commit();
	for (int radio = 0; radio <= 1; radio++)
		for (int slot = 0; slot <= 255; slot++)
			del_wds_wsec(radio, slot);
}

// Writes every table row as it stands: the board overrides, the saved board keys and the radio
// filter of the boot-time restore play no part here.
void start_defaults()
{
	fputs("restore nvram to defaults\n", stderr);
	nvram_clear();
	nvram_defaults table = load_defaults();
	for (size_t i = 0; i < table.count; i++)
		nvram_set(table.rows[i].key, table.rows[i].value);
	free_defaults(table);
	nvram_commit();
}

void start_post_sysinit()
{
	int brand = getRouterBrand();
	nvram_set("ntp_done", "0");
	led_control(0, 0);
	for (int led : leds_off_at_boot)
		led_control(led, 1);
	start_nvram();
	if (brand == 18199 || brand == 23318)
		nvram_set("vlan2hwname", "et0");
	// Must run before tune_network, which reads "ip_conntrack_max" without a default of its own,
	// and before start_mkfiles, which reads the password hash.
	start_restore_defaults();
	// Forwarding waits for the firewall: its start switches it on once the
	// rules are loaded, so the LAN and the WAN are never joined unfiltered.
	set_ip_forward('0');
	tune_network();
	writeprocsys("vm/dirty_writeback_centisecs", nvram_default_get("vm.dirty_writeback_centisecs", "1500"));
	start_mkfiles();
	start_hostname();
	stop_httpd();
	write_login_banner();
}
