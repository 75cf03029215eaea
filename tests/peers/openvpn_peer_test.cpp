// The OpenVPN scripts read by shellcheck as the router's POSIX sh reads
// them: its busybox may lack bash's constructs.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <string>

namespace {
using settings = std::vector<std::pair<std::string, std::string>>;

// Settings that turn on every block the scripts can hold.
const settings server_all = {{"openvpn_enable", "1"},
                             {"openvpn_switch", "1"},
                             {"openvpn_net", "10.8.0.0"},
                             {"openvpn_tunmask", "255.255.255.0"},
                             {"openvpn_v6netmask", "2001:db8:8::/64"},
                             {"ipv6_enable", "1"},
                             {"openvpn_fw", "1"},
                             {"openvpn_mit", "1"},
                             {"openvpn_allowcnwan", "1"},
                             {"openvpn_allowcnlan", "1"},
                             {"openvpn_blockmulticast", "1"},
                             {"openvpn_dhcpbl", "1"},
                             {"openvpn_proxy", "0"},
                             {"wshaper_enable", "1"},
                             {"openvpn_enuserpass", "1"},
                             {"openvpn_userpassnum", "1"},
                             {"openvpn_userpass", "a=b"},
                             {"openvpn_clcon", "logger connected"}};

// openvpncl_route holds three forms, one to a line: a bare address, an iif rule and a dport rule.
// The tun or tap mode and openvpncl_spbr are absent because the test seeds them for each row.
const settings client_all = {{"openvpncl_enable", "1"},
                             {"openvpncl_nat", "1"},
                             {"openvpncl_mit", "1"},
                             {"openvpncl_fw", "0"},
                             {"openvpncl_splitdns", "1"},
                             {"openvpncl_killswitch", "1"},
                             {"openvpncl_blockmulticast", "1"},
                             {"openvpncl_bridge", "1"},
                             {"ipv6_enable", "1"},
                             {"wshaper_enable", "1"},
                             {"wan_gateway", "198.51.101.1"},
                             {"wan_proto", "disabled"},
                             {"openvpncl_route", "192.168.1.10\niif br1\ndport 80\n"}};
}  // namespace

TEST(openvpn_scripts_peer, are_posix_shell)
{
	const struct {
		const char *what, *row;
		settings s;
		// Paths that must exist once the service has started: for a script that was not generated,
		// run_peer gives status -1, which fails the row instead of reporting a missing tool.
		std::vector<const char *> scripts;
	} cases[] = {
		{"server tun",
	         "openvpnserver",
	         server_all,
	         {"/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh", "/tmp/openvpn/quickAuth.sh",
	          "/tmp/openvpn/clcon.sh"}},
		{"server tap", "openvpnserver", server_all, {"/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh"}},
		{"client tun, policy via the tunnel",
	         "openvpn",
	         client_all,
	         {"/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh"}},
		{"client tun, WAN escape",
	         "openvpn",
	         client_all,
	         {"/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh"}},
		{"client tap bridged",
	         "openvpn",
	         client_all,
	         {"/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		// In place before the service starts: "ip rule delete" answers 2 and any other call 0. A
		// loop that deletes rules until one fails would never end if each call succeeded.
		d.standin("ip", "#!/bin/sh\n[ \"$1 $2\" = 'rule delete' ] && exit 2\nexit 0\n");
		d.seed(c.s);
		std::string what = c.what;
		// The label chooses the mode, so rewording a row can change what it tests. "client tap
		// bridged" seeds tap and openvpncl_spbr 1; "client tun, WAN escape" seeds tun and 2.
		bool tap = what.find("tap") != std::string::npos;
		d.seed({{"openvpn_tuntap", tap ? "tap" : "tun"},
		        {"openvpncl_tuntap", tap ? "tap" : "tun"},
		        {"openvpncl_spbr", what.find("escape") != std::string::npos ? "2" : "1"}});
		d.service({c.row, "start"});
		for (const char *f : c.scripts) {
			SCOPED_TRACE(f);
			peer_run r = run_peer("shellcheck", d, f);
			NEED_PEER(r);
			// Other advice from shellcheck does not count: run_peer keeps just the lines with ":
			// error:" or "[SC3" and sets status 0 when there are none, provided shellcheck itself
			// exited with 0 or 1.
			EXPECT_TRUE(accepted(r));
			EXPECT_TRUE(accepted(run_peer("dash", d, f)));
		}
	}
}

// What the check catches: bash's test in a script for sh.
TEST(openvpn_scripts_peer, shellcheck_refuses_bash_constructs)
{
	device d;
	// A syntax check by dash -n would let this through, as it parses [[ as an ordinary command
	// name.
	d.write("/tmp/x.sh", "#!/bin/sh\n[[ -n \"$1\" ]] && echo yes\n");
	peer_run r = run_peer("shellcheck", d, "/tmp/x.sh");
	NEED_PEER(r);
	EXPECT_FALSE(accepted(r));
	// A refusal alone could also mean that shellcheck failed to read the file; the code shows that
	// the [[ ]] test is what was found.
	EXPECT_NE(r.output.find("SC3010"), std::string::npos) << r.output;
}
