// The chilli captive portal: the interface scripts chilli runs when its
// tunnel comes and goes, its configuration for a plain hotspot (every value
// from the chilli_ settings) or a hosted one (the service's own data, from the
// build settings), and the daemon's start, reload and stop.
#include "core/daemon.h"
#include "core/routines.h"
#include "gen/settings.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"

#include <cstdlib>
#include <string>

namespace {
const char *const chilli_dir = "/tmp/chilli", *const up_script = "/tmp/chilli/ip-up.sh",
		  *const down_script = "/tmp/chilli/ip-down.sh", *const plain_conf = "/tmp/chilli/chilli.conf",
		  *const hosted_conf = "/tmp/chilli/hotss.conf", *const users_file = "/tmp/chilli/fonusers.local",
		  *const state_dir = "/var/run/chilli1";
const char *const user_scripts[] = {"/jffs/etc/chilli/con-up.sh", "/jffs/etc/chilli/con-down.sh"};

// What one start works from.
struct portal {
	bool hosted;
	bool flash;  // the flash store is usable for the user's scripts
	const char *accept, *drop;
	const char *if_key;  // the portal interface's setting
	std::string ifname;  // as its setting holds it
};

bool flash_usable()
{
	return (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) && nvram_matchi("usb_automnt", 1) &&
	        nvram_match("usb_mntpoint", "jffs")) ||
	       nvram_matchi("jffs_mounted", 1);
}

bool checked(const char *key, std::string_view value, const value_kind &k, const char *skipped = "its line is left out")
{
	return check_value("start_chilli", key, value, k, skipped);
}

// "FMT" with the setting's value, when it is set and of its kind.
void put_setting(conf_file &c, const char *fmt, const char *key, const value_kind &k)
{
	std::string v = nvram_safe_get(key);
	if (!v.empty() && checked(key, v, k))
		conf_printf(c, fmt, v.c_str());
}

// One set of rules in the iptables command lines of a script: every rule
// deleted first (so that a second run adds no copy), then inserted when the
// tunnel comes up.
void put_rules(conf_file &c, bool up, const char *table, std::initializer_list<std::string> rules)
{
	for (char op : {'D', 'I'}) {
		if (op == 'I' && !up)
			break;
		for (const std::string &rule : rules)
			conf_printf(c, "iptables %s-%c %s\n", table, op, rule.c_str());
	}
}

// ip-up.sh (up) or ip-down.sh. The interface names and the WAN address are
// the settings' and the kernel's, which take shell metacharacters in a name:
// each is quoted as a shell word.
int write_script(const portal &p, bool up)
{
	const char *path = up ? up_script : down_script;
	conf_file c(path, 0700);
	conf_put(c, "#!/bin/sh\n");
	std::string acc = vx_sprintf("-j %s", p.accept);
	put_rules(c, up, "", {"INPUT -i $DEV " + acc, "FORWARD -i $DEV " + acc, "FORWARD -o $DEV " + acc});
	bool portal_if = nvram_matchi("chilli_enable", 1) && p.ifname != "br0" &&
	                 checked(p.if_key, p.ifname, kind::ifname, "the portal interface's rules are left out");
	std::string q = shell_quote(p.ifname);
	if (portal_if)
		put_rules(c, up, "-t filter ", {vx_sprintf("INPUT -i %s ! -s $NET/$MASK -j %s", q.c_str(), p.drop)});
	if (nvram_match("wan_proto", "disabled")) {
		put_rules(c, up, "-t nat ", {"POSTROUTING -s $NET/$MASK -j MASQUERADE"});
	} else {
		std::string face = safe_get_wan_face(), addr = get_wan_ipaddr();
		const char *skipped = "the portal network is not translated";
		if (check_value("start_chilli", "wan_iface", face, kind::ifname, skipped) &&
		    check_value("start_chilli", "wan_ipaddr", addr, kind::ipv4, skipped) && addr != "0.0.0.0")
			put_rules(c, up, "-t nat ",
			          {vx_sprintf("POSTROUTING -o %s -s $NET/$MASK -j SNAT --to-source=%s",
			                      shell_quote(face).c_str(), addr.c_str())});
	}
	if (up && portal_if)
		conf_printf(c, "echo 1 > /proc/sys/net/ipv4/conf/%s/rp_filter\n", q.c_str());
	return conf_write(c);
}

