// Radios of the wireless-extensions driver: wlanconfig, iwpriv, iwconfig,
// the /proc tunables, and their daemons' files.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"

#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

const std::string legacy_radio = "radios=1\n"
				 "iface=wlan0 02:00:5e:10:00:03 wireless\n"
				 "radio0.driver=legacy\nradio0.chipset=ar5212\nradio0.bands=2g\n"
				 "radio0.channels=2412 2437 2462\n";

void configure(const device &d, const settings &s)
{
	d.service({"defaults", "start"});
	d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}});
	d.seed(s);
	d.clear_journal();
	d.service({"configurewifi", "start"});
}

}  // namespace

TEST(wireless_legacy, an_access_point_and_a_station_on_one_radio)
{
	device d(board_with_radios(legacy_radio));
	configure(d, {{"wlan0_vifs", "wlan0.1"},
	              {"wlan0.1_mode", "sta"},
	              {"wlan0.1_ssid", "upstream"},
	              {"wlan0.1_akm", "psk2"},
	              {"wlan0.1_wpa_psk", "upstream-pass"},
	              {"wlan0_akm", "psk2"},
	              {"wlan0_ssid", "home net"},
	              {"wlan0_chanshift", "-10"},
	              {"wlan0_distance", "0"}});
	EXPECT_TRUE(
		d.journal_has({"run wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
	                       "run wlanconfig wlan0.1 create wlandev wifi0 wlanmode sta nosbeacon",
	                       "run iwpriv wlan0.1 xr 0",
	                       "run iwpriv wlan0 xr 0",
	                       "run iwpriv wlan0 mode 0",
	                       "run iwpriv wlan0 bintval 100",
	                       "run iwpriv wlan0 setscanlist -ALL",
	                       "run iwpriv wlan0 setscanlist +ALL",
	                       "run iwconfig wlan0 rts off",
	                       "run iwpriv wlan0 channelshift 2",
	                       "run iwpriv wlan0 wdssep 0",
	                       "run iwpriv wlan0.1 channelshift 2",
	                       "run iwconfig wlan0.1 essid -- upstream",
	                       "run iwconfig wlan0 essid -- 'home net'",
	                       "run iwconfig wlan0 txpower 16dBm",
	                       "run iwpriv wlan0 maccmd 3",
	                       "run iwconfig wlan0 channel 0",
	                       "run iwpriv wlan0 inact 300",
	                       "kernel brctl addif br0 wlan0",
	                       "launch hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
	                       "launch wpa_supplicant -P /var/run/wlan0.1_wpa_supplicant.pid -B -Dwext -iwlan0.1 -c "
	                       "/tmp/wlan0.1_wpa_supplicant.conf"}))
		<< d.journal();
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/distance"), "100000");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/dynack_count"), "20");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/maxvaps"), "4");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/noise_immunity"), "4");
	lines ap = lines_of(d.read("/tmp/wlan0_hostap.conf"));
	EXPECT_TRUE(has_in_order(
		ap, {"interface=wlan0", "driver=madwifi", "bridge=br0", "wpa=2", "wpa_passphrase=factory-pass1"}));
	lines sta = lines_of(d.read("/tmp/wlan0.1_wpa_supplicant.conf"));
	EXPECT_TRUE(has_in_order(sta, {"ctrl_interface=/var/run/wpa_supplicant", "ap_scan=1", "fast_reauth=1",
	                               "network={", "\tssid=\"upstream\"", "\tkey_mgmt=WPA-PSK ", "\tieee80211w=0",
	                               "\tproto=RSN", "\tpsk=\"upstream-pass\"", "}"}));
	for (const std::string &l : sta)
		EXPECT_EQ(l.find("disable_ht"), std::string::npos) << l;

	d.clear_journal();
	d.service({"deconfigurewifi", "start"});
	EXPECT_TRUE(d.journal_has(
		{"kernel brctl delif br0 wlan0", "kernel ifconfig wlan0 down", "run wlanconfig wlan0 destroy"}))
		<< d.journal();
}

