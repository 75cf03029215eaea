// The radios: their interfaces made through iw, their parameters, their
// daemons' files written and the daemons started; and all of it taken down.
#include "core/daemon.h"
#include "core/routines.h"
#include "lan/lan.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"
#include "wireless/wireless.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int if_up = 4163;  // up, broadcast, running, multicast

// The modes for which start_radio goes through the ten wds link settings and makes the links.
bool ap_like(std::string_view mode)
{
	return strhas("ap apup wdsap wdsap_mtik", mode);
}

// Modes whose main interface gets a supplicant file from configure_radio instead of a hostapd
// section. Such a radio can still carry access points as virtual interfaces, which is what
// serving_vif looks for.
bool station_like(std::string_view mode)
{
	return strhas("sta wet wdssta wdssta_mtik mesh infra tdma", mode);
}

bool disabled(std::string_view s)
{
	return wl_is(s, "net_mode", "disabled") || wl_is(s, "mode", "disabled");
}

// The kernel numbers its phys by itself, so the index is looked up and never taken to equal the
// radio number.
std::string phy_of(int n)
{
	return vx_sprintf("phy%d", mac80211_get_phy_idx(n));
}

// iw takes a fixed power in hundredths of a dBm: a setting of 16 becomes "1600".
std::string txpower(std::string_view s)
{
	return std::to_string(wl_defi(s, "txpwrdbm", 16) * 100);
}

// The list's entry that serves the radio's access point: the first enabled
// access point, else the last enabled entry; 0 when none is enabled.
int serving_vif(const std::string &r)
{
	std::string vifs = wl_get(r, "vifs");
	int k = 0, last = 0;
	for (std::string_view v : foreach (vifs)) {
		// Disabled entries are counted as well, since start_radio uses the position as the number
		// in the interface name. With three entries, the first disabled, the second a station and
		// the third an access point, the result is 3; with the third disabled too, it is 2.
		k++;
		if (disabled(v))
			continue;
		if (strhas("ap wdsap wdsap_mtik", wl_get(v, "mode")))
			return k;
		last = k;
	}
	return last;
}

void compression(const std::string &x)
{
	// The place of a word is the value of the "fc" setting, so 3 with the default threshold gives
	// "set compr lz4 512". Index 0 only holds the place; an fc outside 1 to 4 or a threshold that
	// is no number goes to the plain "off" command.
	static constexpr const char *algos[] = {"off", "lzo", "lzma", "lz4", "zstd"};
	int fc = wl_defi(x, "fc", 0);
	std::string th = wl_def(x, "fc_th", "512");
	if (fc >= 1 && fc <= 4 && is_decimal(th, 0, 65535))
		wl_run("iw dev %s set compr %s %s", x.c_str(), algos[fc], th.c_str());
	else
		wl_run("iw dev %s set compr off", x.c_str());
}

// fmt (taking ifname and arg) with the frequency words of a mesh or ad-hoc
// interface: F and the width, with the centre from 80 MHz on.
void with_freq(const char *fmt, const std::string &ifname, const char *arg)
{
	int sign = 0, steps = 0;
	get_channeloffset(ifname, sign, steps);
	// The setting holds a frequency in MHz, not a channel number. The centre is counted from it in
	// steps of 5 MHz: 5180 with 6 steps gives 5210.
	int f = wl_geti(ifname, "channel");
	std::string h = gethtmode(ifname), freq = std::to_string(f), centre = std::to_string(f + 5 * steps);
	// Only the tail differs by width. The narrow widths take no centre, so the last argument
	// passed below then goes unused, which is harmless because wl_run reads no more arguments than
	// the format has %s.
	std::string full = std::string(fmt) + (h == "NOHT" || h.starts_with("HT") ? " %s %s"
	                                       : h == "80+80MHz"                  ? " %s %s %s 5775"
	                                                                          : " %s %s %s");
	wl_run(full.c_str(), ifname.c_str(), arg, freq.c_str(), h.c_str(), centre.c_str());
}

