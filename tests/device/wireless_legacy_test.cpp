// Radios of the wireless-extensions driver: wlanconfig, iwpriv, iwconfig,
// the /proc tunables, and their daemons' files.
#include "tests/device/device.h"
#include "tests/device/survey_record.h"
#include "tests/device/wireless_boards.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The lines for board_with_radios, which joins them to the generic profile as they stand, so the
// last one needs its newline as well. With that profile's radio lines removed, radio 0 is the sole
// radio of the device, and driver=legacy is what leads to the wlanconfig, iwpriv and iwconfig
// commands expected below.
const std::string legacy_radio = "radios=1\n"
				 "iface=wlan0 02:00:5e:10:00:03 wireless\n"
				 "radio0.driver=legacy\nradio0.chipset=ar5212\nradio0.bands=2g\n"
				 "radio0.channels=2412 2437 2462\n";

// The order counts: the defaults go in first, then the seeds common to the tests, then the
// settings of the test, which may replace either. The journal is emptied just before configurewifi
// starts, so a test sees the commands of that service and none from the defaults.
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
	// Both interfaces share wifi0: wlan0 is the access point and wlan0.1 the station. The channel
	// shift is set for wlan0 alone, yet both interfaces are expected to get it, -10 turning into
	// the driver's value 2.
	configure(d, {{"wlan0_vifs", "wlan0.1"},
	              {"wlan0.1_mode", "sta"},
	              {"wlan0.1_ssid", "upstream"},
	              {"wlan0.1_akm", "psk2"},
	              {"wlan0.1_wpa_psk", "upstream-pass"},
	              {"wlan0_akm", "psk2"},
	              {"wlan0_ssid", "home net"},
	              {"wlan0_chanshift", "-10"},
	              {"wlan0_distance", "0"}});
	// The network name with a blank shows up in quotes as one word, while upstream stays bare. The
	// power of 16dBm is not set by the test, so it has to come from the defaults.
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
	// A distance of 0 is not written as 0 but as 100000. A real distance, such as the 3500 in the
	// table of the next test, goes through unchanged.
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/distance"), "100000");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/dynack_count"), "20");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/maxvaps"), "4");
	EXPECT_EQ(d.read("/proc/sys/dev/wifi0/noise_immunity"), "4");
	// The passphrase comes from the seeds in configure, as the settings here give one for the
	// station only.
	lines ap = lines_of(d.read("/tmp/wlan0_hostap.conf"));
	EXPECT_TRUE(has_in_order(
		ap, {"interface=wlan0", "driver=madwifi", "bridge=br0", "wpa=2", "wpa_passphrase=factory-pass1"}));
	lines sta = lines_of(d.read("/tmp/wlan0.1_wpa_supplicant.conf"));
	// The leading tabs and the blank after WPA-PSK belong to the expected text.
	EXPECT_TRUE(has_in_order(sta, {"ctrl_interface=/var/run/wpa_supplicant", "ap_scan=1", "fast_reauth=1",
	                               "network={", "\tssid=\"upstream\"", "\tkey_mgmt=WPA-PSK ", "\tieee80211w=0",
	                               "\tproto=RSN", "\tpsk=\"upstream-pass\"", "}"}));
	// has_in_order shows that lines are present, not that others are missing, so the absence of
	// disable_ht takes its own pass over the file.
	for (const std::string &l : sta)
		EXPECT_EQ(l.find("disable_ht"), std::string::npos) << l;

	// Emptied again so that the commands of the teardown are judged without those of the setup.
	d.clear_journal();
	d.service({"deconfigurewifi", "start"});
	EXPECT_TRUE(d.journal_has(
		{"kernel brctl delif br0 wlan0", "kernel ifconfig wlan0 down", "run wlanconfig wlan0 destroy"}))
		<< d.journal();
}

// Goes through a table of settings, each configured on its own device, and compares the commands,
// a /proc value and a stored setting with what the row names.
TEST(wireless_legacy, rates_and_tunables)
{
	const struct {
		const char *what;
		settings s;
		lines journal;
		// A path and the content expected there; a row that leaves the path empty skips the check.
		std::pair<std::string, std::string> proc = {};
		// A setting and the value it must have after configurewifi, which may correct it: a
		// minimum rate of 13.5 stays at width 5 but is stored as 0 at width 20. An empty name
		// skips the check.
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
		// Built inside the loop so that a case starts from a device of its own and not from the
		// settings and /proc values of the case before.
		device d(board_with_radios(legacy_radio));
		configure(d, c.s);
		EXPECT_TRUE(d.journal_has(c.journal)) << d.journal();
		if (!c.proc.first.empty()) {
			EXPECT_EQ(d.read(c.proc.first), c.proc.second);
		}
		if (!c.stored.first.empty()) {
			EXPECT_EQ(d.get(c.stored.first), c.stored.second);
		}
		// True for the row whose minimum rate was reset. A reset rate must not reach the driver
		// either, and as the row's empty command list cannot say so, the journal is searched for
		// the command.
		if (c.stored.second == "0") {
			EXPECT_EQ(d.journal_find("run iwpriv wlan0 minrate"), -1);
		}
	}
}

