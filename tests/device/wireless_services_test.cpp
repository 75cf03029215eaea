// The small radio services: mesh parameters, band steering, the radio
// switches, the scheduler and watchdog daemons, the security LEDs.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"

#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Counts every position where the text starts, so overlapping hits count too: "aa" occurs twice in
// "aaa". It matches substrings, not whole lines, so callers pick search text that ends where a
// longer interface name would go on.
size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

}  // namespace

TEST(wireless_services, mesh_parameters_take_their_defaults_and_the_settings)
{
	// wlan0 is a mesh radio itself, while wlan1 is an access point with two mesh interfaces below
	// it, one of them disabled. The value "1; reboot" must come out as a plain 1 in the command,
	// so nothing after the digit gets through.
	device d(board_with_radios(dual_band_radios));
	d.seed({{"wlan0_mode", "mesh"},
	        {"wlan0_mesh_ttl", "7"},
	        {"wlan0_mesh_power_mode", "deep"},
	        {"wlan0_mesh_fwding", "1; reboot"},
	        {"wlan1_mode", "ap"},
	        {"wlan1_vifs", "wlan1.1 wlan1.2"},
	        {"wlan1.1_mode", "mesh"},
	        {"wlan1.2_mode", "mesh"},
	        {"wlan1.2_net_mode", "disabled"}});
	ASSERT_EQ(d.run({"mesh_params"}).status, 0);
	std::string j = d.journal();
	// Every parameter once per mesh interface, in the kernel's order.
	EXPECT_EQ(count_of(j, "run iw dev wlan0 set mesh_param "), 28u) << j;
	// wlan1.1 counts by its own mode, although the radio it sits on is an access point.
	EXPECT_EQ(count_of(j, "run iw dev wlan1.1 set mesh_param "), 28u) << j;
	// The space after wlan1 matters: it keeps the lines of wlan1.1 from matching, where a dot
	// follows the name.
	EXPECT_EQ(count_of(j, "wlan1 set mesh_param"), 0u);
	// A mesh mode is not enough, since wlan1.2 has its net_mode disabled.
	EXPECT_EQ(count_of(j, "wlan1.2 set mesh_param"), 0u);
	// There is a pause before each interface's run of parameters. wlan0 shows the seeded values 7
	// and deep, wlan1.1 the default active.
	EXPECT_TRUE(d.journal_has(
		{"log mac80211: start mesh_params_main", "sleep 3", "log mac80211: start set_mesh_params",
	         "run iw dev wlan0 set mesh_param mesh_fwding 1", "run iw dev wlan0 set mesh_param mesh_ttl 7",
	         "run iw dev wlan0 set mesh_param mesh_rssi_threshold -80",
	         "run iw dev wlan0 set mesh_param mesh_power_mode deep",
	         "run iw dev wlan0 set mesh_param mesh_connected_to_as 0", "sleep 3",
	         "run iw dev wlan1.1 set mesh_param mesh_power_mode active", "log mac80211: leave mesh_params_main"}))
		<< j;
	// This setting was not seeded, so the run has to leave its default in the store.
	EXPECT_EQ(d.get("wlan1.1_mesh_hwmp_rann_interval"), "5000");
}

TEST(wireless_services, band_steering_lists_each_ssid_once_and_quotes_it)
{
	// Three interfaces carry only two names, since wlan0 and wlan1 share one. That name holds
	// quotes and a backslash, which the JSON has to escape.
	const settings steered = {
		{"wlan0_80211k", "1"},          {"wlan0_80211v", "1"},          {"wlan0_usteer", "1"},
		{"wlan0_ssid", "home \"A\"\\"}, {"wlan1_80211k", "1"},          {"wlan1_80211v", "1"},
		{"wlan1_usteer", "1"},          {"wlan1_ssid", "home \"A\"\\"}, {"wlan1_vifs", "wlan1.1"},
		{"wlan1.1_80211k", "1"},        {"wlan1.1_80211v", "1"},        {"wlan1.1_usteer", "1"},
		{"wlan1.1_ssid", "guest"},      {"usteer_debug", "1"},          {"usteer_prefer_5ghz", "1"},
		{"usteer_ipv6", "1"},           {"usteer_min_snr", "22"}};
	device d(board_with_radios(dual_band_radios));
	d.seed(steered);
	// Without an access-point daemon there is nothing to steer.
	d.service({"usteer", "start"});
	EXPECT_EQ(d.journal_find("launch usteerd"), -1) << d.journal();

	// A line of this file is a pid and a process name; with hostapd listed, the same start goes
	// ahead.
	d.write("/sim/procs", "300 hostapd\n");
	d.service({"usteer", "start"});
	std::string json = d.read("/tmp/usteer.json");
	EXPECT_NE(json.find("\"ssid_list\":[\"home \\\"A\\\"\\\\\",\"guest\"]"), std::string::npos) << json;
	// Position 0 means the file begins with this text. ipv6 is false although usteer_ipv6 is 1,
	// because ipv6_enable is not set yet; the later start sets it and gets true.
	EXPECT_EQ(json.find("{\"syslog\":true,\"debug_level\":1,\"ipv6\":false,"), 0u) << json;
	for (const char *part : {"\"min_snr\":22,", "\"prefer_5ghz\":true,", "\"prefer_he\":false,",
	                         "\"interfaces\":[\"br0\"]", "\"event_log_types\":[\"auth_req_deny\","})
		EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
	// Each access point's bus object is awaited before the launch, and usteer's own object after
	// it, since the configuration is sent over the bus.
	EXPECT_TRUE(d.journal_has({"run ubus -t 10 wait_for hostapd.wlan0", "run ubus -t 10 wait_for hostapd.wlan1",
	                           "run ubus -t 10 wait_for hostapd.wlan1.1", "launch usteerd -i br0 -s -v 1",
	                           "run ubus -t 10 wait_for usteer"}))
		<< d.journal();
	std::vector<std::string> j = d.journal_lines();
	ASSERT_FALSE(j.empty());
	// The whole configuration is one argument of the bus call.
	EXPECT_EQ(d.journal_find("run ubus call usteer set_config '{\"syslog\":true,"), int(j.size()) - 1)
		<< d.journal();

	d.set("ipv6_enable", "1");
	d.service({"usteer", "start"});
	EXPECT_NE(d.read("/tmp/usteer.json").find("\"ipv6\":true"), std::string::npos);
	d.clear_journal();
	d.service({"usteer", "stop"});
	EXPECT_TRUE(d.journal_has({"signal 15 usteerd"})) << d.journal();
}