void make_mesh(const std::string &phy, const std::string &ifname)
{
	// With a passphrase the mesh id is left out here, because the supplicant joins the mesh from
	// its own file. Otherwise the id is given to the kernel at once.
	unsigned akm = akm_of(ifname);
	if (akm & (AKM_PSK | AKM_PSK2 | AKM_PSK3))
		wl_run("iw %s interface add %s type mp", phy.c_str(), ifname.c_str());
	else
		wl_run("iw %s interface add %s type mp mesh_id %s", phy.c_str(), ifname.c_str(),
		       wl_get(ifname, "ssid").c_str());
}

// Makes the radio's own interface. A mode that no branch names, such as infra or tdma, ends as an
// ad-hoc interface, and only then is adhoc set, which configure_radio passes on to the supplicant
// file.
void make_main(const std::string &phy, const std::string &r, const std::string &mode, bool &adhoc)
{
	adhoc = false;
	// Access points start out as managed too; hostapd changes the type when it takes the interface
	// over.
	if (strhas("ap apup wdsap sta wet", mode)) {
		wl_run("iw %s interface add %s type managed", phy.c_str(), r.c_str());
	} else if (mode == "wdsap_mtik") {
		wl_run("iw %s interface add %s type managed mtikwds on", phy.c_str(), r.c_str());
	} else if (mode == "wdssta" || mode == "wdssta_mtik") {
		// A station behind which other hosts are bridged needs the four-address frame format, as
		// the usual one has no room for their addresses.
		wl_run("iw %s interface add %s type managed 4addr on mtikwds %s", phy.c_str(), r.c_str(),
		       mode == "wdssta" ? "off" : "on");
	} else if (mode == "mesh") {
		wl_def(r, "akm", "disabled");
		make_mesh(phy, r);
		// The empty argument fills the %s glued to "freq", so that the word stays "freq" and no
		// empty argument reaches iw.
		with_freq("iw dev %s set freq%s", r, "");
	} else {
		adhoc = true;
		wl_run("iw %s interface add %s type ibss", phy.c_str(), r.c_str());
		// An ad-hoc network can be joined only with the interface up, so this comes before the
		// join.
		ifconfig(r.c_str(), if_up, nullptr, nullptr);
		with_freq("iw dev %s ibss join %s", r, wl_get(r, "ssid").c_str());
	}
}

void antennas(int n, const std::string &r)
{
	int avail_rx = mac80211_get_avail_rx_antenna(r), avail_tx = mac80211_get_avail_tx_antenna(r);
	std::string rxk = vx_sprintf("wlan%d_rxantenna", n), txk = vx_sprintf("wlan%d_txantenna", n);
	int rx = avail_rx, tx = avail_tx;
	// Both settings must be there to count; if either is empty, both are replaced by what the
	// hardware offers. A stored value above the available one is lowered and written back, so the
	// settings show what is really used: 7 with 3 available becomes 3.
	if (!nvram_empty(rxk) && !nvram_empty(txk)) {
		rx = nvram_geti(rxk);
		tx = nvram_geti(txk);
		bool changed = false;
		if (rx > avail_rx)
			rx = avail_rx, changed = true;
		if (tx > avail_tx)
			tx = avail_tx, changed = true;
		if (changed) {
			nvram_seti(rxk, rx);
			nvram_seti(txk, tx);
		}
	} else {
		nvram_seti(rxk, rx);
		nvram_seti(txk, tx);
	}
	// The transmit value goes first here, the other way round from the lines above.
	mac80211_set_antennas(r, tx, rx);
}

