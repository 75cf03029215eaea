// The store at boot: volatile keys reset, old list formats repaired, old
// layouts upgraded step by step to the current version.
#include "boot/housekeeping.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *unset_at_boot[] = {"wl0_hwaddr", "action_service", "sshd_keyready"};
constexpr const char *emptied_at_boot[] = {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain",
                                           "ping_ip",     "ping_times",      "filter_port", "upnp_wan_proto"};
constexpr const char *mobile_keys[] = {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status",
                                       "wan_3g_imsi"};

void reset_volatile()
{
	for (const char *k : unset_at_boot)
		nvram_unset(k);
	for (const char *k : emptied_at_boot)
		nvram_set(k, "");
	nvram_seti("filter_id", 1);
	for (int i = 0; i < 1000; i++)
		nvram_unset(vx_sprintf("forward_port%d", i));
	nvram_seti("forward_cur", 0);
	if (check_hw_type() == 6) {
		nvram_seti("opo", 0);
		nvram_seti("ag0", 0);
	}
	for (int i = 1; i <= 4; i++)
		if (nvram_nmatch("full", "svqos_port%dbw", i))
			nvram_nset("FULL", "svqos_port%dbw", i);
	for (int i = 0; i <= 7; i++)
		nvram_unset(vx_sprintf("filter_services%d", i));
	for (int i = 1; i <= 20; i++)
		nvram_unset(vx_sprintf("tod%d_enabled", i));
	for (const char *k : mobile_keys)
		nvram_unset(k);
	for (int i = 0; i <= 7; i++)
		nvram_unset(vx_sprintf("wlan%d_off", i));
	for (const char *k : {"openvpn_lzo", "openvpncl_lzo"}) {
		if (nvram_matchi(k, 0))
			nvram_set(k, "no");
		else if (nvram_matchi(k, 1))
			nvram_set(k, "adaptive");
	}
	for (const char *k : {"vdsl_state", "fromvdsl", "do_reboot"})
		nvram_unset(k);
	nvram_seti("auth_time", 0);
	nvram_set("dist_type", "std");
	if (nvram_empty("hopseq") || nvram_empty("hopdwell")) {
		nvram_seti("hopdwell", 1000);
		nvram_seti("hopseq", 0);
	}
	nvram_unset("lasthour");
	if (!nvram_match("svqos_aqd", "fq_codel") && !nvram_match("svqos_aqd", "pie"))
		nvram_set("svqos_aqd", "sfq");
}

}  // namespace

// The QoS client lists: records of `fields` words, each ended by " |". An old
// record one or two words short is completed with "0"s (also when it is the
// last of the list); a record with fewer words ends the list.
std::string rebuild_qos_list(const std::string &value, size_t fields, bool drop_daemons)
{
	std::string out;
	std::vector<std::string> rec;
	auto finish = [&] {
		while (rec.size() < fields)
			rec.push_back("0");
		if (drop_daemons && (rec[3] == "hostapd" || rec[3] == "pppd"))
			return;
		std::string line;
		for (const std::string &f : rec)
			line += f + " ";
		strspcattach(out, line + "|");
	};
	for (std::string_view w : foreach(value, " ")) {
		if (w != "|" || rec.empty()) {
			if (rec.size() < fields)  // words beyond a record's fields are skipped
				rec.emplace_back(vx_truncate(w, 31));
			continue;
		}
		if (rec.size() + 2 < fields)
			return out;
		finish();
		rec.clear();
	}
	if (rec.size() == fields)  // a last record without its "|"
		finish();
	return out;
}

