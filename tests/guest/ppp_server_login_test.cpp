// The router's PPTP and PPPoE servers, live in the test guest: Debian's
// clients log in with accounts from the settings, get addresses from the
// pools, the servers' hooks (run by pppd with its own PATH) keep the
// connected-peer records and the totals, and a wrong password is refused.
#include "tests/guest/guest.h"
#include "tests/guest/ppp_dialect.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sections run in order in one shell, and each case_result hands a named text to the table in the
// test below. The mv comes before the spliced wrapper, since client() and pid_ok() rely on the
// real binary being called pppd.debian. client() leaves the dialler's pid in cpid for the later
// kill and wait; the refused account calls client and wait inside one $(...), because a shell can
// wait only for its own children. The chap-secrets link is set after each server's start and moves
// from /tmp/pppoeserver to /tmp/pptpd for the second half.
const std::string script = R"guest(
syslogd -n -O /tmp/messages &
mkdir -p /etc/ppp /var/lock /tmp/bin
: >/etc/ppp/options
# The servers start Debian's pppd as /usr/sbin/pppd: there it takes the
# router's files in its own dialect.
mv /usr/sbin/pppd /usr/sbin/pppd.debian
)guest" + dialect_wrapper("/usr/sbin/pppd", "/usr/sbin/pppd.debian") +
                           R"guest(
# Debian's pppoe-server has no kernel mode: -k goes, counted.
cat >/tmp/bin/pppoe-server <<'END'
#!/bin/sh
k=0
for a; do
	shift
	if [ "$a" = -k ]; then k=$((k + 1)); continue; fi
	set -- "$@" "$a"
done
echo "$k" >/tmp/pppoe-server.k
exec /usr/sbin/pppoe-server "$@"
END
chmod 755 /tmp/bin/pppoe-server
# wait_for SECONDS COMMAND...: until the command succeeds, in tenths.
wait_for() {
	_n=$(($1 * 10))
	shift
	while ! "$@" && [ $_n -gt 0 ]; do sleep 0.1; _n=$((_n - 1)); done
	"$@"
}
has_address() { ip -n "$1" -4 addr show ppp0 2>/dev/null | grep -q 'inet '; }
address() { ip -n "$1" -4 addr show ppp0 | sed -n 's/.*inet \([0-9.]*\) peer \([0-9.]*\).*/\1 peer \2/p'; }
empty() { [ ! -s "$1" ]; }
# The pid field names a running pppd.
pid_ok() { [ "$(cat /proc/$1/comm 2>/dev/null)" = pppd.debian ] && echo "pid of pppd" || echo "pid $1 not pppd"; }
# client NAMESPACE LOG ARGS...: Debian's pppd dialling, in the foreground of
# its own process.
client() {
	_ns=$1 _log=$2
	shift 2
	ip netns exec "$_ns" /usr/sbin/pppd.debian noauth refuse-eap noipdefault nodefaultroute nodetach maxfail 1 \
		lcp-restart 1 "$@" >"$_log" 2>&1 &
	cpid=$!
}
for kv in pppoeserver_enabled=1 pppoeserver_interface=vethS vethS_ipaddr=10.5.0.1 pppoeserver_pool=10.5.0.100 \
	pppoeserver_clcount=4 pppoeserver_sessionlimit=1 pppoeserver_bsdcomp=0 pppoeserver_deflate=0 \
	pppoeserver_lzs=0 pppoeserver_mppc=0 pppoeserver_encryption=0 pppoeserver_mtu=1492 pppoeserver_mru=1492 \
	pppoeserver_lcpechoint=30 pppoeserver_lcpechofail=5 pppoeserver_idle=0 pppoeradius_enabled=0 \
	wan_proto=dhcp filter=off wan_wins=0.0.0.0 pptpd_enable=1 pptpd_lip=192.168.77.1 \
	pptpd_rip=192.168.77.10-20 pptpd_conn=4 pptpd_mtu=1400 pptpd_mru=1400 lan_ipaddr=192.168.1.1 \
	lan_netmask=255.255.255.0 dnsmasq_enable=1 pptpd_forcemppe=1; do
	nvram set "$kv"
done
# Accounts a shell or pppd would read otherwise: "#" starts pppd's comments.
nvram set 'pppoeserver_chaps=#bob:p#w\x:0.0.0.0:on carol:pw2:0.0.0.0:off'
nvram set 'pptpd_auth=alice * "s3cret pw" *'

