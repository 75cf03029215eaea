// The router's own access point on the guest's simulated radios: the radio
// bring-up configures radio 0 from the settings and starts hostapd; a Debian
// wpa_supplicant station on radio 1 associates with WPA2-PSK (and the
// router's station reader lists it), then with WPA3-SAE.
#include "tests/device/wireless_boards.h"
#include "tests/guest/guest.h"
#include "tests/need.h"
#include "tests/peers/wifi_refused.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Radio 0 as the guest's first simulated radio has it (no STBC, one
// chain); the others are left to the test's own station.
const std::string hwsim_radio = "radios=1\n"
				"iface=wlan0 02:00:00:00:00:00 wireless\n"
				"radio0.driver=nl80211\nradio0.chipset=mac80211_hwsim\nradio0.phy=0\n"
				"radio0.bands=2g\nradio0.caps=ht40 sgi dsss_cck40\n"
				"radio0.tx_antenna=1\nradio0.rx_antenna=1\n"
				"radio0.channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n";

// Debian's hostapd without the settings of newer builds it refuses.
std::string hostapd_wrapper()
{
	std::string keys;
	for (const char *k : hostapd_refused_keys)
		keys += std::string(keys.empty() ? "" : "|") + k;
	return "mkdir -p /tmp/bin\ncat >/tmp/bin/hostapd <<'EOF'\n#!/bin/sh\nargs=\nfor a in \"$@\"; do\n"
	       "\tcase \"$a\" in /tmp/*.conf) grep -Ev '^(" +
	       keys +
	       ")=' \"$a\" >\"$a.debian\"; a=\"$a.debian\" ;; esac\n"
	       "\targs=\"$args $a\"\ndone\nexec /usr/sbin/hostapd $args\nEOF\nchmod 755 /tmp/bin/hostapd\n";
}

const std::string script = R"guest(
syslogd -n -O /tmp/messages &
export PATH=/tmp/bin:$PATH
nvram set wlan0_mode=ap
nvram set wlan0_net_mode=ng-only
nvram set wlan0_channel=2437
nvram set wlan0_bridged=0
nvram set wlan0_ipaddr=192.168.77.1
nvram set wlan0_netmask=255.255.255.0
nvram set wlan0_ssid='router ap'
nvram set wlan0_crypto=aes
# wait_for SECONDS COMMAND...: until the command succeeds, in tenths.
wait_for() {
	_n=$(($1 * 10))
	shift
	while ! "$@" && [ $_n -gt 0 ]; do sleep 0.1; _n=$((_n - 1)); done
	"$@"
}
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
case_result assoclist "$($PROBE assoclist wlan0)"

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
	std::string board = "cat >/etc/orvane/board.conf <<'EOF'\n" + board_with_radios(hwsim_radio) + "EOF\n";
	guest_result g = run_guest(board + "PROBE=" + probe + "\n" + hostapd_wrapper() + script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	EXPECT_EQ(g.text("wpa2"), "hostapd runs, SSID: router ap") << g.tail(80);
	// The station is listed with its own MAC and its signal (the simulated
	// radio marks no survey channel as in use: no noise figure).
	std::string mac = g.text("station-mac"), listed = g.text("assoclist");
	for (char &c : mac)
		c = char(toupper(c));
	ASSERT_TRUE(listed.starts_with(mac + " ")) << listed;
	int signal = atoi(listed.c_str() + mac.size());
	EXPECT_TRUE(signal < 0 && signal > -100) << listed;
	EXPECT_EQ(g.text("sae"), "hostapd runs, SSID: router ap") << g.tail(80);
	EXPECT_EQ(g.text("log"), "0 refusals");
}
