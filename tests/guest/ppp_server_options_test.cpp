// The PPTP and PPPoE servers' files as Debian's programs read them: pppd's
// dry run parses each options file the servers' starts write (the secrets
// bound where Debian's pppd reads them), and pptpd serves with the
// generated configuration.
#include "tests/device/device.h"
#include "tests/guest/guest.h"
#include "tests/guest/ppp_dialect.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

// Seeded before a pptpd row's own settings. The MTU and MRU differ, so swapped values would show
// in the printed options, and the 8 connections stay below the 11 addresses of 10-20, so the limit
// pptpd logs can be told from the size of the range.
const settings pptpd_base = {{"pptpd_enable", "1"},         {"pptpd_mtu", "1436"},
                             {"pptpd_mru", "1400"},         {"pptpd_conn", "8"},
                             {"pptpd_lip", "192.168.77.1"}, {"pptpd_rip", "192.168.77.10-20"},
                             {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                             {"lan_ifname", "br0"},         {"wan_wins", "0.0.0.0"},
                             {"dnsmasq_enable", "1"},       {"pptpd_auth", "alice * secret *"}};
// The counterpart for the PPPoE rows, again with MTU and MRU apart. The C++ escape makes #bob's
// password p#w\x, which puts a comment sign and a backslash into the secrets file that pppd has to
// read.
const settings pppoe_base = {{"pppoeserver_enabled", "1"},
                             {"pppoeserver_interface", "br0"},
                             {"pppoeserver_chaps", "alice:pw1:0.0.0.0:on #bob:p#w\\x:10.0.0.9:on"},
                             {"pppoeserver_bsdcomp", "0"},
                             {"pppoeserver_deflate", "0"},
                             {"pppoeserver_lzs", "0"},
                             {"pppoeserver_mppc", "0"},
                             {"pppoeserver_encryption", "0"},
                             {"pppoeserver_mtu", "1492"},
                             {"pppoeserver_mru", "1480"},
                             {"pppoeserver_lcpechoint", "30"},
                             {"pppoeserver_lcpechofail", "5"},
                             {"pppoeserver_idle", "600"},
                             {"pppoeserver_sessionlimit", "1"},
                             {"pppoeserver_clcount", "8"},
                             {"pppoeserver_pool", "192.168.1.200"},
                             {"lan_ipaddr", "192.168.1.1"},
                             {"wan_proto", "dhcp"},
                             {"wan_wins", "0.0.0.0"},
                             {"wan_dns", "10.0.0.53"}};

// One configuration to start a server with and what Debian's pppd must make of its options file.
// The name also becomes the file /tmp/<name> in the guest and the result keys <name> and
// <name>_status, so it has to be unique and free of characters the shell treats specially.
struct row {
	const char *name;
	// Picks the base settings, the service to start, its directory and the name of its options
	// file.
	bool pptp;
	// Laid over the base settings; an empty list tests the base alone.
	settings set;
	// The exact number of lines debian_dialect changes, so a new or lost dialect line in the
	// generated file fails the row.
	int rewrites;
	lines printed;       // among the options pppd reports from the file
	// Compared whole. The blank after the status is part of the format, so "0 " means success with
	// nothing else said.
	const char *status;  // pppd's status and what it said beside the options
};

// Undoes the guest's joining of lines with "|". Empty pieces are dropped, so "mtu 1436||mru 1400|"
// gives two entries and an empty text gives none.
lines split(const std::string &text)
{
	lines out;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('|', at);
		// The last piece may lack a separator; taking the text's end puts at one past the size,
		// which ends the loop.
		if (end == std::string::npos)
			end = text.size();
		if (end > at)
			out.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return out;
}

::testing::AssertionResult holds_all(const lines &have, const lines &wanted)
{
	// Whole entries are compared, without regard to order, and options beyond the wanted ones are
	// accepted. Both lists are gathered so that a failure shows what pppd printed beside what was
	// missing.
	std::string missing, all;
	for (const std::string &w : wanted)
		if (std::find(have.begin(), have.end(), w) == have.end())
			missing += "\n  " + w;
	for (const std::string &h : have)
		all += "\n  " + h;
	if (missing.empty())
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "missing:" << missing << "\nprinted:" << all;
}
}  // namespace

