// The command-line utilities, through their links and through "service ... main".
#include "tests/device/device.h"

TEST(ipfmt, prints_the_address_asked_for)
{
	const struct {
		std::vector<std::string> args;
		const char *out;
	} cases[] = {
		{{"b", "10.0.0.1/8"}, "10.255.255.255\n"},
		{{"n", "10.1.2.3", "255.255.0.0"}, "10.1.0.0\n"},
		{{"N", "10.0.0.1/30"}, "255.255.255.252\n"},
		{{"b", "192.168.1.77", "255.255.255.0"}, "192.168.1.255\n"},
		{{"c", "192.168.1.77", "255.255.255.0"}, "192.168.1.77/24\n"},
		{{"n", "10.1.2.3", "255.255.0.0", "ignored"}, "10.1.0.0\n"},
		{{"bogus", "10.0.0.1/32"}, "10.0.0.1\n"},  // only the first letter counts
	};
	device d;
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"ipfmt"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		EXPECT_EQ(r.status, 0) << c.args[1];
		EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
		EXPECT_EQ(r.err, "");
	}
}

TEST(ipfmt, errors_and_usage)
{
	const std::string usage = "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\n"
	                          "print options:\n        b  : broadcast\n        n  : network\n        c  : cidr\n"
	                          "        N  : netmask\n\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;
	} cases[] = {
		{{}, 0, usage + "\n", ""},
		{{"b"}, 0, usage + "\n", ""},
		{{"b", "10.0.0.1"}, 1, "", "invalid cidr string\n"},
		{{"b", "10.0.0.1/"}, 1, "", "invalid cidr string\n"},
		{{"b", "10.0.0.1/33"}, 1, "", "invalid cidr string\n"},
		{{"b", "ten/8"}, 1, "", "invalid cidr string\n"},
		{{"b", "10.0.0.x", "255.0.0.0"}, 1, "", "invalid address\n"},
		{{"b", "10.0.0.1", "mask"}, 1, "", "invalid netmask\n"},
		{{"x", "10.0.0.1/8"}, 0, "", "invalid option\n" + usage},
	};
	device d;
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"ipfmt"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		EXPECT_EQ(r.status, c.status) << argv.size();
		EXPECT_EQ(r.out, c.out) << argv.size();
		EXPECT_EQ(r.err, c.err) << argv.size();
	}
}

