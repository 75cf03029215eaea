// Small radio services: mesh parameters, the band-steering daemon, the
// radio switches and their scheduler, the wireless watchdog and the security
// LEDs.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"
#include "wireless/wireless.h"

#include <algorithm>

namespace {

bool radio_enabled(const std::string &r)
{
	return !wl_is(r, "net_mode", "disabled") && !wl_is(r, "mode", "disabled");
}

// In the order the kernel is given them.
constexpr struct {
	const char *name, *def;
} mesh_params[] = {
	{"mesh_fwding", "1"},
	{"mesh_retry_timeout", "100"},
	{"mesh_confirm_timeout", "100"},
	{"mesh_holding_timeout", "100"},
	{"mesh_max_peer_links", "3"},
	{"mesh_max_retries", "3"},
	{"mesh_ttl", "5"},
	{"mesh_element_ttl", "3"},
	{"mesh_auto_open_plinks", "1"},
	{"mesh_hwmp_max_preq_retries", "2"},
	{"mesh_path_refresh_time", "1000"},
	{"mesh_min_discovery_timeout", "100"},
	{"mesh_hwmp_active_path_timeout", "5000"},
	{"mesh_hwmp_preq_min_interval", "10"},
	{"mesh_hwmp_net_diameter_traversal_time", "50"},
	{"mesh_hwmp_rootmode", "0"},
	{"mesh_hwmp_rann_interval", "5000"},
	{"mesh_gate_announcements", "0"},
	{"mesh_sync_offset_max_neighor", "10"},
	{"mesh_rssi_threshold", "-80"},
	{"mesh_hwmp_active_path_to_root_timeout", "6000"},
	{"mesh_hwmp_confirmation_interval", "5000"},
	{"mesh_power_mode", nullptr},  // a text
	{"mesh_awake_window", "10"},
	{"mesh_plink_timeout", "0"},
	{"mesh_nolearn", "1"},
	{"mesh_connected_to_gate", "0"},
	{"mesh_connected_to_as", "0"},
};

void set_mesh_params(const std::string &s)
{
	vx_loginfo("mac80211", "start %s", "set_mesh_params");
	for (const auto &p : mesh_params) {
		std::string v = p.def ? wl_num(s, p.name, p.def) : wl_def(s, p.name, "active");
		wl_run("iw dev %s set mesh_param %s %s", s.c_str(), p.name, v.c_str());
	}
	vx_loginfo("mac80211", "leave %s", "set_mesh_params");
}

// The steering daemon's settings: JSON key (after "usteer_" in the setting's
// name), default, and whether it is written as true or false.
constexpr struct {
	const char *key;
	long def;
	bool boolean;
} usteer_keys[] = {
	{"debug_level", 1, false},
	{"ipv6", 0, true},
	{"local_mode", 0, true},
	{"sta_block_timeout", 30000, false},
	{"local_sta_timeout", 120000, false},
	{"local_sta_update", 1000, false},
	{"max_neighbor_reports", 6, false},
	{"max_retry_band", 6, false},
	{"seen_policy_timeout", 30000, false},
	{"measurement_report_timeout", 120000, false},
	{"load_balancing_threshold", 0, false},
	{"band_steering_threshold", 0, false},
	{"remote_update_interval", 1000, false},
	{"remote_node_timeout", 50, false},
	{"assoc_steering", 0, true},
	{"min_connect_snr", 0, false},
	{"min_snr", 15, false},
	{"min_snr_kick_delay", 5000, false},
	{"steer_reject_timeout", 60000, false},
	{"roam_process_timeout", 5000, false},
	{"roam_scan_snr", 20, false},
	{"roam_scan_tries", 6, false},
	{"roam_scan_timeout", 60000, false},
	{"roam_scan_interval", 15000, false},
	{"roam_trigger_snr", 15, false},
	{"roam_trigger_interval", 180000, false},
	{"roam_kick_delay", 100, false},
	{"signal_diff_threshold", 12, false},
	{"initial_connect_delay", 0, false},
	{"load_kick_enabled", 0, true},
	{"load_kick_threshold", 75, false},
	{"load_kick_delay", 10000, false},
	{"load_kick_min_clients", 10, false},
	{"load_kick_reason_code", 5, false},
	{"band_steering_interval", 120000, false},
	{"band_steering_min_snr", 20, false},
	{"link_measurement_interval", 30000, false},
	{"budget_5ghz", 5, false},
	{"prefer_5ghz", 0, true},
	{"prefer_he", 0, true},
};

// An interface that takes part in steering adds its SSID once, as a JSON
// string (an SSID may hold any byte, a quote too).
void add_steered(std::vector<std::string> &list, const std::string &s)
{
	if (wl_get(s, "80211k") != "1" || wl_get(s, "80211v") != "1" || wl_get(s, "usteer") != "1")
		return;
	wl_run("ubus -t 10 wait_for hostapd.%s", s.c_str());
	std::string item;
	json_string(item, wl_get(s, "ssid"));
	if (std::find(list.begin(), list.end(), item) == list.end())
		list.push_back(item);
}

}  // namespace

