// The router's site survey on the guest's simulated radios: a Debian hostapd
// runs a WPA2-PSK access point on radio 2 from a file of the test's own, and
// the router's radio 0 finds it, first as a radio that does not beacon, then
// while it beacons as an access point itself (the scan it then needs). The
// records of /tmp/site_survey are read by offset, beside the printed line.
#include "tests/guest/guest.h"
#include "tests/guest/wifi_guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The guest script surveys once in each mode and hands back the file's records as hex beside the
// printed line; the test decodes the hex and checks both against the Debian access point's
// configuration. Order matters: hostapd has to beacon on wlan0 before wlan0_mode becomes ap and
// the second survey runs, so that setting and radio agree. The plain scan refused in between shows
// that the radio really is in that state.
const std::string script = R"guest(
wait_for() { # SECONDS COMMAND...: until the command succeeds, in tenths
	_n=$(($1 * 10))
	shift
	while ! "$@" && [ $_n -gt 0 ]; do sleep 0.1; _n=$((_n - 1)); done
	"$@"
}
beacons() { iw dev "$1" info | grep -q "ssid $2"; }
# The records up to the first of frequency 0 (at most 8), in hex.
records() {
	_i=0
	_out=
	while [ $_i -lt 8 ]; do
		_f=$(od -An -tu2 -j $((_i * 248 + 54)) -N2 /tmp/site_survey | tr -d ' ')
		[ "${_f:-0}" = 0 ] && break
		_out="$_out $(od -An -tx1 -v -j $((_i * 248)) -N248 /tmp/site_survey | tr -d ' \n')"
		_i=$((_i + 1))
	done
	echo $_out
}
# survey NAME: the router's survey of wlan0 (a scan may miss a beacon: up to
# three), its file's records and its printed line of the Debian AP.
survey() {
	for _try in 1 2 3; do
		site_survey wlan0 >/dev/null 2>/tmp/survey.err
		grep -q 'survey ap' /tmp/survey.err && break
	done
	case_result "$1-size" "$(wc -c </tmp/site_survey)"
	case_result "$1-records" "$(records)"
	case_result "$1-line" "$(grep 'survey ap' /tmp/survey.err)"
}

cat >/tmp/debian-ap.conf <<'EOF'
interface=wlan2
driver=nl80211
ssid=survey ap
hw_mode=g
channel=6
ieee80211n=1
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=survey pass 1
EOF
/usr/sbin/hostapd -B -P /tmp/debian-ap.pid /tmp/debian-ap.conf >/tmp/debian-ap.log 2>&1
wait_for 10 beacons wlan2 'survey ap' || cat /tmp/debian-ap.log
case_result bssid "$(cat /sys/class/net/wlan2/address)"

nvram set wlan0_mode=sta
ip link set wlan0 up
survey sta

# The router's radio as an access point (a plain scan is refused there).
cat >/tmp/router-ap.conf <<'EOF'
interface=wlan0
driver=nl80211
ssid=router ap
hw_mode=g
channel=1
EOF
/usr/sbin/hostapd -B -P /tmp/router-ap.pid /tmp/router-ap.conf >/tmp/router-ap.log 2>&1
wait_for 10 beacons wlan0 'router ap' || cat /tmp/router-ap.log
nvram set wlan0_mode=ap
case_result plain "$(iw dev wlan0 scan 2>&1 >/dev/null)"
survey ap
true
)guest";

// One record of the survey file, from the hex of its 248 bytes.
struct record {
	// The readers below do no bounds check: records_of fills exactly 248 bytes, so an offset plus
	// its size must stay within 248.
	std::vector<uint8_t> b;
	std::string text(size_t at, size_t size) const
	{
		std::string s(b.begin() + long(at), b.begin() + long(at + size));
		// Cuts the padding after the first NUL, so the field compares equal to a plain string; a
		// field without a NUL comes back at full size.
		return s.substr(0, s.find('\0'));
	}
	unsigned u16(size_t at) const
	{
		return unsigned(b[at] | b[at + 1] << 8);
	}  // the guest is little-endian
	int i16(size_t at) const
	{
		// The cast restores the sign: bytes c4 ff read as 0xffc4, 65476 unsigned, and become -60.
		return int16_t(u16(at));
	}
};

