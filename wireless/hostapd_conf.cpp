// The access-point file of a radio, "/tmp/<radio>_hostap.conf": one radio
// header, then one section per access point ("interface=" for the first,
// "bss=" for each further one).
#include "core/routines.h"
#include "platform/check.h"
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *tag = "write_hostapd_conf";

// What the header decided, for the later sections of the same file; never
// destroyed (platform/lasting.h): most runs of the program write no such file.
struct header_choice {
	int freq = 0, sign = 0, width = 20;
	std::string vht;
};
lasting<header_choice> kept_keep;
header_choice &kept = kept_keep.make();

int width_code(const std::string &r)
{
	std::string bw = wl_get(r, "channelbw");
	static constexpr struct {
		const char *text;
		int code;
	} widths[] = {{"80+80", 8080}, {"160", 160}, {"80", 80}, {"2040", 40}, {"5", 5}, {"10", 10}, {"40", 40}};
	for (const auto &w : widths)
		if (bw == w.text)
			return w.code;
	return 20;
}

bool ht_group(std::string_view m)
{
	return strhas(
		"ng-only na-only n2-only n5-only ac-only ax-only ax6-only ax5-only axg-only acn-mixed xacn-mixed mixed",
		m);
}

constexpr const char *queue_lines =
	"wmm_ac_bk_cwmin=4\nwmm_ac_bk_cwmax=10\nwmm_ac_bk_aifs=7\nwmm_ac_bk_txop_limit=0\nwmm_ac_bk_acm=0\n"
	"wmm_ac_be_aifs=3\nwmm_ac_be_cwmin=4\nwmm_ac_be_cwmax=10\nwmm_ac_be_acm=0\n"
	"wmm_ac_vi_aifs=2\nwmm_ac_vi_cwmin=3\nwmm_ac_vi_cwmax=4\nwmm_ac_vi_txop_limit=94\nwmm_ac_vi_acm=0\n"
	"wmm_ac_vo_aifs=2\nwmm_ac_vo_cwmin=2\nwmm_ac_vo_cwmax=3\nwmm_ac_vo_txop_limit=47\nwmm_ac_vo_acm=0\n"
	"tx_queue_data3_aifs=7\ntx_queue_data3_cwmin=15\ntx_queue_data3_cwmax=1023\ntx_queue_data3_burst=0\n"
	"tx_queue_data2_aifs=3\ntx_queue_data2_cwmin=15\ntx_queue_data2_cwmax=63\n"
	"tx_queue_data1_aifs=1\ntx_queue_data1_cwmin=7\ntx_queue_data1_cwmax=15\ntx_queue_data1_burst=3.0\n"
	"tx_queue_data0_aifs=1\ntx_queue_data0_cwmin=3\ntx_queue_data0_cwmax=7\ntx_queue_data0_burst=1.5\n";

}  // namespace

rate_row rates_for(const std::string &r, int f, bool mesh)
{
	wl_def(r, "cell_density", "0");
	wl_def(r, "legacy", "1");
	int d = wl_geti(r, "cell_density"), l = wl_geti(r, "legacy");
	constexpr const char *top = "240 360 480 540";
	if (f >= 4000) {
		if (d < 0 || d > 2)
			return {'a', top, "240"};
		if (d == 2)
			return {'a', "120 180 240 360 480 540", "120 240"};
		return {'a', "60 90 120 180 240 360 480 540", "60 120 240"};
	}
	if (!mesh && wl_is(r, "net_mode", "b-only")) {
		if (d == 0 || d == 1)
			return {'b', "55 110", "55 110"};
		if (d > 2)
			return {'b', "110", "110"};
		return {'b', nullptr, nullptr};
	}
	if (d < 0 || d > 2)
		return {'g', top, "240"};
	if (d == 2)
		return l ? rate_row{'g', "110 120 180 240 360 480 540", "110 120 240"}
		         : rate_row{'g', "120 180 240 360 480 540", "120 240"};
	return l ? rate_row{'g', "10 20 55 60 90 110 120 180 240 360 480 540", "55 60 110 120 240"}
	         : rate_row{'g', "60 90 120 180 240 360 480 540", "60 90 120 240"};
}