# ---- PPPoE: a client on the far end of vethS ----
ip netns add client
ip link add vethS type veth peer name vethC netns client
ip link set vethS up
ip -n client link set vethC up
PATH=/tmp/bin:$PATH service pppoeserver start >/tmp/start.log 2>&1
ln -sf /tmp/pppoeserver/chap-secrets /etc/ppp/chap-secrets
client client /tmp/pppoe-client.log plugin rp-pppoe.so nic-vethC user '#bob' password 'p#w\x'
wait_for 20 has_address client
case_result pppoe_login "$(address client)"
wait_for 5 test -s /tmp/pppoe_connected
ip netns exec client ping -c 2 -W 2 10.5.0.1 >/dev/null
case_result pppoe_record "$(cut -f2- /tmp/pppoe_connected | tr '\t' ' '), $(pid_ok "$(cut -f1 /tmp/pppoe_connected)")"
kill "$cpid"
wait "$cpid"
wait_for 10 empty /tmp/pppoe_connected
wait_for 5 test -s /tmp/pppoe_peer.db
case_result pppoe_totals "$(wc -l </tmp/pppoe_connected) connected, $(awk -F '\t\t' '{ print NF, $4, ($2 > 0 && $3 > 0 ? "bytes counted" : "no bytes") }' /tmp/pppoe_peer.db)"
# The hook itself, as pppd runs it, for peers whose names hold each other.
printf '7\t\t70\t\t700\t\tbobby\n2\t\t20\t\t200\t\tbob\n' >>/tmp/pppoe_peer.db
env -i PATH=/sbin:/usr/sbin:/bin:/usr/bin PPPD_PID=999 PEERNAME=bob CONNECT_TIME=1 BYTES_SENT=10 BYTES_RCVD=100 \
	sh /tmp/pppoeserver/ip-down.sh ppp9 >/dev/null 2>&1
case_result pppoe_exact_totals "$(awk -F '\t\t' '$4 != "#bob" { print $4, $1, $2, $3 }' /tmp/pppoe_peer.db | tr '\n' '|')"
client client /tmp/pppoe-wrong.log plugin rp-pppoe.so nic-vethC user '#bob' password 'wrong'
wait "$cpid"
case_result pppoe_wrong_password "status $?, $(wc -l </tmp/pppoe_connected) connected, $(ip -n client link show ppp0 >/dev/null 2>&1 && echo link || echo no link)"
case_result pppoe_refused_account "$(client client /tmp/pppoe-off.log plugin rp-pppoe.so nic-vethC user carol password pw2; wait "$cpid"; echo status $?)"
service pppoeserver stop >/dev/null 2>&1
case_result pppoe_stopped "$(cat /tmp/pppoe-server.k) -k dropped, $(ls /tmp/pppoeserver | tr '\n' ' ')"

# ---- PPTP: a client on the far end of vethP ----
ip netns add pclient
ip link add vethP type veth peer name vethQ netns pclient
ip addr add 10.6.0.1/24 dev vethP
ip link set vethP up
ip -n pclient addr add 10.6.0.2/24 dev vethQ
ip -n pclient link set vethQ up
ip -n pclient link set lo up
service pptpd start >/tmp/start.log 2>&1
ln -sf /tmp/pptpd/chap-secrets /etc/ppp/chap-secrets
client pclient /tmp/pptp-client.log pty '/usr/sbin/pptp 10.6.0.1 --nolaunchpppd' user alice password 's3cret pw' \
	require-mppe-128
wait_for 20 has_address pclient
case_result pptp_login "$(address pclient), $(grep -c 'MPPE 128-bit stateless compression enabled' /tmp/pptp-client.log) MPPE"
wait_for 5 test -s /tmp/pptp_connected
ip netns exec pclient ping -c 2 -W 2 192.168.77.1 >/dev/null
case_result pptp_record "$(cut -d ' ' -f2- /tmp/pptp_connected), $(pid_ok "$(cut -d ' ' -f1 /tmp/pptp_connected)")"
kill "$cpid"
wait "$cpid"
wait_for 10 empty /tmp/pptp_connected
wait_for 5 test -s /tmp/pptp_peer.db
case_result pptp_totals "$(wc -l </tmp/pptp_connected) connected, $(awk '{ print NF, $1 }' /tmp/pptp_peer.db)"
printf 'jxdoe 5 2 2\nj.doe 10 1 1\n' >>/tmp/pptp_peer.db
env -i PATH=/sbin:/usr/sbin:/bin:/usr/bin PPPD_PID=999 PEERNAME=j.doe CONNECT_TIME=30 BYTES_SENT=2048 \
	BYTES_RCVD=4096 sh /tmp/pptpd/ip-down ppp9 >/dev/null 2>&1