// The DNS servers handed to portal clients, the first source that has one.
void put_dns(conf_file &c, bool plain)
{
	auto valid = [](const std::string &v) { return !v.empty() && v != "0.0.0.0" && is_ipv4(v); };
	std::string lan = get_lan_dns(), first = nvram_safe_get("chilli_dns1");
	if (plain && !first.empty() && first != "0.0.0.0") {
		if (checked("chilli_dns1", first, kind::ipv4))
			conf_printf(c, "dns1 %s\n", first.c_str());
		if (valid(lan))
			conf_printf(c, "dns2 %s\n", lan.c_str());
		return;
	}
	for (const char *key : {"wan_get_dns", "wan_dns"}) {
		std::string list = nvram_safe_get(key);
		if (list.empty() || list == "0.0.0.0")
			continue;
		int n = 0;
		for (std::string_view w : foreach (list)) {
			if (++n > 2)
				break;
			if (checked(key, w, kind::ipv4))
				conf_printf(c, "dns%d %.*s\n", n, int(w.size()), w.data());
		}
		return;
	}
	std::string alt = nvram_safe_get("altdns1");
	if (valid(lan))
		conf_printf(c, "dns1 %s\n", lan.c_str());
	if (valid(alt))
		conf_printf(c, "dns2 %s\n", alt.c_str());
}

void put_user_script_lines(conf_file &c, const portal &p)
{
	if (p.flash)
		conf_printf(c, "conup %s\ncondown %s\n", user_scripts[0], user_scripts[1]);
}

// "/tmp/chilli/fonusers.local": NAME:PASSWORD for each NAME=PASSWORD word.
// -1 when it cannot be written; else the number of users.
int write_local_users()
{
	conf_file c(users_file, 0600);
	std::string list = nvram_safe_get("fon_userlist");
	int users = 0;
	for (std::string_view w : foreach (list)) {
		std::string word = vx_truncate(w, 128);
		size_t eq = word.find('=');
		if (eq == std::string::npos || eq == 0 || eq + 1 == word.size())
			continue;
		if (!checked("fon_userlist", word, kind::text_line, "that user is left out"))
			continue;
		conf_printf(c, "%s:%s\n", word.substr(0, eq).c_str(), word.c_str() + eq + 1);
		users++;
	}
	return conf_write(c) ? -1 : users;
}

void write_plain_conf(const portal &p)
{
	nvram_unset("chilli_def_enable");
	int users = write_local_users();
	if (users < 0)
		return;
	conf_file c(plain_conf, 0600);  // it holds the RADIUS and UAM secrets
	conf_printf(c, "ipup %s\nipdown %s\n", up_script, down_script);
	put_setting(c, "radiusserver1 %s\n", "chilli_radius", kind::host_or_address);
	put_setting(c, "radiusserver2 %s\n", "chilli_backup", kind::host_or_address);
	put_setting(c, "radiussecret %s\n", "chilli_pass", kind::no_line_end);
	conf_put(c, "kname chilli\n");
	if (checked(p.if_key, p.ifname, kind::ifname))
		conf_printf(c, "dhcpif %s\n", p.ifname.c_str());
	put_setting(c, "uamserver %s\n", "chilli_url", kind::word);
	put_user_script_lines(c, p);
	if (users > 0)
		conf_printf(c, "localusers %s\n", users_file);
	put_dns(c, true);
	put_setting(c, "uamsecret %s\n", "chilli_uamsecret", kind::no_line_end);
	if (!nvram_match("chilli_uamanydns", "0"))
		conf_put(c, "uamanydns\n");
	put_setting(c, "uamallowed %s\n", "chilli_uamallowed", kind::word);
	std::string domains = nvram_safe_get("chilli_uamdomain");
	for (std::string_view w : foreach (domains)) {
		std::string d = vx_truncate(w, 64);
		if (checked("chilli_uamdomain", d, kind::domain_name, "that domain is left out"))
			conf_printf(c, "uamdomain %s\n", d.c_str());
	}
	put_setting(c, "net %s\n", "chilli_net", kind::ipv4_network);
	if (nvram_matchi("chilli_macauth", 1)) {
		std::string pw = nvram_safe_get("chilli_macpasswd");
		if (pw.empty())
			pw = ORVANE_CHILLI_MACPASSWD;
		if (checked("chilli_macpasswd", pw, kind::no_line_end, "MAC authentication is left out"))
			conf_printf(c, "macauth\nmacpasswd %s\n", pw.c_str());
	}
	if (nvram_matchi("chilli_802.1Xauth", 1))
		conf_put(c, "eapolenable\n");
	put_setting(c, "radiusnasid %s\n", "chilli_radiusnasid", kind::word);
	// The user's own lines, as they stand; carriage returns from a web form
	// are cleaned out here and in the setting.
	std::string extra = nvram_safe_get("chilli_additional"), clean;
	for (char ch : extra)
		if (ch != '\r')
			clean += ch;
	if (!clean.empty())
		conf_printf(c, "%s\n", clean.c_str());
	if (clean != extra) {
		nvram_set("chilli_additional", clean);
		nvram_async_commit();
	}
	conf_write(c);
}