// The empty keys 1 and 2 are dropped and the rest move down: key 3 becomes wep_key0 and key 4
// becomes wep_key1. The transmit key has to follow its key, so 4 turns into index 1. Ten hex
// digits are written bare, while the five characters abcde are a text key and go in quotes.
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
	// The name on the command line takes the place of the stored one, old. Its 11 characters
	// become 22 hex digits, in which the two quotes appear as 22. ASSERT stops the test here on
	// failure, since the checks after it read the file this run writes.
	ASSERT_EQ(d.run({"supplicant", "wlan0", "other \"net\""}).status, 0);
	EXPECT_TRUE(has_in_order(lines_of(d.read("/tmp/wlan0_wpa_supplicant.conf")), {"\tssid=6f7468657220226e657422"}))
		<< d.read("/tmp/wlan0_wpa_supplicant.conf");
	EXPECT_TRUE(d.journal_has({"launch wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c "
	                           "/tmp/wlan0_wpa_supplicant.conf"}));
	// Without an interface name the command has to fail.
	EXPECT_NE(d.run({"supplicant"}).status, 0);
}

TEST(wireless_legacy, the_radius_helper_gets_its_words_as_they_stand)
{
	device d(board_with_radios(legacy_radio));
	// The key holds a blank and a semicolon, which a shell would take as a word break and the end
	// of a command.
	configure(d, {{"wlan0_akm", "radius"},
	              {"wlan0_radmactype", "1"},
	              {"wlan0_radius_ipaddr", "10.0.0.5"},
	              {"wlan0_radius_port", "1812"},
	              {"wlan0_radius_key", "se cret;reboot"}});
	std::string j = d.journal();
	// The quotes around the key show that it arrived as one word. The second search makes sure
	// that the helper was not started through a shell, which the journal would mark with the word
	// shell.
	EXPECT_NE(j.find("qtr-radauth -n2 wlan0 10.0.0.5 1812 'se cret;reboot' 1 1 0"), std::string::npos) << j;
	EXPECT_EQ(j.find("shell qtr-radauth"), std::string::npos) << j;
}

TEST(wireless_legacy, a_survey_without_the_drivers_scan_table_fails)
{
	// No scan table is written for this device, which is a different case from an empty table:
	// that one gives a successful survey with no networks.
	device d(board_with_radios(legacy_radio));
	run_result r = d.run({"site_survey", "wlan0"});
	EXPECT_NE(r.status, 0);
	EXPECT_EQ(r.err, "unable to get scan results\n");
	// The scan is requested before the table is read, so it is in the journal although the survey
	// fails. No result file may be left behind.
	EXPECT_TRUE(d.journal_has({"run iwlist wlan0 scan"})) << d.journal();
	EXPECT_FALSE(d.exists("/tmp/site_survey"));
}

