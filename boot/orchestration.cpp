// The whole system up and down in its fixed orders, the boot-failure counter
// and the host name.
#include "boot/boot.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <csignal>

namespace {

// One step of a sequence: the crash tag set before it (null: none) and the
// routine.
struct step {
	const char *tag;
	// Lambdas without captures convert to this pointer type, so a table can mix small inline steps
	// with named routines.
	void (*run)();
};

// N is deduced from the table, so the loop follows rows as they are added or removed. The routines
// return nothing, so a step that fails and returns does not hold back the steps after it.
template <size_t N> void run_sequence(const step (&steps)[N])
{
	for (const step &s : steps) {
		// A null tag sets nothing, so the tag of an earlier step stays in force while this one
		// runs.
		if (s.tag)
			airbag_setpostinfo(s.tag);
		s.run();
	}
}

void copy_lazy_wds()
{
	nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds"));
}

// Both keys must be 1: the button function enabled, and the wish to boot with the radios off.
bool radios_off_at_boot()
{
	return nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1);
}

void radios_at_boot()
{
	if (radios_off_at_boot()) {
		airbag_setpostinfo("start_radio_off");
		start_radio_off();
		for (int led : {29, 30, 31})
			led_control(led, 1);
	} else {
		airbag_setpostinfo("start_radio_on");
		start_radio_on();
	}
}

// Rows run from top to bottom. start_reset_bootfails stands near the end, so a boot that hangs or
// crashes in an earlier row leaves boot_fails raised for the next start_check_bootfails.
constexpr step boot_steps[] = {
	{nullptr, tune_network},
	{nullptr, copy_lazy_wds},
	{"start_jffs2", start_jffs2},
	{"start_syslog", start_syslog},
	{"start_ipv6", start_ipv6},
	{"start_resetbutton", start_resetbutton},
	{"start_setup_vlans", start_setup_vlans},
	{"start_bridging", start_bridging},
	{"start_ubus", start_ubus},
	{"start_lan", start_lan},
	{"start_setup_vlans", start_setup_vlans},
	{"start_stabridge", start_stabridge},
	{"start_vlantagging", start_vlantagging},
	{"start_bridgesif", start_bridgesif},
	{"start_usteer", start_usteer},
	{nullptr, [] { eval_va("startservices"); }},
	{nullptr, [] { nvram_seti("sysup", 1); }},
	{"start_wan_boot", start_wan_boot},
	{"start_ttraff", start_ttraff},
	{nullptr, radios_at_boot},  // tags itself: radio off or on
	{"start_radio_timer", start_radio_timer},
	{"start_chilli", start_chilli},
	{"start_wifidog", start_wifidog},
	{"start_httpd", start_httpd},
	{nullptr, [] { led_control(1, 1); }},
	{"stop_resetbutton", stop_resetbutton},
	{"start_resetbutton", start_resetbutton},
	{nullptr, start_reset_bootfails},
	{nullptr, [] { eval_va("startservice_f", "modules_wait"); }},
};

// The user's shutdown scripts are the last row, so they run after the WAN, bridge and LAN routines
// have been stopped.
constexpr step stop_steps[] = {
	{nullptr, [] { killall("udhcpc", SIGKILL); }},
	{nullptr, [] { eval_va("stopservices"); }},
	{"stop_radio_timer", stop_radio_timer},
	{"stop_ttraff", stop_ttraff},
	{"stop_wan", stop_wan},
	{"stop_stabridge", stop_stabridge},
	{"stop_bridging", stop_bridging},
	{"stop_bridgesif", stop_bridgesif},
	{"stop_vlantagging", stop_vlantagging},
	{"stop_usteer", stop_usteer},
	{"stop_ubus", stop_ubus},
	{"stop_lan", stop_lan},
	{"stop_resetbutton", stop_resetbutton},
	{"stop_ipv6", stop_ipv6},
	{"start_run_rc_shutdown", start_run_rc_shutdown},
};

// Erase the store after repeated failed boots, keeping what the owner asked
// to keep, and have the device rebooted.
void reset_after_failed_boots()
{
	vx_loginfo("init", "boot failed %d times, do reset and reboot", 5);
	// Everything to be kept or consulted is read into locals here, because nvram_clear below
	// empties the store.
	std::string ip = vx_truncate(nvram_safe_get("lan_ipaddr"), 31);
	std::string mask = vx_truncate(nvram_safe_get("lan_netmask"), 31);
	std::string gw = vx_truncate(nvram_safe_get("lan_gateway"), 31);
	int open = nvram_geti("boot_fail_open"), keepip = nvram_geti("boot_fail_keepip");
	nvram_clear();
	// A count of 6 makes the next start_check_bootfails take its "hopeless" branch, so a device
	// that still fails is not erased over and over.
	nvram_seti("boot_last_fail", 6);
	nvram_seti("boot_fails", 6);
	// The modes are set after the clear, which would have removed them; both name forms are
	// covered for interfaces 0 to 3.
	if (open == 0) {
		for (int i = 0; i <= 3; i++)
			nvram_nset("disabled", "wlan%d_net_mode", i);
		for (int i = 0; i <= 3; i++)
			nvram_nset("disabled", "wl%d_net_mode", i);
	}
	if (keepip) {
		nvram_set("lan_ipaddr", ip);
		nvram_set("lan_netmask", mask);
		nvram_set("lan_gateway", gw);
	}
	// The plain commit, not the asynchronous one used elsewhere, comes before the signal: the new
	// contents must be stored before init begins to shut down.
	nvram_commit();
	vx_kill(1, SIGTERM);
	// kill returns without waiting for init to act, so the boot is held here meanwhile.
	vx_sleep(20);
}

}  // namespace

void start_init_start()
{
	run_sequence(boot_steps);
}

void start_init_stop()
{
	run_sequence(stop_steps);
}

void start_init_restart()
{
	// Neither step table runs here; a restart just refreshes the clock setting and the copied WDS
	// key.
	start_overclocking();
	copy_lazy_wds();
}

void start_check_bootfails()
{
	if (nvram_match("no_bootfails", "1"))
		return;
	int n = nvram_geti("boot_fails");
	if (n == 0) {
		vx_loginfo("init", "no previous bootfails detected! (all ok)");
		// The boot counts as failed from its start; start_reset_bootfails takes the mark back once
		// the boot sequence reaches it.
		nvram_seti("boot_fails", 1);
		nvram_async_commit();
		return;
	}
	if (n >= 6) {
		vx_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
		return;
	}
	if (n <= 4)
		vx_loginfo("init", "boot failed %d times, will reset after 5 attempts", n);
	// Starting from 0, boots that never finish store 1, 2, 3 and then 4. The next boot reads 4,
	// passes this branch and goes on to the reset.
	if (n <= 3) {
		nvram_seti("boot_last_fail", n + 1);
		nvram_seti("boot_fails", n + 1);
		nvram_async_commit();
		return;
	}
	reset_after_failed_boots();
}

void start_reset_bootfails()
{
	// With the count at 0 there is nothing to write, which spares a commit.
	if (nvram_geti("boot_fails") == 0)
		return;
	nvram_seti("boot_fails", 0);
	nvram_async_commit();
}

void start_hostname()
{
	std::string name = nvram_safe_get("router_name");
	vx_sethostname(name.empty() ? "orvane" : name.c_str());
	std::string domain = nvram_safe_get("wan_domain");
	if (!domain.empty())
		vx_setdomainname(domain.c_str());
}
