// The test guest carries what the PPP and radio tests need: the PPP device,
// three simulated radios, a wire between two network namespaces, the router's
// programs acting live, and a PPPoE session between Debian's server and
// client over that wire (the setup the router's PPPoE client is tested in).
#include "tests/guest/guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *script = R"guest(
# The PPP device: its numbers, and that it opens.
case_result ppp_device "$(stat -c '%F %t,%T' /dev/ppp) $( (exec 3<>/dev/ppp) && echo opens)"

case_result radios "$(ls /sys/class/ieee80211 | tr '\n' ' ')/ $(iw dev | awk '/Interface/ { print $2 }' | sort | tr '\n' ' ')"

# A veth pair between two namespaces.
ip netns add a && ip netns add b
ip link add va netns a type veth peer name vb netns b
ip -n a addr add 10.9.0.1/24 dev va && ip -n a link set va up
ip -n b addr add 10.9.0.2/24 dev vb && ip -n b link set vb up
case_result veth "$(ip netns exec a ping -c 1 -W 3 10.9.0.2 >/dev/null && echo a reaches b) $(ip netns exec a getipmask va)"

# The router's store: a value round trip, and through flash across a power
# cycle (the working store under /tmp goes).
nvram set "guest_key=o'brien a\b"
got=$(nvram get guest_key)
nvram commit
rm -rf /tmp/nvram
case_result nvram "$got|$(nvram get guest_key)"

case_result service_usage "$(service 2>&1 | head -n 1) status $(service >/dev/null 2>&1; echo $?)"

# PPPoE: Debian's pppoe-server in namespace isp on vethA, Debian's pppd
# (kernel-mode PPPoE) on vethB, PAP with the shared secrets file.
ip netns add isp
ip link add vethB type veth peer name vethA netns isp
ip -n isp link set vethA up && ip link set vethB up
mkdir -p /etc/ppp /tmp/srv /tmp/cli
: >/etc/ppp/options
printf '"alice" * "s3cret" *\n' >/etc/ppp/pap-secrets
chmod 600 /etc/ppp/pap-secrets
printf 'require-pap\nnoccp\nms-dns 10.0.0.53\nlcp-restart 1\n' >/tmp/srv/options
cat >/tmp/cli/ip-up <<'END'
#!/bin/sh
echo "$# arguments: $*; DNS1=$DNS1" >/tmp/cli/up.tmp && mv /tmp/cli/up.tmp /tmp/cli/up
END
chmod 755 /tmp/cli/ip-up
ip netns exec isp pppoe-server -F -I vethA -L 10.0.0.1 -R 10.0.0.2 -N 4 -O /tmp/srv/options &
server=$!
client() {  # extra pppd options...
	rm -f /tmp/cli/up
	pppd plugin rp-pppoe.so nic-vethB user alice noauth nodetach maxfail 1 lcp-restart 1 noipdefault \
		usepeerdns ip-up-script /tmp/cli/ip-up logfd 2 "$@" >/tmp/cli/log 2>&1
}
client &
pppd=$!
i=0
while [ ! -f /tmp/cli/up ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
case_result pppoe_up "$(cat /tmp/cli/up 2>/dev/null)"
case_result pppoe_ping "$(ping -c 1 -W 3 -I ppp0 10.0.0.1 >/dev/null && echo ppp0 reaches 10.0.0.1)"
kill $pppd
wait $pppd
client password wrong
status=$?
# pppd ends with "authentication failed" (19), or "hung up" (16) when the
# server's end of the session is gone first.
case $status in 16 | 19) ended="refused" ;; *) ended="status $status" ;; esac
case_result pppoe_wrong_password "$ended, $(grep -c 'PAP authentication failed' /tmp/cli/log) failure line, ip-up $(test -f /tmp/cli/up && echo ran || echo not run)"
kill $server
wait $server
true
)guest";

TEST(guest_kernel, carries_ppp_radios_namespaces_the_router_and_a_pppoe_wire)
{
	// What the script calls, and pppd's plug-ins.
	const std::vector<std::string> programs = {
		"ip", "iw", "ping", "pppd", "pppoe-server", "pppoe", "/usr/lib/pppd",
	};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result r = run_guest(script, programs);
	ASSERT_TRUE(r.finished) << r.tail();
	EXPECT_EQ(r.status, 0) << r.tail();
	static constexpr struct {
		const char *name, *text;
	} cases[] = {
		{"ppp_device", "character special file 6c,0 opens"},
		{"radios", "phy0 phy1 phy2 / wlan0 wlan1 wlan2 "},
		{"veth", "a reaches b 10.9.0.1"},
		{"nvram", "o'brien a\\b|o'brien a\\b"},
		{"service_usage", "service servicename start|stop|restart|shutdown|main args... [-f] status 255"},
		// ip-up's arguments: interface, device, speed, local and remote address.
		{"pppoe_up", "5 arguments: ppp0 vethB 0 10.0.0.2 10.0.0.1; DNS1=10.0.0.53"},
		{"pppoe_ping", "ppp0 reaches 10.0.0.1"},
		// pppd's status for a failed login to the peer.
		{"pppoe_wrong_password", "refused, 1 failure line, ip-up not run"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(r.text(c.name), c.text) << "case " << c.name << "\n" << r.tail();
}

// A guest that ends before its result line fails the run with the console's
// last lines, never passes on the cases it printed.
TEST(guest_runner, a_guest_that_dies_early_fails_with_its_last_lines)
{
	NEED(guest_missing().empty(), guest_missing());
	guest_result r = run_guest("case_result early printed\necho last words\npoweroff -f\n");
	EXPECT_FALSE(r.finished);
	EXPECT_EQ(r.text("early"), "printed");
	EXPECT_NE(r.errors.find("last words\n"), std::string::npos) << r.errors;
	EXPECT_NE(r.errors.find("the guest ended without a result"), std::string::npos) << r.errors;
}

}  // namespace