TEST(wireless_services, radio_switches_scheduler_and_watchdog)
{
	device d(board_with_radios(dual_band_radios));
	// Six rows give seven lines, because radio_on brings up both radios. radio_off gives only
	// wlan0 down, at a point where radio_off_1 has already taken wlan1 down.
	for (const char *row : {"radio_on_1", "radio_off_1", "radio_on_0", "radio_off", "radio_on", "radio_off_0"})
		d.service({row, "start"});
	EXPECT_EQ(d.journal_lines(),
	          (lines{"kernel ifconfig wlan1 up", "kernel ifconfig wlan1 down", "kernel ifconfig wlan0 up",
	                 "kernel ifconfig wlan0 down", "kernel ifconfig wlan0 up", "kernel ifconfig wlan1 up",
	                 "kernel ifconfig wlan0 down"}));

	d.clear_journal();
	d.service({"radio_timer", "start"});
	EXPECT_EQ(d.journal_find("launch radio_timer"), -1);
	d.seed({{"radio1_timer_enable", "1"}});
	d.service({"radio_timer", "start"});
	d.service({"radio_timer", "stop"});
	// With the radios disabled the next radio_timer start launches nothing, which the count of one
	// launch below proves.
	d.seed({{"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"}, {"wlan2_net_mode", "disabled"}});
	d.service({"radio_timer", "start"});
	d.service({"wland", "start"});
	// A second start ends the running daemon before launching again, hence launch, signal, launch,
	// signal.
	d.service({"wland", "start"});
	d.service({"wland", "stop"});
	EXPECT_TRUE(d.journal_has({"launch radio_timer", "signal 15 radio_timer", "launch wland", "signal 15 wland",
	                           "launch wland", "signal 15 wland"}))
		<< d.journal();
	std::string j = d.journal();
	EXPECT_EQ(count_of(j, "launch radio_timer"), 1u) << j;
	EXPECT_EQ(count_of(j, "launch wland"), 2u) << j;
}

TEST(wireless_services, security_leds_follow_the_secured_access_points)
{
	// The leds column holds only what follows the two lines that switch both LEDs off.
	const struct {
		const char *what;
		settings s;
		lines leds;
	} cases[] = {
		{"both open", {{"wlan0_akm", "disabled"}, {"wlan1_akm", "disabled"}}, {}},
		{"radio 0 wep, radio 1 a station",
	         {{"wlan0_akm", "wep"}, {"wlan1_akm", "psk2"}, {"wlan1_mode", "sta"}},
	         {"kernel led 30 on"}},
		{"a secured guest network on radio 1",
	         {{"wlan0_akm", "disabled"},
	          {"wlan1_akm", "disabled"},
	          {"wlan1_vifs", "wlan1.1"},
	          {"wlan1.1_akm", "psk3"}},
	         {"kernel led 31 on"}},
		{"radio 1 switched off",
	         {{"wlan0_akm", "psk2"}, {"wlan1_akm", "wpa2"}, {"wlan1_net_mode", "disabled"}},
	         {"kernel led 30 on"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d(board_with_radios(dual_band_radios));
		d.seed(c.s);
		d.service({"ses_led_control", "start"});
		// LED 30 stands for radio 0 and LED 31 for radio 1. In the station case the journal is 30
		// off, 31 off, 30 on: the key of a client link lights nothing.
		lines want = {"kernel led 30 off", "kernel led 31 off"};
		want.insert(want.end(), c.leds.begin(), c.leds.end());
		// The whole journal is compared, so one LED line too many fails as well.
		EXPECT_EQ(d.journal_lines(), want);
	}
}