TEST(wireless_legacy, rates_and_tunables)
{
	const struct {
		const char *what;
		settings s;
		lines journal;
		std::pair<std::string, std::string> proc = {};
		std::pair<std::string, std::string> stored = {};
	} cases[] = {
		{"minimum 13.5 kept at width 5",
	         {{"wlan0_minrate", "13.5"}, {"wlan0_channelbw", "5"}},
	         {"run iwpriv wlan0 minrate 13.5"},
	         {},
	         {"wlan0_minrate", "13.5"}},
		{"minimum 13.5 reset at width 20", {{"wlan0_minrate", "13.5"}}, {}, {}, {"wlan0_minrate", "0"}},
		{"b-only with a maximum",
	         {{"wlan0_net_mode", "b-only"}, {"wlan0_maxrate", "11"}},
	         {"run iwpriv wlan0 mode 2", "run iwconfig wlan0 rate 11M auto", "run iwpriv wlan0 maxrate 11"}},
		{"g-only at 40 MHz",
	         {{"wlan0_net_mode", "g-only"}, {"wlan0_channelbw", "40"}},
	         {"run iwpriv wlan0 mode 3", "run iwpriv wlan0 pureg 1", "run iwpriv wlan0 mode 6",
	          "run iwpriv wlan0 ff 0"}},
		{"a distance", {{"wlan0_distance", "3500"}}, {}, {"/proc/sys/dev/wifi0/distance", "3500"}},
		{"polling mode",
	         {{"wlan0_pollingmode", "1"}},
	         {"run iwpriv wlan0 wmm 1"},
	         {"/proc/sys/dev/wifi0/distance", "100000"}},
		{"a scan list and a deny list",
	         {{"wlan0_scanlist", "2412 2437"}, {"wlan0_macmode", "deny"}, {"wlan0_maclist", "02:00:00:00:00:01"}},
	         {"run iwpriv wlan0 setscanlist +2412", "run iwpriv wlan0 setscanlist +2437",
	          "run iwpriv wlan0 maccmd 2", "run iwpriv wlan0 addmac 02:00:00:00:00:01"}},
		{"a WDS access point",
	         {{"wlan0_mode", "wdsap"},
	          {"wlan0_wds1_if", "wlan0.wds0"},
	          {"wlan0_wds1_enable", "1"},
	          {"wlan0_wds1_hwaddr", "02:00:00:00:00:09"}},
	         {"run iwpriv wlan0 wds 1", "run iwpriv wlan0 wdssep 1", "run iwpriv wlan0 wds_add 02:00:00:00:00:09",
	          "kernel ifconfig wlan0.wds0 up"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d(board_with_radios(legacy_radio));
		configure(d, c.s);
		EXPECT_TRUE(d.journal_has(c.journal)) << d.journal();
		if (!c.proc.first.empty()) {
			EXPECT_EQ(d.read(c.proc.first), c.proc.second);
		}
		if (!c.stored.first.empty()) {
			EXPECT_EQ(d.get(c.stored.first), c.stored.second);
		}
		if (c.stored.second == "0") {
			EXPECT_EQ(d.journal_find("run iwpriv wlan0 minrate"), -1);
		}
	}
}

TEST(wireless_legacy, wep_keys_renumbered_with_their_transmit_key)
{
	device d(board_with_radios(legacy_radio));
	configure(d, {{"wlan0_mode", "sta"},
	              {"wlan0_ssid", "old"},
	              {"wlan0_akm", "wep"},
	              {"wlan0_key1", ""},
	              {"wlan0_key2", ""},
	              {"wlan0_key3", "0123456789"},
	              {"wlan0_key4", "abcde"},
	              {"wlan0_key", "4"}});
	lines f = lines_of(d.read("/tmp/wlan0_wpa_supplicant.conf"));
	EXPECT_TRUE(
		has_in_order(f, {"ctrl_interface=/var/run/wpa_supplicant", "ap_scan=1", "network={", "\tkey_mgmt=NONE",
	                         "wep_key0=0123456789", "wep_key1=\"abcde\"", "wep_tx_keyidx=1", "}"}));

	// The service for a given network name (one with a quote goes in hex).
	d.clear_journal();
	ASSERT_EQ(d.run({"supplicant", "wlan0", "other \"net\""}).status, 0);
	EXPECT_TRUE(has_in_order(lines_of(d.read("/tmp/wlan0_wpa_supplicant.conf")), {"\tssid=6f7468657220226e657422"}))
		<< d.read("/tmp/wlan0_wpa_supplicant.conf");
	EXPECT_TRUE(d.journal_has({"launch wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c "
	                           "/tmp/wlan0_wpa_supplicant.conf"}));
	EXPECT_NE(d.run({"supplicant"}).status, 0);
}

TEST(wireless_legacy, the_radius_helper_gets_its_words_as_they_stand)
{
	device d(board_with_radios(legacy_radio));
	configure(d, {{"wlan0_akm", "radius"},
	              {"wlan0_radmactype", "1"},
	              {"wlan0_radius_ipaddr", "10.0.0.5"},
	              {"wlan0_radius_port", "1812"},
	              {"wlan0_radius_key", "se cret;reboot"}});
	std::string j = d.journal();
	EXPECT_NE(j.find("qtr-radauth -n2 wlan0 10.0.0.5 1812 'se cret;reboot' 1 1 0"), std::string::npos) << j;
	EXPECT_EQ(j.find("shell qtr-radauth"), std::string::npos) << j;
}

TEST(wireless_legacy, a_survey_without_the_drivers_scan_table_fails)
{
	device d(board_with_radios(legacy_radio));
	run_result r = d.run({"site_survey", "wlan0"});
	EXPECT_NE(r.status, 0);
	EXPECT_EQ(r.err, "unable to get scan results\n");
	EXPECT_TRUE(d.journal_has({"run iwlist wlan0 scan"})) << d.journal();
	EXPECT_FALSE(d.exists("/tmp/site_survey"));
}
