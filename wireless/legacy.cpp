// Radios of the older Atheros driver, driven through the wireless-extensions
// tools: wlanconfig makes the interfaces on the parent "wifiN", iwpriv and
// iwconfig set them up, tunables go under /proc/sys/dev/wifiN, hostapd runs
// once per access point (driver "madwifi"), wpa_supplicant with "-Dwext".
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"
#include "wireless/wireless.h"

#include <array>
#include <cstdlib>

namespace {

constexpr int if_up = 4163;  // up, broadcast, running, multicast

// The largest interface count of the radios configured in this run.
int maxvaps;

bool client_mode(std::string_view m)
{
	return strhas("sta wdssta wdssta_mtik wet", m);
}

bool wds_mode(std::string_view m)
{
	return strhas("wdssta wdsap wdsap_mtik wdssta_mtik", m);
}

bool wds_ap(std::string_view m)
{
	return m == "wdsap" || m == "wdsap_mtik";
}

void tunable(const std::string &dev, const char *name, long value)
{
	writevaproc(std::to_string(value), "/proc/sys/dev/%s/%s", dev.c_str(), name);
}

void priv(const std::string &i, const char *name, const std::string &value)
{
	wl_run("iwpriv %s %s %s", i.c_str(), name, value.c_str());
}

void store_hwaddr(const std::string &i, const std::string &key)
{
	std::array<unsigned char, 6> hw;
	if (wl_hwaddr(i, hw) == 0)
		nvram_set(key, ether_etoa(hw.data()));
}

void set_legacy_netmode(const std::string &r, const std::string &t)
{
	static constexpr struct {
		const char *net_mode, *mode, *mode40;
	} modes[] = {{"mixed", "0", nullptr},   {"b-only", "2", nullptr},  {"g-only", "3", "6"},
	             {"ng-only", "7", nullptr}, {"na-only", "6", nullptr}, {"bg-mixed", "3", nullptr},
	             {"a-only", "1", "5"}};
	priv(t, "xr", "0");
	std::string nm = wl_def(r, "net_mode", "mixed");
	bool wide = wl_defi(r, "channelbw", 20) == 40;
	for (const auto &m : modes)
		if (nm == m.net_mode) {
			priv(t, "mode", m.mode);
			if (nm == "g-only")
				priv(t, "pureg", "1");
			if (wide && m.mode40)
				priv(t, "mode", m.mode40);
		}
	if (!wide)
		priv(t, "xr", wl_geti(r, "xr") == 1 ? "1" : "0");
	priv(t, "ff", wl_defi(r, "ff", 0) == 1 ? "1" : "0");
}

void set_legacy_scanlist(const std::string &r)
{
	priv(r, "setscanlist", "-ALL");
	std::string list = wl_def(r, "scanlist", "default");
	if (list.empty() || list == "default")
		priv(r, "setscanlist", "+ALL");
	else
		for (std::string_view w : foreach (list))
			priv(r, "setscanlist", "+" + std::string(w));
}

void set_legacy_macfilter(const std::string &i)
{
	priv(i, "maccmd", "3");
	std::string mode = wl_get(i, "macmode");
	if (mode != "deny" && mode != "allow")
		return;
	priv(i, "maccmd", mode == "deny" ? "2" : "1");
	std::string list = wl_get(i, "maclist");
	for (std::string_view mac : foreach (list))
		priv(i, "addmac", std::string(mac));
}

void set_legacy_rts(const std::string &i)
{
	setRTS(i);
	std::string p = wl_get(i, "protmode");
	const char *v = p == "None" ? "0" : p == "CTS" ? "1" : p == "RTS/CTS" ? "2" : nullptr;
	if (v)
		priv(i, "protmode", v);
}

// A rate in tenths of Mbit/s ("13.5" -> 135); -1 for no rate.
int tenths(std::string_view v)
{
	int t = 0, frac = -1;
	if (v.empty())
		return -1;
	for (char c : v) {
		if (c == '.' && frac < 0)
			frac = 0;
		else if (c >= '0' && c <= '9' && frac < 1 && t < 100000)
			t = t * 10 + (c - '0'), frac += frac >= 0;
		else
			return -1;
	}
	return frac == 1 ? t : t * 10;
}

void set_legacy_rates(const std::string &r, const std::string &t)
{
	std::string min = wl_def(r, "minrate", "0"), max = wl_def(r, "maxrate", "0");
	int mn = tenths(min), width = wl_defi(r, "channelbw", 20);
	auto one_of = [mn](std::initializer_list<int> l) {
		for (int v : l)
			if (v == mn)
				return true;
		return false;
	};
	bool bad = ((width == 20 && wl_geti(r, "xr") == 0) || width == 40) ? one_of({270, 15, 20, 30, 45, 90, 135})
	           : width == 10                                           ? mn > 270 || one_of({15, 20, 135})
	           : width == 5                                            ? mn > 135
	           : width == 2                                            ? mn > 67
	                                                                   : false;
	if (bad) {
		wl_set(r, "minrate", "0");
		min = "0", mn = 0;
	}
	if (wl_is(r, "net_mode", "b-only"))
		wl_run("iwconfig %s rate 11M auto", t.c_str());
	if (tenths(max) > 0)
		priv(t, "maxrate", max);
	if (mn > 0)
		priv(t, "minrate", min);
}

const char *channelshift(const std::string &r)
{
	static constexpr struct {
		int shift;
		const char *v;
	} shifts[] = {{5, "-1"}, {10, "-2"}, {15, "-3"}, {-15, "3"}, {-10, "2"}, {-5, "1"}};
	int s = atoi(wl_def(r, "chanshift", "0").c_str());
	for (const auto &e : shifts)
		if (e.shift == s)
			return e.v;
	return "0";
}

void channel(const std::string &i, const std::string &r)
{
	std::string ch = wl_def(r, "channel", "0");
	if (ch != "0")
		wl_run("iwconfig %s freq %sM", i.c_str(), ch.c_str());
	else
		wl_run("iwconfig %s channel 0", i.c_str());
}

std::string wmm(const std::string &i)
{
	return wl_is(i, "pollingmode", "1") ? "1" : wl_def(i, "wmm", "0");
}

void write_legacy_hostapd_conf(const std::string &i)
{
	if (wl_is(i, "akm", "8021X"))
		return;
	load_crypto_modules(i);
	unsigned akm = akm_of(i);
	std::string file = "/tmp/" + i + "_hostap.conf";
	if (akm & (AKM_WEP | AKM_WPA_FAMILY)) {
		if (!ap_security_ok("write_legacy_hostapd_conf", i))
			return;
		conf_file c(file, 0600);  // it holds the keys
		conf_printf(c, "interface=%s\n", i.c_str());
		if ((akm & AKM_WEP) && wl_is(i, "bridged", "1"))
			conf_printf(c, "bridge=%s\n", getBridge(i.c_str()).c_str());
		conf_put(c, "driver=madwifi\n");
		if (akm & AKM_WEP)
			conf_put(c, "debug=0\n");
		write_ap_section_security(c, i);
		if (!(akm & AKM_WEP))
			conf_printf(c, "\n%s\n", wl_get(i, "config").c_str());
		if (conf_write(c) == 0)
			launch_hostapd({file}, i);
	} else if (akm & AKM_RADIUS) {
		static constexpr const char *options[] = {"-n1", "-n2", "-n3"};
		int t = wl_defi(i, "radmactype", 0);
		std::vector<std::string> argv = {"qtr-radauth"};
		if (t >= 0 && t <= 2)
			argv.push_back(options[t]);
		argv.insert(argv.end(), {i, wl_get(i, "radius_ipaddr"), wl_get(i, "radius_port"),
		                         wl_get(i, "radius_key"), "1", "1", "0"});
		// Not logged: the words carry the RADIUS secret.
		int pid = 0;
		_evalpid(argv, nullptr, 0, &pid);
	} else {
		wl_run("iwconfig %s key off", i.c_str());
	}
}

void security(const std::string &i)
{
	if (client_mode(wl_def(i, "mode", "ap")))
		start_legacy_supplicant(i, nullptr);
	else
		write_legacy_hostapd_conf(i);
}

void addresses(const std::string &r)
{
	std::string mode = wl_def(r, "mode", "ap");
	bool bridged = wl_defi(r, "bridged", 1) == 1;
	if (mode == "wet")
		ifconfig(r.c_str(), if_up, "0.0.0.0", nullptr);
	if (!bridged)
		wl_routed(r);
	else if (mode != "sta" && mode != "wet")
		up_in_bridge(r);
}

}  // namespace

