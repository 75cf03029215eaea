// The station files of client, mesh and ad-hoc interfaces, and how the
// daemons are started and watched.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// Runs a device from defaults to written files. The case's settings are seeded after the base ones
// so that they win: a case with wlan0_mode set to mesh replaces the sta given here. configurewifi
// comes last because it works from the finished store.
void configure(const device &d, const settings &s)
{
	d.service({"defaults", "start"});
	// The base passphrase is long enough to be accepted, so a case that is not about keys need not
	// give one.
	d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}, {"wlan0_mode", "sta"}});
	d.seed(s);
	d.service({"configurewifi", "start"});
}

const char *station_file = "/tmp/wlan0_wpa_supplicant.conf";

// Compares whole lines, including the leading tab of those inside a network block.
bool has(const lines &l, const std::string &line)
{
	return std::find(l.begin(), l.end(), line) != l.end();
}

}  // namespace

TEST(wireless_station, a_client_with_wpa2_and_wpa3_gets_the_whole_file_and_its_daemon)
{
	device d;
	// The BSSID has a trailing space that must not reach the file. Both key types together make
	// management frame protection optional, ieee80211w=1; the mesh case below with psk3 alone gets
	// 2.
	configure(d, {{"wlan0_akm", "psk2 psk3"},
	              {"wlan0_ssid", "upstream"},
	              {"wlan0_bssid", "00:11:22:33:44:55 "},
	              {"wlan0_bgscan_mode", "simple"}});
	EXPECT_TRUE(d.file_is(station_file,
	                      {"ap_scan=1", "ctrl_interface=/var/run/wpa_supplicant", "fast_reauth=1",
	                       "eapol_version=1", "sae_groups=19 20 21", "network={", "\tsmps=0", "\tdisable_ht40=1",
	                       "\tssid=\"upstream\"", "\tbssid=00:11:22:33:44:55", "\tscan_ssid=1",
	                       "\tbgscan=\"simple:30:-45:300\"", "\tkey_mgmt=WPA-PSK SAE ", "\tieee80211w=1",
	                       "\tpairwise=CCMP", "\tgroup=CCMP TKIP", "\tproto=RSN", "\tpsk=\"factory-pass1\"", "}"}));
	// The file holds the passphrase in clear text, so only its owner may read it.
	EXPECT_EQ(d.mode(station_file), 0600u);
	EXPECT_TRUE(d.journal_has({"run iw phy0 interface add wlan0 type managed",
	                           "launch wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -c "
	                           "/tmp/wlan0_wpa_supplicant.conf"}));
	// A radio with nothing but a client on it needs no access-point daemon.
	EXPECT_EQ(d.journal_find("launch hostapd"), -1);
	// These two were not seeded: the run derives one flag from each word of wlan0_akm.
	EXPECT_EQ(d.get("wlan0_psk2"), "1");
	EXPECT_EQ(d.get("wlan0_psk3"), "1");
}