std::vector<record> records_of(const std::string &hex)
{
	std::vector<record> out;
	// A record is 496 hex digits and a blank parts it from the next, hence the step of 497. Two
	// records make 993 characters: the second still fits (497 + 496 = 993), and at 994 the loop
	// ends. Empty text gives no records.
	for (size_t at = 0; at + 496 <= hex.size(); at += 497) {
		record r;
		for (size_t i = 0; i < 496; i += 2)
			r.b.push_back(uint8_t(std::stoi(hex.substr(at + i, 2), nullptr, 16)));
		out.push_back(r);
	}
	return out;
}

bool has_token(const std::string &enc, const std::string &token)
{
	// The added blanks make this a whole-word match, at both ends of the string too: HT20 is not
	// found in VHT20.
	return (" " + enc + " ").find(" " + token + " ") != std::string::npos;
}

}  // namespace

TEST(guest_site_survey, the_routers_survey_lists_a_debian_access_point)
{
	const std::vector<std::string> programs = {"hostapd", "iw"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result g = run_guest(guest_board(hwsim_radio) + script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	std::string bssid = g.text("bssid");
	ASSERT_EQ(bssid.size(), 17u) << g.tail(80);
	// sysfs prints the address in lower case, while the survey's is expected in upper case.
	for (char &c : bssid)
		c = char(toupper(c));
	EXPECT_EQ(g.text("plain"), "command failed: Operation not supported (-95)");

	for (const char *mode : {"sta", "ap"}) {
		SCOPED_TRACE(mode);
		std::string m = mode;
		// 256 records of 248 bytes: the size is the same however few networks were found.
		EXPECT_EQ(g.text(m + "-size"), "63488");
		std::vector<record> recs = records_of(g.text(m + "-records"));
		const record *ap = nullptr;
		for (const record &r : recs)
			if (r.text(0, 33) == "survey ap")
				ap = &r;
		// Ends the test here if the network is missing, since the checks below dereference the
		// pointer.
		ASSERT_TRUE(ap) << g.text(m + "-records") << "\n" << g.tail(80);
		EXPECT_EQ(ap->text(33, 19), bssid);
		EXPECT_EQ(ap->u16(52) & 0xff, 6u) << "channel";
		// Channel 6 lies at 2407 + 5 * 6 MHz.
		EXPECT_EQ(ap->u16(54), 2437u) << "frequency";
		int signal = ap->i16(56);
		EXPECT_TRUE(signal < 0 && signal > -100) << signal;
		EXPECT_TRUE(ap->i16(58) < 0 && ap->i16(58) > -120) << "noise from the channel survey: " << ap->i16(58);
		EXPECT_EQ(ap->u16(60), 100u) << "beacon interval";
		EXPECT_TRUE(ap->u16(62) & 0x10) << "privacy capability";
		EXPECT_TRUE(ap->u16(64) & 0x02) << "HT seen";
		std::string enc = ap->text(66, 128);
		for (const char *token : {"PSK2", "CCMP", "HT20"})
			EXPECT_TRUE(has_token(enc, token)) << token << " in " << enc;
		EXPECT_EQ(ap->i16(224), -1) << "stations unknown";

		std::string line = g.text(m + "-line");
		EXPECT_NE(line.find("SSID[           survey ap] BSSID[" + bssid + "] channel[ 6/"), std::string::npos)
			<< line;
		EXPECT_NE(line.find("frequency[2437]"), std::string::npos) << line;
		// The printed line must repeat the record's own string, whatever further tokens it holds.
		EXPECT_NE(line.find("enc[" + enc + "]"), std::string::npos) << line;
	}
}
