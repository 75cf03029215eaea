// The router's own station mode on the guest's simulated radios: the radio
// bring-up puts radio 1 in station mode from the settings and starts its
// wpa_supplicant, which associates with a Debian hostapd on radio 0, with
// WPA2-PSK and with WPA3-SAE; the router's own signal reading (beep, which
// waits for an association) sees the access point.
#include "tests/guest/guest.h"
#include "tests/guest/wifi_guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The script stores the settings both cases share and defines station, but does not call it; the
// test appends each case's security settings and access point lines, then the call. Those settings
// must be stored before station runs, because its bring-up reads them. Both cases run in one
// guest, one after the other, and station kills its hostapd at the end so that the next case
// starts its own.
const std::string script = R"guest(
nvram set wlan0_net_mode=disabled
nvram set wlan2_net_mode=disabled
nvram set wlan1_mode=sta
nvram set wlan1_net_mode=ng-only
nvram set wlan1_bridged=0
nvram set wlan1_ipaddr=192.168.78.2
nvram set wlan1_netmask=255.255.255.0
nvram set wlan1_ssid='debian ap'
nvram set wlan1_crypto=aes
status() { wpa_cli -p /var/run/wpa_supplicant -i wlan1 status 2>/dev/null; }
completed() { status | grep -q '^wpa_state=COMPLETED'; }
# station NAME: the router's bring-up, then Debian's access point on radio 0
# with the lines of /tmp/ap.lines (the bring-up takes every radio's
# interfaces away and stops every hostapd, so the access point comes after).
station() {
	service configurewifi start >>/tmp/start.log 2>&1
	iw phy phy0 interface add wlan0 type managed
	printf 'interface=wlan0\ndriver=nl80211\nssid=debian ap\nhw_mode=g\nchannel=6\nwpa=2\nrsn_pairwise=CCMP\n' >/tmp/ap.conf
	cat /tmp/ap.lines >>/tmp/ap.conf
	/usr/sbin/hostapd -B -P /tmp/ap.pid /tmp/ap.conf >/tmp/ap.log 2>&1
	# Look at once rather than at the supplicant's next scan.
	wpa_cli -p /var/run/wpa_supplicant -i wlan1 scan >/dev/null 2>&1
	wait_for 30 completed
	case_result "$1.state" $(status | grep -E '^(ssid|key_mgmt|wpa_state)=')
	case_result "$1.link" $(iw dev wlan1 link | grep -Eo 'Connected to [0-9a-f:]*|SSID: .*')
	case_result "$1.addr" "$(ip -4 addr show dev wlan1 | grep -o 'inet [0-9./]*')"
	case_result "$1.beep" "$(timeout 5 beep wlan1 400 0 2>&1 | head -n 1)"
	kill "$(cat /tmp/ap.pid)"
}
)guest";

// The passphrase in settings must equal the one in ap, or the two ends never associate. key_mgmt
// is the name wpa_cli reports, which can differ from the configured one: WPA-PSK with wpa=2 shows
// as WPA2-PSK.
const struct {
	const char *name, *settings, *ap, *key_mgmt;
} cases[] = {
	{"wpa2", "nvram set wlan1_akm=psk2\nnvram set wlan1_wpa_psk='psk pass 1'",
         "wpa_key_mgmt=WPA-PSK\nwpa_passphrase=psk pass 1", "WPA2-PSK"},
	{"sae", "nvram set wlan1_akm=psk3\nnvram set wlan1_sae_key='sae pass 2'",
         "wpa_key_mgmt=SAE\nieee80211w=2\nsae_password=sae pass 2", "SAE"},
};

}  // namespace

TEST(guest_wireless_station, the_routers_station_associates_with_a_debian_access_point)
{
	const std::vector<std::string> programs = {"hostapd", "wpa_supplicant", "wpa_cli", "iw"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	// debian_daemons comes before the script, whose station function needs its wait_for.
	std::string all = guest_board(hwsim_radios) + debian_daemons() + script;
	for (const auto &c : cases)
		all += std::string(c.settings) + "\ncat >/tmp/ap.lines <<'EOF'\n" + c.ap + "\nEOF\nstation " + c.name +
		       "\n";
	// Counted after the last case, so one figure covers both. grep -c prints 0 but fails when
	// nothing matches; the closing true keeps that from being the script's status.
	guest_result g =
		run_guest(all + "case_result log \"$(grep -c refus /tmp/messages) refusals\"\ntrue\n", programs);
	ASSERT_TRUE(g.finished) << g.tail();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string n = c.name;
		// The script leaves the status output unquoted, so its three lines arrive joined by
		// blanks, in wpa_cli's order.
		EXPECT_EQ(g.text(n + ".state"),
		          "ssid=debian ap key_mgmt=" + std::string(c.key_mgmt) + " wpa_state=COMPLETED")
			<< g.tail(80);
		EXPECT_EQ(g.text(n + ".link"), "Connected to 02:00:00:00:00:00 SSID: debian ap");
		EXPECT_EQ(g.text(n + ".addr"), "inet 192.168.78.2/24");
		// The reading itself varies, so just its prefix is checked; without an association,
		// timeout ends beep after 5 seconds.
		EXPECT_TRUE(g.text(n + ".beep").starts_with("snr ")) << g.text(n + ".beep");
	}
	EXPECT_EQ(g.text("log"), "0 refusals");
}