void configure_legacy_radio(int n)
{
	std::string r = vx_sprintf("wlan%d", n), dev = vx_sprintf("wifi%d", n);
	if (wl_is(r, "net_mode", "disabled"))
		return;
	if (n == 0)
		maxvaps = 0;
	tunable(dev, "pollingmode", wl_defi(r, "pollingmode", 0));
	std::string vifs = wl_get(r, "vifs");
	std::vector<std::string> list;
	for (std::string_view v : foreach (vifs))
		list.emplace_back(v);
	maxvaps = std::max(maxvaps, std::max<int>(list.size() + 1, 4));
	tunable(dev, "maxvaps", maxvaps);

	std::string mode = wl_def(r, "mode", "ap"), parent;
	auto create = [&](const std::string &i, const char *how) {
		wl_run(vx_sprintf("wlanconfig %%s create wlandev %%s wlanmode %s", how).c_str(), i.c_str(),
		       dev.c_str());
		if (parent.empty())
			parent = i;
	};
	if (strhas("ap wdsap wdsap_mtik", mode))
		create(r, "ap");
	for (const std::string &v : list) {
		std::string vm = wl_def(v, "mode", "ap");
		create(v, strhas("wet sta wdssta wdssta_mtik", vm) ? "sta nosbeacon"
		          : strhas("ap wdsap wdsap_mtik", vm)      ? "ap"
		                                                   : "adhoc nosbeacon");
		store_hwaddr(v, v + "_hwaddr");
	}
	if (strhas("wet wdssta wdssta_mtik sta", mode))
		create(r, list.empty() ? "sta" : "sta nosbeacon");
	else if (!strhas("ap wdsap wdsap_mtik", mode))
		create(r, "adhoc nosbeacon");

	auto netmodes = [&] {
		if (!list.empty())
			set_legacy_netmode(list[0], list[0]);
		set_legacy_netmode(r, r);
	};
	netmodes();
	priv(r, "bintval", wl_def(r, "bcn", "100"));
	priv(r, "dtim_period", wl_def(r, "dtim", "2"));
	priv(r, "wmm", wmm(r));
	priv(r, "doth", wl_def(r, "doth", "0"));
	set_legacy_scanlist(r);
	netmodes();
	set_legacy_rts(r);
	store_hwaddr(r, vx_sprintf("wlan%d_hwaddr", n));

	int distance = wl_defi(r, "distance", 2000);
	if (wl_is(r, "pollingmode", "1")) {
		tunable(dev, "distance", 100000);
	} else if (distance < 1) {
		tunable(dev, "distance", 100000);
		tunable(dev, "dynack_count", 20);
	} else {
		tunable(dev, "dynack_count", 0);
		tunable(dev, "distance", distance);
	}
	tunable(dev, "csma", wl_defi(r, "csma", 1));
	tunable(dev, "intmit", wl_defi(r, "intmit", -1));
	int noise = wl_defi(r, "noise_immunity", 4);
	tunable(dev, "noise_immunity", noise < 0 ? 4 : noise);
	tunable(dev, "ofdm_weak_det", wl_defi(r, "ofdm_weak_det", 1));
	if (isEMP(r) && wl_is(r, "cardtype", "1"))
		tunable(dev, "powerfix", 7);
	tunable(dev, "diversity", wl_defi(r, "diversity", 0));
	tunable(dev, "rxantenna", wl_defi(r, "rxantenna", 1));
	tunable(dev, "txantenna", wl_defi(r, "txantenna", 1));

	const char *shift = channelshift(r);
	priv(r, "maxassoc", wl_def(r, "maxassoc", "256"));
	priv(r, "channelshift", shift);
	if (wds_mode(mode))
		priv(r, "wds", "1");
	priv(r, "wdssep", wds_ap(mode) ? "1" : "0");

	for (const std::string &v : list) {
		if (wl_is(v, "net_mode", "disabled"))
			continue;
		std::string vm = wl_def(v, "mode", "ap");
		priv(v, "maxassoc", wl_def(v, "maxassoc", "256"));
		priv(v, "channelshift", shift);
		set_legacy_scanlist(r);
		set_legacy_rts(v);
		priv(v, "bgscan", "0");
		if (!client_mode(vm))
			channel(v, r);
		wl_run("iwconfig %s essid -- %s", v.c_str(), wl_def(v, "ssid", "orvane_vap").c_str());
		priv(v, "hide_ssid", wl_def(v, "closed", "0"));
		priv(v, "wmm", wmm(v));
		if (wl_defi(v, "ap_isolate", 0) == 1)
			priv(v, "ap_bridge", "0");
		if (wds_mode(vm))
			priv(v, "wds", "1");
		priv(v, "addmtikie", "1");
		priv(v, "wdssep", wds_ap(vm) ? "1" : "0");
	}

	priv(r, "addmtikie", "1");
	if (wl_defi(r, "ap_isolate", 0) == 1)
		priv(r, "ap_bridge", "0");
	std::string cell = wl_get(r, "cellid");
	if (mode == "infra" && !cell.empty())
		wl_run("iwconfig %s ap %s", r.c_str(), cell.c_str());
	std::string ssid = wl_def(r, "ssid", "orvane");
	wl_run("iwconfig %s essid -- %s", r.c_str(), ssid.c_str());
	priv(r, "hide_ssid", wl_def(r, "closed", "0"));
	priv(r, "bgscan", "0");
	priv(r, "shpreamble", wl_defi(r, "preamble", 1) == 1 ? "1" : "0");
	bool client = strhas("sta infra wet wdssta wdssta_mtik", mode);
	if (client)
		wl_run("iwconfig %s essid -- %s", r.c_str(), ssid.c_str());
	wl_run("iwconfig %s txpower %sdBm", r.c_str(), std::to_string(wl_defi(r, "txpwrdbm", 16)).c_str());
	set_legacy_rates(r, r);
	set_legacy_netmode(r, r);
	set_legacy_macfilter(r);
	for (const std::string &v : list)
		set_legacy_macfilter(v);
	if (!client)
		channel(r, r);

	priv(r, "inact_tick", wl_def(r, "inact_tick", "15"));
	priv(r, "inact", wl_def(r, "inact", "300"));
	addresses(r);
	for (const std::string &v : list) {
		priv(v, "inact_tick", wl_def(v, "inact_tick", "15"));
		priv(v, "inact", wl_def(v, "inact", "300"));
		if (wl_def(v, "mode", "ap") == "sta")
			continue;
		if (wl_defi(v, "bridged", 1) == 1)
			up_in_bridge(v);
		else
			wl_routed(v);
	}

	security(r);
	for (const std::string &v : list)
		security(v);

	auto wds_if = [&](int k) {
		std::string wif = nvram_nget("wlan%d_wds%d_if", n, k);
		return !wif.empty() && nvram_ngeti("wlan%d_wds%d_enable", n, k) != 0 &&
		                       !nvram_nget("wlan%d_wds%d_hwaddr", n, k).empty()
		               ? wif
		               : std::string();
	};
	for (int k = 1; k <= 10; k++)
		if (!wds_if(k).empty()) {
			priv(parent, "wds_add", nvram_nget("wlan%d_wds%d_hwaddr", n, k));
			set_legacy_rates(r, parent);
		}
	for (int k = 10; k >= 1; k--) {
		std::string wif = wds_if(k);
		if (!wif.empty())
			ifconfig(wif.c_str(), if_up, "0.0.0.0", nullptr);
	}
	if (mode == "infra") {
		ifconfig(r.c_str(), 0, "0.0.0.0", nullptr);
		vx_sleep(1);
		ifconfig(r.c_str(), if_up, "0.0.0.0", nullptr);
	}
}