// The first part of a radio's configuration: interfaces, files.
void configure_radio(int n, const std::string &r, const std::string &phy, std::vector<std::string> &files)
{
	std::string net_mode = wl_def(r, "net_mode", "mixed");
	// A radio that is disabled leaves with action 1 in force; the others get action 0 right after
	// the check.
	wl_radio_led(r, 11, 1);
	if (net_mode == "disabled")
		return;
	wl_radio_led(r, 11, 0);
	const char *qam = wl_is(r, "turbo_qam", "1") ? "1" : "0";
	if (is_mt76(r))
		writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/mt76/turboqam", phy.c_str());
	writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/turboqam", phy.c_str());
	antennas(n, r);

	std::string mode = wl_def(r, "mode", "ap");
	bool adhoc;
	make_main(phy, r, mode, adhoc);
	// The address is read before a cloned one is set further down, and stored only while the
	// setting is empty, so a clone does not take its place in this run.
	std::array<unsigned char, 6> hw{};
	if (wl_hwaddr(r, hw) == 0 && nvram_empty(vx_sprintf("wlan%d_hwaddr", n)))
		nvram_set(vx_sprintf("wlan%d_hwaddr", n), ether_etoa(hw.data()));
	int distance = nvram_default_ngeti(2000, "wlan%d_distance", n);
	// Anything below 1 means automatic. The temporary string lives until wl_run has returned, so
	// its pointer stays valid for the call.
	wl_run("iw phy %s set distance %s", phy.c_str(), distance < 1 ? "auto" : std::to_string(distance).c_str());
	wl_run("iw dev %s set power_save off", r.c_str());
	setRTS(r);

	// started tells whether the radio's hostapd file has its first section. A station radio begins
	// without one, and its first access point among the virtual interfaces then has to open the
	// file.
	bool client = station_like(mode), started = false;
	if (client) {
		// Plain stations and the other client modes keep their clone address in different
		// settings. It is used only when cloning is on and the address is valid and not all zero.
		std::string clone = nvram_safe_get(mode == "sta" ? "def_hwaddr" : "def_whwaddr");
		if (nvram_matchi("mac_clone_enable", 1) && is_mac(clone) && clone != "00:00:00:00:00:00")
			set_hwaddr(r.c_str(), clone.c_str());
		write_supplicant_conf(r, adhoc);
	} else {
		started = write_hostapd_conf(r, true, 0);
	}

	std::string vifs = wl_get(r, "vifs");
	int k = 0;
	for (std::string_view word : foreach (vifs)) {
		// Counted before the check for disabled entries, so k stays the position in the list, as
		// in serving_vif.
		k++;
		std::string v(word);
		if (wl_is(v, "mode", "disabled"))
			continue;
		if (wl_is(v, "mode", "mesh")) {
			make_mesh(phy, v);
			write_supplicant_conf(v, false);
		} else {
			// The first section of a file names an interface that exists:
			// hostapd makes only those of the "bss=" sections.
			if (!started)
				wl_run("iw %s interface add %s type managed", phy.c_str(), v.c_str());
			// The second argument is true until a section has been written. On a station radio
			// with two access points, the first is made through iw and opens the file, and the
			// second is added to it; if the first write fails, the second becomes the opener.
			started |= write_hostapd_conf(r, !started, k);
		}
		compression(v);
		setRTS(v);
	}
	compression(r);

	// A radio that is switched off has its interfaces and files made, but no daemon is started for
	// it here, and configure_wifi leaves it out of start_radio.
	if (wl_defi(r, "off", 0) != 0)
		return;
	bool mt = is_mt7615(r) || is_mt7915(r) || is_mt7921(r);
	// atoi reads the leading digits only, so "80+80" counts as 80 and "2040" as 2040, and both are
	// cut to 20. An empty setting gives 0 and is raised to the lowest width of the driver, 5 or 2.
	int w = atoi(wl_get(r, "channelbw").c_str()), low = mt ? 5 : 2;
	w = w < low ? low : w > 20 ? 20 : w;
	writevaproc(std::to_string(w), "/sys/kernel/debug/ieee80211/%s/%s/chanbw", phy.c_str(), mt ? "mt76" : "ath9k");
	wl_run("iw phy %s set txpower fixed %s", phy.c_str(), txpower(r).c_str());
	std::string file = "/tmp/" + r + "_hostap.conf";
	bool bridged = wl_is(r, "bridged", "1");
	// Decides who is started when. Hostapd files are only collected, as configure_wifi starts one
	// hostapd for all radios later. A client without a serving access point gets its supplicant
	// now; one that has such an access point waits for start_radio, except for mesh and infra,
	// which do not need hostapd first.
	if (!client) {
		if (started)
			files.push_back(file);
	} else if (!serving_vif(r)) {
		if (strhas("sta wdssta wdssta_mtik wet infra mesh", mode))
			launch_supplicant(r, 'A', bridged && strhas("wdssta wdssta_mtik wet mesh", mode));
	} else {
		if (started)
			files.push_back(file);
		if (mode == "mesh" || mode == "infra")
			launch_supplicant(r, 'A', bridged);
	}
}