void write_hosted_conf(const portal &p)
{
	if (!nvram_matchi("hotss_preconfig", 1)) {
		nvram_seti("hotss_preconfig", 1);
		nvram_set("wl0_ssid", vx_truncate(vx_sprintf("%s-%s_%s", ORVANE_HOTSPOT_SSID_PREFIX,
		                                             nvram_safe_get("hotss_operatorid").c_str(),
		                                             nvram_safe_get("hotss_locationid").c_str()),
		                                  128));
	}
	std::string op = nvram_safe_get("hotss_operatorid"), loc = nvram_safe_get("hotss_locationid");
	if (!checked("hotss_operatorid", op, kind::text_line, "the hotspot is not configured") ||
	    !checked("hotss_locationid", loc, kind::text_line, "the hotspot is not configured"))
		return;
	conf_file c(hosted_conf, 0600);
	put_user_script_lines(c, p);
	conf_printf(c, "ipup %s\nipdown %s\n", up_script, down_script);
	int n = 0;
	for (std::string_view server : foreach (ORVANE_HOTSPOT_RADIUS_SERVERS))
		conf_printf(c, "radiusserver%d %.*s\n", ++n, int(server.size()), server.data());
	conf_printf(c, "radiussecret %s\nkname chilli\n", ORVANE_HOTSPOT_RADIUS_SECRET);
	if (checked(p.if_key, p.ifname, kind::ifname))
		conf_printf(c, "dhcpif %s\n", p.ifname.c_str());
	put_setting(c, "net %s\n", "hotss_net", kind::ipv4_network);
	std::string host = nvram_safe_get("hotss_customuam"),
		    proto = nvram_default_get("hotss_customuamproto", "https");
	if (host.empty() || !checked("hotss_customuam", host, kind::host_or_address, "the service's portal is used"))
		host = ORVANE_HOTSPOT_PORTAL_HOST;
	if (!checked("hotss_customuamproto", proto,
	             {"http or https", [](std::string_view v) { return v == "http" || v == "https"; }},
	             "https is used"))
		proto = "https";
	conf_printf(c, "uamserver %s://%s/customer/hotspotlogin.php\n", proto.c_str(), host.c_str());
	put_dns(c, false);
	conf_printf(c, "uamsecret %s\nuamanydns\nradiusnasid %s_%s\n", ORVANE_HOTSPOT_UAM_SECRET, op.c_str(),
	            loc.c_str());
	if (!nvram_matchi("hotss_loginonsplash", 1))
		conf_printf(c, "uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s\n", proto.c_str(),
		            host.c_str(), url_query_encode(op).c_str(), url_query_encode(loc).c_str(),
		            nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
	conf_printf(c, "coaport 3799\ncoanoipcheck\ndomain %s\n", ORVANE_HOTSPOT_DOMAIN);
	if (nvram_matchi("hotss_uamenable", 1)) {
		put_setting(c, "uamallowed %s\n", "hotss_uamallowed", kind::word);
		std::string domains = nvram_safe_get("hotss_uamdomain");
		for (std::string_view w : foreach (domains))
			if (checked("hotss_uamdomain", w, kind::domain_name, "that domain is left out"))
				conf_printf(c, "uamdomain %.*s\n", int(w.size()), w.data());
	}
	conf_printf(c, "uamallowed %s,%s\n", ORVANE_HOTSPOT_PAYMENT_HOST, host.c_str());
	for (std::string_view net : foreach (ORVANE_HOTSPOT_WALLED_NETS))
		conf_printf(c, "uamallowed %.*s\n", int(net.size()), net.data());
	for (std::string_view d : foreach (ORVANE_HOTSPOT_WALLED_DOMAINS))
		conf_printf(c, "uamdomain %.*s\n", int(d.size()), d.data());
	conf_put(c, "interval 300\n");
	conf_write(c);
}

void launch_chilli(const char *conf, bool hosted)
{
	setenv("CHILLISTATEDIR", state_dir, 1);
	vx_mkdir(state_dir, 0700);
	int status = log_eval_va("chilli", vx_sprintf("--statedir=%s", state_dir),
	                         vx_sprintf("--pidfile=%s/chilli.pid", state_dir), "-c", conf);
	vx_logstart("chillispot", status);
	if (hosted)
		vx_logstart("hotspotsystem", status);
}
}  // namespace

