// The radios' files as Debian's hostapd and wpa_supplicant read them: every
// access-point and station file of each configuration parses.
#include "tests/device/wireless_boards.h"
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Keys carry no interface prefix here, so this list is added to a row's own settings inside the
// call of of(), which then prefixes the lot: for "wlan0.1" the first becomes
// wlan0.1_radius_ipaddr. One list thus serves several interfaces of the same row.
const settings radius = {{"radius_ipaddr", "192.168.1.5"}, {"radius_port", "1812"}, {"radius_key", "radius-secret"}};

// The settings of interface ifname (each key "IFNAME_KEY").
settings of(const std::string &ifname, const settings &s)
{
	settings out;
	// With ifname "wlan1", {"channel", "5180"} becomes {"wlan1_channel", "5180"}. A virtual
	// interface keeps its dot: "wlan0.1" and "akm" give wlan0.1_akm. Order is kept and a key given
	// twice stays twice. Values pass through untouched, including the quotes, line ends and
	// non-ASCII bytes some rows use.
	for (const auto &[k, v] : s)
		out.push_back({ifname + "_" + k, v});
	return out;
}

// Joins the settings of several interfaces into one row. A braced list cannot be an operand of +,
// so the rows write settings{...} + radius, while the result of of() already has the type and
// needs no such spelling.
settings operator+(settings a, const settings &b)
{
	// The left operand is taken by value, so a named list such as radius is never changed by a
	// sum. Pairs of b go after those of a, with no merging of equal keys.
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace

// Each row is one configuration on a simulated device of its own: the settings are stored, the
// device writes its wireless files, and the listed ones go to the real parsers. To add a
// configuration, add a row. No row looks for particular text in a file; acceptance by the consumer
// is the whole check of a single file.
TEST(peer_wireless, every_access_point_and_station_file_parses)
{
	// Made once, before the table, because its rows copy these strings into their board member.
	const std::string dual = board_with_radios(dual_band_radios), mt = board_with_radios(mt7915_radios);
	const struct {
		const char *what;
		std::string board;
		settings s;
		// The files to check, not a full list of what the device writes: the 80+80 row names only
		// wlan1's file, though other rows on the same board check wlan0's too. Virtual access
		// points such as wlan0.1 have no entry of their own. The default lets access-point rows
		// end early; a station-only row must still give {} for ap_files, as the members are filled
		// by position.
		lines ap_files, station_files = {};
	} cases[] = {
		{"factory settings: WPA2 with WPA3 transition on ath9k", "", {}, {"/tmp/wlan0_hostap.conf"}},
		{"5 GHz at 80 MHz with an OWE access point",
	         dual,
	         of("wlan1", {{"channel", "5180"}, {"channelbw", "80"}, {"vifs", "wlan1.1"}}) +
	                 of("wlan1.1", {{"akm", "owe"}, {"ssid", "owe"}, {"owe_ifname", "wlan1"}}),
	         {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"}},
		{"ac-only at 160 MHz, 80+80 and automatic channels",
	         dual,
	         of("wlan1", {{"net_mode", "ac-only"}, {"channel", "5500"}, {"channelbw", "160"}}) +
	                 of("wlan0", {{"channel", "0"}, {"channelbw", "40"}}),
	         {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"}},
		{"80+80",
	         dual,
	         of("wlan1", {{"channel", "5180"}, {"channelbw", "80+80"}, {"channel2", "5775"}}),
	         {"/tmp/wlan1_hostap.conf"}},
		{"WPA2 enterprise with RADIUS and accounting, fast transition",
	         "",
	         of("wlan0", settings{{"akm", "wpa2 psk2"},
	                              {"acct", "1"},
	                              {"acct_ipaddr", "192.168.1.6"},
	                              {"acct_port", "1813"},
	                              {"acct_key", "acct"},
	                              {"ft", "1"},
	                              {"nas", "ap1"},
	                              {"domain", "a1b2"},
	                              {"radius2_ipaddr", "192.168.1.7"},
	                              {"radius2_port", "1812"},
	                              {"radius2_key", "second"}} +
	                             radius),
	         {"/tmp/wlan0_hostap.conf"}},
		{"WPA3 enterprise, Suite-B and 802.1X without WPA",
	         "",
	         of("wlan0",
	            settings{{"akm", "wpa3 wpa2-sha256"}, {"mfp", "1"}, {"vifs", "wlan0.1 wlan0.2"}} + radius) +
	                 of("wlan0.1", settings{{"akm", "wpa3-192"}} + radius) +
	                 of("wlan0.2", settings{{"akm", "radius"}} + radius),
	         {"/tmp/wlan0_hostap.conf"}},
		{"WEP, shared and open, an open guest network with MAC lists",
	         "",
	         of("wlan0", {{"akm", "wep"},
	                      {"authmode", "shared"},
	                      {"key1", "abcde"},
	                      {"key2", "0123456789abcdef0123456789"},
	                      {"key", "2"},
	                      {"vifs", "wlan0.1"}}) +
	                 of("wlan0.1", {{"akm", "disabled"},
	                                {"macmode", "allow"},
	                                {"maclist", "00:11:22:33:44:55"},
	                                {"closed", "1"},
	                                {"80211v", "1"},
	                                {"80211k", "1"},
	                                {"mbo", "1"},
	                                {"time_advertisement", "1"},
	                                {"m2u", "1"}}),
	         {"/tmp/wlan0_hostap.conf"}},
		{"WPA and TKIP on a virtual access point, several more",
	         "",
	         of("wlan0", {{"vifs", "wlan0.1 wlan0.2 wlan0.3"}, {"at_policy", "2"}, {"rts", "1"}}) +
	                 of("wlan0.1", {{"akm", "psk"}, {"crypto", "tkip"}, {"wpa_psk", "old-device"}}) +
	                 of("wlan0.2", {{"akm", "psk2-sha256"}, {"wpa_psk", "sha-device"}, {"mfp", "-1"}}) +
	                 of("wlan0.3", {{"akm", "psk3"}, {"sae_key", "sae only"}, {"mode", "wdsap"}}),
	         {"/tmp/wlan0_hostap.conf"}},
		{"a repeater: a client with virtual access points",
	         "",
	         of("wlan0", {{"mode", "wet"}, {"akm", "psk2"}, {"vifs", "wlan0.1 wlan0.2"}}) +
	                 of("wlan0.1", {{"akm", "psk2 psk3"}, {"wpa_psk", "repeated-1"}}) +
	                 of("wlan0.2", {{"akm", "disabled"}}),
	         {"/tmp/wlan0_hostap.conf"},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"mesh with WPA3",
	         "",
	         of("wlan0", {{"mode", "mesh"},
	                      {"akm", "psk3"},
	                      {"sae_key", "mesh secret"},
	                      {"channel", "2437"},
	                      {"channelbw", "40"}}),
	         {},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"ad-hoc at 80 MHz, open",
	         dual,
	         of("wlan1", {{"mode", "infra"},
	                      {"akm", "disabled"},
	                      {"channel", "5180"},
	                      {"channelbw", "80"},
	                      {"cellid", "02:00:00:00:00:01"}}),
	         {"/tmp/wlan0_hostap.conf"},
	         {"/tmp/wlan1_wpa_supplicant.conf"}},
		{"ad-hoc with WEP",
	         "",
	         of("wlan0", {{"mode", "infra"}, {"akm", "wep"}, {"key1", "abcde"}}),
	         {},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"a client with WPA and WPA2, a background scan and an odd SSID",
	         "",
	         of("wlan0", {{"mode", "sta"},
	                      {"akm", "psk psk2"},
	                      {"ssid", "caf\xc3\xa9 \"x\"\n"},
	                      {"bgscan_mode", "learn"},
	                      {"bssid", "00:11:22:33:44:55"},
	                      {"ft", "1"},
	                      {"crypto", "tkip+aes"},
	                      {"ccmp", "0"}}),
	         {},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"a client with EAP: TLS, PEAP, TTLS and LEAP",
	         "",
	         of("wlan0", {{"mode", "sta"},
	                      {"akm", "tls peap ttls leap wpa2 802.1x"},
	                      {"tls8021xuser", "dev\"ice"},
	                      {"tls8021xca", "CA"},
	                      {"tls8021xpem", "PEM"},
	                      {"tls8021xprv", "KEY"},
	                      {"tls8021xpasswd", "pass\nword"},
	                      {"peap8021xuser", "alice"},
	                      {"peap8021xpasswd", "p"},
	                      {"peap8021xca", "CA"},
	                      {"ttls8021xuser", "bob"},
	                      {"ttls8021xpasswd", "q"},
	                      {"ttls8021xphase2", "auth=PAP"},
	                      {"leap8021xuser", "carol"},
	                      {"leap8021xpasswd", "r"},
	                      {"ttls8021xanon", "anonymous"}}),
	         {},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"a WPA3-only client with protected frames",
	         "",
	         of("wlan0", {{"mode", "wdssta"}, {"akm", "psk3"}, {"sae_key", "a | b"}, {"mfp", "1"}}),
	         {},
	         {"/tmp/wlan0_wpa_supplicant.conf"}},
		{"mt7915: 256-QAM on 2.4 GHz, 160 MHz on 5 GHz",
	         mt,
	         of("wlan0", {{"turbo_qam", "1"},
	                      {"net_mode", "axg-only"},
	                      {"channel", "2412"},
	                      {"channelbw", "40"},
	                      {"nctrlsb", "upper"}}) +
	                 of("wlan1", {{"net_mode", "ax-only"},
	                              {"channel", "5180"},
	                              {"channelbw", "160"},
	                              {"subf", "1"},
	                              {"mubf", "1"}}),
	         {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"}},
		{"b-only and a-only with odd cell densities",
	         dual,
	         of("wlan0", {{"net_mode", "b-only"}, {"cell_density", "3"}}) +
	                 of("wlan1", {{"net_mode", "a-only"}, {"cell_density", "-1"}, {"channel", "5745"}}),
	         {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"}},
	};
	// Summed over all rows and both consumers, since a single file may well hold none of the
	// removed settings.
	int stripped = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new device for each row, so that settings and files of one configuration cannot reach
		// the next.
		device d(c.board);
		d.service({"defaults", "start"});
		// Passphrases for rows that use a pre-shared key on a radio without giving one, such as
		// the repeater's wlan0 with psk2. WPA takes 8 to 63 characters; these have 13.
		d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}, {"wlan1_wpa_psk", "factory-pass2"}});
		// The row's own values are stored last, after the defaults and the common ones. The first
		// row adds nothing and so checks the factory state.
		d.seed(c.s);
		// Must follow every seed: the files read below are written from the settings as they stand
		// at this point.
		d.service({"configurewifi", "start"});
		for (const std::string &f : c.ap_files) {
			SCOPED_TRACE(f);
			peer_run r = run_peer("hostapd", d, f);
			// Comes before the verdict, because a consumer that could not run says nothing about
			// the file.
			NEED_PEER(r);
			// An expectation, not an assertion, so a refused file is printed and the remaining
			// files and rows are still checked.
			EXPECT_TRUE(accepted(r)) << d.read(f);
			stripped += r.stripped;
		}
		for (const std::string &f : c.station_files) {
			SCOPED_TRACE(f);
			// The repeater row reaches both loops with files of the same radio: wlan0 has an
			// access-point file for its virtual interfaces and a station file for its uplink.
			peer_run r = run_peer("wpa_supplicant", d, f);
			NEED_PEER(r);
			EXPECT_TRUE(accepted(r)) << d.read(f);
			stripped += r.stripped;
		}
	}
	// Guards the removal itself: a total of 0 would mean that no file held a setting from the
	// refused lists, or that the filter no longer matched them. Only a lower bound is asked, so
	// rows can come and go without a new number here.
	EXPECT_GT(stripped, 0) << "the settings newer builds take are in the files";
}
