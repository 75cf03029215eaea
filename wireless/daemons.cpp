// hostapd and wpa_supplicant: how they are started, and the checker that
// restarts those of the legacy radios that died.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"
#include "wireless/wireless.h"

#include <csignal>
#include <cstdlib>

namespace {

int pid_in(const std::string &file)
{
	return atoi(f_read(file.c_str()).c_str());
}

void check_wifi_daemon(const std::string &s, int mode)
{
	bool client = strhas("mesh sta wdssta wdssta_mtik infra", wl_get(s, "mode"));
	const char *name = client ? "wpa_supplicant" : "hostapd";
	std::string file = vx_sprintf("/var/run/%s_%s.pid", s.c_str(), name);
	int pid = 0;
	const char *why = "is forced to be restarted";
	if (!f_exists(file.c_str())) {
		if (mode == 0)
			return;
	} else {
		pid = pid_in(file);
		if (mode == 1) {
			if (pid > 0 && pid_is(pid, name))
				vx_kill(pid, SIGKILL);
		} else {
			if (pid <= 0 || pid_is(pid, name))
				return;
			why = "died, restarting";
		}
	}
	vx_loginfo(name, "daemon on %s with pid %d %s....", s.c_str(), pid, why);
	if (client) {
		deconfigure_wifi();
		configure_wifi();
		start_wan_boot();
		return;
	}
	launch_hostapd({"/tmp/" + s + "_hostap.conf"}, s);
	if (!wl_is(s, "mode", "sta") && wl_is(s, "bridged", "0"))
		wl_routed(s);
	std::string vifs = wl_get(s, "vifs");
	for (std::string_view v : foreach (vifs))
		if (wl_is(v, "bridged", "0"))
			wl_routed(std::string(v));
}

void check_wifi_daemons(int mode)
{
	for (int n = 0; n < getdevicecount(); n++) {
		std::string r = vx_sprintf("wlan%d", n);
		// nl80211 radios have one hostapd for all; it is not watched here.
		if (wl_is(r, "net_mode", "disabled") || is_mac80211(r))
			continue;
		check_wifi_daemon(r, mode);
		std::string vifs = wl_get(r, "vifs");
		for (std::string_view v : foreach (vifs))
			check_wifi_daemon(std::string(v), mode);
	}
}

}  // namespace

const char *station_daemon_debug_flag(const std::string &main_if)
{
	static constexpr const char *flags[] = {"-B", "-Bds", "-Bdds", "-Bddds"};
	int d = wl_geti(main_if, "wpa_debug");
	return flags[d >= 1 && d <= 3 ? d : 0];
}

void launch_hostapd(const std::vector<std::string> &files, const std::string &s)
{
	std::string pidfile = vx_sprintf("/var/run/%s_hostapd.pid", s.empty() ? "global" : s.c_str());
	int pid = pid_in(pidfile);
	// A pid file outlives its daemon, and the pid may be another's by now.
	if (pid > 0 && pid_is(pid, "hostapd"))
		vx_kill(pid, SIGTERM);
	std::vector<std::string> argv = {"hostapd", "-B", "-P", pidfile};
	int debug = s.empty() ? nvram_geti("wpa_debug") : wl_geti(s, "wpa_debug");
	if (debug >= 1 && debug <= 3)
		argv.insert(argv.end(), {std::string("-ddd", debug + 1), "-f",
		                         vx_sprintf("/tmp/%s_debug", s.empty() ? "hostapd" : s.c_str())});
	argv.insert(argv.end(), files.begin(), files.end());
	_log_evalpid(argv, nullptr, 0, nullptr);
}

void launch_supplicant(const std::string &ifname, char form, bool bridged, const std::string &ctrl)
{
	std::string conf = vx_sprintf("/tmp/%s_wpa_supplicant.conf", ifname.c_str());
	// A refused station file was not written: there is nothing to start.
	if (!f_exists(conf.c_str()))
		return;
	std::vector<std::string> argv = {"wpa_supplicant"};
	if (form != 'D')
		argv.insert(argv.end(), {"-P", vx_sprintf("/var/run/%s_wpa_supplicant.pid", ifname.c_str())});
	if (bridged)
		argv.insert(argv.end(), {"-b", getBridge(ifname.c_str())});
	std::string main_if = ifname.substr(0, ifname.find('.'));
	argv.insert(argv.end(), {station_daemon_debug_flag(main_if), "-Dnl80211", "-i" + ifname});
	if (form == 'C')
		argv.insert(argv.end(), {"-H", ctrl});
	argv.insert(argv.end(), {"-c", conf});
	_log_evalpid(argv, nullptr, 0, nullptr);
}

void start_checkhostapd()
{
	check_wifi_daemons(0);
}

void start_restarthostapd()
{
	check_wifi_daemons(1);
}

void start_restarthostapd_ifneeded()
{
	check_wifi_daemons(2);
}
