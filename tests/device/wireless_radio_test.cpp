// The radios configured through iw and taken down again.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"

#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The case's settings are seeded last so that they can replace the defaults and the passphrases.
// The journal is not emptied here, so a search for a command that must not appear covers the start
// of the defaults as well.
void configure(const device &d, const settings &s)
{
	d.service({"defaults", "start"});
	d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}, {"wlan1_wpa_psk", "factory-pass2"}});
	d.seed(s);
	d.service({"configurewifi", "start"});
}

}  // namespace

// What a router with two radios and a guest network does when the LAN starts.
TEST(wireless_radio, the_lan_start_brings_up_two_radios_and_a_virtual_access_point)
{
	// The services are started one by one instead of through configure, because the start of the
	// LAN has to bring the radios up without a separate configurewifi.
	device d(board_with_radios(dual_band_radios));
	d.service({"defaults", "start"});
	d.seed({{"wlan0_wpa_psk", "factory-pass1"},
	        {"wlan1_wpa_psk", "factory-pass2"},
	        {"wlan0_vifs", "wlan0.1"},
	        {"wlan0.1_ssid", "guest"},
	        {"wlan0.1_akm", "psk2"},
	        {"wlan0.1_wpa_psk", "guest-pass"}});
	ASSERT_EQ(d.service({"lan", "start"}).status, 0);
	// One hostapd serves both radios and is given both files. iw takes the power in hundredths of
	// a dBm, so 1600 is 16 dBm.
	EXPECT_TRUE(d.journal_has(
		{"run iw phy1 interface add wlan1 type managed", "run iw phy0 interface add wlan0 type managed",
	         "launch hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan1_hostap.conf "
	         "/tmp/wlan0_hostap.conf",
	         "run iw phy phy0 set txpower fixed 1600", "run iw phy phy1 set txpower fixed 1600",
	         "kernel brctl addif br0 wlan0", "kernel brctl addif br0 wlan0.1", "kernel brctl addif br0 wlan1"}))
		<< d.journal();
	// The guest network has no file of its own; it is a bss= section in the file of wlan0. The
	// order matters there, as hostapd applies the lines after bss= to that network: ssid=guest
	// before it would rename the main one.
	lines f0 = lines_of(d.read("/tmp/wlan0_hostap.conf")), f1 = lines_of(d.read("/tmp/wlan1_hostap.conf"));
	EXPECT_TRUE(has_in_order(f0, {"interface=wlan0", "ssid=orvane", "bridge=br0", "bss=wlan0.1", "ssid=guest",
	                              "wpa_passphrase=guest-pass"}));
	EXPECT_TRUE(has_in_order(f1, {"hw_mode=a", "interface=wlan1", "wpa_passphrase=factory-pass2"}));
	EXPECT_TRUE(d.exists("/tmp/wlan0_configured"));
	EXPECT_TRUE(d.exists("/tmp/wlan1_configured"));
	// The board gives the address in lower case, and it is stored in upper case.
	EXPECT_EQ(d.get("wlan0_hwaddr"), "02:00:5E:10:00:03");

	d.clear_journal();
	d.service({"deconfigurewifi", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 hostapd", "kernel brctl delif br0 wlan0", "kernel ifconfig wlan0 down",
	                           "run iw wlan0 del", "run iw wlan1 del"}))
		<< d.journal();
	// The teardown also has to remove the marker and the hostapd file that the setup left in /tmp.
	EXPECT_FALSE(d.exists("/tmp/wlan0_configured"));
	EXPECT_FALSE(d.exists("/tmp/wlan0_hostap.conf"));
}

