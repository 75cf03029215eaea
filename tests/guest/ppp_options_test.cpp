// The PPPoE options the WAN start writes, as Debian's pppd reads them: each
// file is made in a simulated device, then parsed by pppd's dry run in the
// guest (where the PPPoE interface exists and /dev/ppp opens), and the values
// pppd prints are compared with the settings. pppd's dialect there differs
// from the router's in a few lines, rewritten here and counted.
#include "tests/device/device.h"
#include "tests/guest/guest.h"
#include "tests/guest/ppp_dialect.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char *board = "brand=0\n"
			      "sysmac=02:00:5e:10:00:01\n"
			      "iface=lo 00:00:00:00:00:00 loopback\n"
			      "iface=eth0 02:00:5e:10:00:01 ether\n"
			      "iface=vlan2 02:00:5e:10:00:01 vlan\n";

using settings = std::vector<std::pair<std::string, std::string>>;

struct row {
	const char *name;
	settings set;
	lines printed;  // lines pppd prints for the file, without their "# (from" comment
	int rewrites;   // the dialect's lines rewritten
};

// The options file of a start with these settings.
std::string options_of(const settings &set)
{
	device d(board);
	d.seed({{"wan_proto", "pppoe"},
	        {"lan_ifname", "br0"},
	        {"wan_ifname", "vlan2"},
	        {"wan_iface", "vlan2"},
	        {"mtu_enable", "0"},
	        {"wan_mtu", "1500"},
	        {"wan_vdsl", "0"},
	        {"mac_clone_enable", "0"},
	        {"def_hwaddr", "00:00:00:00:00:00"},
	        {"pptp_use_dhcp", "0"},
	        {"ppp_username", "alice"},
	        {"ppp_passwd", "secret"},
	        {"ppp_idletime", "5"},
	        {"ppp_redialperiod", "30"}});
	d.seed(set);
	d.service({"wan_boot", "start"});
	return d.read("/tmp/ppp/options.pppoe");
}

lines split(const std::string &text, char sep)
{
	lines out;
	size_t at = 0;
	while (at <= text.size()) {
		size_t end = text.find(sep, at);
		if (end == std::string::npos)
			end = text.size();
		if (end > at)
			out.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return out;
}

// Every wanted line is among the lines (pppd prints in an order of its own).
::testing::AssertionResult holds_all(const lines &have, const lines &wanted)
{
	std::string missing;
	for (const std::string &w : wanted)
		if (std::find(have.begin(), have.end(), w) == have.end())
			missing += "\n  " + w;
	if (missing.empty())
		return ::testing::AssertionSuccess();
	std::string all;
	for (const std::string &h : have)
		all += "\n  " + h;
	return ::testing::AssertionFailure() << "missing:" << missing << "\nprinted:" << all;
}

TEST(guest_ppp_options, pppd_reads_the_pppoe_options_as_the_settings_say)
{
	const std::string quote_user = "o'brien \\x", quote_pass = "p w'\\\"#";
	const row rows[] = {
		{"plain",
	         {},
	         {"plugin rp-pppoe.so", "noauth", "user alice", "password ??????", "vlan2", "persist",
	          "lcp-echo-interval 3", "lcp-echo-failure 20", "noipdefault", "defaultroute", "usepeerdns", "noccp",
	          "nomppe", "noaccomp", "nopcomp", "nobsdcomp", "nodeflate", "default-asyncmap"},
	         2},
		{"demand",
	         {{"ppp_demand", "1"}},
	         {"demand", "idle 300", "10.112.112.112:10.112.112.113", "lcp-echo-interval 600", "lcp-echo-failure 10",
	          "ipcp-accept-remote", "ipcp-accept-local", "ktune", "noipv6"},
	         3},
		{"demand_ipv6",
	         {{"ppp_demand", "1"}, {"ipv6_enable", "1"}},
	         // "+ipv6" and "ipv6" are one option: pppd prints the last.
	         {"demand", "ipv6 ,fe80::0000:0000:0000:0123"},
	         2},
		{"mtu_above_1492", {{"mtu_enable", "1"}, {"wan_mtu", "1500"}}, {"mtu 1492", "mru 1492", "persist"}, 2},
		{"service_name",
	         {{"pppoe_service", "isp one"}, {"pppoe_host_uniq", "7f01"}},
	         {"rp_pppoe_service isp one", "host-uniq 7f01", "vlan2"},
	         2},
		{"mppe",
	         {{"ppp_mppe", "mppe required,stateless"}, {"ppp_compression", "1"}},
	         {"require-mppe-128", "persist"},
	         3},
		// The values after the account's lines are still there: a quote
		// left open would take the rest of the file as one word.
		{"account_quote_blank_backslash",
	         {{"ppp_username", quote_user}, {"ppp_passwd", quote_pass}},
	         {"user o'brien \\\\x", "password ??????", "default-asyncmap", "persist", "lcp-echo-interval 3"},
	         2},
		{"dual",
	         {{"wan_proto", "pppoe_dual"},
	          {"ppp_demand", "1"},
	          {"ipv6_enable", "1"},
	          {"wan_ipaddr_static", "10.1.0.2"},
	          {"wan_netmask_static", "255.255.0.0"},
	          {"pptp_wan_gateway_static", "10.1.0.1"}},
	         {"persist", "lcp-echo-interval 3", "ipv6 ,", "vlan2"},
	         2},
	};

	std::string script = "ip link add vlan2 type veth peer name vlan2p\n";
	std::vector<std::string> files;
	for (const row &r : rows) {
		std::string file = options_of(r.set);
		ASSERT_FALSE(file.empty()) << r.name;
		int rewrites = 0;
		file = debian_dialect(file, rewrites);
		EXPECT_EQ(rewrites, r.rewrites) << r.name << "\n" << file;
		files.push_back(file);
		std::string path = std::string("/tmp/options.") + r.name;
		script += "cat >" + path + " <<'PPP_OPTIONS_END'\n" + file + "PPP_OPTIONS_END\n";
		// The values read from the file, one field each; then the status
		// and what pppd said beside its list.
		script += "out=$(pppd file " + path + " dryrun nodetach logfd 2 2>&1); status=$?\n";
		script += "case_result " + std::string(r.name) +
		          " \"$(printf '%s\\n' \"$out\" | sed -n 's|[[:space:]]*# (from " + path +
		          ")$||p' | tr '\\n' '|')\"\n";
		script += "case_result " + std::string(r.name) +
		          "_status \"$status $(printf '%s\\n' \"$out\" | grep -v -e '# (from' -e '^pppd options in "
		          "effect:$' -e '^Plugin rp-pppoe.so loaded.$' | tr '\\n' ' ')\"\n";
	}

	NEED(guest_missing({"pppd", "/usr/lib/pppd"}).empty(), guest_missing({"pppd", "/usr/lib/pppd"}));
	guest_result g = run_guest(script, {"pppd", "/usr/lib/pppd"});
	ASSERT_TRUE(g.finished) << g.tail();
	for (size_t i = 0; i < std::size(rows); i++) {
		const row &r = rows[i];
		SCOPED_TRACE(std::string(r.name) + "\n" + files[i]);
		EXPECT_EQ(g.text(std::string(r.name) + "_status"), "0 ");
		EXPECT_TRUE(holds_all(split(g.text(r.name), '|'), r.printed));
	}
}

}  // namespace