TEST(ipfmt, through_the_service_command_the_arguments_shift)
{
	device d;
	run_result r = d.service({"ipfmt", "main", "n", "10.1.2.3", "255.255.0.0"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "10.1.0.0\n");
	// Two shifted arguments are the address/prefix form.
	EXPECT_EQ(d.service({"ipfmt", "main", "N", "10.0.0.1/30"}).out, "255.255.255.252\n");
}

// The indicators run until the device stops; the test stops it at a virtual
// uptime and reads the pin changes and pauses from the journal.
struct indicator_run {
	std::vector<std::string> pins;  // "gpio PIN LEVEL"
	std::vector<std::string> sleeps;
	std::string err;
	int status;
};

static indicator_run run_indicator(const device &d, const std::vector<std::string> &argv, int stop_at)
{
	d.write("/sim/poweroff", std::to_string(stop_at) + "\n");
	d.clear_journal();
	run_result r = d.run(argv);
	indicator_run out{{}, {}, r.err, r.status};
	for (const std::string &l : d.journal_lines()) {
		if (l.rfind("kernel gpio ", 0) == 0)
			out.pins.push_back(l.substr(7));
		else if (l.rfind("sleep ", 0) == 0)
			out.sleeps.push_back(l.substr(6));
	}
	return out;
}

TEST(beep, blink_interval_follows_the_snr)
{
	const struct {
		int signal, noise;
		const char *sleep;
		const char *message;
	} cases[] = {
		{-65, -95, "0.066", "snr is 30, beep interval 66\n"},
		{-95, -95, "2.046", "snr is 0, beep interval 2046\n"},
	};
	for (const auto &c : cases) {
		device d;
		d.write("/sim/wireless/wlan0/assoc",
		        "00:11:22:33:44:55 " + std::to_string(c.signal) + " " + std::to_string(c.noise) + "\n");
		indicator_run r = run_indicator(d, {"beep", "wlan0", "5", "1"}, 10);
		EXPECT_EQ(r.status, 0);
		ASSERT_GE(r.pins.size(), 2u) << r.err;
		EXPECT_EQ(r.pins[0], "gpio 5 0");  // on is the level opposite the polarity
		EXPECT_EQ(r.pins[1], "gpio 5 1");
		EXPECT_EQ(r.sleeps[0], c.sleep);
		EXPECT_EQ(r.sleeps[1], c.sleep);
		EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
	}
}

TEST(beep, waits_for_a_station_and_never_spins)
{
	device d;
	// Nobody at first; a station with a perfect link from 12 s on, then an
	// invalid reading from 20 s on.
	d.write("/sim/wireless/wlan0/assoc", "12 00:11:22:33:44:55 -40 -95\n20 00:11:22:33:44:55 -99 -95\n");
	indicator_run r = run_indicator(d, {"beep", "wlan0", "3", "0"}, 25);
	EXPECT_EQ(r.err.substr(0, 32), "not associated, wait 5 seconds\nn");
	EXPECT_NE(r.err.find("snr perfect, full beep (55)\n"), std::string::npos);
	EXPECT_NE(r.err.find("snr is -4, invalid\n"), std::string::npos);
	// Every repeated measurement paused: virtual time ran out in a bounded
	// number of rounds.
	EXPECT_LT(r.sleeps.size(), 200u);
	EXPECT_EQ(r.pins[0], "gpio 3 1");
}

TEST(beep, usage)
{
	device d;
	run_result r = d.run({"beep", "wlan0", "5"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, d.path("/sbin/beep") + " <interface> <gpio> <polarity>\n");
}

TEST(ledtracking, pin_rhythm_from_the_snr)
{
	device d;
	// snr-max 36: snr_min 6, range 30. A test SNR of 36 holds the pin at the
	// polarity in 50 ms cycles.
	indicator_run r = run_indicator(d, {"ledtracking", "wlan0", "7", "1", "36", "36"}, 1);
	EXPECT_EQ(r.err.substr(0, 15), "use testsnr 36\n");
	ASSERT_GE(r.pins.size(), 3u);
	EXPECT_EQ(r.pins[0], "gpio 7 1");
	EXPECT_EQ(r.pins[1], "gpio 7 1");
	EXPECT_EQ(r.sleeps[0], "0.05");
	EXPECT_NE(r.err.find("snr >= snr_max - snr_min\n7,1\n"), std::string::npos);
	// An SNR of 6 or less toggles the pin every 500 ms.
	r = run_indicator(d, {"ledtracking", "wlan0", "7", "1", "36", "3"}, 3);
	ASSERT_GE(r.pins.size(), 3u);
	EXPECT_EQ(r.pins[0], "gpio 7 1");
	EXPECT_EQ(r.pins[1], "gpio 7 0");
	EXPECT_EQ(r.pins[2], "gpio 7 1");
	EXPECT_EQ(r.sleeps[0], "0.5");
	EXPECT_NE(r.err.find("else\n7,1\nelse\n7,0\n"), std::string::npos);
	// Midway: level 15 of 30 gives 1000 - 15 * 875 / 30 = 563 units of 500 us.
	r = run_indicator(d, {"ledtracking", "wlan0", "7", "1", "36", "21"}, 2);
	EXPECT_EQ(r.sleeps[0], "0.2815");
}

TEST(ledtracking, measures_the_first_station_and_usage)
{
	device d;
	d.write("/sim/wireless/wlan0/assoc", "00:11:22:33:44:55 -60 -90\n");
	indicator_run r = run_indicator(d, {"ledtracking", "wlan0", "2", "0", "36"}, 2);
	EXPECT_NE(r.err.find("else\n2,1\n"), std::string::npos) << r.err;
	run_result u = d.run({"ledtracking", "wlan0", "2", "0"});
	EXPECT_EQ(u.status, 1);
	EXPECT_EQ(u.err, d.path("/sbin/ledtracking") + " <interfacex> <gpio> <polarity> <snr-max>\n");
}