void regulatory()
{
	// PA is requested first in every case. The kernel handles a request after iw has returned, so
	// the pause keeps the second one from running into the first. A country without a code ends at
	// DE, and PA itself needs no second request.
	std::string iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
	wl_run("iw reg set PA");
	if (iso.empty()) {
		vx_sleep(3);
		wl_run("iw reg set DE");
	} else if (iso != "PA") {
		vx_sleep(3);
		wl_run("iw reg set %s", iso.c_str());
	}
}

// The daemons and addresses of a configured radio.
void start_radio(const std::string &r)
{
	std::string mode = wl_def(r, "mode", "ap"), vifs = wl_get(r, "vifs");
	bool bridged = wl_defi(r, "bridged", 1) == 1;
	// A client that shares its radio with an access point is started only now, because it is given
	// the control socket of the running hostapd, for instance /var/run/hostapd/wlan0.2 when the
	// second entry serves.
	if (station_like(mode) && !vifs.empty()) {
		int k = serving_vif(r);
		if (k && mode != "mesh" && mode != "infra")
			launch_supplicant(r, 'C', bridged && strhas("wdssta wdssta_mtik wet", mode),
			                  vx_sprintf("/var/run/hostapd/%s.%d", r.c_str(), k));
	}
	// A plain station is not put into a bridge, and it gets an address of its own only when
	// "bridged" is explicitly 0. The other modes are bridged unless the setting says otherwise.
	if (mode != "sta" && bridged)
		up_in_bridge(r);
	else if (mode != "sta" || wl_is(r, "bridged", "0"))
		wl_routed(r);
	for (std::string_view word : foreach (vifs)) {
		std::string v(word);
		if (disabled(v))
			continue;
		std::string vmode = wl_get(v, "mode");
		if (vmode == "mesh" || vmode == "infra")
			launch_supplicant(v, 'D', wl_is(v, "bridged", "1"));
		if (vmode == "wdsap_mtik")
			wl_run("iw dev %s set mtikwds on", v.c_str());
		if (vmode == "sta")
			continue;
		if (wl_defi(v, "bridged", 1) == 1)
			up_in_bridge(v);
		else
			wl_routed(v);
	}
	if (ap_like(mode))
		for (int k = 1; k <= 10; k++) {
			std::string ifkey = vx_sprintf("wds%d_if", k), mackey = vx_sprintf("wds%d_hwaddr", k);
			std::string wif = wl_get(r, ifkey.c_str()), mac = wl_get(r, mackey.c_str());
			// Unused slots are passed over silently; only filled ones with a bad name or address
			// reach the checks below and their log lines.
			if (wif.empty() || wl_geti(r, vx_sprintf("wds%d_enable", k).c_str()) == 0 || mac.empty())
				continue;
			if (!check_value("configure_wifi", (r + "_" + ifkey).c_str(), wif, kind::ifname,
			                 "the link is left out") ||
			    !check_value("configure_wifi", (r + "_" + mackey).c_str(), mac, kind::mac,
			                 "the link is left out"))
				continue;
			wl_run("iw %s interface add %s type wds", phy_of(get_wl_instance(r)).c_str(), wif.c_str());
			// The kernel refuses to change the peer of a running interface, so it is set before
			// the link comes up. Address or bridge follow in wds_links.
			wl_run("iw dev %s set peer %s", wif.c_str(), mac.c_str());
			ifconfig(wif.c_str(), if_up, "0.0.0.0", nullptr);
		}
	wl_run("iw dev %s set txpower fixed %s", r.c_str(), txpower(r).c_str());
	std::string phy = phy_of(get_wl_instance(r));
	if (is_ath9k(r))
		writevaproc(wl_def(r, "intmit", "1") == "0" ? "0" : "1", "/sys/kernel/debug/ieee80211/%s/ath9k/ani",
		            phy.c_str());
	if (has_airtime_fairness(r))
		writevaproc(wl_defi(r, "atf", 1) == 1 ? "3" : "0", "/sys/kernel/debug/ieee80211/%s/airtime_flags",
		            phy.c_str());
}