namespace {

// One entry of the driver's scan table: a head of 42 bytes (length,
// frequency, flags, noise, signal above the noise, beacon interval,
// capability, ERP, BSSID, rates, SSID length, element length), the SSID, the
// elements, padded to 4 bytes. len and ssid_len, when given, lie.
struct scan_entry {
	// In MHz. The survey derives the channel from it: 2437 gives 6, 5180 gives 36, and 2411, which
	// is on no channel, gives 0.
	int freq;
	// The survey reports the signal as noise plus rssi: -90 and 40 give -50. With a noise of 0 it
	// takes -95 instead, so an rssi of 20 gives -75.
	int noise, rssi, cap;
	int last_octet;
	std::string ssid, ies;
	// -1 stands for the true length. Both come last so that an entry with honest lengths can leave
	// them out.
	int len = -1, ssid_len = -1;
};

std::string hex_of(const std::string &bytes)
{
	std::string out;
	char b[3];
	// The unsigned type matters: a signed char from 0x80 up would be widened to a negative int and
	// print as eight digits, too many for the three bytes of the buffer.
	for (unsigned char c : bytes) {
		snprintf(b, sizeof b, "%02x", c);
		out += b;
	}
	return out;
}

// The table as the simulated device keeps it: an entry a line, in hex.
std::string scan_table(const std::vector<scan_entry> &entries)
{
	// This line is not hex, so the reader has to pass over it.
	std::string text = "# the driver's scan table\n";
	for (const scan_entry &e : entries) {
		std::string b(42, '\0');
		// Rounds up to a multiple of 4. For the entry home that is 42 + 4 + 23 = 69 bytes, which
		// become 72.
		size_t real = (42 + e.ssid.size() + e.ies.size() + 3) / 4 * 4;
		// A false length changes the row only when it is too short: 44 for the entry short cuts
		// its 56 bytes to 44, so the next entry still starts where the length says. The 400 of the
		// entry cut leaves its 48 bytes alone and therefore points past the end of the table.
		uint16_t len = uint16_t(e.len < 0 ? real : size_t(e.len)), freq = uint16_t(e.freq),
			 cap = uint16_t(e.cap);
		memcpy(&b[0], &len, 2);
		memcpy(&b[2], &freq, 2);
		b[6] = char(e.noise);
		b[7] = char(e.rssi);
		b[8] = 100;
		memcpy(&b[10], &cap, 2);
		// The length 5 is given because the address starts with a zero byte, at which a plain C
		// string would end. Six bytes replace six, so the later offsets hold.
		b.replace(13, 6, std::string("\x00\x11\x22\x33\x44", 5) + char(e.last_octet));
		b[19] = 2;
		b[20] = char(0x82), b[21] = char(0x84);
		// A false SSID length changes this byte and not the bytes that follow: the 33 of the entry
		// too long claims more than its row of 52 bytes can hold after the head.
		b[35] = char(e.ssid_len < 0 ? e.ssid.size() : size_t(e.ssid_len));
		b[36] = char(e.ies.size());
		b += e.ssid + e.ies;
		// A length that lies short takes that many bytes of the table.
		b.resize(e.len >= 42 && size_t(e.len) < real ? size_t(e.len) : real);
		text += hex_of(b) + "\n";
	}
	return text;
}

// Builds an 802.11 element: one byte of id, one of length, then the body. The length byte limits a
// body to 255 bytes.
std::string element(int id, const std::string &body)
{
	return std::string(1, char(id)) + char(body.size()) + body;
}

// The bodies contain zero bytes, so their lengths are spelled out. Id 48 is the RSN element; id
// 221 is the vendor element, told apart by the first bytes of its body.
const std::string rsn = element(48, std::string("\x01\x00\x00\x0f\xac\x04", 6)),
		  wpa = element(221, std::string("\x00\x50\xf2\x01\x01\x00", 6)),
		  wme = element(221, std::string("\x00\x50\xf2\x02\x00\x01", 6)),
		  ath = element(221, std::string("\x00\x03\x7f\x01\x01", 5)),
		  mtik = element(221, std::string("\x00\x0c\x42\x00\x00", 5)),
		  rsn_vendor = element(221, std::string("\x00\x0f\xac\x01", 4));

}  // namespace