void deconfigure_legacy_radio(int n)
{
	std::string r = vx_sprintf("wlan%d", n);
	auto down = [](const std::string &i) {
		if (!ifexists(i.c_str()))
			return false;
		br_del_interface("br0", i.c_str());
		ifconfig(i.c_str(), 0, nullptr, nullptr);
		return true;
	};
	for (int k = 0; k <= 9; k++)
		down(vx_sprintf("%s.wds%d", r.c_str(), k));
	down(r);
	for (int k = 1; k <= 9; k++) {
		std::string v = vx_sprintf("%s.%d", r.c_str(), k);
		if (ifexists(v.c_str()))
			ifconfig(v.c_str(), 0, nullptr, nullptr);
	}
	for (int k = 0; k <= 9; k++) {
		std::string i = k ? vx_sprintf("%s.%d", r.c_str(), k) : r;
		if (ifexists(i.c_str()))
			wl_run("wlanconfig %s destroy", i.c_str());
	}
}

void start_legacy_supplicant(const std::string &s, const char *ssid)
{
	char kind = write_supplicant_conf(s, false, true, ssid);
	if (!kind)
		return;
	if (kind == 'E')
		wl_run("iwpriv %s hostroaming 2", s.c_str());
	std::string d = wl_get(s, "wpa_debug");
	const char *flag = d == "1" ? "-Bds" : d == "2" ? "-Bdds" : d == "3" ? "-Bddds" : "-B";
	std::vector<std::string> argv = {"wpa_supplicant", "-P", "/var/run/" + s + "_wpa_supplicant.pid"};
	if (strhas("wdssta mesh wdssta_mtik", wl_get(s, "mode")) && wl_is(s, "bridged", "1"))
		argv.insert(argv.end(), {"-b", kind == 'E' ? nvram_safe_get("lan_ifname") : getBridge(s.c_str())});
	argv.insert(argv.end(), {flag, "-Dwext", "-i" + s, "-c", "/tmp/" + s + "_wpa_supplicant.conf"});
	_log_evalpid(argv, nullptr, 0, nullptr);
}

int supplicant_main(int argc, char **argv)
{
	if (argc < 2 || get_wl_instance(argv[1]) < 0) {
		fprintf(stderr, "usage: supplicant INTERFACE [SSID]\n");
		return 1;
	}
	start_legacy_supplicant(argv[1], argc > 2 ? argv[2] : nullptr);
	return 0;
}