TEST(wireless_station, forms_of_the_network_block)
{
	// Each row gives its settings, the lines that must appear in this order, and lines that must
	// not appear. The last has an empty default, so a row may leave it out.
	const struct {
		const char *what;
		settings s;
		lines in_order, absent = {};
	} cases[] = {
		{"mesh with WPA3",
	         {{"wlan0_mode", "mesh"},
	          {"wlan0_akm", "psk3"},
	          {"wlan0_sae_key", "mesh secret"},
	          {"wlan0_channel", "2412"}},
	         {"ctrl_interface=/var/run/wpa_supplicant", "network={", "\tbeacon_int=100", "\tdtim_period=2",
	          "\tmode=5", "\tmesh_fwding=1", "\tmesh_basic_rates=55 60 110 120 240", "\tfixed_freq=1",
	          "\tfrequency=2412", "\thtmode=HT20", "\tkey_mgmt=SAE ", "\tieee80211w=2", "\tnoscan=1",
	          "\tpairwise=CCMP", "\tgroup=CCMP", "\tproto=RSN", "\tsae_password=\"mesh secret\""},
	         {"ap_scan=1", "\tscan_ssid=1"}},
		{"ad-hoc, open",
	         {{"wlan0_mode", "infra"}, {"wlan0_akm", "disabled"}, {"wlan0_cellid", "02:00:00:00:00:01"}},
	         {"ap_scan=2", "\tmode=1", "\tbssid=02:00:00:00:00:01", "\tkey_mgmt=NONE"}},
		{"background scan that learns",
	         {{"wlan0_akm", "psk2"}, {"wlan0_bgscan_mode", "learn"}, {"wlan0_bgscan_short_int", "10"}},
	         {"\tbgscan=\"learn:10:-45:300:/tmp/wlan0_bgscan.db\"", "\tproto=RSN"}},
		{"a zero BSSID and a 64-digit key",
	         {{"wlan0_akm", "psk psk2"},
	          {"wlan0_bssid", "00:00:00:00:00:00"},
	          {"wlan0_wpa_psk", std::string(64, 'f')}},
	         {"\tkey_mgmt=WPA-PSK ", "\tproto=WPA RSN", "\tpsk=" + std::string(64, 'f')},
	         {"\tbssid=00:00:00:00:00:00"}},
		{"an SSID that would leave its quotes, and a line end",
	         {{"wlan0_akm", "psk2"}, {"wlan0_ssid", "a\"b\nc"}},
	         {"\tssid=6122620a63"}},
		{"WEP with the default key unset",
	         {{"wlan0_akm", "wep"}, {"wlan0_key1", "abcde"}, {"wlan0_key3", "0123456789abcdef0123456789"}},
	         {"\tkey_mgmt=NONE", "auth_alg=OPEN", "wep_key0=\"abcde\"", "wep_key2=0123456789abcdef0123456789",
	          "wep_tx_keyidx=0", "}"}},
		{"the user's own lines",
	         {{"wlan0_akm", "psk2"}, {"wlan0_supplicantext", "update_config=0\n"}},
	         {"}", "update_config=0"}},
	};
	// Quoting depends on the value. The 64-digit key goes unquoted, as a passphrase has at most 63
	// characters. The SSID a"b plus a line end and c becomes the hex 6122620a63. The
	// five-character WEP key is quoted, the 26-digit one is not, and the numbering shifts by one:
	// wlan0_key1 is wep_key0 and wlan0_key3 is wep_key2.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh device for each row, so that no setting or file of the row before is left over.
		device d;
		configure(d, c.s);
		lines f = lines_of(d.read(station_file));
		EXPECT_TRUE(has_in_order(f, c.in_order));
		// Shows what a form leaves out, such as the scan lines in a mesh block or a BSSID of
		// zeros.
		for (const std::string &l : c.absent)
			EXPECT_FALSE(has(f, l)) << l;
	}
}

TEST(wireless_station, eap_methods_with_their_certificates)
{
	device d;
	// The akm list names two EAP methods, and each gets a network block of its own, TLS before
	// PEAP. The certificates and the key are settings too; they are written out under /tmp/wlan0
	// and the block refers to them by path.
	configure(d, {{"wlan0_akm", "tls peap wpa2"},
	              {"wlan0_ssid", "corp"},
	              {"wlan0_tls8021xuser", "dev\"ice"},
	              {"wlan0_tls8021xca", "CA PEM"},
	              {"wlan0_tls8021xpem", "USER PEM"},
	              {"wlan0_tls8021xprv", "KEY"},
	              {"wlan0_tls8021xpasswd", "key pass"},
	              {"wlan0_peap8021xuser", "alice"},
	              {"wlan0_peap8021xpasswd", "pa\nss"},
	              {"wlan0_peap8021xphase2", "auth=MSCHAPV2"}});
	lines f = lines_of(d.read(station_file));
	// The identity dev"ice becomes 64657622696365, where 22 is the quote. The password with a line
	// end becomes 70610a7373, where 0a is the line end. The key password has only a space in it
	// and stays quoted.
	EXPECT_TRUE(has_in_order(f, {"ctrl_interface=/var/run/wpa_supplicant",
	                             "ap_scan=1",
	                             "fast_reauth=1",
	                             "eapol_version=1",
	                             "network={",
	                             "\tssid=\"corp\"",
	                             "\tscan_ssid=1",
	                             "\tpairwise=CCMP",
	                             "\tgroup=CCMP TKIP",
	                             "\tkey_mgmt=WPA-EAP ",
	                             "\tieee80211w=0",
	                             "\teap=TLS",
	                             "\tidentity=64657622696365",
	                             "\tca_cert=\"/tmp/wlan0/ca.pem\"",
	                             "\tclient_cert=\"/tmp/wlan0/user.pem\"",
	                             "\tprivate_key=\"/tmp/wlan0/user.prv\"",
	                             "\tprivate_key_passwd=\"key pass\"",
	                             "\teapol_flags=3",
	                             "}",
	                             "network={",
	                             "\teap=PEAP",
	                             "\tidentity=\"alice\"",
	                             "\tpassword=70610a7373",
	                             "\tphase1=\"peapver=0\"",
	                             "\tphase2=\"auth=MSCHAPV2\"",
	                             "}"}))
		<< "the identity with a quote and the password with a line end go as hex";
	// The key arrives exactly as it was set, with no line end added.
	EXPECT_EQ(d.read("/tmp/wlan0/user.prv"), "KEY");
	EXPECT_EQ(d.mode("/tmp/wlan0/user.prv"), 0600u);
	// The directory is closed to others as well as the key file in it.
	EXPECT_EQ(d.mode("/tmp/wlan0"), 0700u);
}

