// The captive portals: chilli's scripts and its two configurations, its
// start, reload, restart and stop; wifidog's and nodogsplash's files.
#include "gen/settings.h"
#include "tests/device/device.h"

#include <string>

namespace {
// A WAN with its address, a radio interface for the portal.
void seed_router(const device &d)
{
	d.seed({{"wan_proto", "dhcp"},
	        {"wan_iface", "vlan2"},
	        {"wan_ipaddr", "198.51.100.7"},
	        {"wanup", "1"},
	        {"lan_ipaddr", "192.168.1.1"},
	        {"chilli_interface", "wlan0"},
	        {"hotss_interface", "wlan0"}});
}

// The common head of ip-up.sh. Each rule is deleted before it is inserted, so a second run of the
// script leaves one copy of it and not two. $DEV stays unexpanded here, because the shell fills it
// in when the script runs. With log_level 2 the target is logaccept, so this list does not fit
// there.
const lines tunnel_up = {"#!/bin/sh",
                         "iptables -D INPUT -i $DEV -j ACCEPT",
                         "iptables -D FORWARD -i $DEV -j ACCEPT",
                         "iptables -D FORWARD -o $DEV -j ACCEPT",
                         "iptables -I INPUT -i $DEV -j ACCEPT",
                         "iptables -I FORWARD -i $DEV -j ACCEPT",
                         "iptables -I FORWARD -o $DEV -j ACCEPT"};

// The first list is taken by value, so appending to it leaves a shared constant such as tunnel_up
// as it was.
lines with(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Splits at blanks the way the expected configuration needs it: one entry for each word, in the
// order of the list. An empty list gives no entries.
lines words(const std::string &list)
{
	lines w;
	for (size_t at = 0; at < list.size();) {
		// Without a further blank find gives npos, which min turns into the end of the list. For
		// "ab c" the first word is [0,2), the next search starts at 3 and ends at 4, and at
		// becomes 5, which ends the loop.
		size_t end = std::min(list.find(' ', at), list.size());
		// A leading or doubled blank makes end equal to at; such an empty word is skipped.
		if (end > at)
			w.push_back(list.substr(at, end - at));
		at = end + 1;
	}
	return w;
}

// The lines of a file that start with prefix.
lines lines_of(const device &d, const std::string &path, const std::string &prefix)
{
	// The match is made at the start of a line, so "dns" finds dns1 and dns2 but not uamanydns.
	// The lines keep the order of the file, and a test that expects lines{} states that no line
	// starts that way.
	lines got;
	std::string text = d.read(path);
	for (size_t at = 0; at < text.size();) {
		size_t end = std::min(text.find('\n', at), text.size());
		// compare cuts its range at the end of the text, so a prefix longer than what is left is
		// simply unequal. A last line without a line end is still looked at.
		if (text.compare(at, prefix.size(), prefix) == 0)
			got.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return got;
}

// The two launch lines differ in nothing but the file after -c. That name is how the journal tells
// a plain start from a hosted one, since both modes use the same state directory and pid file.
const char *const launch_plain = "launch chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
				 "/tmp/chilli/chilli.conf";
const char *const launch_hosted = "launch chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
				  "/tmp/chilli/hotss.conf";
}  // namespace

// One start with nearly every plain setting filled, compared with the complete files. The order of
// the lines is part of the expectation, so a new line in the writer has to be added here at its
// place.
TEST(chilli, plain_mode_writes_scripts_users_and_configuration)
{
	device d;
	seed_router(d);
	// Several values are chosen for their edge: a secret with blanks, an empty chilli_macpasswd, a
	// user entry without an equals sign and one with two, and extra options with carriage returns.
	// jffs_mounted is set because con-up.sh and con-down.sh are expected on /jffs.
	d.seed({{"chilli_enable", "1"},
	        {"log_enable", "1"},
	        {"log_level", "1"},
	        {"chilli_radius", "10.0.0.9"},
	        {"chilli_backup", "radius2.example.net"},
	        {"chilli_pass", "s3cret with blanks"},
	        {"chilli_url", "https://portal.example.net/login"},
	        {"chilli_uamsecret", "uam"},
	        {"chilli_uamallowed", "192.0.2.1,example.org"},
	        {"chilli_uamdomain", "a.example b.example"},
	        {"chilli_net", "10.1.0.0/24"},
	        {"chilli_dns1", "192.0.2.53"},
	        {"chilli_macauth", "1"},
	        {"chilli_macpasswd", ""},
	        {"chilli_radiusnasid", "nas1"},
	        {"chilli_additional", "swapoctets\r\nacctupdate\r\n"},
	        {"fon_userlist", "bob=pw1 noequals alice=x=y"},
	        {"jffs_mounted", "1"}});
	// Fatal on failure, because the comparisons below read files that this start has to write.
	ASSERT_EQ(d.service({"chilli", "start"}).status, 0);
	// log level 1: the tunnel accepted as it is, foreign sources logged
	EXPECT_TRUE(d.file_is("/tmp/chilli/ip-up.sh",
	                      with(tunnel_up, {"iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j logdrop",
	                                       "iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j logdrop",
	                                       "iptables -t nat -D POSTROUTING -o vlan2 -s $NET/$MASK -j SNAT "
	                                       "--to-source=198.51.100.7",
	                                       "iptables -t nat -I POSTROUTING -o vlan2 -s $NET/$MASK -j SNAT "
	                                       "--to-source=198.51.100.7",
	                                       "echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter"})));
	// The way down deletes what the way up inserted, with the same interface, target and address.
	// A rule whose text differed between the two scripts would stay in the table after the tunnel
	// is gone. The rp_filter switch has no counterpart here.
	EXPECT_TRUE(
		d.file_is("/tmp/chilli/ip-down.sh",
	                  {"#!/bin/sh", "iptables -D INPUT -i $DEV -j ACCEPT", "iptables -D FORWARD -i $DEV -j ACCEPT",
	                   "iptables -D FORWARD -o $DEV -j ACCEPT",
	                   "iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j logdrop",
	                   "iptables -t nat -D POSTROUTING -o vlan2 -s $NET/$MASK -j SNAT --to-source=198.51.100.7"}));
	// The name ends at the first equals sign and the rest is the password: "alice=x=y" becomes
	// "alice:x=y". "noequals" has no password and gives no line.
	EXPECT_TRUE(d.file_is("/tmp/chilli/fonusers.local", {"bob:pw1", "alice:x=y"}));
	// The uamallowed list stays on one line, while each word of chilli_uamdomain gets a line of
	// its own. The empty chilli_macpasswd falls back to the built-in value. With chilli_dns1
	// given, the router's LAN address moves to dns2. The empty string at the end is the blank line
	// left by the line end that chilli_additional itself carries.
	EXPECT_TRUE(d.file_is("/tmp/chilli/chilli.conf", {"ipup /tmp/chilli/ip-up.sh",
	                                                  "ipdown /tmp/chilli/ip-down.sh",
	                                                  "radiusserver1 10.0.0.9",
	                                                  "radiusserver2 radius2.example.net",
	                                                  "radiussecret s3cret with blanks",
	                                                  "kname chilli",
	                                                  "dhcpif wlan0",
	                                                  "uamserver https://portal.example.net/login",
	                                                  "conup /jffs/etc/chilli/con-up.sh",
	                                                  "condown /jffs/etc/chilli/con-down.sh",
	                                                  "localusers /tmp/chilli/fonusers.local",
	                                                  "dns1 192.0.2.53",
	                                                  "dns2 192.168.1.1",
	                                                  "uamsecret uam",
	                                                  "uamanydns",
	                                                  "uamallowed 192.0.2.1,example.org",
	                                                  "uamdomain a.example",
	                                                  "uamdomain b.example",
	                                                  "net 10.1.0.0/24",
	                                                  "macauth",
	                                                  std::string("macpasswd ") + ORVANE_CHILLI_MACPASSWD,
	                                                  "radiusnasid nas1",
	                                                  "swapoctets",
	                                                  "acctupdate",
	                                                  ""}));
	// the carriage returns are gone from the setting too
	EXPECT_EQ(d.get("chilli_additional"), "swapoctets\nacctupdate\n");
	// These two hold the RADIUS secret and the users' passwords, so the owner alone may read them.
	for (const char *f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/fonusers.local"})
		EXPECT_EQ(d.mode(f), 0600u) << f;
	// The scripts have to be executable, and the directory needs its x bit to be entered; group
	// and others get nothing on either.
	for (const char *f : {"/tmp/chilli", "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh",
	                      "/jffs/etc/chilli/con-up.sh", "/jffs/etc/chilli/con-down.sh"})
		EXPECT_EQ(d.mode(f), 0700u) << f;
	// With nothing to do on a disconnect the script still exists as a bare shell line, because
	// chilli.conf names it after condown.
	EXPECT_EQ(d.read("/jffs/etc/chilli/con-down.sh"), "#!/bin/sh\n");
	EXPECT_TRUE(d.journal_has({"run insmod tun", launch_plain, "log chillispot: chillispot successfully started"}));
}

// The DNS servers handed to portal clients: the first source that has one.
TEST(chilli, dns_servers_come_from_the_first_source_that_has_them)
{
	struct row {
		std::vector<std::pair<std::string, std::string>> settings;
		lines dns;
	} rows[] = {
		{{{"wan_get_dns", "203.0.113.1 203.0.113.2 203.0.113.3"}}, {"dns1 203.0.113.1", "dns2 203.0.113.2"}},
		{{{"wan_get_dns", ""}, {"wan_dns", "9.9.9.9"}}, {"dns1 9.9.9.9"}},
		{{{"wan_get_dns", "0.0.0.0"}, {"altdns1", "192.0.2.2"}}, {"dns1 192.168.1.1", "dns2 192.0.2.2"}},
		// a lease's server that is no address writes nothing
		{{{"wan_get_dns", "1.2.3.4;reboot 192.0.2.9"}}, {"dns2 192.0.2.9"}},
	};
	// A new device for each row, so a server seeded by one row cannot answer for the next.
	for (const row &r : rows) {
		device d;
		seed_router(d);
		d.seed({{"chilli_enable", "1"}});
		d.seed(r.settings);
		d.service({"chilli", "start"});
		// The message is the value of the row's last setting, which is different in each row and
		// so names the one that failed.
		EXPECT_EQ(lines_of(d, "/tmp/chilli/chilli.conf", "dns"), r.dns) << r.settings.back().second;
	}
}

TEST(chilli, hosted_mode_switches_chilli_on_first_and_writes_the_service_data)
{
	device d;
	seed_router(d);
	// The location holds an ampersand on purpose: it must stay as it is in the SSID and in the NAS
	// id, and become %26 inside the homepage address. chilli_enable is left out, because the start
	// has to set it.
	d.seed({{"hotss_enable", "1"},
	        {"hotss_operatorid", "op1"},
	        {"hotss_locationid", "loc&2"},
	        {"hotss_net", "10.5.0.0/24"},
	        {"hotss_uamenable", "1"},
	        {"hotss_uamallowed", "192.0.2.80"},
	        {"hotss_uamdomain", "x.example"},
	        {"wan_get_dns", "203.0.113.1"}});
	ASSERT_EQ(d.service({"chilli", "start"}).status, 0);
	// chilli_enable is switched on by the hosted mode, and the 0 in chilli_def_enable records that
	// plain mode was not on before. The next test depends on that record when hosted mode goes off
	// again.
	EXPECT_EQ(d.get("chilli_enable"), "1");
	EXPECT_EQ(d.get("chilli_def_enable"), "0");
	EXPECT_EQ(d.get("hotss_customuamproto"), "https");
	EXPECT_EQ(d.get("wl0_ssid"), std::string(ORVANE_HOTSPOT_SSID_PREFIX) + "-op1_loc&2");
	// the first hosted start already guards the portal interface
	EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "iptables -t filter -I"),
	          lines{"iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j DROP"});
	// The expected lines are built from the same generated constants as the settings, so a build
	// with other hosts or lists needs no change here.
	std::string portal = ORVANE_HOTSPOT_PORTAL_HOST;
	lines conf = {"ipup /tmp/chilli/ip-up.sh", "ipdown /tmp/chilli/ip-down.sh"};
	int n = 0;
	// The number is raised before it is used, so the first server becomes radiusserver1, the
	// second radiusserver2, as chilli names them.
	for (const std::string &server : words(ORVANE_HOTSPOT_RADIUS_SERVERS))
		conf.push_back("radiusserver" + std::to_string(++n) + " " + server);
	// Unlike the plain file, net comes before uamserver here. The user's own uamallowed and
	// uamdomain lines come first and the service's lines follow them, so neither replaces the
	// other.
	conf = with(conf, {std::string("radiussecret ") + ORVANE_HOTSPOT_RADIUS_SECRET, "kname chilli", "dhcpif wlan0",
	                   "net 10.5.0.0/24", "uamserver https://" + portal + "/customer/hotspotlogin.php",
	                   "dns1 203.0.113.1", std::string("uamsecret ") + ORVANE_HOTSPOT_UAM_SECRET, "uamanydns",
	                   "radiusnasid op1_loc&2",
	                   "uamhomepage https://" + portal + "/customer/index.php?operator=op1&location=loc%262",
	                   "coaport 3799", "coanoipcheck", std::string("domain ") + ORVANE_HOTSPOT_DOMAIN,
	                   "uamallowed 192.0.2.80", "uamdomain x.example",
	                   std::string("uamallowed ") + ORVANE_HOTSPOT_PAYMENT_HOST + "," + portal});
	// One line for each net and each domain, with the nets first; the comparison below is by
	// position, so the two loops must keep this order.
	for (const std::string &net : words(ORVANE_HOTSPOT_WALLED_NETS))
		conf.push_back("uamallowed " + net);
	for (const std::string &domain : words(ORVANE_HOTSPOT_WALLED_DOMAINS))
		conf.push_back("uamdomain " + domain);
	// The interval closes the file, after the lists of unknown length.
	conf.push_back("interval 300");
	EXPECT_TRUE(d.file_is("/tmp/chilli/hotss.conf", conf));
	// The hosted file carries the RADIUS and UAM secrets and gets the same mode as the plain one.
	EXPECT_EQ(d.mode("/tmp/chilli/hotss.conf"), 0600u);
	EXPECT_TRUE(d.journal_has({launch_hosted, "log chillispot: chillispot successfully started",
	                           "log hotspotsystem: hotspotsystem successfully started"}));
	// the SSID is set once only; a custom portal and the splash login
	d.seed({{"wl0_ssid", "mine"},
	        {"hotss_customuam", "my.portal.example"},
	        {"hotss_customuamproto", "http"},
	        {"hotss_loginonsplash", "1"}});
	// chilli already runs in this mode, and the file is still written anew, which is what the
	// checks below read.
	d.service({"chilli", "start"});
	EXPECT_EQ(d.get("wl0_ssid"), "mine");
	// Both parts of the address follow the settings: the scheme from hotss_customuamproto and the
	// host from hotss_customuam.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/hotss.conf", "uamserver"),
	          lines{"uamserver http://my.portal.example/customer/hotspotlogin.php"});
	// With the login on the splash page there is no homepage line at all, rather than one with an
	// empty address.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/hotss.conf", "uamhomepage"), lines{});
	// The payment host in the prefix singles out the service's combined line from the other
	// uamallowed lines. The custom portal stands in it where the default portal host stood, so
	// clients can reach the login page before they are let in.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/hotss.conf", "uamallowed " ORVANE_HOTSPOT_PAYMENT_HOST),
	          lines{"uamallowed " ORVANE_HOTSPOT_PAYMENT_HOST ",my.portal.example"});
}