TEST(wireless_legacy, the_survey_reads_the_drivers_scan_table)
{
	device d(board_with_radios(legacy_radio));
	// Eight entries go in and five are recorded: the two with lengths that do not fit and the one
	// that runs past the table are left out.
	d.write("/sim/wireless/wlan0/scantable",
	        scan_table({
			{2437, -90, 40, 0x0431, 1, "home", rsn + wme + ath},
			// no noise from the driver; tokens of both flavours, each once
			{5180, 0, 20, 0x0011, 2, "", wpa + rsn + rsn_vendor + mtik + rsn},
			// lengths that do not fit their entry: left out, the walk goes on
			{2412, -90, 10, 1, 3, "too long", "", -1, 33},
			{2412, -90, 10, 1, 4, "short", rsn, 44},
			// an element longer than what is left: the tokens before it stay
			{2412, -80, 30, 1, 5, "a\nb", wme + "\x30\x20\x01"},
			// off the channel grid: recorded, but the print ends before it
			{2411, -80, 30, 1, 6, "odd", ""},
			{2462, -80, 30, 1, 7, "after", ""},
			// runs past the table: the walk ends
			{2462, -80, 30, 1, 8, "cut", "", 400},
		}));
	run_result r = d.run({"site_survey", "wlan0"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({"run iwlist wlan0 scan"})) << d.journal();
	std::string f = d.read("/tmp/site_survey");
	// Room for 256 records of 248 bytes, written in full however few networks were found.
	ASSERT_EQ(f.size(), 63488u);

	const struct {
		const char *ssid, *bssid;
		unsigned channel, freq;
		int signal, noise;
		unsigned cap;
		const char *enc;
	} want[] = {
		{"home", "00:11:22:33:44:01", 6, 2437, -50, -90, 0x431, "WPA2 WME ATH"},
		{"", "00:11:22:33:44:02", 36, 5180, -75, -95, 0x11, "WPA WPA2 MTIK"},
		{"a\nb", "00:11:22:33:44:05", 1, 2412, -50, -80, 1, "WME"},
		{"odd", "00:11:22:33:44:06", 0, 2411, -50, -80, 1, ""},
		{"after", "00:11:22:33:44:07", 11, 2462, -50, -80, 1, ""},
	};
	// The records keep the order of the table, without gaps for the entries left out. The 33 bytes
	// of the SSID field hold 32 characters and a terminating zero; the address field follows at 33
	// and ends at 52, where the numbers begin.
	for (size_t i = 0; i < std::size(want); i++) {
		survey_rec e = survey_record_of(f, i);
		SCOPED_TRACE(want[i].bssid);
		EXPECT_EQ(e.text(0, 33), want[i].ssid);
		EXPECT_EQ(e.text(33, 19), want[i].bssid);
		EXPECT_EQ(e.u16(52), want[i].channel);
		EXPECT_EQ(e.u16(54), want[i].freq);
		EXPECT_EQ(e.i16(56), want[i].signal);
		EXPECT_EQ(e.i16(58), want[i].noise);
		EXPECT_EQ(e.u16(60), 100u);
		EXPECT_EQ(e.u16(62), want[i].cap);
		EXPECT_EQ(e.text(66, 128), want[i].enc);
		EXPECT_EQ(e.i16(224), 0);
	}
	// The part after the five records, from byte 1240 on, must be zero.
	EXPECT_EQ(f.find_first_not_of('\0', 5 * 248), std::string::npos);

	lines out = lines_of(r.err);
	// Three lines for five records: the print stops at the entry with channel 0, so the one after
	// it is not shown either. ASSERT guards the access to out[2] below.
	ASSERT_EQ(out.size(), 3u) << r.err;
	// The SSID is set right-aligned in 20 columns and the capability is printed in hex, 0x431 as
	// 431.
	EXPECT_EQ(out[0],
	          "[ 0] SSID[                home] BSSID[00:11:22:33:44:01] channel[ 6] frequency[2437] rssi[-50] "
	          "noise[-90] active[0] busy[0] quality[0] beacon[100] cap[431] dtim[0] rate[0] "
	          "enc[WPA2 WME ATH]");
	// The newline in the name is printed as the four characters \x0a, which keeps the entry on one
	// line; with 14 blanks it still fills the 20 columns.
	EXPECT_NE(out[2].find("SSID[              a\\x0ab]"), std::string::npos) << out[2];
}

TEST(wireless_legacy, the_survey_of_a_table_too_many_or_unreadable)
{
	device d(board_with_radios(legacy_radio));
	std::vector<scan_entry> many;
	// 300 networks against room for 256. The remainder keeps the last octet within one byte.
	for (int i = 0; i < 300; i++)
		many.push_back({2412, -90, 10, 1, i % 256, "net" + std::to_string(i), ""});
	// An empty table is a success without networks, while a digit that is not hex or an odd number
	// of digits fails. The many networks take 48 bytes each: 300 of them make 14400 bytes and must
	// be read, 600 make 28800 and must be refused.
	const struct {
		std::string table;
		int status;
		size_t networks;
		std::string last;
	} cases[] = {
		{"", 0, 0, ""},
		{scan_table(many), 0, 256, "net299"},
		{"0g00", 255, 0, ""},
		{"123", 255, 0, ""},
		// more than the driver's buffer holds
		{scan_table(std::vector<scan_entry>(600, {2412, -90, 10, 1, 1, "net", ""})), 255, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.table.substr(0, 40));
		d.write("/sim/wireless/wlan0/scantable", c.table);
		run_result r = d.run({"site_survey", "wlan0"});
		EXPECT_EQ(r.status, c.status) << r.err;
		// The cases share one device, so a result file from an earlier case may still be there. A
		// failing case is judged by its status and message alone.
		if (c.status) {
			EXPECT_EQ(r.err, "unable to get scan results\n");
			continue;
		}
		std::string f = d.read("/tmp/site_survey");
		ASSERT_EQ(f.size(), 63488u);
		// The zeros must start right after the last record. With 256 networks that is the end of
		// the file, and the search finds nothing.
		EXPECT_EQ(f.find_first_not_of('\0', c.networks * 248), std::string::npos);
		EXPECT_EQ(lines_of(r.err).size(), c.networks);
		if (c.networks) {
			// With 300 networks the last record is net299 and not net255, so later entries do get
			// in when the records run out.
			EXPECT_EQ(survey_record_of(f, 255).text(0, 33), c.last);
		}
	}
}
