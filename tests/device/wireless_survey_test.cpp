// The site survey from the scan results kept in the simulated device: the
// record file, the print, and elements that lie about their lengths.
#include "tests/device/device.h"
#include "tests/device/survey_record.h"
#include "tests/device/wireless_boards.h"

#include <string>

namespace {

// An element: id, then the body given in hex.
std::string ie(int id, const std::string &hex)
{
	// Room for two hex digits of id, two of length and the closing zero, so a body may have at
	// most 255 bytes. ie(3, "06") gives 030106.
	char head[5];
	snprintf(head, sizeof head, "%02x%02x", id, int(hex.size() / 2));
	return head + hex;
}

std::string hex_of(const std::string &text)
{
	std::string out;
	char b[3];
	// Unsigned, because a negative char would be widened and print more than two digits.
	for (unsigned char c : text) {
		snprintf(b, sizeof b, "%02x", c);
		out += b;
	}
	return out;
}

// Read back from a record, this element gives the text "CCMP PSK2", and the one below gives "TKIP
// PSK".
const std::string rsn_psk2 = ie(48, "0100"
                                    "000fac04"
                                    "0100000fac04"
                                    "0100000fac02"
                                    "0000");
const std::string wpa_psk = ie(221, "0050f201"
                                    "0100"
                                    "0050f202"
                                    "01000050f202"
                                    "01000050f202");
// HT capabilities: 40 MHz with short GI for 40, MCS 0-15.
const std::string ht40 = ie(45, "6200"
                                "17"
                                "ffff" + std::string(28, '0') +
                                        "0000"
                                        "00000000"
                                        "00");

using record = survey_rec;

record rec(const std::string &file, size_t i)
{
	return survey_record_of(file, i);
}

}  // namespace