TEST(chilli, a_running_chilli_reloads_restarts_on_a_mode_change_and_stops_with_its_files)
{
	// One device goes through all the steps, and each step builds on the process, files and
	// settings left by the one before. The steps cannot be reordered, and the journal is cleared
	// between them so that a check sees its own step's lines.
	device d;
	seed_router(d);
	d.seed({{"hotss_enable", "1"}, {"hotss_operatorid", "op"}, {"hotss_locationid", "loc"}});
	d.service({"chilli", "start"});
	// Shows that a hosted chilli was launched; without it the reload below would prove nothing.
	EXPECT_TRUE(d.journal_has({launch_hosted}));
	d.clear_journal();
	// the same mode again: the running chilli re-reads its file
	d.service({"chilli", "start"});
	EXPECT_TRUE(d.journal_has({"log chilli: config reloaded"}));
	// journal_find gives -1 for a line that is not there, and the checks for a present line ask
	// for 0 or more.
	EXPECT_EQ(d.journal_find("launch chilli"), -1);
	// the hosted mode off: chilli, switched on only by it, goes off with its files
	d.clear_journal();
	d.set("hotss_enable", "0");
	d.service({"chilli", "start"});
	// Nobody cleared chilli_enable here: the start does it, from the 0 that the hosted start had
	// left in chilli_def_enable.
	EXPECT_EQ(d.get("chilli_enable"), "0");
	EXPECT_TRUE(d.journal_has({"signal 15 chilli"}));
	for (const char *f : {"/tmp/chilli/hotss.conf", "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh"})
		EXPECT_FALSE(d.exists(f)) << f;
	EXPECT_EQ(d.journal_find("launch chilli"), -1);
	// plain mode while a hosted chilli runs: the hosted file goes and chilli
	// starts again on the plain one instead of re-reading the old
	d.seed({{"hotss_enable", "1"}});
	// Back to a hosted chilli first, so that the change to plain mode below meets a running
	// process with the hosted file.
	d.service({"chilli", "start"});
	d.clear_journal();
	d.seed({{"hotss_enable", "0"}, {"chilli_enable", "1"}, {"fon_userlist", "bob=pw"}});
	// The hosted start has just recorded that chilli was off before it. Left in place, the record
	// would switch chilli_enable off again as in the step above, and plain mode would not be
	// reached.
	d.run({"nvram", "unset", "chilli_def_enable"});
	d.service({"chilli", "start"});
	EXPECT_FALSE(d.exists("/tmp/chilli/hotss.conf"));
	// The running process was given hotss.conf on its command line, so a reload could not bring it
	// to chilli.conf. It takes a signal 15 and a new launch.
	EXPECT_TRUE(d.journal_has({"signal 15 chilli", launch_plain}));
	EXPECT_EQ(d.journal_find("log chilli: config reloaded"), -1);
	// a stop takes the local users' passwords with it
	d.service({"chilli", "stop"});
	// fonusers.local exists because fon_userlist was seeded before the plain start, so its absence
	// here is the work of the stop.
	for (const char *f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/fonusers.local", "/tmp/chilli/ip-up.sh"})
		EXPECT_FALSE(d.exists(f)) << f;
}

// The same setting is handled by where it goes: a shell script gets it quoted, chilli.conf gets it
// if it fits the kind of its line, and otherwise the line or word is left out.
TEST(chilli, settings_reach_the_scripts_quoted_and_the_file_by_kind)
{
	device d;
	seed_router(d);
	// the kernel takes such a name for an interface
	d.seed({{"chilli_enable", "1"},
	        {"chilli_interface", "w$(reboot)"},
	        {"wan_iface", "ppp;x"},
	        {"chilli_pass", "line\nradiusserver1 evil"},
	        {"chilli_uamdomain", "ok.example bad;domain"},
	        {"chilli_macauth", "1"},
	        {"chilli_macpasswd", "mine"}});
	d.service({"chilli", "start"});
	// Inside single quotes the shell takes $(reboot) and the semicolon as plain characters. Names
	// such as wlan0 and vlan2 need no quotes and have none in the first test. Logging is not
	// seeded here, so the target is DROP and not logdrop.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "iptables -t"),
	          (lines{"iptables -t filter -D INPUT -i 'w$(reboot)' ! -s $NET/$MASK -j DROP",
	                 "iptables -t filter -I INPUT -i 'w$(reboot)' ! -s $NET/$MASK -j DROP",
	                 "iptables -t nat -D POSTROUTING -o 'ppp;x' -s $NET/$MASK -j SNAT --to-source=198.51.100.7",
	                 "iptables -t nat -I POSTROUTING -o 'ppp;x' -s $NET/$MASK -j SNAT --to-source=198.51.100.7"}));
	// The quotes stand in the middle of the path; the shell joins the three pieces to one word.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "echo"),
	          lines{"echo 1 > /proc/sys/net/ipv4/conf/'w$(reboot)'/rp_filter"});
	// The prefix covers radiussecret as well as radiusserver1, so the empty result says two
	// things: the secret with the line end was not written, and its second line did not turn into
	// an option of its own.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/chilli.conf", "radius"), lines{});
	// The list is checked word by word: one bad domain is dropped and the good one beside it
	// stays.
	EXPECT_EQ(lines_of(d, "/tmp/chilli/chilli.conf", "uamdomain"), lines{"uamdomain ok.example"});
	EXPECT_EQ(lines_of(d, "/tmp/chilli/chilli.conf", "macpasswd"), lines{"macpasswd mine"});
	// The journal shows the line end as a backslash and an n, so the message stays on one line;
	// the doubled backslash in the literal is that one character.
	EXPECT_GE(d.journal_find("log start_chilli: chilli_pass 'line\\nradiusserver1 evil' is not a text without a "
	                         "line end"),
	          0);
}