void second_bridge(int n)
{
	std::string en = nvram_default_nget("0", "wlan%d_br1_enable", n);
	std::string ip = nvram_default_nget("0.0.0.0", "wlan%d_br1_ipaddr", n);
	std::string mask = nvram_default_nget("255.255.255.0", "wlan%d_br1_netmask", n);
	if (en != "1")
		return;
	// A bridge has to be down before it can be deleted. It is then built afresh, which drops old
	// ports and timers.
	ifconfig("br1", 0, nullptr, nullptr);
	br_del_bridge("br1");
	br_add_bridge("br1");
	br_set_stp_state("br1", getBridgeSTP("br1"));
	br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
	br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
	// Without a usable address and mask the bridge exists but is not brought up here.
	if (ip != "0.0.0.0" && is_ipv4(ip) && is_netmask(mask)) {
		ifconfig("br1", if_up, ip.c_str(), mask.c_str());
		br_set_stp_state("br1", getBridgeSTP("br1"));
	}
}

void wds_links(int n)
{
	for (int k = 1; k <= 10; k++) {
		// The value chooses what becomes of the link: 1 gives it its own address, 2 puts it into
		// br1, 3 into the bridge getBridge names. With any other value it stays down, as it is
		// taken down first in every case.
		int en = nvram_default_ngeti(0, "wlan%d_wds%d_enable", n, k);
		std::string wif = nvram_nget("wlan%d_wds%d_if", n, k);
		if (wif.empty() || !is_ifname(wif))
			continue;
		ifconfig(wif.c_str(), 0, nullptr, nullptr);
		if (en == 1) {
			std::string ip = nvram_nget("wlan%d_wds%d_ipaddr", n, k),
				    mask = nvram_nget("wlan%d_wds%d_netmask", n, k);
			if (is_ipv4(ip) && is_netmask(mask))
				wl_run("ifconfig %s %s broadcast %s netmask %s up", wif.c_str(), ip.c_str(),
				       get_broadcast(ip, mask).c_str(), mask.c_str());
		} else if (en == 2) {
			// br1 must exist by now, which is why configure_wifi runs second_bridge for all radios
			// before the first call of this function.
			if (nvram_nmatch("1", "wlan%d_br1_enable", n)) {
				ifconfig(wif.c_str(), if_up, nullptr, nullptr);
				br_add_interface("br1", wif.c_str());
			}
		} else if (en == 3) {
			ifconfig(wif.c_str(), if_up, nullptr, nullptr);
			br_add_interface(getBridge(wif.c_str()).c_str(), wif.c_str());
		}
	}
}

void configure_single_ath9k(int n, std::vector<std::string> &files)
{
	std::string r = vx_sprintf("wlan%d", n);
	wl_radio_led(r, 30, 1);
	if (!is_mac80211(r)) {
		configure_legacy_radio(n);
	} else {
		vx_debug(1, "ath9k configure_single: phy%d wlan%d\n", mac80211_get_phy_idx(n), n);
		configure_radio(n, r, phy_of(n), files);
	}
	// Written last, so the marker shows that the setup of this radio has run through; a disabled
	// radio gets it too.
	buf_to_file(vx_sprintf("/tmp/wlan%d_configured", n).c_str(), "");
}

