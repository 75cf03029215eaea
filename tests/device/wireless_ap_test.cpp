// The access-point file: its security lines, its radio header and its
// sections, and the values that may not reach it.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A router with its factory settings and a passphrase, as after the first
// boot, with the radios configured.
void configure(const device &d, const settings &s)
{
	d.service({"defaults", "start"});
	d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}, {"wlan1_wpa_psk", "factory-pass2"}});
	d.seed(s);
	d.service({"configurewifi", "start"});
}

// The lines of one section: from its "interface=" or "bss=" line to the next
// section.
lines section(const device &d, const std::string &ifname, const std::string &file = "/tmp/wlan0_hostap.conf")
{
	lines all = lines_of(d.read(file)), out;
	bool on = false;
	for (const std::string &l : all) {
		if (l.starts_with("interface=") || l.starts_with("bss="))
			on = l == "interface=" + ifname || l == "bss=" + ifname;
		if (on)
			out.push_back(l);
	}
	return out;
}

// The radio header: the lines before the first section.
lines header(const device &d, const std::string &file = "/tmp/wlan0_hostap.conf")
{
	lines out;
	for (const std::string &l : lines_of(d.read(file))) {
		if (l.starts_with("interface="))
			break;
		out.push_back(l);
	}
	return out;
}

bool has(const lines &l, const std::string &line)
{
	return std::find(l.begin(), l.end(), line) != l.end();
}

int count_prefix(const lines &l, const std::string &prefix)
{
	return int(std::count_if(l.begin(), l.end(), [&](const std::string &x) { return x.starts_with(prefix); }));
}

}  // namespace

