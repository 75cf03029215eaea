// The router's PPPoE client against Debian's PPPoE server, live in the test
// guest: the WAN start writes the options, pppd dials over the WAN port, its
// ip-up hook runs the router's WAN-up sequence, a redial brings the link back
// after the server restarts, and a wrong password brings nothing up.
#include "tests/guest/guest.h"
#include "tests/guest/ppp_dialect.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the service commands get /tmp/bin first in PATH, so the router's pppd is the wrapper. The
// credentials pass through two kinds of quoting: printf writes a\\b and \" into pap-secrets, which
// pppd reads as a\b and a plain quote, the same characters nvram set stores. up_done needs both
// the log line and wan_iface back at eth1, since the line alone appears while the sequence is
// still running and wan_state would read half-set values.
const std::string script = R"guest(
# pppd's and the router's log lines.
syslogd -n -O /tmp/messages &
# Debian's pppd reads /etc/ppp: there it finds the router's files.
mkdir -p /tmp/ppp /tmp/srv /tmp/bin
rm -rf /etc/ppp
ln -s /tmp/ppp /etc/ppp
: >/tmp/ppp/options

# The router's pppd speaks a dialect of its own in a few lines: this pppd
# takes the router's options in Debian's, counting the lines it rewrote.
)guest" + dialect_wrapper("/tmp/bin/pppd", "/usr/sbin/pppd") + R"guest(
# The ISP: Debian's pppoe-server in its own namespace, on the far end of the
# router's WAN port; its sessions keep their hooks to themselves.
ip netns add isp
ip link add eth1 type veth peer name vethA netns isp
ip -n isp link set vethA up
printf '"o'\''brien a\\\\b" * "p w'\''\\"x" *\n' >/tmp/ppp/pap-secrets
chmod 600 /tmp/ppp/pap-secrets
printf 'require-pap\nnoccp\nms-dns 10.0.0.53\nlcp-restart 1\nip-up-script /tmp/srv/none\nip-down-script /tmp/srv/none\n' >/tmp/srv/options
isp_start() {
	ip netns exec isp pppoe-server -F -I vethA -L 10.0.0.1 -R 10.0.0.2 -N 4 -O /tmp/srv/options &
}
isp_stop() {
	for p in $(ip netns pids isp); do kill "$p"; done
	sleep 1
}
# wait_for SECONDS COMMAND...: until the command succeeds, in tenths.
wait_for() {
	_n=$(($1 * 10))
	shift
	while ! "$@" && [ $_n -gt 0 ]; do sleep 0.1; _n=$((_n - 1)); done
	"$@"
}
wan_ups() { grep -c 'WAN is up' /tmp/messages; }
ups_reach() { [ "$(wan_ups)" -ge "$1" ]; }
# The WAN-up sequence goes on after its log line; near its end it names the
# port as the WAN's interface again (ipup named the PPP link).
up_done() { ups_reach "$1" && [ "$(nvram get wan_iface)" = eth1 ]; }
link_up() { [ -f /tmp/ppp/link ]; }
link_down() { [ ! -f /tmp/ppp/link ]; }
wan_state() {
	echo "link $(link_up && echo up || echo down), $(nvram get wan_iface) $(nvram get pppoe_ifname)" \
		"$(nvram get wan_ipaddr)/$(nvram get wan_netmask) gw $(nvram get wan_gateway)" \
		"dns $(nvram get wan_get_dns), $(ip route show default | head -n 1)"
}

isp_start
# A user and password with a quote, a blank and a backslash.
nvram set wan_proto=pppoe
nvram set wan_ifname=eth1
nvram set mtu_enable=0
nvram set ppp_demand=0
nvram set "ppp_username=o'brien a\\b"
nvram set "ppp_passwd=p w'\"x"
nvram set ppp_redialperiod=30
PATH=/tmp/bin:$PATH service wan_boot start >/tmp/start.log 2>&1
case_result options "$(stat -c '%a' /tmp/ppp/options.pppoe) $(cat /tmp/debian.options.pppoe.rewrites) rewritten"
wait_for 20 up_done 1
case_result up "$(wan_state)"
case_result up_logged "$(wan_ups) WAN-up"
case_result reaches_isp "$(ping -c 1 -W 3 10.0.0.1 >/dev/null && echo 10.0.0.1 reached)"

# The server goes and comes back: pppd's link goes down, and after pppd's
# hold-off it dials again.
isp_stop
wait_for 15 link_down
case_result dropped "$(wan_state)"
isp_start
wait_for 60 up_done 2
case_result redialled "$(wan_state), $(wan_ups) WAN-up"

# A wrong password: pppd says so, and the WAN stays down.
service wan stop >/dev/null 2>&1
isp_stop
isp_start
before=$(wan_ups)
nvram set "ppp_passwd=wrong"
PATH=/tmp/bin:$PATH service wan_boot start >/tmp/start.log 2>&1
wait_for 20 grep -q ': PAP authentication failed$' /tmp/messages
case_result wrong_password "$(grep -c ': PAP authentication failed$' /tmp/messages) failure line, $(( $(wan_ups) - before )) WAN-up, link $(link_up && echo up || echo down)"
service wan stop >/dev/null 2>&1
isp_stop
true
)guest";