namespace {

struct channel_choice {
	int f = 0, f2 = 0, sign = 0, steps = 6;
	std::string ht;
};

// The radio's default channel, where the header is for a virtual interface
// of a client radio (the upstream network decides the channel).
void default_channel(const std::string &r, int j, channel_choice &ch)
{
	bool five = has_5ghz(r);
	if (j == 80 || j == 8080 || j == 160) {
		ch = {5500, j == 160 ? 0 : 5775, 1, j == 160 ? 14 : 6, "HT40+"};
		return;
	}
	ch.f = five ? 5500 : has_2ghz(r) ? 2437 : 0;
	ch.f2 = 0;
	ch.ht = j == 40 ? "HT40+" : "HT20";
}

void automatic_channel(const std::string &r, int j, channel_choice &ch)
{
	vx_debug(1, "call mac80211autochannel for interface: %s\n", r.c_str());
	ifconfig(r.c_str(), 4163, nullptr, nullptr);  // up
	int code = j == 40 ? AC_WIDTH_40 : j == 80 ? AC_WIDTH_80 : j >= 160 ? AC_WIDTH_160 : AC_WIDTH_20;
	std::optional<mac80211_ac> ac = mac80211autochannel(r, code);
	if (!ac) {
		// The default channel, its centre above.
		if (has_5ghz(r)) {
			default_channel(r, j, ch);
			ch.sign = j == 40 ? 1 : ch.sign;
		} else {
			ch.f = has_2ghz(r) ? 2437 : 0;
		}
		return;
	}
	ch.f = ac->freq;
	vx_debug(1, "mac80211autochannel interface: %s frequency: %d\n", r.c_str(), ch.f);
	if (j == 40) {
		if (ac->allowed & AC_SEC_BELOW)
			ch.sign = -1, ch.ht = "HT40-";
		if (ac->allowed & AC_SEC_ABOVE)
			ch.sign = 1, ch.ht = "HT40+";
	} else if (j >= 80) {
		int centre = mac80211_block_centre(ch.f, j == 160 ? 160 : 80);
		int pair = mac80211_block_centre(ch.f, 40);
		if (centre > 0 && pair > 0) {
			ch.sign = centre > ch.f ? 1 : -1;
			ch.steps = (centre > ch.f ? centre - ch.f : ch.f - centre) / 5;
			ch.ht = pair > ch.f ? "HT40+" : "HT40-";
		}
	} else {
		ch.ht = "HT20";
	}
	free_mac80211_ac(ac);
}

// A segment's centre as a frequency and as a channel index: a hostapd that
// does not know the first takes the second, and without either it cannot
// start an access point of 80 MHz or more.
void centre_lines(conf_file &c, const std::string &r, int seg, int freq)
{
	conf_printf(c, "vht_oper_centr_freq_seg%d_idx_freq=%d\nvht_oper_centr_freq_seg%d_idx=%d\n", seg, freq, seg,
	            ieee80211_mhz2ieee(r, freq));
}

void vht_lines(conf_file &c, const std::string &r, const std::string &mode, int j, const channel_choice &ch)
{
	if (!has_ac(r) || !(has_5ghz(r) || has_6ghz(r)) || ch.f < 4000)
		return;
	if (!strhas("mixed ac-only acn-mixed ax-only ax6-only ax5-only xacn-mixed", mode))
		return;
	if (!kept.vht.empty())
		conf_printf(c, "vht_capab=%s\n", kept.vht.c_str());
	if (mode == "mixed")
		conf_put(c, "ieee80211ac=1\nieee80211d=1\nieee80211h=1\n");
	else if (mode == "ac-only")
		conf_put(c, "ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n");
	else if (mode == "acn-mixed")
		conf_put(c, "ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n");
	conf_put(c, "no_country_ie=1\n");
	int seg0 = ch.f + 5 * ch.steps * ch.sign;
	conf_printf(c, "vht_oper_chwidth=%d\n", j == 8080 ? 3 : j == 160 ? 2 : j == 80 ? 1 : 0);
	if (j >= 80)
		centre_lines(c, r, 0, seg0);
	else if (j == 40)
		centre_lines(c, r, 0, ch.f + 10 * ch.sign);
	if (j == 8080)
		centre_lines(c, r, 1, ch.f2);
}

void write_header(conf_file &c, const std::string &r, int k)
{
	conf_put(c, "driver=nl80211\nctrl_interface=/var/run/hostapd\n");
	conf_put(c, queue_lines);
	std::string iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
	conf_printf(c, "country_code=%s\n", iso.empty() ? "DE" : iso.c_str());
	std::string mode = wl_def(r, "net_mode", "mixed");
	bool wide = strhas("ac-only mixed acn-mixed ax6-only ax5-only ax-only axg-only xacn-mixed", mode);
	conf_put(c, wide ? "tx_queue_data2_burst=2.0\nwmm_ac_be_txop_limit=0\n"
	                 : "tx_queue_data2_burst=0\nwmm_ac_be_txop_limit=64\n");
	if (has_ac(r) && !strhas("acn-mixed ac-only ax-only ax6-only ax5-only xacn-mixed mixed", mode))
		conf_put(c, "ieee80211ac=0\n");

	int j = width_code(r);
	bool ht = ht_group(mode) && !wl_is(r, "akm", "wep");
	channel_choice ch;
	ch.ht = "HT20";
	if (ht && (j == 40 || j >= 80)) {
		int steps = 0;
		std::string d = get_channeloffset(r, ch.sign, steps);
		if (!d.empty()) {
			ch.ht = d;
			if (j >= 80)
				ch.steps = steps;
		}
	}
	std::string rmode = wl_def(r, "mode", "ap");
	bool client = strhas("sta wet wdssta wdssta_mtik infra tdma", rmode);
	if (k && client)
		default_channel(r, j, ch);
	else {
		ch.f = wl_defi(r, "channel", 0);
		ch.f2 = wl_defi(r, "channel2", 0);
		if (!ch.f)
			automatic_channel(r, j, ch);
	}
	kept.freq = ch.f;
	kept.sign = ch.sign;
	kept.width = j;

	if (ht) {
		if (!strhas("mixed ng-only na-only", mode))
			conf_put(c, "require_ht=1\n");
		conf_put(c, "ieee80211n=1\n");
		conf_put(c, wl_is(r, "channelbw", "2040") ? "dynamic_ht40=1\n" : "noscan=1\ndynamic_ht40=0\n");
	}
	bool shortgi = wl_defi(r, "shortgi", 1) == 1;
	int ldpc = strhas("mixed ac-only acn-mixed axg-only xacn-mixed ax-only ax6-only ax5-only", mode)
	                   ? 1
	                   : wl_defi(r, "ldpc", 1);
	int smps = wl_geti(r, "smps");
	std::string caps = mac80211_get_caps(r, shortgi, wl_defi(r, "gf", 0) == 1, j > 20, ldpc, smps);
	const char *smps_flag = smps == 1 && has_static_smps(r)    ? "[SMPS-STATIC]"
	                        : smps == 2 && has_dynamic_smps(r) ? "[SMPS-DYNAMIC]"
	                                                           : "";
	conf_printf(c, "ht_capab=[%s]%s%s\n", ch.ht.c_str(), caps.c_str(), smps_flag);
	kept.vht = mac80211_get_vhtcaps(r, shortgi, j == 80 || j == 160 || j == 8080, j == 160, j == 8080,
	                                wl_defi(r, "subf", 0) == 1, wl_defi(r, "mubf", 0) == 1)
	                   .value_or("");
	vht_lines(c, r, mode, j, ch);

	rate_row rates = rates_for(r, ch.f, false);
	conf_printf(c, "hw_mode=%c\n", rates.mode);
	if (rates.supported)
		conf_printf(c, "supported_rates=%s\nbasic_rates=%s\n", rates.supported, rates.basic);
	conf_printf(c, "channel=%d\nfrequency=%d\n", ieee80211_mhz2ieee(r, ch.f), ch.f);
	int beacon = atoi(wl_def(r, "bcn", "100").c_str());
	if (!wl_get(r, "vifs").empty() && has_beacon_limit(r) && beacon < 100)
		beacon = 100;
	if (beacon < 15 || beacon > 65535)
		beacon = 100;
	conf_printf(c, "beacon_int=%d\n", beacon);
	std::string policy = wl_get(r, "at_policy");
	if (strhas("0 1 2", policy))
		conf_printf(c, "airtime_mode=%s\n", policy.c_str());
	conf_put(c, "\n");
}

// The address of the radio, and of its virtual interface k.
std::string bssid_of(const std::string &r, const std::string &s, int k)
{
	std::string clone = nvram_safe_get("def_whwaddr"), radio;
	unsigned char b[6];
	if (nvram_matchi("mac_clone_enable", 1) && is_mac(clone) && clone != "00:00:00:00:00:00" && r == "wlan0") {
		radio = clone;
	} else if (std::string own = wl_get(r, "hwaddr"); is_mac(own)) {
		radio = own;
	} else {
		std::array<unsigned char, 6> hw{};
		wl_hwaddr(r, hw);
		radio = ether_etoa(hw.data());
	}
	if (!k)
		return radio;
	if (std::string own = wl_get(s, "hwaddr"); is_mac(own))
		return own;
	ether_atoe(radio, b);
	int brand = getRouterBrand();
	if (brand == 1052929 || brand == 1057025) {
		b[0] |= 0x02;
		b[5] = (unsigned char)(b[5] + k % 16);
	} else {
		b[0] ^= (unsigned char)((k - 1) * 4 + 2);
	}
	return ether_etoa(b);
}

void owe_transition(conf_file &c, const std::string &r, const std::string &s)
{
	std::string o = wl_get(s, "owe_ifname");
	if (o.empty() || !is_ifname(o) || !strhas(wl_get(r, "vifs"), o) || wl_is(o, "net_mode", "disabled") ||
	    wl_is(o, "mode", "disabled") || !wl_is(o, "owe", "1"))
		return;
	conf_printf(c, "owe_transition_ifname=%s\n", o.c_str());
}

void wnm_lines(conf_file &c, const std::string &s)
{
	if (wl_is(s, "80211v", "1")) {
		conf_printf(c, "wnm_sleep_mode=%d\nwnm_sleep_mode_no_keys=%d\nbss_transition=%d\n",
		            wl_is(s, "wnm_sleep_mode", "1"), wl_is(s, "wnm_sleep_mode_no_keys", "1"),
		            wl_is(s, "bss_transition", "1"));
		conf_put(c, wl_is(s, "proxy_arp", "1") && wl_is(s, "bridged", "1") ? "ap_isolate=1\nproxy_arp=1\n"
		                                                                   : "proxy_arp=0\n");
		if (wl_is(s, "time_advertisement", "1")) {
			// The POSIX form of the router's own zone, as hostapd sends it.
			std::string tz = nvram_safe_get("time_zone");
			if (tz.empty() || !is_word(tz))
				tz = "CET-1CEST,M3.5.0,M10.5.0/3";
			conf_printf(c, "time_advertisement=2\ntime_zone=%s\n", tz.c_str());
		} else {
			conf_put(c, "time_advertisement=0\n");
		}
	}
	if (wl_is(s, "80211k", "1"))
		conf_printf(c, "rrm_neighbor_report=%d\nrrm_beacon_report=%d\n", wl_is(s, "rrm_neighbor_report", "1"),
		            wl_is(s, "rrm_beacon_report", "1"));
	if (wl_is(s, "mbo", "1"))
		conf_printf(c, "mbo=1\nmbo_cell_data_conn_pref=%s\n",
		            wl_num(s, "mbo_cell_data_conn_pref", "0").c_str());
}

void write_section(conf_file &c, const std::string &r, const std::string &s, bool first, int k)
{
	int j = kept.width;
	bool qam = has_qam256(s) && has_2ghz(s) && j < 80 && wl_is(r, "turbo_qam", "1");
	conf_printf(c, "multicast_to_unicast=%d\n", wl_defi(s, "m2u", 0) == 1 || wl_is(s, "usteer", "1"));
	if (qam && first) {
		conf_printf(c, "vht_capab=%s\nieee80211ac=1\nvht_oper_chwidth=0\n", kept.vht.c_str());
		if (j == 40)
			centre_lines(c, r, 0, kept.freq + 10 * kept.sign);
	}
	conf_put(c, "no_country_ie=1\n");
	if (qam)
		conf_put(c, "vendor_vht=1\n");
	if (!k)
		wl_num_line(c, s, "preamble=%s\n", "preamble", "1");
	wl_num_line(c, s, "disassoc_low_ack=%s\n", "d_lowack", "0");
	std::string mode = wl_def(s, "mode", "ap");
	if (strhas("wdsap apup wdsap_mtik", mode))
		conf_put(c, mode == "apup" ? "wds_sta=1\napup=1\n" : "wds_sta=1\n");
	wl_num_line(c, s, "wmm_enabled=%s\n", "wmm", "1");
	if (has_uapsd(s))
		wl_num_line(c, s, "uapsd_advertisement_enabled=%s\n", "uapsd", "0");
	std::string bssid = bssid_of(r, s, k);
	conf_printf(c, "bssid=%s\n", bssid.c_str());
	wl_set(s, "hwaddr", bssid);
	vx_debug(1, "setup %s %s\n", s.c_str(), bssid.c_str());
	setMacFilter(c, s);
	if (wl_defi(s, "ap_isolate", 0) == 1)
		conf_put(c, "ap_isolate=1\n");
	conf_printf(c, "ignore_broadcast_ssid=%d\n", wl_defi(s, "closed", 0) == 1);
	wl_num_line(c, s, "max_num_sta=%s\n", "maxassoc", "256");
	wl_num_line(c, s, "dtim_period=%s\n", "dtim", "2");
	conf_printf(c, "ssid=%s\nutf8_ssid=1\n", wl_def(s, "ssid", "orvane").c_str());
	std::string br = getBridge(s.c_str());
	if (wl_is(s, "bridged", "1") && !br.empty())
		conf_printf(c, "bridge=%s\n", br.c_str());
	write_ap_section_security(c, s);
	static constexpr const char *signal_lines[][3] = {{"signal_connect=%s\n", "connect", "-128"},
	                                                  {"signal_stay=%s\n", "stay", "-128"},
	                                                  {"signal_poll_time=%s\n", "poll_time", "10"},
	                                                  {"signal_strikes=%s\n", "strikes", "3"}};
	for (const auto &l : signal_lines)
		wl_num_line(c, s, l[0], l[1], l[2]);
	std::string policy = wl_get(r, "at_policy");
	if (policy == "1" || policy == "2") {
		conf_printf(c, "airtime_bss_weight=%d\n", wl_defi(s, "at_weight", 1));
		if (policy == "2")
			conf_printf(c, "airtime_bss_limit=%d\n", wl_defi(s, "at_limit", 0));
	}
	wl_def(s, "protmode", "None");
	wl_def(s, "rtsvalue", "500");
	if (wl_def(s, "rts", "0") == "1")
		wl_num_line(c, s, "rts_threshold=%s\n", "rtsvalue", "500");
	owe_transition(c, r, s);
	wnm_lines(c, s);
	std::string extra = wl_get(s, "config");
	conf_put(c, "\n");
	if (!extra.empty()) {
		conf_put(c, extra);
		conf_put(c, "\n");
	}
}

// What hostapd refuses before it starts any radio: a value of the section
// that it would read as another value or another line.
bool section_ok(const std::string &s)
{
	std::string ssid = wl_def(s, "ssid", "orvane");
	constexpr value_kind ssid_kind{"an SSID of 1 to 32 bytes on one line", [](std::string_view v) {
					       return !v.empty() && v.size() <= 32 && no_control_chars(v);
				       }};
	std::string skipped = "the interface " + s + " is left out";
	return check_value(tag, (s + "_ssid").c_str(), ssid, ssid_kind, skipped.c_str()) && ap_security_ok(tag, s);
}

}  // namespace