TEST(chilli, portal_network_translation_by_the_wan)
{
	// nat holds the expected lines of the nat table. Without a WAN there is no address to
	// translate to, hence MASQUERADE without an outgoing interface. With an empty or zero address
	// the list is empty, since SNAT would need a usable --to-source.
	struct row {
		const char *name;
		std::vector<std::pair<std::string, std::string>> settings;
		lines nat;
	} rows[] = {
		{"no WAN: masqueraded",
	         {{"wan_proto", "disabled"}},
	         {"iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE",
	          "iptables -t nat -I POSTROUTING -s $NET/$MASK -j MASQUERADE"}},
		{"no WAN address yet: no broken SNAT line", {{"wan_ipaddr", ""}}, {}},
		{"0.0.0.0", {{"wan_ipaddr", "0.0.0.0"}}, {}},
	};
	for (const row &r : rows) {
		device d;
		seed_router(d);
		d.seed({{"chilli_enable", "1"}, {"chilli_interface", "br0"}, {"log_enable", "1"}, {"log_level", "2"}});
		// Seeded last, so that the row's wan_proto or wan_ipaddr replaces the one from
		// seed_router.
		d.seed(r.settings);
		d.service({"chilli", "start"});
		EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "iptables -t nat"), r.nat) << r.name;
		// a portal on the LAN bridge gets no filter line; log level 2 logs the tunnel
		EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "iptables -t filter"), lines{}) << r.name;
		// The rp_filter switch is left out together with the filter lines when the portal is on
		// the bridge.
		EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "echo"), lines{}) << r.name;
		// The prefix takes the insertion and passes over the matching -D line and the FORWARD
		// rules.
		EXPECT_EQ(lines_of(d, "/tmp/chilli/ip-up.sh", "iptables -I INPUT"),
		          lines{"iptables -I INPUT -i $DEV -j logaccept"})
			<< r.name;
	}
}