// Works in two passes: the first loop starts each server on a test device and turns its files into
// one shell script, then a single guest run executes it and the second loop checks the results row
// by row.
TEST(guest_ppp_server_options, debian_pppd_and_pptpd_read_the_servers_files)
{
	const std::vector<std::string> programs = {"pppd",     "/usr/lib/pppd",  "pptpd",
	                                           "pptpctrl", "/usr/lib/pptpd", "ip"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	const row rows[] = {
		{"pptpd_plain",
	         true,
	         {},
	         4,
	         {"name *", "require-mschap-v2", "refuse-pap", "refuse-chap", "refuse-mschap", "refuse-eap", "proxyarp",
	          "lcp-echo-failure 15", "lcp-echo-interval 4", "mtu 1436", "mru 1400", "ms-dns 192.168.1.1",
	          "ip-up-script /tmp/pptpd/ip-up", "ip-down-script /tmp/pptpd/ip-down", "nobsdcomp", "nodeflate"},
	         "0 "},
		{"pptpd_mppe_wins_dns_ipv6_radius",
	         true,
	         {{"pptpd_forcemppe", "1"},
	          {"wan_wins", "10.0.0.3"},
	          {"pptpd_wins1", "10.0.0.4"},
	          {"dnsmasq_enable", "0"},
	          {"wan_dns", "10.0.0.53"},
	          {"pptpd_dns2", "10.0.0.6"},
	          {"ipv6_enable", "1"},
	          {"pptpd_radius", "1"},
	          {"pptpd_radserver", "10.0.0.7"},
	          {"pptpd_radpass", "s3cret"}},
	         4,
	         {"require-mppe-128", "ms-wins 10.0.0.3", "ms-wins 10.0.0.4", "ms-dns 10.0.0.53", "ms-dns 10.0.0.6",
	          "+ipv6", "radius-config-file /tmp/pptpd/radius/radiusclient.conf"},
	         "0 RADIUS plugin initialized. RADATTR plugin initialized. RADATTR plugin removed file "
	         "/var/run/radattr.. "},
		{"pppoe_lan",
	         false,
	         {},
	         3,
	         {"require-mschap-v2", "refuse-pap", "refuse-chap", "refuse-mschap", "refuse-eap", "mtu 1492",
	          "mru 1480", "lcp-echo-interval 30", "lcp-echo-failure 5", "idle 600", "proxyarp", "ktune",
	          "netmask 255.255.255.255", "ms-dns 10.0.0.53", "nobsdcomp", "nodeflate", "nomppe",
	          "ip-up-script /tmp/pppoeserver/ip-up.sh"},
	         "0 "},
		{"pppoe_other_interface_radius_compression",
	         false,
	         {{"pppoeserver_interface", "eth2"},
	          {"eth2_ipaddr", "10.9.0.1"},
	          {"pppoeserver_bsdcomp", "1"},
	          {"pppoeserver_deflate", "1"},
	          {"pppoeserver_lzs", "1"},
	          {"pppoeserver_mppc", "1"},
	          {"pppoeserver_encryption", "1"},
	          {"wan_wins", "10.0.0.3"},
	          {"pppoeradius_enabled", "1"},
	          {"pppoeserver_authserverip", "10.0.0.7"},
	          {"pppoeserver_authserverport", "1812"},
	          {"pppoeserver_acctserverport", "1813"},
	          {"pppoeserver_sharedkey", "k3y"}},
	         2,
	         {"bsdcomp 12", "deflate 12", "require-mppe-128", "noktune", "ms-wins 10.0.0.3", "login",
	          "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf"},
	         "0 RADIUS plugin initialized. RADATTR plugin initialized. "},
	};
	// pppd reads /etc/ppp/options on each run, so an empty one keeps other options out of the
	// results.
	std::string script = "mkdir -p /etc/ppp /var/lock\n: >/etc/ppp/options\n";
	std::vector<std::string> files;
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		device d;
		// The base goes in first so that the row's values win, for example pppoeserver_bsdcomp 1
		// over 0; the start comes last because it writes the files from these settings.
		d.seed(r.pptp ? pptpd_base : pppoe_base);
		d.seed(r.set);
		d.service({r.pptp ? "pptpd" : "pppoeserver", "start"});
		std::string dir = r.pptp ? "/tmp/pptpd/" : "/tmp/pppoeserver/";
		std::string file = d.read(dir + (r.pptp ? "options.pptpd" : "pppoe-server-options"));
		// Leaving the test here also keeps files in step with rows, which the second loop reads by
		// the same index.
		ASSERT_FALSE(file.empty()) << d.journal();
		int rewritten = 0;
		file = debian_dialect(file, rewritten);
		EXPECT_EQ(rewritten, r.rewrites) << file;
		files.push_back(file);
		std::string f = std::string("/tmp/") + r.name;
		// The quoted delimiter stops the shell from expanding anything in the file. The text must
		// end in a newline, or the closing word would not stand on a line of its own.
		script += "cat >" + f + " <<'END_OF_OPTIONS'\n" + file + "END_OF_OPTIONS\n";
		// Debian's pppd finds the secrets in /etc/ppp; with RADIUS there are none.
		script += "cat >/etc/ppp/chap-secrets <<'END_OF_SECRETS'\n" + d.read(dir + "chap-secrets") +
		          "END_OF_SECRETS\nchmod 600 /etc/ppp/chap-secrets\n";
		// The files go to the same path as on the device, because the options name
		// radiusclient.conf by its full path.
		for (const char *rf : {"radius/radiusclient.conf", "radius/servers"})
			if (d.exists(dir + rf))
				script += "mkdir -p " + dir + "radius\ncat >" + dir + rf + " <<'END_OF_FILE'\n" +
				          d.read(dir + rf) + "END_OF_FILE\n";
		// dryrun makes pppd parse and print its options without connecting, and pty true stands in
		// for a serial device. logfd 2 with 2>&1 gathers everything in out, and the status is
		// saved before another command replaces it.
		script += "out=$(pppd file " + f + " pty true dryrun nodetach logfd 2 2>&1); status=$?\n";
		// pppd marks each option with its source. Only those from this row's file are kept,
		// without the mark, so "mtu 1436 # (from /tmp/pptpd_plain)" becomes "mtu 1436|", and
		// options from the command line fall away.
		script += "case_result " + std::string(r.name) +
		          " \"$(printf '%s\\n' \"$out\" | sed -n 's|[[:space:]]*# (from " + f +
		          ")$||p' | tr '\\n' '|')\"\n";
		script += "case_result " + std::string(r.name) +
		          "_status \"$status $(printf '%s\\n' \"$out\" | grep -v -e '# (from' -e '^pppd options in "
		          "effect:$' -e '^Plugin .* loaded.$' | tr '\\n' ' ')\"\n";
		// Compared as a std::string, since == on two char pointers would compare addresses. The
		// copies below are read from the device again, so pptpd gets the files as the start wrote
		// them, not the rewritten text.
		if (r.name == std::string("pptpd_plain")) {
			// pptpd with the generated files, in a namespace of its own.
			script += "mkdir -p /tmp/pptpd\n";
			for (const char *pf : {"pptpd.conf", "options.pptpd"})
				script += std::string("cat >/tmp/pptpd/") + pf + " <<'END_OF_FILE'\n" +
				          d.read(dir + pf) + "END_OF_FILE\n";
		}
	}
	// In /proc/net/tcp, 06BB is port 1723 in hexadecimal and 0A the listening state. The loop
	// polls for up to five seconds, and after one more second kill -0 shows that pptpd is still
	// alive. The second pptpd is given a configuration path that does not exist and must exit with
	// 1.
	script += R"guest(
syslogd -n -O /tmp/messages &
ip netns add srv
ip netns exec srv ip link set lo up
ip netns exec srv pptpd -f -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd -p /tmp/pptpd.pid &
pid=$!
n=50
while ! ip netns exec srv grep -q ':06BB 00000000:0000 0A' /proc/net/tcp && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
sleep 1
case_result pptpd_listens "$(ip netns exec srv grep -c ':06BB 00000000:0000 0A' /proc/net/tcp) listening, $(kill -0 $pid 2>/dev/null && echo running)"
kill $pid
wait $pid
ip netns exec srv pptpd -f -c /tmp/none.conf -o /tmp/pptpd/options.pptpd -p /tmp/pptpd2.pid >/dev/null 2>&1
case_result pptpd_bad_file "status $?"
case_result pptpd_log "$(grep -o 'MGR: .*' /tmp/messages | tr '\n' '|')"
)guest";
	guest_result g = run_guest(script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	for (size_t i = 0; i < std::size(rows); i++) {
		const row &r = rows[i];
		SCOPED_TRACE(std::string(r.name) + "\n" + files[i]);
		EXPECT_EQ(g.text(std::string(r.name) + "_status"), r.status);
		EXPECT_TRUE(holds_all(split(g.text(r.name)), r.printed));
	}
	EXPECT_EQ(g.text("pptpd_listens"), "1 listening, running") << g.tail();
	EXPECT_EQ(g.text("pptpd_bad_file"), "status 1") << g.tail();
	// pptpd read the generated limits: 8 connections, fewer than the range's
	// 11 addresses.
	std::string log = g.text("pptpd_log");
	// The log's newlines were turned into "|", so the separator at the end of the pattern pins the
	// end of the message.
	EXPECT_NE(log.find("MGR: Maximum of 8 connections available|"), std::string::npos) << log;
	EXPECT_NE(log.find("MGR: Config file not found!|"), std::string::npos) << log;
}