void setMacFilter(conf_file &c, const std::string &s)
{
	std::string mode = wl_get(s, "macmode");
	if (mode == "deny" || mode == "allow") {
		bool deny = mode == "deny";
		std::string file = vx_sprintf("/tmp/%s_%s", s.c_str(), deny ? "deny" : "accept"), list;
		conf_printf(c, "%s_mac_file=%s\nmacaddr_acl=%d\n", deny ? "deny" : "accept", file.c_str(),
		            deny ? 0 : 1);
		std::string macs = wl_get(s, "maclist");
		for (std::string_view m : foreach (macs, " \t\r\n"))
			if (check_value("setMacFilter", (s + "_maclist").c_str(), m, kind::mac,
			                "the address is left out"))
				list += std::string(m) + "\n";
		buf_to_file(file.c_str(), list);
	}
}

bool write_hostapd_conf(const std::string &r, bool first, int k)
{
	std::string s = k ? vx_sprintf("%s.%d", r.c_str(), k) : r;
	load_crypto_modules(s);
	if (wl_is(s, "akm", "8021X") || !section_ok(s))
		return false;
	std::string path = "/tmp/" + r + "_hostap.conf";
	conf_file c(path, 0600);  // it holds the passphrase
	if (first) {
		write_header(c, r, k);
		conf_printf(c, "interface=%s\n", s.c_str());
	} else {
		c.text = f_read(path.c_str());
		conf_printf(c, "bss=%s\n", s.c_str());
	}
	write_section(c, r, s, first, k);
	return conf_write(c) == 0;
}

int vhtcaps_main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s INTERFACE\n", argv[0]);
		return -1;
	}
	std::string r = argv[1];
	int j = width_code(r);
	bool shortgi = wl_defi(r, "shortgi", 1) == 1;
	std::string vht = mac80211_get_vhtcaps(r, shortgi, j == 80 || j == 160 || j == 8080, j == 160, j == 8080,
	                                       wl_defi(r, "subf", 0) == 1, wl_defi(r, "mubf", 0) == 1)
	                          .value_or("");
	printf("%s: caps = %s\n", argv[0], vht.c_str());
	return 0;
}
