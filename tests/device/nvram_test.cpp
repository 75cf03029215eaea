// The settings store through the nvram command, in a simulated device.
#include "device.h"

TEST(nvram_command, set_get_roundtrip)
{
	device d;
	d.set("lan_ipaddr", "10.0.0.1");
	EXPECT_EQ(d.get("lan_ipaddr"), "10.0.0.1");
}