// The first half compares the whole file with the default rule sets; the second changes two
// settings and looks at the parts that must differ.
TEST(wifidog, configuration_rule_sets_and_the_server_opened)
{
	device d;
	seed_router(d);
	// wd_gwid is empty so that the gateway's name has to come from router_name. wd_auth brings in
	// the realm, user and password lines, and the blank in the password must survive.
	d.seed({{"wd_enable", "1"},
	        {"wd_gwid", ""},
	        {"router_name", "Cafe Router"},
	        {"wd_iface", "br0"},
	        {"wd_maclist", "02:00:00:00:00:01"},
	        {"wd_hostname", "auth.example.net"},
	        {"wd_sslavailable", "1"},
	        {"wd_auth", "1"},
	        {"wd_realm", "gw"},
	        {"wd_username", "admin"},
	        {"wd_password", "pa ss"},
	        {"wd_gwport", "2060"},
	        {"wd_httpdcon", "10"},
	        {"wd_httpdname", "WiFiDog"},
	        {"wd_interval", "60"},
	        {"wd_timeout", "5"},
	        {"wd_sslport", "443"},
	        {"wd_httpport", "80"},
	        {"wd_path", "/"}});
	ASSERT_EQ(d.service({"wifidog", "start"}).status, 0);
	// ExternalInterface is the WAN from seed_router, and wd_sslavailable 1 is written as yes.
	// Unknown users get ports 53 and 67, DNS and DHCP, without which a client could neither get an
	// address nor look up the login server.
	EXPECT_TRUE(d.file_is("/tmp/wifidog/wifidog.conf", {"GatewayID Cafe Router",
	                                                    "ExternalInterface vlan2",
	                                                    "GatewayInterface br0",
	                                                    "GatewayPort 2060",
	                                                    "HTTPDMaxConn 10",
	                                                    "HTTPDName WiFiDog",
	                                                    "CheckInterval 60",
	                                                    "ClientTimeout 5",
	                                                    "TrustedMACList 02:00:00:00:00:01",
	                                                    "AuthServer {",
	                                                    "Hostname auth.example.net",
	                                                    "SSLAvailable yes",
	                                                    "SSLPort 443",
	                                                    "HTTPPort 80",
	                                                    "HTTPDRealm gw",
	                                                    "HTTPDUserName admin",
	                                                    "HTTPDPassword pa ss",
	                                                    "Path /",
	                                                    "}",
	                                                    "FirewallRuleSet validating-users {",
	                                                    "FirewallRule allow to 0.0.0.0/0",
	                                                    "}",
	                                                    "FirewallRuleSet known-users {",
	                                                    "FirewallRule allow to 0.0.0.0/0",
	                                                    "}",
	                                                    "FirewallRuleSet unknown-users {",
	                                                    "FirewallRule allow udp port 53",
	                                                    "FirewallRule allow tcp port 53",
	                                                    "FirewallRule allow udp port 67",
	                                                    "FirewallRule allow tcp port 67",
	                                                    "}",
	                                                    "FirewallRuleSet locked-users {",
	                                                    "FirewallRule block to 0.0.0.0/0",
	                                                    "}"}));
	EXPECT_EQ(d.mode("/tmp/wifidog/wifidog.conf"), 0600u);
	// The forward rule lets clients behind br0 reach the login server itself. It is deleted before
	// it is inserted, so a repeated start does not pile up copies.
	EXPECT_TRUE(d.journal_has({"run insmod ipt_mark", "launch wifidog -c /tmp/wifidog/wifidog.conf",
	                           "run iptables -D FORWARD -i br0 -d auth.example.net -j ACCEPT",
	                           "run iptables -I FORWARD -i br0 -d auth.example.net -j ACCEPT"}));
	// the user's rule sets replace all four defaults; a bad port leaves its line out
	d.seed({{"wd_config", "FirewallRuleSet known-users {\nFirewallRule allow to 10.0.0.0/8\n}"},
	        {"wd_gwport", "2060\nGatewayInterface wlan9"}});
	d.service({"wifidog", "start"});
	std::string conf = d.read("/tmp/wifidog/wifidog.conf");
	// One of the default sets stands for the others: the user's text has no validating-users, so
	// finding the name would mean the defaults were still written.
	EXPECT_EQ(conf.find("validating-users"), std::string::npos);
	// The text starts with the brace that closes AuthServer, so the user's rules must follow it
	// directly. The setting has no line end after its last brace, and the file must have one.
	EXPECT_NE(conf.find("}\nFirewallRuleSet known-users {\nFirewallRule allow to 10.0.0.0/8\n}\n"),
	          std::string::npos);
	// The prefix would also find a GatewayPort line and the GatewayInterface wlan9 carried in the
	// port's value. Two lines exactly means that neither was written.
	EXPECT_EQ(lines_of(d, "/tmp/wifidog/wifidog.conf", "Gateway"),
	          (lines{"GatewayID Cafe Router", "GatewayInterface br0"}));
}