TEST(wireless_station, a_passphrase_it_would_refuse_writes_no_file_and_starts_no_daemon)
{
	// The first has 5 characters where WPA asks for at least 8. The second is long enough, but its
	// line end would split the line in the file.
	for (const char *psk : {"short", "line one\nline two"}) {
		device d;
		configure(d, {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", psk}});
		EXPECT_FALSE(d.exists(station_file));
		EXPECT_EQ(d.journal_find("launch wpa_supplicant"), -1);
		// Any index from 0 up means the line was found. The message names the setting, so the user
		// can tell which value was refused.
		EXPECT_GE(d.journal_find("log write_supplicant_conf: wlan0_wpa_psk"), 0) << d.journal();
	}
}

// A client radio serving an access point: the client daemon steers the
// access point's control socket, so it starts after hostapd.
TEST(wireless_daemons, a_repeater_starts_hostapd_first_then_the_client_on_its_socket)
{
	device d;
	// wlan0.1 is disabled, so wlan0.2 is the access point whose socket the client must be given.
	// Its passphrase differs from the one for the network upstream.
	configure(d, {{"wlan0_akm", "psk2"},
	              {"wlan0_mode", "wet"},
	              {"wlan0_vifs", "wlan0.1 wlan0.2"},
	              {"wlan0.1_mode", "disabled"},
	              {"wlan0.2_mode", "ap"},
	              {"wlan0.2_akm", "psk2"},
	              {"wlan0.2_wpa_psk", "repeated-pass"}});
	// The bridge option -b br0 comes with the wet mode; the plain client above is launched without
	// it.
	EXPECT_TRUE(d.journal_has(
		{"run iw phy0 interface add wlan0 type managed", "run iw phy0 interface add wlan0.2 type managed",
	         "launch hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf",
	         "launch wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dnl80211 -iwlan0 -H "
	         "/var/run/hostapd/wlan0.2 -c /tmp/wlan0_wpa_supplicant.conf"}))
		<< d.journal();
	EXPECT_EQ(lines_of(d.read("/tmp/wlan0_hostap.conf"))[0], "driver=nl80211");
	EXPECT_TRUE(has(lines_of(d.read("/tmp/wlan0_hostap.conf")), "interface=wlan0.2"));
	EXPECT_TRUE(has(lines_of(d.read("/tmp/wlan0_hostap.conf")), "frequency=2437")) << "the default channel";
	// A disabled interface is not even created.
	EXPECT_EQ(d.journal_find("run iw phy0 interface add wlan0.1"), -1);
}

TEST(wireless_daemons, one_hostapd_gets_every_radios_file_however_many)
{
	// The board description is built as text, two lines for each of the 12 radios, so two-digit
	// names such as wlan11 occur.
	std::string radios = "radios=12\n";
	for (int n = 0; n < 12; n++)
		radios +=
			"radio" + std::to_string(n) + ".bands=2g\nradio" + std::to_string(n) + ".channels=2412 2437\n";
	device d(board_with_radios(radios));
	d.service({"defaults", "start"});
	settings s;
	for (int n = 0; n < 12; n++)
		s.push_back({"wlan" + std::to_string(n) + "_wpa_psk", "radio-pass-" + std::to_string(n)});
	s.push_back({"wpa_debug", "2"});
	// configure makes wlan0 a client in its base settings, so it has to be turned back into an
	// access point to get a hostapd file.
	s.push_back({"wlan0_mode", "ap"});
	configure(d, s);
	// wpa_debug 2 adds -dd and the debug file.
	std::string launch = "launch hostapd -B -P /var/run/global_hostapd.pid -dd -f /tmp/hostapd_debug";
	// The files are listed from the highest radio down: wlan11 comes first and wlan0 last. All of
	// them have to be on the one launch line.
	for (int n = 11; n >= 0; n--)
		launch += " /tmp/wlan" + std::to_string(n) + "_hostap.conf";
	EXPECT_TRUE(d.journal_has({launch})) << d.journal();
}

TEST(wireless_daemons, the_old_hostapd_is_signalled_only_when_the_pid_is_hostapds)
{
	device d;
	// The pid file names 4242, but that number now belongs to telnetd, as happens when a daemon is
	// gone and its pid is used again. The start must leave that process alone and still launch
	// hostapd.
	d.write("/sim/procs", "4242 telnetd\n");
	d.write("/var/run/global_hostapd.pid", "4242\n");
	configure(d, {{"wlan0_mode", "ap"}});
	EXPECT_EQ(d.journal_find("signal 15 telnetd"), -1) << d.journal();
	EXPECT_TRUE(d.journal_has({"launch hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf"}));
}

// nl80211 radios share one hostapd, which the checker does not watch; the
// legacy radios' daemons it restarts when their pid is no longer theirs.
TEST(wireless_daemons, the_checker_restarts_only_legacy_daemons_that_died)
{
	device d;
	configure(d, {{"wlan0_mode", "ap"}});
	// Pid 77 would look like a dead daemon if the checker read this file for an nl80211 radio.
	d.write("/var/run/wlan0_hostapd.pid", "77\n");
	// Drops the launch made by configure, so that a launch found below can only come from the
	// three rows.
	d.clear_journal();
	for (const char *row : {"checkhostapd", "restarthostapd", "restarthostapd_ifneeded"}) {
		EXPECT_EQ(d.service({row, "start"}).status, 0);
	}
	EXPECT_EQ(d.journal_find("launch"), -1) << d.journal();

	device legacy(board_with_radios("radios=1\niface=wlan0 02:00:5e:10:00:03 wireless\nradio0.driver=legacy\n"));
	// The pid file first points at 77, a live process of another name, and later at 88, a real
	// hostapd. Checking only that the pid exists would take the first for a running daemon.
	legacy.write("/sim/procs", "77 telnetd\n88 hostapd\n");
	legacy.write("/var/run/wlan0_hostapd.pid", "77\n");
	legacy.service({"checkhostapd", "start"});
	EXPECT_TRUE(legacy.journal_has({"log hostapd: daemon on wlan0 with pid 77 died, restarting....",
	                                "launch hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf"}))
		<< legacy.journal();
	// The restart launches a new daemon without signalling pid 77, which is telnetd's.
	EXPECT_EQ(legacy.journal_find("signal"), -1);
	legacy.write("/var/run/wlan0_hostapd.pid", "88\n");
	legacy.clear_journal();
	legacy.service({"checkhostapd", "start"});
	EXPECT_EQ(legacy.journal_find("launch"), -1) << "a live hostapd is left alone";
	// This row does not ask whether the daemon is alive: it kills 88 with signal 9 and logs a
	// forced restart.
	legacy.service({"restarthostapd", "start"});
	EXPECT_TRUE(legacy.journal_has(
		{"signal 9 hostapd", "log hostapd: daemon on wlan0 with pid 88 is forced to be restarted...."}));
}