// Each stage waits for a condition and then takes a snapshot, so the limits matter: the 60 seconds
// for the redial must stay well above the ppp_redialperiod of 30. WAN-ups are counted over the
// whole log, which is why the redial waits for a second one, and why the wrong password reports
// the difference from the count saved before its start: two are already logged, and 0 must be
// added.
TEST(guest_pppoe, the_router_dials_logs_in_comes_up_and_redials)
{
	// pppoe is listed although the script never calls it, as pppoe-server runs it for its
	// sessions; /usr/lib/pppd is needed for pppd's plug-ins.
	const std::vector<std::string> programs = {"ip", "ping", "pppd", "pppoe-server", "pppoe", "/usr/lib/pppd"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result r = run_guest(script, programs);
	// Without a finished run the later snapshots are absent, so nothing below could be judged.
	ASSERT_TRUE(r.finished) << r.tail();
	EXPECT_EQ(r.status, 0) << r.tail();
	// The WAN-up sequence names the port as the WAN's interface and the
	// link as the PPPoE one; the server's one name server comes as both.
	static constexpr struct {
		// The whole text counts, down to single blanks. In dropped, the two blanks after eth1
		// surround an empty pppoe_ifname, and the text ends after the comma because the default
		// route is gone, while address, gateway and name server keep their last values. The blank
		// before the comma in redialled is printed by ip route itself. In options, 600 is the
		// file's mode and 2 the wrapper's count.
		const char *name, *text;
	} cases[] = {
		// Only the plug-in's path and the MPPC option differ.
		{"options", "600 2 rewritten"},
		{"up", "link up, eth1 ppp0 10.0.0.2/255.255.255.255 gw 10.0.0.1 dns 10.0.0.53 10.0.0.53, default via "
	               "10.0.0.1 dev ppp0 "},
		{"up_logged", "1 WAN-up"},
		{"reaches_isp", "10.0.0.1 reached"},
		{"dropped", "link down, eth1  10.0.0.2/255.255.255.255 gw 10.0.0.1 dns 10.0.0.53 10.0.0.53, "},
		{"redialled",
	         "link up, eth1 ppp0 10.0.0.2/255.255.255.255 gw 10.0.0.1 dns 10.0.0.53 10.0.0.53, default "
	         "via 10.0.0.1 dev ppp0 , 2 WAN-up"},
		{"wrong_password", "1 failure line, 0 WAN-up, link down"},
	};
	// The name goes into the message because the texts of up and redialled are nearly alike.
	for (const auto &c : cases)
		EXPECT_EQ(r.text(c.name), c.text) << "case " << c.name << "\n" << r.tail();
}

}  // namespace