case_result pptp_exact_totals "$(grep -v '^alice ' /tmp/pptp_peer.db | tr '\n' '|')"
client pclient /tmp/pptp-wrong.log pty '/usr/sbin/pptp 10.6.0.1 --nolaunchpppd' user alice password wrong
wait "$cpid"
case_result pptp_wrong_password "status $?, $(wc -l </tmp/pptp_connected) connected"
service pptpd stop >/dev/null 2>&1
case_result pptp_stopped "$(pidof pptpd || echo no pptpd), $(ls /tmp/pptpd | tr '\n' ' ')"
true
)guest";

// The totals hooks are also run by hand with figures that can be added up. For bob, 2 20 200 plus
// CONNECT_TIME 1, BYTES_SENT 10 and BYTES_RCVD 100 gives 3 30 300, while bobby, whose name begins
// with bob, keeps 7 70 700. For j.doe, 10 plus 30 gives 40, and the bytes are added in units of
// 1024: 1 + 2048/1024 is 3 and 1 + 4096/1024 is 5. jxdoe would match j.doe read as a pattern, so
// its unchanged line shows that the name is compared literally.
TEST(guest_ppp_servers, debian_clients_log_in_to_the_routers_pppoe_and_pptp_servers)
{
	// Holds more than the script calls by name: pptpctrl is what pptpd starts for each connection,
	// and the /usr/lib directories are there for the plug-ins loaded at run time, such as the
	// client's rp-pppoe.so.
	const std::vector<std::string> programs = {"ip",    "pppd",     "/usr/lib/pppd",  "pppoe-server", "pppoe",
	                                           "pptpd", "pptpctrl", "/usr/lib/pptpd", "pptp"};
	// An empty list from guest_missing is the condition to go on; the same list is the second
	// argument, so that the absent entries can be named.
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result r = run_guest(script, programs);
	// The table's texts exist only as far as the script got, so an unfinished run ends the test
	// here instead of failing case after case.
	ASSERT_TRUE(r.finished) << r.tail();
	// The script's last command is true, so a non-zero status left by the last case does not show
	// here.
	EXPECT_EQ(r.status, 0) << r.tail();
	static constexpr struct {
		// The name must equal the first argument of a case_result call in the script, as it is the
		// key the text is looked up by.
		const char *name, *text;
	} cases[] = {
		{"pppoe_login", "10.5.0.100 peer 10.5.0.1"},
		{"pppoe_record", "ppp0 10.5.0.100 #bob, pid of pppd"},
		{"pppoe_totals", "0 connected, 4 #bob bytes counted"},
		// pppd's status when the peer refused the login.
		// Only bob's line has the link's figures added.
		{"pppoe_exact_totals", "bobby 7 70 700|bob 3 30 300|"},
		{"pppoe_wrong_password", "status 19, 0 connected, no link"},
		{"pppoe_refused_account", "status 19"},
		{"pppoe_stopped", "1 -k dropped, "},
		{"pptp_login", "192.168.77.10 peer 192.168.77.1, 1 MPPE"},
		{"pptp_record", "ppp0 192.168.77.10 10.6.0.2 alice, pid of pppd"},
		{"pptp_totals", "0 connected, 4 alice"},
		{"pptp_exact_totals", "jxdoe 5 2 2|j.doe 40 3 5|"},
		{"pptp_wrong_password", "status 19, 0 connected"},
		{"pptp_stopped", "no pptpd, ip-down ip-up options.pptpd pptpd.conf "},
	};
	// EXPECT_EQ lets the loop go on after a mismatch, so one run shows every case that differs.
	for (const auto &c : cases)
		EXPECT_EQ(r.text(c.name), c.text) << "case " << c.name << "\n" << r.tail(80);
}

}  // namespace