void start_chilli()
{
	bool hosted = nvram_matchi("hotss_enable", 1);
	if (nvram_matchi("chilli_enable", 1) && nvram_match("chilli_def_enable", "0") && !hosted) {
		// chilli ran only for the hosted mode, which is off now
		nvram_unset("chilli_def_enable");
		nvram_seti("chilli_enable", 0);
		stop_chilli();
		return;
	}
	if (!nvram_matchi("chilli_enable", 1) && !hosted) {
		nvram_unset("chilli_def_enable");
		stop_chilli();
		return;
	}
	// The hosted mode switches chilli on before the scripts are written, so
	// that its first start already guards the portal interface.
	if (hosted && !nvram_matchi("chilli_enable", 1)) {
		nvram_seti("chilli_enable", 1);
		nvram_seti("chilli_def_enable", 0);
	}
	insmod("tun");
	portal p{hosted, flash_usable(), "ACCEPT", "DROP", hosted ? "hotss_interface" : "chilli_interface", ""};
	for (const char *key : {"chilli_interface", "hotss_interface"})
		if (nvram_empty(key))
			nvram_set(key, get_wdev());
	p.ifname = nvram_safe_get(p.if_key);
	if (nvram_matchi("log_enable", 1) && nvram_geti("log_level") >= 1) {
		p.drop = "logdrop";
		if (nvram_geti("log_level") >= 2)
			p.accept = "logaccept";
	}
	vx_mkdir(chilli_dir, 0700);
	if (write_script(p, true) == 0 && write_script(p, false) == 0 && p.flash) {
		vx_mkdir("/jffs/etc", 0700);
		vx_mkdir("/jffs/etc/chilli", 0700);
		for (const char *s : user_scripts)
			if (!f_exists(s)) {
				conf_file c(s, 0700);
				conf_put(c, "#!/bin/sh\n");
				conf_write(c);
			}
	}
	// chilli reads the file of one mode: the other's goes, and a chilli that
	// still runs with it is started again rather than told to reload it.
	const char *conf = hosted ? hosted_conf : plain_conf;
	bool mode_changed = f_exists(hosted ? plain_conf : hosted_conf);
	vx_unlink(hosted ? plain_conf : hosted_conf);
	if (hosted) {
		stop_cron();
		write_hosted_conf(p);
		start_cron();
	} else {
		write_plain_conf(p);
	}
	if (pidof("chilli") > 0) {
		if (!mode_changed) {
			reload_process("chilli");
			return;
		}
		stop_process("chilli", "daemon");
	}
	launch_chilli(conf, hosted);
}

void stop_chilli()
{
	// The local users' passwords do not outlive the portal.
	vx_unlink(users_file);
	if (!stop_process("chilli", "daemon"))
		return;
	for (const char *f : {plain_conf, hosted_conf, up_script, down_script})
		vx_unlink(f);
}

void restart_chilli()
{
	start_chilli();
}
