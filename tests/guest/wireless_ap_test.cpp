// The router's own access point on the guest's simulated radios: the radio
// bring-up configures radio 0 from the settings and starts hostapd; a Debian
// wpa_supplicant station on radio 1 associates with WPA2-PSK (and the
// router's station reader lists it), then with WPA3-SAE.
#include "tests/guest/guest.h"
#include "tests/guest/wifi_guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::string script = R"guest(
nvram set wlan0_mode=ap
nvram set wlan0_net_mode=ng-only
nvram set wlan0_channel=2437
nvram set wlan0_bridged=0
nvram set wlan0_ipaddr=192.168.77.1
nvram set wlan0_netmask=255.255.255.0
nvram set wlan0_ssid='router ap'
nvram set wlan0_crypto=aes
linked() { iw dev wlan1 link | grep -q 'Connected to'; }
station() { # NAME NETWORK-LINES
	kill $(cat /tmp/sta.pid 2>/dev/null) 2>/dev/null
	sleep 1
	printf 'ctrl_interface=/tmp/sta\nnetwork={\n\tssid="router ap"\n%s\n}\n' "$2" >/tmp/sta.conf
	wpa_supplicant -B -P /tmp/sta.pid -i wlan1 -c /tmp/sta.conf >/dev/null 2>&1
	wait_for 20 linked
	case_result "$1" "$(pidof hostapd >/dev/null && echo hostapd runs), $(iw dev wlan1 link | grep -o 'SSID: .*')"
}

nvram set wlan0_akm=psk2
nvram set wlan0_wpa_psk='psk pass 1'
service configurewifi start >/tmp/start.log 2>&1
station wpa2 "$(printf '\tkey_mgmt=WPA-PSK\n\tpsk="psk pass 1"')"
# The router's station reader (nl80211's station and survey dumps).
case_result station-mac "$(cat /sys/class/net/wlan1/address)"
case_result assoclist "$($PROBE assoclist wlan0 2>&1 | head -n 1)"

nvram set wlan0_akm=psk3
nvram set wlan0_sae_key='sae pass 2'
service configurewifi start >>/tmp/start.log 2>&1
station sae "$(printf '\tkey_mgmt=SAE\n\tieee80211w=2\n\tsae_password="sae pass 2"')"
case_result log "$(grep -c 'refus' /tmp/messages) refusals"
true
)guest";

}  // namespace

TEST(guest_wireless_ap, a_debian_station_associates_with_the_routers_access_point)
{
	const std::string probe = build_dir() + "/platform_probe";
	const std::vector<std::string> programs = {"hostapd", "wpa_supplicant", "iw", probe};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result g =
		run_guest(guest_board(hwsim_radio) + "PROBE=" + probe + "\n" + debian_daemons() + script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	EXPECT_EQ(g.text("wpa2"), "hostapd runs, SSID: router ap") << g.tail(80);
	// The station is listed with its own MAC and its signal (the simulated
	// radio marks no survey channel as in use: no noise figure).
	std::string mac = g.text("station-mac"), listed = g.text("assoclist");
	for (char &c : mac)
		c = char(toupper(c));
	ASSERT_TRUE(listed.starts_with(mac + " ")) << listed << g.tail(80);
	int signal = atoi(listed.c_str() + mac.size());
	EXPECT_TRUE(signal < 0 && signal > -100) << listed;
	EXPECT_EQ(g.text("sae"), "hostapd runs, SSID: router ap") << g.tail(80);
	EXPECT_EQ(g.text("log"), "0 refusals");
}