TEST(wireless_security, key_management_sets_give_their_lines_in_order)
{
	const std::string hex64(64, 'a');
	const struct {
		const char *what;
		settings s;
		lines in_order, absent = {};
		std::pair<std::string, std::string> stored = {};
	} cases[] = {
		{"WPA2 with WPA3 transition",
	         {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "transition1"}},
	         {"wpa=2", "ieee80211w=1", "sae_require_mfp=1", "wpa_passphrase=transition1",
	          "wpa_key_mgmt=WPA-PSK SAE ", "sae_groups=19 20 21"},
	         {"sae_password=factory-pass1"}},
		{"WPA3 alone",
	         {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "sae secret"}},
	         {"ieee80211w=2", "sae_require_mfp=1", "sae_password=sae secret", "wpa_key_mgmt=SAE ",
	          "sae_groups=19 20 21"},
	         {"wpa_passphrase=factory-pass1"}},
		{"WPA2 from the older cipher setting",
	         {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "0"}, {"wlan0_crypto", "aes"}},
	         {"wpa=2", "ieee80211w=0", "wpa_key_mgmt=WPA-PSK ", "wpa_pairwise=CCMP", "okc=0",
	          "disable_pmksa_caching=1"},
	         {"sae_require_mfp=1"},
	         {"wlan0_ccmp", "1"}},
		{"WPA and WPA2 with TKIP and AES",
	         {{"wlan0_akm", "psk psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_tkip", "1"}},
	         {"wpa=3", "ieee80211w=0", "wpa_pairwise=CCMP TKIP", "okc=0", "disable_pmksa_caching=1"}},
		{"Suite-B 192 without cipher flags",
	         {{"wlan0_akm", "wpa3-192"},
	          {"wlan0_ccmp", "0"},
	          {"wlan0_radius_ipaddr", "192.168.1.5"},
	          {"wlan0_radius_port", "1812"},
	          {"wlan0_radius_key", "radius-secret"}},
	         {"wpa=2", "ieee80211w=2", "wpa_key_mgmt=WPA-EAP-SUITE-B-192 ", "ieee8021x=1",
	          "own_ip_addr=192.168.1.1", "eap_server=0", "auth_server_addr=192.168.1.5", "auth_server_port=1812",
	          "auth_server_shared_secret=radius-secret", "wpa_pairwise=GCMP-256", "group_mgmt_cipher=BIP-GMAC-256",
	          "okc=1"}},
		{"a 64-digit key", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", hex64}}, {"wpa_psk=" + hex64}},
		{"a 63-character passphrase",
	         {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", std::string(63, 'b')}},
	         {"wpa_passphrase=" + std::string(63, 'b')}},
		{"fast transition",
	         {{"wlan0_akm", "psk2"}, {"wlan0_ft", "1"}, {"wlan0_nas", "ap1"}, {"wlan0_domain", "a1b2"}},
	         {"wpa_key_mgmt=WPA-PSK FT-PSK ", "nas_identifier=ap1", "mobility_domain=a1b2", "ft_over_ds=0",
	          "reassociation_deadline=1000"}},
		{"an open network", {{"wlan0_akm", "disabled"}}, {"ssid=orvane"}, {"wpa=2", "logger_syslog=-1"}},
		{"WEP with no default key set",
	         {{"wlan0_akm", "wep"},
	          {"wlan0_key1", "abcde"},
	          {"wlan0_key2", "0123456789"},
	          {"wlan0_authmode", "shared"}},
	         {"auth_algs=2", "wep_key0=\"abcde\"", "wep_key1=0123456789", "wep_default_key=0"},
	         {"wpa=2"}},
		{"802.1X with RADIUS and no WPA",
	         {{"wlan0_akm", "radius"},
	          {"wlan0_radius_ipaddr", "10.0.0.2"},
	          {"wlan0_radius_port", "1812"},
	          {"wlan0_radius_key", "k"},
	          {"wlan0_acct", "1"},
	          {"wlan0_acct_ipaddr", "10.0.0.3"},
	          {"wlan0_acct_port", "1813"},
	          {"wlan0_acct_key", "a"},
	          {"wlan0_local_ip", "192.168.1.7"}},
	         {"ieee8021x=1", "radius_client_addr=192.168.1.7", "own_ip_addr=192.168.1.7",
	          "auth_server_addr=10.0.0.2", "acct_server_addr=10.0.0.3", "acct_server_port=1813",
	          "acct_server_shared_secret=a"},
	         {"wpa=2"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		configure(d, c.s);
		lines s = section(d, "wlan0");
		ASSERT_FALSE(s.empty()) << d.read("/tmp/wlan0_hostap.conf") << d.journal();
		EXPECT_TRUE(has_in_order(s, c.in_order));
		for (const std::string &l : c.absent)
			EXPECT_FALSE(has(s, l)) << l;
		if (!c.stored.first.empty()) {
			EXPECT_EQ(d.get(c.stored.first), c.stored.second);
		}
	}
}

// One hostapd serves every radio and stops at the first line it refuses:
// a bad value leaves its interface out, never the radio or the others.
TEST(wireless_security, a_value_hostapd_would_refuse_leaves_its_interface_out)
{
	const struct {
		const char *what;
		settings s;
		const char *log;
	} cases[] = {
		{"an empty EAPOL version",
	         {{"wlan0.1_eapol_version", ""}},
	         "wlan0.1_eapol_version '' is not an EAPOL version"},
		{"a mobility domain of 5 digits",
	         {{"wlan0.1_ft", "1"}, {"wlan0.1_nas", "ap"}, {"wlan0.1_domain", "12345"}},
	         "wlan0.1_domain '12345' is not a mobility domain"},
		{"64 characters that are no hex key",
	         {{"wlan0.1_wpa_psk", std::string(63, 'a') + "g"}},
	         "wlan0.1_wpa_psk"},
		{"a passphrase of 7",
	         {{"wlan0.1_wpa_psk", "1234567"}},
	         "wlan0.1_wpa_psk '1234567' is not a passphrase"},
		{"a passphrase of 64 with a line end", {{"wlan0.1_wpa_psk", "line\nwpa=0"}}, "wlan0.1_wpa_psk"},
		{"an SAE password with options",
	         {{"wlan0.1_akm", "psk3"}, {"wlan0.1_sae_key", "secret|id=x"}},
	         "wlan0.1_sae_key 'secret|id=x' is not an SAE password"},
		{"an SSID with a line end", {{"wlan0.1_ssid", "guest\nwpa=0"}}, "wlan0.1_ssid"},
		{"a WEP key of 6",
	         {{"wlan0.1_akm", "wep"}, {"wlan0.1_key1", "abcdef"}},
	         "wlan0.1_key1 'abcdef' is not a WEP key"},
		{"RADIUS without a server", {{"wlan0.1_akm", "wpa2"}}, "wlan0.1_radius_ipaddr '' is not an IP address"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		configure(d, {{"wlan0_vifs", "wlan0.1 wlan0.2"},
		              {"wlan0.1_akm", "psk2"},
		              {"wlan0.1_wpa_psk", "guest-pass"},
		              {"wlan0.1_ssid", "guest"},
		              {"wlan0.2_akm", "psk2"},
		              {"wlan0.2_wpa_psk", "other-pass"},
		              {"wlan0.2_ssid", "other"}});
		EXPECT_TRUE(section(d, "wlan0.1").size() > 10) << "without the fault the section is written";
		d.seed(c.s);
		d.clear_journal();
		d.service({"configurewifi", "start"});
		EXPECT_TRUE(section(d, "wlan0.1").empty()) << d.read("/tmp/wlan0_hostap.conf");
		EXPECT_FALSE(section(d, "wlan0").empty());
		EXPECT_FALSE(section(d, "wlan0.2").empty());
		std::string j = d.journal();
		EXPECT_NE(j.find(std::string("log write_hostapd_conf: ") + c.log), std::string::npos) << j;
		EXPECT_NE(j.find("the interface wlan0.1 is left out"), std::string::npos) << j;
		EXPECT_TRUE(d.journal_has({"launch hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf"}));
		EXPECT_EQ(count_prefix(lines_of(d.read("/tmp/wlan0_hostap.conf")), "interface="), 1);
	}
}

// The file hostapd is handed starts with an interface that exists, however
// the main interface's section fares.
TEST(wireless_security, a_main_interface_without_a_section_hands_the_file_to_the_first_virtual_one)
{
	for (const char *akm : {"8021X", "psk2"}) {
		SCOPED_TRACE(akm);
		device d;
		configure(d, {{"wlan0_akm", akm},
		              {"wlan0_wpa_psk", "short"},
		              {"wlan0_vifs", "wlan0.1"},
		              {"wlan0.1_akm", "psk2"},
		              {"wlan0.1_wpa_psk", "guest-pass"}});
		lines f = lines_of(d.read("/tmp/wlan0_hostap.conf"));
		EXPECT_EQ(count_prefix(f, "interface="), 1) << d.read("/tmp/wlan0_hostap.conf");
		EXPECT_TRUE(has(f, "interface=wlan0.1"));
		EXPECT_FALSE(has(f, "interface=wlan0"));
		EXPECT_EQ(count_prefix(f, "bss="), 0);
		EXPECT_TRUE(d.journal_has({"run iw phy0 interface add wlan0.1 type managed",
		                           "launch hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf"}));
	}
	device d;
	configure(d, {{"wlan0_akm", "8021X"}});
	EXPECT_FALSE(d.exists("/tmp/wlan0_hostap.conf"));
	EXPECT_EQ(d.journal_find("launch hostapd"), -1) << "no file is handed over that was never written";
}

TEST(wireless_security, tkip_on_a_virtual_interface_leaves_ht_on_for_the_radio)
{
	device d;
	configure(d, {{"wlan0_vifs", "wlan0.1"},
	              {"wlan0.1_akm", "psk"},
	              {"wlan0.1_wpa_psk", "old-device"},
	              {"wlan0.1_crypto", "tkip"}});
	lines s = section(d, "wlan0.1");
	EXPECT_TRUE(has(s, "wpa_pairwise=TKIP")) << d.read("/tmp/wlan0_hostap.conf");
	EXPECT_FALSE(has(lines_of(d.read("/tmp/wlan0_hostap.conf")), "ieee80211n=0"));
	EXPECT_TRUE(has(header(d), "ieee80211n=1"));
	EXPECT_EQ(d.get("wlan0.1_tkip"), "1");
}

TEST(wireless_ap_file, the_header_follows_mode_band_and_density)
{
	const struct {
		const char *what;
		settings s;
		lines in_order, absent = {};
		const char *ht = "ht_capab=";
		const char *file = "/tmp/wlan0_hostap.conf";
	} cases[] = {
		{"g-only on 2.4 GHz",
	         {{"wlan0_net_mode", "g-only"}, {"wlan0_channel", "2437"}},
	         {"driver=nl80211", "ctrl_interface=/var/run/hostapd", "wmm_ac_bk_cwmin=4", "tx_queue_data0_burst=1.5",
	          "country_code=US", "tx_queue_data2_burst=0", "wmm_ac_be_txop_limit=64", "hw_mode=g",
	          "supported_rates=10 20 55 60 90 110 120 180 240 360 480 540", "basic_rates=55 60 110 120 240",
	          "channel=6", "frequency=2437", "beacon_int=100", ""},
	         {"ieee80211n=1"},
	         "ht_capab=[HT20][SHORT-GI-20]"},
		{"b-only with cell density 2",
	         {{"wlan0_net_mode", "b-only"}, {"wlan0_cell_density", "2"}, {"wlan0_channel", "2412"}},
	         {"hw_mode=b", "channel=1"},
	         {"supported_rates=55 110"}},
		{"n-only at 40 MHz above",
	         {{"wlan0_net_mode", "n2-only"},
	          {"wlan0_channel", "2412"},
	          {"wlan0_channelbw", "40"},
	          {"wlan0_nctrlsb", "upper"}},
	         {"require_ht=1", "ieee80211n=1", "noscan=1", "dynamic_ht40=0"},
	         {},
	         "ht_capab=[HT40+]"},
		{"20/40 coexistence",
	         {{"wlan0_channel", "2412"}, {"wlan0_channelbw", "2040"}},
	         {"dynamic_ht40=1"},
	         {"noscan=1"}},
		{"unknown regulatory domain", {{"wlan0_regdomain", "NOWHERE"}}, {"country_code=DE"}},
		{"ac-only at 80 MHz from 5180",
	         {{"wlan1_net_mode", "ac-only"}, {"wlan1_channel", "5180"}, {"wlan1_channelbw", "80"}},
	         {"tx_queue_data2_burst=2.0", "wmm_ac_be_txop_limit=0", "require_ht=1", "ieee80211n=1", "ieee80211ac=1",
	          "require_vht=1", "ieee80211d=1", "ieee80211h=1", "no_country_ie=1", "vht_oper_chwidth=1",
	          "vht_oper_centr_freq_seg0_idx_freq=5210", "vht_oper_centr_freq_seg0_idx=42", "hw_mode=a",
	          "supported_rates=60 90 120 180 240 360 480 540", "basic_rates=60 120 240", "channel=36",
	          "frequency=5180"},
	         {"ieee80211ac=0"},
	         "ht_capab=[HT40+]",
	         "/tmp/wlan1_hostap.conf"},
		{"80+80 MHz: both centres as frequencies and as channels",
	         {{"wlan1_net_mode", "ac-only"},
	          {"wlan1_channel", "5180"},
	          {"wlan1_channelbw", "80+80"},
	          {"wlan1_channel2", "5775"}},
	         {"vht_oper_chwidth=3", "vht_oper_centr_freq_seg0_idx_freq=5210", "vht_oper_centr_freq_seg0_idx=42",
	          "vht_oper_centr_freq_seg1_idx_freq=5775", "vht_oper_centr_freq_seg1_idx=155"},
	         {},
	         "ht_capab=[HT40+]",
	         "/tmp/wlan1_hostap.conf"},
		{"160 MHz on an automatic channel",
	         {{"wlan1_channel", "0"}, {"wlan1_channelbw", "160"}},
	         {"vht_oper_chwidth=2", "hw_mode=a"},
	         {},
	         "ht_capab=",
	         "/tmp/wlan1_hostap.conf"},
		{"a-only on the 802.11ac radio",
	         {{"wlan1_net_mode", "a-only"}, {"wlan1_channel", "5500"}},
	         {"ieee80211ac=0", "hw_mode=a", "channel=100"},
	         {"ieee80211n=1"},
	         "ht_capab=[HT20]",
	         "/tmp/wlan1_hostap.conf"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d(board_with_radios(dual_band_radios));
		configure(d, c.s);
		lines h = header(d, c.file);
		EXPECT_TRUE(has_in_order(h, c.in_order)) << d.read(c.file);
		for (const std::string &l : c.absent)
			EXPECT_FALSE(has(h, l)) << l;
		EXPECT_EQ(count_prefix(h, c.ht), 1) << c.ht;
	}
}

// The capability text opens with the HT designation of the channel.
TEST(wireless_ap_file, ht_capabilities_and_the_automatic_channel)
{
	device d;
	configure(d, {{"wlan0_channel", "0"}});
	lines h = header(d);
	ASSERT_EQ(count_prefix(h, "ht_capab=[HT20]"), 1) << d.read("/tmp/wlan0_hostap.conf");
	EXPECT_TRUE(d.journal_has({"kernel ifconfig wlan0 up"}));
	EXPECT_TRUE(has(h, "frequency=2412")) << "the quietest channel, the lowest of equals";
}

TEST(wireless_ap_file, sections_of_virtual_interfaces)
{
	device d;
	configure(d, {{"wlan0_hwaddr", "00:11:22:33:44:50"},
	              {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
	              {"wlan0.1_ssid", "guest"},
	              {"wlan0.1_akm", "disabled"},
	              {"wlan0.1_closed", "1"},
	              {"wlan0.1_ap_isolate", "1"},
	              {"wlan0.1_macmode", "deny"},
	              {"wlan0.1_maclist", "00:aa:bb:cc:dd:ee bogus 00:aa:bb:cc:dd:ef"},
	              {"wlan0.1_mode", "apup"},
	              {"wlan0.2_akm", "disabled"},
	              {"wlan0.3_akm", "disabled"},
	              {"wlan0.3_hwaddr", "02:11:22:33:44:99"},
	              {"wlan0.2_bridged", "1"},
	              {"wlan0.2_config", "max_listen_interval=100"}});
	lines s1 = section(d, "wlan0.1");
	EXPECT_TRUE(has_in_order(s1, {"bss=wlan0.1", "multicast_to_unicast=0", "no_country_ie=1", "disassoc_low_ack=0",
	                              "wds_sta=1", "apup=1", "wmm_enabled=1", "bssid=02:11:22:33:44:50",
	                              "deny_mac_file=/tmp/wlan0.1_deny", "macaddr_acl=0", "ap_isolate=1",
	                              "ignore_broadcast_ssid=1", "max_num_sta=256", "dtim_period=2", "ssid=guest",
	                              "utf8_ssid=1"}))
		<< d.read("/tmp/wlan0_hostap.conf");
	EXPECT_FALSE(has(s1, "preamble=1")) << "the radio's main interface only";
	EXPECT_EQ(d.read("/tmp/wlan0.1_deny"), "00:aa:bb:cc:dd:ee\n00:aa:bb:cc:dd:ef\n");
	EXPECT_TRUE(has(section(d, "wlan0.2"), "bssid=06:11:22:33:44:50"));
	EXPECT_TRUE(has_in_order(section(d, "wlan0.2"), {"bridge=br0", "", "max_listen_interval=100"}));
	EXPECT_TRUE(has(section(d, "wlan0.3"), "bssid=02:11:22:33:44:99"));
	EXPECT_EQ(d.get("wlan0.2_hwaddr"), "06:11:22:33:44:50");
	EXPECT_TRUE(has(section(d, "wlan0"), "preamble=1"));
	EXPECT_EQ(d.mode("/tmp/wlan0_hostap.conf"), 0600u) << "it holds the passphrase";
}

TEST(wireless_ap_file, vhtcaps_prints_the_radios_capability_text)
{
	device d(board_with_radios(dual_band_radios));
	d.seed({{"wlan1_channelbw", "80"}});
	run_result r = d.run({"vhtcaps", "wlan1"});
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("vhtcaps: caps = [RXLDPC][SHORT-GI-80]"), std::string::npos) << r.out;
	r = d.run({"vhtcaps", "wlan0"});
	EXPECT_TRUE(r.out.ends_with("vhtcaps: caps = \n")) << r.out;
}