// Configures one device per row and looks for the row's commands, then for the content of a file
// and for a stored setting where the row names them.
TEST(wireless_radio, radio_parameters)
{
	const struct {
		const char *what;
		std::string board;
		settings s;
		// Values are converted on the way to iw: a power of 20 dBm becomes 2000, and an 80 MHz
		// cell on 5180 gets the centre 5210, the middle of the channels 5180 to 5240. The power
		// row has phy=2 on radio 0, which shows that the phy number comes from the board and not
		// from the radio's index.
		lines journal;
		// A path and its expected content. The chanbw rows show the limits by chipset: ath9k gets
		// a width of 2 as it is, while mt7915 gets 20 for 40 and 5 for 1.
		std::pair<std::string, std::string> file = {};
		// A setting that configurewifi has to correct: antenna mask 7 on a radio with mask 3 is
		// stored as 3, and the command gets 3 too, after the transmit mask 1.
		std::pair<std::string, std::string> stored = {};
	} cases[] = {
		{"distance 0", "", {{"wlan0_distance", "0"}}, {"run iw phy phy0 set distance auto"}},
		{"an unknown regulatory domain",
	         "",
	         {{"wlan0_regdomain", "NOWHERE"}},
	         {"run iw reg set PA", "sleep 3", "run iw reg set DE"}},
		{"antenna mask 7 on a radio of 3",
	         "",
	         {{"wlan0_rxantenna", "7"}, {"wlan0_txantenna", "1"}},
	         {"run iw phy phy0 set antenna 1 3"},
	         {},
	         {"wlan0_rxantenna", "3"}},
		{"width 2 on ath9k",
	         "",
	         {{"wlan0_channelbw", "2"}},
	         {},
	         {"/sys/kernel/debug/ieee80211/phy0/ath9k/chanbw", "2"}},
		{"width 40 on mt7915",
	         board_with_radios(mt7915_radios),
	         {{"wlan0_channelbw", "40"}},
	         {},
	         {"/sys/kernel/debug/ieee80211/phy0/mt76/chanbw", "20"}},
		{"width 1 on mt7915",
	         board_with_radios(mt7915_radios),
	         {{"wlan0_channelbw", "1"}},
	         {},
	         {"/sys/kernel/debug/ieee80211/phy0/mt76/chanbw", "5"}},
		{"the power of a radio goes to its own phy",
	         board_with_radios("radios=1\niface=wlan0 02:00:5e:10:00:03 wireless\nradio0.phy=2\nradio0.bands=2g\n"
	                           "radio0.channels=2412\n"),
	         {{"wlan0_txpwrdbm", "20"}},
	         {"run iw phy2 interface add wlan0 type managed", "run iw phy phy2 set txpower fixed 2000",
	          "run iw dev wlan0 set txpower fixed 2000"}},
		{"frame compression and RTS",
	         "",
	         {{"wlan0_fc", "3"}, {"wlan0_fc_th", "256"}, {"wlan0_rts", "1"}, {"wlan0_rtsvalue", "2347"}},
	         {"run iwconfig wlan0 rts 2347", "run iw dev wlan0 set compr lz4 256"}},
		{"a mesh point",
	         "",
	         {{"wlan0_mode", "mesh"},
	          {"wlan0_akm", "disabled"},
	          {"wlan0_channel", "2437"},
	          {"wlan0_ssid", "mesh net"}},
	         {"run iw phy0 interface add wlan0 type mp mesh_id 'mesh net'", "run iw dev wlan0 set freq 2437 HT20",
	          "launch wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -c "
	          "/tmp/wlan0_wpa_supplicant.conf"}},
		{"an ad-hoc cell at 80 MHz",
	         board_with_radios(dual_band_radios),
	         {{"wlan1_mode", "infra"},
	          {"wlan1_akm", "disabled"},
	          {"wlan1_channel", "5180"},
	          {"wlan1_channelbw", "80"},
	          {"wlan1_ssid", "cell"}},
	         {"run iw phy1 interface add wlan1 type ibss", "kernel ifconfig wlan1 up",
	          "run iw dev wlan1 ibss join cell 5180 80MHz 5210",
	          "launch wpa_supplicant -P /var/run/wlan1_wpa_supplicant.pid -B -Dnl80211 -iwlan1 -c "
	          "/tmp/wlan1_wpa_supplicant.conf"}},
		{"a WDS link into the LAN",
	         "",
	         {{"wlan0_wds1_if", "wds0"}, {"wlan0_wds1_enable", "3"}, {"wlan0_wds1_hwaddr", "00:11:22:33:44:66"}},
	         {"run iw phy0 interface add wds0 type wds", "run iw dev wds0 set peer 00:11:22:33:44:66",
	          "kernel ifconfig wds0 up", "kernel ifconfig wds0 down", "kernel brctl addif br0 wds0"}},
		{"a routed radio",
	         "",
	         {{"wlan0_bridged", "0"}, {"wlan0_ipaddr", "10.9.0.1"}, {"wlan0_netmask", "255.255.255.0"}},
	         {"run ifconfig wlan0 10.9.0.1 netmask 255.255.255.0 up"}},
		{"ath9k noise immunity off",
	         "",
	         {{"wlan0_intmit", "0"}},
	         {},
	         {"/sys/kernel/debug/ieee80211/phy0/ath9k/ani", "0"}},
		{"airtime fairness on", "", {}, {}, {"/sys/kernel/debug/ieee80211/phy0/airtime_flags", "3"}},
		{"a disabled radio", "", {{"wlan0_net_mode", "disabled"}}, {}, {"/tmp/wlan0_configured", ""}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A device of its own for each row, so that files and settings left by one row cannot
		// satisfy the next.
		device d(c.board);
		configure(d, c.s);
		EXPECT_TRUE(d.journal_has(c.journal)) << d.journal();
		if (!c.file.first.empty()) {
			EXPECT_EQ(d.read(c.file.first), c.file.second);
		}
		if (!c.stored.first.empty()) {
			EXPECT_EQ(d.get(c.stored.first), c.stored.second);
		}
	}
}

TEST(wireless_radio, a_disabled_radio_keeps_no_interface_and_starts_no_daemon)
{
	device d;
	configure(d, {{"wlan0_net_mode", "disabled"}});
	// The text stops before the interface name, so an interface of any name on phy0 would be
	// found. In the same way, launch alone matches hostapd as well as wpa_supplicant.
	EXPECT_EQ(d.journal_find("run iw phy0 interface add"), -1) << d.journal();
	EXPECT_EQ(d.journal_find("launch"), -1);
	// The marker says that the radio was dealt with, not that it is on, so a disabled radio gets
	// one too.
	EXPECT_TRUE(d.exists("/tmp/wlan0_configured"));
}

TEST(wireless_radio, a_board_without_nl80211_radios_sets_no_regulatory_domain)
{
	// The regulatory domain is set through iw, which talks to nl80211 drivers. The one radio here
	// uses the legacy driver, so the command must not appear even though the defaults are in
	// place.
	device d(board_with_radios("radios=1\niface=wlan0 02:00:5e:10:00:03 wireless\nradio0.driver=legacy\n"));
	configure(d, {});
	EXPECT_EQ(d.journal_find("run iw reg set"), -1) << d.journal();
}

TEST(wireless_radio, vifs_rows_bring_the_virtual_interfaces_up_and_down)
{
	device d;
	// One virtual access point and one virtual station, which the vifs service treats differently
	// at the start.
	configure(d, {{"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_akm", "disabled"}, {"wlan0.2_mode", "sta"}});
	// configurewifi has already worked on these interfaces; its commands must not count for the
	// vifs service.
	d.clear_journal();
	d.service({"vifs", "start"});
	EXPECT_TRUE(d.journal_has({"kernel ifconfig wlan0.1 up", "kernel brctl addif br0 wlan0.1"})) << d.journal();
	// The station is left alone at the start. This has to be checked before the stop, which takes
	// both interfaces down and so puts a matching command for wlan0.2 into the journal.
	EXPECT_EQ(d.journal_find("kernel ifconfig wlan0.2"), -1);
	d.service({"vifs", "stop"});
	EXPECT_TRUE(d.journal_has({"kernel ifconfig wlan0.1 down", "kernel ifconfig wlan0.2 down"}));
}