void deconfigure_single_ath9k(int n)
{
	std::string r = vx_sprintf("wlan%d", n);
	wl_radio_led(r, 30, 1);
	wl_radio_led(r, 11, 1);
	if (!is_mac80211(r)) {
		deconfigure_legacy_radio(n);
	} else {
		vx_debug(1, "ath9k deconfigure_single: phy%d wlan%d\n", mac80211_get_phy_idx(n), n);
		vx_unlink(("/tmp/" + r + "_hostap.conf").c_str());
		vx_unlink(("/tmp/" + r + "_wpa_supplicant.conf").c_str());
		std::vector<std::string> names;
		// The interfaces are taken from sysfs and not from the settings, which may have changed
		// since they were made. The names are gathered before the loop, as each deletion changes
		// the directory.
		vx_listdir(vx_sprintf("/sys/class/ieee80211/%s/device/net", phy_of(n).c_str()).c_str(), names);
		for (const std::string &name : names) {
			br_del_interface(getBridge(name.c_str()).c_str(), name.c_str());
			ifconfig(name.c_str(), 0, nullptr, nullptr);
			wl_run("iw %s del", name.c_str());
		}
	}
	vx_unlink(vx_sprintf("/tmp/wlan%d_configured", n).c_str());
}

}  // namespace

void up_in_bridge(const std::string &ifname)
{
	ifconfig(ifname.c_str(), if_up, "0.0.0.0", nullptr);
	std::string br = getBridge(ifname.c_str());
	if (!br.empty())
		br_add_interface(br.c_str(), ifname.c_str());
	ifconfig(ifname.c_str(), if_up, "0.0.0.0", nullptr);
}

// An interface with an address of its own.
void wl_routed(const std::string &ifname)
{
	// MTU and queue length are set in any case; the address, and with it the "up", only when both
	// address and mask pass.
	wl_run("ifconfig %s mtu %s", ifname.c_str(), getMTU(ifname.c_str()).c_str());
	wl_run("ifconfig %s txqueuelen %s", ifname.c_str(), getTXQ(ifname.c_str()).c_str());
	std::string ip = wl_get(ifname, "ipaddr"), mask = wl_get(ifname, "netmask");
	if (check_value("configure_wifi", (ifname + "_ipaddr").c_str(), ip, kind::ipv4,
	                "the interface has no address") &&
	    check_value("configure_wifi", (ifname + "_netmask").c_str(), mask, kind::netmask,
	                "the interface has no address"))
		wl_run("ifconfig %s %s netmask %s up", ifname.c_str(), ip.c_str(), mask.c_str());
}

// Gives the width in the words iw uses. Modes outside the list, and WEP, which 802.11n does not
// allow with its rates, get none of the wider forms. For example "2040" with a sideband of "ull"
// is "HT40+", the second channel above the first. with_freq relies on the "HT" start to know that
// no centre follows.
std::string gethtmode(const std::string &ifname)
{
	std::string mode = wl_get(ifname, "net_mode");
	if (!strhas("ng-only na-only n2-only n5-only axg-only ac-only acn-mixed ax-only ax6-only ax5-only xacn-mixed "
	            "mixed",
	            mode) ||
	    wl_is(ifname, "akm", "wep"))
		return "NOHT";
	std::string bw = wl_get(ifname, "channelbw");
	if (bw == "80+80" || bw == "160" || bw == "80")
		return bw == "80+80" ? "80+80MHz" : bw + "MHz";
	if (bw == "40" || bw == "2040") {
		std::string sb = wl_def(ifname, "nctrlsb", "luu");
		return sb == "ull" || sb == "upper" ? "HT40+" : "HT40-";
	}
	return "HT20";
}