int mesh_params_main(int, char **)
{
	vx_loginfo("mac80211", "start %s", "mesh_params_main");
	for (int n = 0; n < getdevicecount(); n++) {
		std::string r = vx_sprintf("wlan%d", n);
		if (!radio_enabled(r))
			continue;
		vx_sleep(3);
		if (wl_is(r, "mode", "mesh"))
			set_mesh_params(r);
		std::string vifs = wl_get(r, "vifs");
		for (std::string_view v : foreach (vifs))
			if (wl_is(v, "mode", "mesh") && !wl_is(v, "net_mode", "disabled"))
				set_mesh_params(std::string(v));
	}
	vx_loginfo("mac80211", "leave %s", "mesh_params_main");
	return 0;
}

void start_usteer()
{
	if (pidof("hostapd") < 0)
		return;
	std::vector<std::string> ssids;
	for (int n = 0; n < getdevicecount(); n++) {
		std::string r = vx_sprintf("wlan%d", n);
		if (!radio_enabled(r) || wl_get(r, "80211k") != "1" || wl_get(r, "80211v") != "1")
			continue;
		add_steered(ssids, r);
		std::string vifs = wl_get(r, "vifs");
		for (std::string_view v : foreach (vifs))
			if (!wl_is(v, "mode", "disabled"))
				add_steered(ssids, std::string(v));
	}
	if (ssids.empty())
		return;
	std::string json = "{\"syslog\":true";
	for (const auto &k : usteer_keys) {
		std::string name = vx_sprintf("usteer_%s", k.key);
		long v = nvram_default_geti(name, k.def);
		if (k.boolean)
			json += vx_sprintf(",\"%s\":%s", k.key,
			                   v && (name != "usteer_ipv6" || nvram_match("ipv6_enable", "1")) ? "true"
			                                                                                   : "false");
		else
			json += vx_sprintf(",\"%s\":%ld", k.key, v);
	}
	json += ",\"interfaces\":[\"br0\"],\"ssid_list\":[";
	for (size_t i = 0; i < ssids.size(); i++)
		json += (i ? "," : "") + ssids[i];
	json += "],\"event_log_types\":[\"auth_req_deny\",\"assoc_req_deny\",\"load_kick_client\",\"signal_kick\"]}";
	int pid = 0;
	_log_evalpid({"usteerd", "-i", "br0", "-s", "-v", "1"}, nullptr, 0, &pid);
	wl_run("ubus -t 10 wait_for usteer");
	wl_run("ubus call usteer set_config %s", json.c_str());
	if (nvram_match("usteer_debug", "1"))
		buf_to_file("/tmp/usteer.json", json);
}

void stop_usteer()
{
	stop_process("usteerd", "daemon");
}

void start_radio_on()
{
	radio_on(-1);
}

void start_radio_on_0()
{
	radio_on(0);
}

void start_radio_on_1()
{
	radio_on(1);
}

void start_radio_on_2()
{
	radio_on(2);
}

void start_radio_off()
{
	radio_off(-1);
}

void start_radio_off_0()
{
	radio_off(0);
}

void start_radio_off_1()
{
	radio_off(1);
}

void start_radio_off_2()
{
	radio_off(2);
}

void start_radio_timer()
{
	if ((nvram_geti("radio0_timer_enable") == 0 && nvram_geti("radio1_timer_enable") == 0 &&
	     nvram_geti("radio2_timer_enable") == 0) ||
	    (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
	     nvram_match("wlan2_net_mode", "disabled")))
		return;
	_log_evalpid({"radio_timer"}, nullptr, 0, nullptr);
}

void stop_radio_timer()
{
	stop_process("radio_timer", "daemon");
}

void start_wland()
{
	stop_process("wland", "daemon");
	_log_evalpid({"wland"}, nullptr, 0, nullptr);
}

void stop_wland()
{
	stop_process("wland", "daemon");
}

void start_ses_led_control()
{
	constexpr unsigned secured = AKM_WPA_FAMILY;
	led_control(30, 1);
	led_control(31, 1);
	for (int n = 0; n < getdevicecount(); n++) {
		std::string r = vx_sprintf("wlan%d", n);
		if (wl_is(r, "net_mode", "disabled"))
			continue;
		if (strhas("ap wdsap wdsap_mtik apup", wl_def(r, "mode", "ap")) &&
		    ((akm_of(r) & secured) || wl_is(r, "akm", "wep")))
			wl_radio_led(r, 30, 0);
		std::string vifs = wl_get(r, "vifs");
		for (std::string_view v : foreach (vifs))
			if ((akm_of(v) & secured) || wl_is(v, "akm", "wep"))
				wl_radio_led(r, 30, 0);
	}
}
