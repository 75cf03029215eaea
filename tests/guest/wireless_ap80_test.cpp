// The router's access point on 5 GHz at 80 MHz, on the guest's simulated
// radios with the regulatory database: it comes up on the block its file
// names (the centre as a channel index, which Debian's hostapd needs), and
// a Debian station associates.
#include "tests/guest/guest.h"
#include "tests/guest/wifi_guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string script = R"guest(
nvram set wlan1_net_mode=disabled
nvram set wlan2_net_mode=disabled
nvram set wlan0_mode=ap
nvram set wlan0_net_mode=ac-only
nvram set wlan0_channel=5180
nvram set wlan0_channelbw=80
nvram set wlan0_bridged=0
nvram set wlan0_ipaddr=192.168.79.1
nvram set wlan0_netmask=255.255.255.0
nvram set wlan0_ssid='router 5g'
nvram set wlan0_crypto=aes
nvram set wlan0_akm=psk2
nvram set wlan0_wpa_psk='psk pass 5'
service configurewifi start >/tmp/start.log 2>&1
beaconing() { iw dev wlan0 info | grep -q 'type AP'; }
wait_for 20 beaconing
case_result ap "$(iw dev wlan0 info | grep -o 'channel .*')"
iw phy phy1 interface add wlan1 type managed
printf 'network={\n\tssid="router 5g"\n\tkey_mgmt=WPA-PSK\n\tpsk="psk pass 5"\n\tscan_freq=5180\n}\n' >/tmp/sta.conf
/usr/sbin/wpa_supplicant -B -i wlan1 -c /tmp/sta.conf >/dev/null 2>&1
linked() { iw dev wlan1 link | grep -q 'Connected to'; }
wait_for 30 linked
case_result sta $(iw dev wlan1 link | grep -Eo 'SSID: .*|freq: [0-9]*')
true
)guest";

}  // namespace

TEST(guest_wireless_ap80, the_routers_80_mhz_access_point_comes_up_and_takes_a_station)
{
	// Without the database the kernel keeps the world domain, where 5 GHz
	// is passive only.
	const std::vector<std::string> programs = {"hostapd", "wpa_supplicant", "iw", "/lib/firmware/regulatory.db",
	                                           "/lib/firmware/regulatory.db.p7s"};
	NEED(guest_missing(programs).empty(), guest_missing(programs) + " (package wireless-regdb)");
	guest_result g = run_guest(guest_board(hwsim_radios) + debian_daemons() + script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	EXPECT_EQ(g.text("ap"), "channel 36 (5180 MHz), width: 80 MHz, center1: 5210 MHz") << g.tail(80);
	EXPECT_EQ(g.text("sta"), "SSID: router 5g freq: 5180") << g.tail(80);
}
