// A mesh of two of the guest's simulated radios, both set up by the router:
// the radio bring-up makes radios 0 and 1 mesh points with SAE and starts a
// wpa_supplicant for each, mesh_params applies the mesh parameters; the two
// open a peer link, and a frame crosses it.
#include "tests/guest/guest.h"
#include "tests/guest/wifi_guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both ends are in one kernel: an address of the other end is a local one,
// so the test asks with a probe from no address (duplicate-address
// detection), which the other end answers over the air.
const std::string script = R"guest(
nvram set wlan2_net_mode=disabled
for n in 0 1; do
	nvram set wlan${n}_mode=mesh
	nvram set wlan${n}_net_mode=ng-only
	nvram set wlan${n}_channel=2412
	nvram set wlan${n}_channelbw=20
	nvram set wlan${n}_ssid='router mesh'
	nvram set wlan${n}_akm=psk3
	nvram set wlan${n}_sae_key='mesh pass 3'
	nvram set wlan${n}_bridged=0
	nvram set wlan${n}_ipaddr=10.9.0.$((n + 1))
	nvram set wlan${n}_netmask=255.255.255.0
	# The supplicant's messages go to the system log.
	nvram set wlan${n}_wpa_debug=1
done
nvram set wlan0_mesh_ttl=7
service configurewifi start >/tmp/start.log 2>&1
mesh_params >>/tmp/start.log 2>&1
case_result params "$? $(iw dev wlan0 get mesh_param mesh_ttl)"
estab() { iw dev "$1" station dump | grep -q 'mesh plink:.*ESTAB'; }
for n in 0 1; do
	wait_for 30 estab wlan$n
	case_result peer$n $(iw dev wlan$n station dump | grep -Eo '^Station [0-9a-f:]*|mesh plink:.*')
	wait_for 10 grep -q "wlan$n: MESH-PEER-CONNECTED" /tmp/messages
	case_result event$n "$(grep -o "wlan$n: MESH-PEER-CONNECTED.*" /tmp/messages | head -n 1)"
done
case_result probe "$(arping -D -c 3 -w 5 -I wlan0 10.9.0.2 | grep -o 'Unicast reply from [0-9.]* \[[0-9a-fA-F:]*\]' | head -n 1)"
true
)guest";

}  // namespace

TEST(guest_wireless_mesh, two_radios_of_the_router_form_an_sae_mesh)
{
	const std::vector<std::string> programs = {"wpa_supplicant", "iw"};
	NEED(guest_missing(programs).empty(), guest_missing(programs));
	guest_result g = run_guest(guest_board(hwsim_radios) + debian_daemons() + script, programs);
	ASSERT_TRUE(g.finished) << g.tail();
	EXPECT_EQ(g.text("params"), "0 7") << g.tail(80);
	EXPECT_EQ(g.text("peer0"), "Station 02:00:00:00:01:00 mesh plink: ESTAB") << g.tail(80);
	EXPECT_EQ(g.text("peer1"), "Station 02:00:00:00:00:00 mesh plink: ESTAB");
	EXPECT_EQ(g.text("event0"), "wlan0: MESH-PEER-CONNECTED 02:00:00:00:01:00");
	EXPECT_EQ(g.text("event1"), "wlan1: MESH-PEER-CONNECTED 02:00:00:00:00:00");
	EXPECT_EQ(g.text("probe"), "Unicast reply from 10.9.0.2 [02:00:00:00:01:00]");
}