TEST(wireless_survey, networks_into_records_and_lines)
{
	device d(board_with_radios(dual_band_radios));
	// A station is scanned plainly; the access point in the next test needs ap-force.
	d.seed({{"wlan0_mode", "sta"}});
	d.write("/sim/wireless/wlan0/survey", "2437 40 -92\n");
	// A line holds the BSSID, frequency, signal in hundredths of a dBm, beacon interval,
	// capabilities in hex and the elements. The last line has no valid BSSID and must yield no
	// record.
	d.write("/sim/wireless/wlan0/scan",
	        "020000000001 2437 -4500 100 0431 " + ie(0, hex_of("home")) + ie(3, "06") + rsn_psk2 + ht40 +
	                "\n"
	                // hidden, both WPA and RSN, on 6 GHz channel 233 without a DS element
	                "020000000002 7115 -7000 100 0011 " +
	                ie(0, "") + wpa_psk + rsn_psk2 +
	                "\n"
	                // a name that would break the print, and an element longer than what is left
	                "020000000003 2412 -8000 100 0001 " +
	                ie(0, hex_of("a\nb\"c")) + "30ff0100" +
	                "\n"
	                "zz 2412 -1 100 0001 -\n");
	run_result r = d.run({"site_survey", "wlan0"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({"run iw dev wlan0 scan"})) << d.journal();
	std::string f = d.read("/tmp/site_survey");
	// The size is fixed at 256 records of 248 bytes, however few networks were found.
	ASSERT_EQ(f.size(), 63488u);

	record a = rec(f, 0);
	EXPECT_EQ(a.text(0, 33), "home");
	EXPECT_EQ(a.text(33, 19), "02:00:00:00:00:01");
	// The low part is the channel and 0x2000 is a flag on top, so the print below shows 6/8198.
	EXPECT_EQ(a.u16(52), 0x2000u | 6);
	EXPECT_EQ(a.u16(54), 2437u);
	EXPECT_EQ(a.i16(56), -45);
	EXPECT_EQ(a.i16(58), -92);
	EXPECT_EQ(a.u16(62), 0x431u);
	EXPECT_EQ(a.u16(64), 0x02u);
	EXPECT_EQ(a.text(66, 128), "CCMP PSK2 HT40SGI");
	EXPECT_EQ(a.u64(208), 1000u);
	// The survey line gives 40 for this frequency, which becomes 400 of the 1000 active.
	EXPECT_EQ(a.u64(216), 400u);
	EXPECT_EQ(a.i16(224), -1);

	record b = rec(f, 1);
	EXPECT_EQ(b.text(0, 33), "");
	// Without a channel element the number comes from the frequency: (7115 - 5950) / 5 = 233.
	EXPECT_EQ(b.u16(52), 233u);
	EXPECT_EQ(b.text(66, 128), "TKIP PSK CCMP PSK2");

	record c = rec(f, 2);
	// The record keeps the name's raw bytes; only the print turns the line end into \x0a.
	EXPECT_EQ(c.text(0, 33), "a\nb\"c");
	// The element claims 255 bytes where 2 are left, so it adds nothing.
	EXPECT_EQ(c.text(66, 128), "");
	// Unused records have frequency 0, but still carry -1 in the station count.
	EXPECT_EQ(rec(f, 3).u16(54), 0u);
	EXPECT_EQ(rec(f, 255).i16(224), -1);

	lines out = lines_of(r.err);
	ASSERT_EQ(out.size(), 3u) << r.err;
	EXPECT_EQ(out[0], "[ 0] SSID[                home] BSSID[02:00:00:00:00:01] channel[ 6/8198] frequency[2437] "
	                  "numsta[-1] rssi[-45] noise[-92] active[1000] busy[400] quality[60] beacon[100] cap[431] "
	                  "dtim[0] rate[300] enc[CCMP PSK2 HT40SGI] extcap[0x02]");
	EXPECT_NE(out[1].find("SSID[              hidden]"), std::string::npos) << out[1];
	EXPECT_NE(out[2].find("SSID[            a\\x0ab\"c]"), std::string::npos) << out[2];
}

TEST(wireless_survey, an_access_point_forces_its_scan_and_the_last_record_takes_the_rest)
{
	device d(board_with_radios(dual_band_radios));
	std::string scan;
	for (int i = 0; i < 300; i++) {
		char mac[13];
		// The last byte wraps, so net0 and net256 share a BSSID and still count as separate
		// networks.
		snprintf(mac, sizeof mac, "0200000001%02x", i % 256);
		scan += std::string(mac) + " 5180 -6000 100 0001 " + ie(0, hex_of("net" + std::to_string(i))) + "\n";
	}
	d.write("/sim/wireless/wlan1/scan", scan);
	// With no interface on the command line, this setting chooses it.
	d.seed({{"wifi_display", "wlan1"}});
	ASSERT_EQ(d.run({"site_survey"}).status, 0);
	EXPECT_TRUE(d.journal_has({"run iw dev wlan1 scan ap-force"})) << d.journal();
	std::string f = d.read("/tmp/site_survey");
	EXPECT_EQ(rec(f, 254).text(0, 33), "net254");
	// Records 0 to 254 keep their networks, and each one after that overwrites record 255, which
	// ends with net299.
	EXPECT_EQ(rec(f, 255).text(0, 33), "net299");
	EXPECT_EQ(rec(f, 255).u16(52), 36u);

	EXPECT_NE(d.run({"site_survey", "eth0"}).status, 0);
}

TEST(wireless_survey, tokens_that_do_not_fit_are_left_out_whole)
{
	// Every key-management suite there is: more names than the field holds.
	std::string akms;
	// The element below states the number of suites as 1000, sixteen with the low byte first, so
	// the two must change together.
	for (int t : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 14, 15, 16, 17, 18}) {
		char s[9];
		snprintf(s, sizeof s, "000fac%02x", t);
		akms += s;
	}
	std::string rsn = ie(48, "0100"
	                         "000fac04"
	                         "0100000fac04"
	                         "1000" + akms);
	device d(board_with_radios(dual_band_radios));
	d.seed({{"wlan0_mode", "sta"}});
	d.write("/sim/wireless/wlan0/scan", "020000000001 2412 -4000 100 0001 " + rsn + "\n");
	ASSERT_EQ(d.run({"site_survey", "wlan0"}).status, 0);
	std::string enc = rec(d.read("/tmp/site_survey"), 0).text(66, 128);
	// The field has 128 bytes, one of them for the closing zero.
	EXPECT_LE(enc.size(), 127u);
	// Joined by single spaces, the names up to FILS/SHA256 take 121 characters. FILS/SHA384 would
	// make it 133 and is left out, while OWE brings it to 125 and fits.
	const std::string names =
		" CCMP EAP/WPA2 PSK2 FT/EAP FT/PSK EAP/SHA-256 PSK/SHA-256 TDLS/TPK SAE/PSK3 FT/SAE "
		"EAP/SUITE-B EAP/SUITE-B-192 FILS/SHA256 FILS/SHA384 FT-FILS/SHA256 FT-FILS/SHA384 OWE ";
	// Spaces become line ends so that lines_of splits the text into names. Each is looked up with
	// a space on both sides, so a name cut short would not be found.
	for (const std::string &w : lines_of([&] {
		     std::string s = enc;
		     for (char &c : s)
			     if (c == ' ')
				     c = '\n';
		     return s + "\n";
	     }()))
		EXPECT_NE(names.find(" " + w + " "), std::string::npos) << w << " in " << enc;
	EXPECT_NE(enc.find(" OWE"), std::string::npos) << enc;  // a short one still fits after a long one did not
}