TEST(splashd, seeded_values_exclude_ports_and_the_start_line)
{
	device d;
	seed_router(d);
	// "nope" is no port and must vanish from the rules, while 25 and 8080 each give a tcp and a
	// udp line. ND_GatewayAddr and ND_ifname are left out, because the start fills them.
	d.seed({{"ND_enable", "1"},
	        {"lan_ifname", "br0"},
	        {"ND_ExcludePorts", "25 8080 nope"},
	        {"ND_GatewayName", "Cafe"},
	        {"ND_DocumentRoot", "/www/splash"}});
	ASSERT_EQ(d.service({"splashd", "start"}).status, 0);
	EXPECT_EQ(d.get("ND_GatewayAddr"), "0.0.0.0");
	EXPECT_EQ(d.get("ND_ifname"), "br0");
	// Most names and values are parted by a tab, but TrafficControl has a blank; the comparison is
	// exact, so the two must not be mixed up.
	EXPECT_TRUE(d.file_is("/tmp/nodogsplash.conf", {"#",
	                                                "GatewayInterface\tbr0",
	                                                "FirewallRuleSet authenticated-users {",
	                                                "\tFirewallRule allow all",
	                                                "}",
	                                                "FirewallRuleSet preauthenticated-users {",
	                                                "\tFirewallRule allow udp port 53",
	                                                "\tFirewallRule allow tcp port 53",
	                                                "\tFirewallRule allow tcp port 25",
	                                                "\tFirewallRule allow udp port 25",
	                                                "\tFirewallRule allow tcp port 8080",
	                                                "\tFirewallRule allow udp port 8080",
	                                                "}",
	                                                "FirewallRuleSet users-to-router {",
	                                                "\tFirewallRule allow udp port 53",
	                                                "\tFirewallRule allow tcp port 53",
	                                                "\tFirewallRule allow udp port 67",
	                                                "\tFirewallRule allow tcp port 22",
	                                                "\tFirewallRule allow tcp port 80",
	                                                "\tFirewallRule allow tcp port 443",
	                                                "}",
	                                                "GatewayName\tCafe",
	                                                "WebRoot\t/www/splash",
	                                                "StatusPage\tstatus.html",
	                                                "SplashPage\tsplash.html",
	                                                "GatewayPort\t2050",
	                                                "MaxClients\t250",
	                                                "PreAuthIdleTimeout\t30",
	                                                "AuthIdleTimeout\t120",
	                                                "CheckInterval\t600",
	                                                "TrafficControl yes",
	                                                "DownloadLimit\t0",
	                                                "UploadLimit\t0"}));
	EXPECT_TRUE(d.journal_has({"run insmod ifb", "launch nodogsplash -c /tmp/nodogsplash.conf",
	                           "log nodogsplash: nocatsplash daemon successfully started"}));
	// a failed start is not reported as a success; a user's own file on flash wins
	d.clear_journal();
	// From here on the daemon is a script that exits with 1, which makes the launch fail while the
	// rest of the start runs as before.
	d.standin("nodogsplash", "#!/bin/sh\nexit 1\n");
	d.write("/jffs/etc/nodogsplash/nodogsplash.conf", "GatewayInterface br0\n");
	// The mount table must show /jffs as well; the file written above is meant to be found on
	// mounted flash.
	d.write("/proc/mounts", "/dev/mtdblock4 /jffs jffs2 rw 0 0\n");
	d.service({"splashd", "start"});
	EXPECT_TRUE(d.journal_has({"launch nodogsplash -c /jffs/etc/nodogsplash/nodogsplash.conf"}));
	// The launch line appears in the journal either way, so success or failure is read from the
	// log lines.
	EXPECT_EQ(d.journal_find("log nodogsplash: nocatsplash daemon successfully started"), -1);
	EXPECT_GE(d.journal_find("log nodogsplash: nocatsplash daemon failed to start"), 0);
}
