// The simulated device behind the seam's doors: foreign programs answer as
// the router's would, and a crash line reaches the device's own log.
#include "tests/device/device.h"

#include <csignal>

namespace {

TEST(seam, iw_answers_from_the_radio_state_in_its_own_format)
{
	device d;
	// The fields are the second at which the station appears, its address, its signal and its
	// noise. Both stations show up at 10 s of virtual time.
	d.write("/sim/wireless/wlan0/assoc", "10 02:aa:bb:cc:dd:01 -61 -93\n10 02:aa:bb:cc:dd:02 -70 -93\n");
	// The fields are frequency, busy percentage and an optional noise: 30 becomes 300 ms busy out
	// of 1000. The -91 here gives way to the stations' -93, and the second channel, which has no
	// noise value, gets no noise line.
	d.write("/sim/wireless/wlan0/survey", "2412 30 -91\n2437 5\n");
	d.run(probe({"capture", "/tmp/st", "iw", "dev", "wlan0", "station", "dump"}));
	EXPECT_EQ(d.read("/tmp/st"), "") << "nobody before 10 s";
	// ";" separates steps within one probe run, so both captures see the clock after the sleep.
	d.run(probe({"sleep", "10", ";", "capture", "/tmp/st", "iw", "dev", "wlan0", "station", "dump", ";", "capture",
	             "/tmp/sv", "iw", "dev", "wlan0", "survey", "dump"}));
	EXPECT_EQ(d.read("/tmp/st"), "Station 02:aa:bb:cc:dd:01 (on wlan0)\n"
	                             "\tinactive time:\t10 ms\n"
	                             "\tsignal:  \t-61 dBm\n"
	                             "Station 02:aa:bb:cc:dd:02 (on wlan0)\n"
	                             "\tinactive time:\t10 ms\n"
	                             "\tsignal:  \t-70 dBm\n");
	// The stations' channel is the radio's first: its noise is theirs.
	EXPECT_EQ(d.read("/tmp/sv"), "Survey data from wlan0\n"
	                             "\tfrequency:\t\t\t2412 MHz [in use]\n"
	                             "\tnoise:\t\t\t\t-93 dBm\n"
	                             "\tchannel active time:\t\t1000 ms\n"
	                             "\tchannel busy time:\t\t300 ms\n"
	                             "Survey data from wlan0\n"
	                             "\tfrequency:\t\t\t2437 MHz\n"
	                             "\tchannel active time:\t\t1000 ms\n"
	                             "\tchannel busy time:\t\t50 ms\n");
	d.run(probe({"capture", "/tmp/st", "iw", "dev", "../wlan0", "station", "dump"}));
	EXPECT_EQ(d.read("/tmp/st"), "") << "a name that leaves the state directory";
}

// "-" leaves the tag unset, and the report then says "startup" in its place. The same line must
// reach stderr and the device's journal.
TEST(seam, a_crash_before_any_tag_is_logged_in_the_device)
{
	device d;
	run_result r = d.run(probe({"crash", "-", std::to_string(SIGSEGV)}));
	EXPECT_EQ(r.err, "platform_probe: crashed with SIGSEGV in startup\n");
	EXPECT_EQ(d.journal(), "log platform_probe: crashed with SIGSEGV in startup\n");
}

}  // namespace
