// The simulated device behind the seam's doors: foreign programs answer as
// the router's would, and a crash line reaches the device's own log.
#include "tests/device/device.h"

#include <csignal>

namespace {

TEST(seam, stations_and_survey_answer_from_the_radio_state)
{
	device d;
	d.write("/sim/wireless/wlan0/assoc", "10 02:aa:bb:cc:dd:01 -61 -93\n10 02:aa:bb:cc:dd:02 -70 -93\n");
	d.write("/sim/wireless/wlan0/survey", "2412 30 -91\n2437 5\n");
	run_result r = d.run(probe({"stations", "wlan0"}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "") << "nobody before 10 s";
	r = d.run(probe({"sleep", "10", ";", "stations", "wlan0", ";", "survey", "wlan0"}));
	// The stations' channel is the radio's first: its noise is theirs; a
	// channel without a noise figure reports none.
	EXPECT_EQ(r.out, "02:AA:BB:CC:DD:01 -61\n"
	                 "02:AA:BB:CC:DD:02 -70\n"
	                 "2412 -93 1000 300 in-use\n"
	                 "2437 0 1000 50\n");
	EXPECT_NE(d.run(probe({"stations", "../wlan0"})).status, 0) << "a name that leaves the state directory";
	EXPECT_NE(d.run(probe({"survey", "../wlan0"})).status, 0);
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