namespace {

// "ath0..." becomes "wlan0..." where the prefix stands at the start.
bool ath_to_wlan(std::string &word, const char *from = "ath", const char *to = "wlan")
{
	size_t n = strlen(from);
	if (word.compare(0, n, from) || word.size() <= n || !isdigit(static_cast<unsigned char>(word[n])))
		return false;
	word = to + word.substr(n);
	return true;
}

void rename_ath_keys()
{
	std::string all = nvram_getall();
	std::vector<std::pair<std::string, std::string>> pairs;
	for (size_t p = 0; p < all.size() && all[p]; p = all.find('\0', p) + 1) {
		std::string rec = all.substr(p, all.find('\0', p) - p);
		size_t eq = rec.find('=');
		pairs.emplace_back(rec.substr(0, eq), rec.substr(eq + 1));
	}
	for (const auto &[key, value] : pairs) {
		std::string newkey = key;
		bool changed = ath_to_wlan(newkey) || ath_to_wlan(newkey, "bat_ath", "bat_wlan");
		std::string newvalue;
		for (std::string_view w : foreach(value, " ")) {
			std::string word(w);
			changed |= ath_to_wlan(word);
			strspcattach(newvalue, word);
		}
		if (!changed)
			continue;
		nvram_unset(key);
		nvram_set(newkey, newvalue);
	}
}

// One list whose records name an interface in one field.
struct interface_list {
	const char *key;
	int fields;
	int iface_field;
	const char *sep;       // written between the fields
	bool trailing_sep;     // and after the last one
	const char *missing[6];  // defaults of missing fields, by index; null: empty
};

constexpr interface_list interface_lists[] = {
	{"bridgesif", 6, 1, ">", false, {nullptr, nullptr, nullptr, "0", "1", "100"}},
	{"vlan_tags", 3, 0, ">", false, {}},
	{"static_route", 5, 4, ":", true, {}},
	{"mdhcpd", 5, 0, ">", false, {}},
	{"olsrd_interfaces", 10, 0, ">", false, {}},
};

void rebuild_interface_list(const interface_list &l)
{
	std::string value = nvram_safe_get(l.key), out;
	for (std::string_view raw : foreach(value, " ")) {
		std::string rec = vx_truncate(raw, 255), line;
		for (int i = 0; i < l.fields; i++) {
			const char *def = i < 6 && l.missing[i] ? l.missing[i] : "";
			std::string f = getentrybyidx_d(rec, "><:,", i, def);
			if (i == l.iface_field) {
				ath_to_wlan(f);
				f = vx_truncate(f, 63);
			}
			line += f;
			if (i + 1 < l.fields || l.trailing_sep)
				line += l.sep;
		}
		strspcattach(out, line);
	}
	nvram_set(l.key, out);
}

}  // namespace

// 16..31 are the old VLAN numbers of the tagged ports; the new ones count in
// thousands and three of them moved.
std::string recode_port_vlans(const std::string &value)
{
	std::string out;
	for (std::string_view w : foreach(value, " ")) {
		std::string word(w);
		int n = atoi(word.c_str());
		if (n >= 16 && n <= 31 && word == std::to_string(n)) {
			n = n == 21 ? 18 : n == 18 ? 19 : n == 19 ? 20 : n == 20 ? 21 : n;
			word = std::to_string(n * 1000);
		}
		strspcattach(out, word);
	}
	return out;
}

namespace {

void upgrade_layout()
{
	int ver = nvram_geti("nvram_ver");
	if (ver < 5) {
		nvram_seti("nvram_ver", 5);
		nvram_seti("block_multicast", 1);
		rename_ath_keys();
		for (const interface_list &l : interface_lists)
			rebuild_interface_list(l);
		nvram_async_commit();
	}
	if (ver < 6) {
		nvram_seti("nvram_ver", 6);
		nvram_seti("portvlan_count", 16);
		for (int i = 0; i <= 6; i++) {
			std::string key = vx_sprintf("port%dvlans", i);
			if (nvram_exists(key))
				nvram_set(key, recode_port_vlans(nvram_safe_get(key)));
		}
		nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
	}
	if (ver < 7) {
		nvram_seti("nvram_ver", 7);
		nvram_set("wifi_display", "wlan0");
	}
	if (ver < 9)
		nvram_seti("nvram_ver", 9);
	if (ver < 10) {
		nvram_seti("nvram_ver", 10);
		for (int i = 0; i <= 6; i++)
			nvram_unset(vx_sprintf("port%dvlans", i));
		nvram_seti("vlans", 0);
		nvram_commit();
	}
	if (ver < 13) {
		nvram_set("lan_dns", nvram_safe_get("sv_localdns"));
		nvram_unset("sv_localdns");
		nvram_seti("nvram_ver", 13);
	}
}

}  // namespace

void start_nvram()
{
	reset_volatile();
	std::string macs = nvram_safe_get("svqos_macs");
	if (!macs.empty())
		nvram_set("svqos_macs", rebuild_qos_list(macs, 6, true));
	std::string ips = nvram_safe_get("svqos_ips");
	if (!ips.empty())
		nvram_set("svqos_ips", rebuild_qos_list(ips, 5, false));
	// An erased store is no old layout: it is about to get the defaults, of
	// the current layout, and the upgrades would only drop what early boot
	// wrote into it (the port VLANs of the switch).
	if (nvram_exists("router_name"))
		upgrade_layout();
}
