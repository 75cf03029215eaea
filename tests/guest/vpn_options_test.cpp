// pppd's options for the PPTP and L2TP tunnels as Debian's pppd reads them:
// each file a simulated device wrote, given to `pppd file F dryrun` in the
// test guest (this machine's kernel has no /dev/ppp, where pppd stops before
// its options), and the options pppd prints as in effect compared with what
// the settings asked for. An unbalanced quote would only be a warning and
// swallow the rest of the file, so the values are compared, not the status.
#include "tests/device/device.h"
#include "tests/guest/guest.h"
#include "tests/guest/ppp_dialect.h"
#include "tests/need.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct row {
	const char *name;
	const char *proto;
	std::vector<std::pair<std::string, std::string>> settings;
	const char *file;   // the options file
	const char *extra;  // pppd's arguments after the file
	int rewrites;       // dialect lines changed
	lines in_effect;    // the options pppd reports from the file, sorted
};

// Every start: a static underlay on eth1, an account with a quote, a blank
// and a backslash in each part.
const std::vector<std::pair<std::string, std::string>> common = {{"wan_ifname", "eth1"},
                                                                 {"lan_ifname", "br0"},
                                                                 {"wan_ipaddr", "10.0.0.2"},
                                                                 {"wan_netmask", "255.255.255.0"},
                                                                 {"ppp_username", "o'brien a\\b"},
                                                                 {"ppp_passwd", "p' w\\d"},
                                                                 {"ppp_demand", "0"},
                                                                 {"pptp_use_dhcp", "0"},
                                                                 {"l2tp_use_dhcp", "0"},
                                                                 {"pptp_wan_gateway", "0.0.0.0"},
                                                                 {"l2tp_wan_gateway", "0.0.0.0"},
                                                                 {"mtu_enable", "0"}};

// What pppd prints of options every PPTP file has; "" is how it shows lock.
const lines pptp_common = {"",
                           "default-asyncmap",
                           "defaultroute",
                           "lcp-echo-adaptive",
                           "lcp-echo-failure 20",
                           "lcp-echo-interval 3",
                           "noaccomp",
                           "noauth",
                           "nobsdcomp",
                           "nodeflate",
                           "noipdefault",
                           "nopcomp",
                           "novj",
                           "usepeerdns",
                           "user o'brien a\\\\b"};
const lines l2tp_common = {"",
                           "crtscts",
                           "default-asyncmap",
                           "defaultroute",
                           "lcp-echo-adaptive",
                           "lcp-echo-failure 12",
                           "lcp-echo-interval 30",
                           "noaccomp",
                           "noauth",
                           "nobsdcomp",
                           "nodeflate",
                           "nopcomp",
                           "novj",
                           "refuse-eap",
                           "usepeerdns",
                           "user o'brien a\\\\b"};

lines with(lines base, const lines &more)
{
	base.insert(base.end(), more.begin(), more.end());
	std::sort(base.begin(), base.end());
	return base;
}

std::string joined(const lines &l)
{
	std::string out;
	for (const std::string &s : l)
		out += s + "|";
	return out;
}

}  // namespace

TEST(guest_vpn_options, debian_pppd_reads_the_pptp_and_l2tp_options_as_meant)
{
	const std::vector<std::string> programs = {"pppd", "/usr/lib/pppd"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	const row rows[] = {
		{"pptp_by_name",
	         "pptp",
	         {{"pptp_server_name", "vpn.example.net"},
	          {"pptp_reorder", "0"},
	          {"pptp_synchronous", "1"},
	          {"mtu_enable", "1"},
	          {"wan_mtu", "1400"}},
	         "/tmp/ppp/options.pptp",
	         "",
	         1,
	         with(pptp_common,
	              {"mtu 1400", "pty pptp vpn.example.net --localbind 10.0.0.2 --nolaunchpppd --nobuffer --sync",
	               "require-mppe-128", "sync"})},
		{"pptp_by_address_on_demand",
	         "pptp",
	         {{"pptp_server_name", "198.51.100.7"},
	          {"ppp_demand", "1"},
	          {"ppp_idletime", "2"},
	          {"pptp_encrypt", "0"},
	          {"pptp_extraoptions", "lcp-restart 2 holdoff 5"}},
	         "/tmp/ppp/options.pptp",
	         "",
	         1,
	         with(pptp_common,
	              {"10.64.64.64:10.112.112.112", "connect true", "demand", "holdoff 5", "idle 120",
	               "ipcp-accept-local", "ipcp-accept-remote", "ktune", "lcp-restart 2", "noccp", "noipv6", "nomppe",
	               "persist", "pty pptp 198.51.100.7 --localbind 10.0.0.2 --nolaunchpppd"})},
		// Without a device of its own in the file, pppd gets "pty true".
		{"l2tp_static",
	         "l2tp",
	         {{"l2tp_server_name", "lns.example.net"},
	          {"mtu_enable", "1"},
	          {"wan_mtu", "1400"},
	          {"l2tp_encrypt", "0"},
	          {"ipv6_enable", "1"}},
	         "/tmp/ppp/options.l2tp",
	         "pty true",
	         0,
	         with(l2tp_common, {"+ipv6", "mru 1400", "mtu 1400", "noccp", "nomppe"})},
		// The L2TP file has an idle time but no "demand" line: no "noipv6".
		{"l2tp_dhcp_on_demand",
	         "l2tp",
	         {{"l2tp_server_name", "lns.example.net"},
	          {"l2tp_use_dhcp", "1"},
	          {"l2tp_server_ip", "198.51.100.9"},
	          {"ppp_demand", "1"},
	          {"ppp_idletime", "3"},
	          {"l2tp_encrypt", "0"}},
	         "/tmp/ppp/options.l2tp",
	         "pty true",
	         0,
	         with(l2tp_common, {"connect true", "idle 180", "ipcp-accept-local", "ipcp-accept-remote", "ktune",
	                            "noccp", "noipdefault", "nomppe"})},
	};
	std::string script;
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		device d;
		d.seed(common);
		d.seed({{"wan_proto", r.proto}});
		d.seed(r.settings);
		// The L2TP client over DHCP starts from the lease's bound event.
		bool bound = std::string(r.proto) == "l2tp" && d.get("l2tp_use_dhcp") == "1";
		d.service({bound ? "l2tp_boot" : "wan_boot", "start"});
		std::string file = d.read(r.file);
		ASSERT_FALSE(file.empty()) << d.journal();
		int rewritten = 0;
		std::string debian = debian_dialect(file, rewritten);
		EXPECT_EQ(rewritten, r.rewrites) << file;
		std::string f = std::string("/tmp/") + r.name;
		script += "cat >" + f + " <<'END_OF_OPTIONS'\n" + debian + "END_OF_OPTIONS\n";
		script += "pppd file " + f + " " + r.extra + " dryrun nodetach logfd 2 >" + f + ".out 2>&1\n";
		script += "case_result " + std::string(r.name) + " \"status $? $(grep -v '# (from' " + f +
		          ".out | grep -v 'options in effect' | tr '\\n' ' ')|$(grep '# (from " + f + ")' " + f +
		          ".out | sed 's/[[:space:]]*# (from .*//' | LC_ALL=C sort | tr '\\n' '|')\"\n";
	}
	guest_result g = run_guest(script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	for (const row &r : rows)
		EXPECT_EQ(g.text(r.name), "status 0 |" + joined(r.in_effect)) << r.name << "\n" << g.tail();
}
