// The router's mesh parameters as the kernel takes them: the commands of
// mesh_params for a mesh interface, from a simulated device, run by Debian's
// iw on a joined mesh of the guest's simulated radios, and read back.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"
#include "tests/guest/guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

TEST(guest_mesh_params, the_kernel_takes_every_mesh_parameter_the_router_sets)
{
	NEED(guest_missing({"iw"}).empty(), guest_missing({"iw"}));
	device d;
	d.seed({{"wlan0_mode", "mesh"}, {"wlan0_mesh_ttl", "7"}, {"wlan0_mesh_rssi_threshold", "-70"}});
	ASSERT_EQ(d.run({"mesh_params"}).status, 0);
	std::vector<std::string> cmds;
	for (const std::string &l : d.journal_lines())
		if (l.starts_with("run iw dev wlan0 set mesh_param "))
			cmds.push_back(l.substr(4));
	ASSERT_EQ(cmds.size(), 28u);

	std::string script = "ip link set wlan0 down\niw dev wlan0 set type mp\nip link set wlan0 up\n"
			     "iw dev wlan0 mesh join guestmesh freq 2412\n";
	for (size_t i = 0; i < cmds.size(); i++)
		script += "out=$(" + cmds[i] + " 2>&1); case_result c" + std::to_string(i) +
		          " \"$? $(echo \"$out\" | head -n 1)\"\n";
	script += "case_result ttl \"$(iw dev wlan0 get mesh_param mesh_ttl)\"\n"
		  "case_result rssi \"$(iw dev wlan0 get mesh_param mesh_rssi_threshold)\"\n"
		  "true\n";
	guest_result g = run_guest(script, {"iw"});
	ASSERT_TRUE(g.finished) << g.tail();
	for (size_t i = 0; i < cmds.size(); i++)
		EXPECT_EQ(g.text("c" + std::to_string(i)).substr(0, 2), "0 ")
			<< cmds[i] << ": " << g.text("c" + std::to_string(i));
	EXPECT_EQ(g.text("ttl").substr(0, 1), "7") << g.text("ttl");
	EXPECT_NE(g.text("rssi").find("-70"), std::string::npos) << g.text("rssi");
}