// A threshold that is not a number from 0 to 65535 counts as switched off.
void setRTS(const std::string &ifname)
{
	wl_def(ifname, "protmode", "None");
	std::string rts = wl_def(ifname, "rts", "0"), value = wl_def(ifname, "rtsvalue", "500");
	if (rts == "1" && is_decimal(value, 0, 65535))
		wl_run("iwconfig %s rts %s", ifname.c_str(), value.c_str());
	else
		wl_run("iwconfig %s rts off", ifname.c_str());
}

void deconfigure_wifi()
{
	// The daemons go first, so that none of them still works on an interface while it is being
	// deleted.
	stop_process("qtr-radauth", "Radius daemon");
	stop_process("hostapd", "hostapd daemon");
	stop_process("wpa_supplicant", "wpa_supplicant daemon");
	sysprintf("rm -f /var/run/ath*");
	for (int n = 0; n < getdevicecount(); n++)
		deconfigure_single_ath9k(n);
	invalidate_channelcache();
}

// Builds everything from nothing: teardown, country, interfaces and files of each radio, one
// hostapd for all the files, then the supplicants, addresses and bridges. Each stage runs for all
// radios before the next begins, because the later ones need what the earlier ones made.
void configure_wifi()
{
	invalidate_channelcache();
	deconfigure_wifi();
	int count = getdevicecount();
	std::vector<std::string> files;
	mac80211autochannel_cleanup();
	bool nl80211 = false;
	for (int n = 0; n < count && !nl80211; n++)
		nl80211 = is_mac80211(vx_sprintf("wlan%d", n));
	if (nl80211)
		regulatory();
	for (int n = 0; n < count; n++)
		adjust_regulatory(n);
	for (int n = count - 1; n >= 0; n--) {
		vx_unlink(vx_sprintf("/tmp/wlan%d_configured", n).c_str());
		configure_single_ath9k(n, files);
	}
	// Has to come before start_radio, whose supplicants are pointed at the control sockets hostapd
	// opens.
	if (!files.empty())
		launch_hostapd(files, "");
	if (nl80211)
		regulatory();
	for (int n = 0; n < count; n++)
		adjust_regulatory(n);
	for (int n = 0; n < count; n++) {
		std::string r = vx_sprintf("wlan%d", n);
		if (is_mac80211(r))
			wl_run("iw phy %s set txpower fixed %s", phy_of(n).c_str(), txpower(r).c_str());
	}
	for (int n = 0; n < count; n++) {
		std::string r = vx_sprintf("wlan%d", n);
		if (wl_defi(r, "off", 0) == 0 && !wl_is(r, "net_mode", "disabled") && is_mac80211(r))
			start_radio(r);
	}
	invalidate_channelcache();
	killall("roaming_daemon", SIGKILL);
	for (int n = 0; n < count; n++)
		second_bridge(n);
	for (int n = 0; n < count; n++)
		wds_links(n);
	// A Linux bridge without a fixed address takes one from its ports, so the LAN address is set
	// once the ports are in place.
	set_lan_hwaddr(nvram_safe_get("lan_ifname").c_str());
	sync_multicast_to_unicast();
}

// Only brings existing interfaces up; their daemons are not touched. Stations are skipped, and an
// interface without a "bridged" setting counts as bridged.
void start_vifs()
{
	for (int n = 0; n < getdevicecount(); n++) {
		std::string vifs = nvram_nget("wlan%d_vifs", n);
		for (std::string_view word : foreach (vifs)) {
			std::string v(word);
			if (wl_def(v, "mode", "ap") == "sta")
				continue;
			if (wl_defi(v, "bridged", 1) == 1)
				up_in_bridge(v);
			else
				wl_routed(v);
		}
	}
}

// Takes the interfaces down without deleting them, so that start_vifs can bring them back.
void stop_vifs()
{
	for (int n = 0; n < getdevicecount(); n++) {
		std::string vifs = nvram_nget("wlan%d_vifs", n);
		for (std::string_view v : foreach (vifs))
			ifconfig(std::string(v).c_str(), 0, nullptr, nullptr);
	}
}
