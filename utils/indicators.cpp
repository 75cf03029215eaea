// beep and ledtracking: a GPIO pin as a signal-strength indicator of a
// wireless client link, for aligning antennas. Both run until killed.
#include "core/routines.h"
#include "platform/utils.h"
#include "platform/wireless.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Where a measurement is repeated at once, a short pause keeps the loop from
// taking the whole CPU of a small router.
constexpr unsigned remeasure_pause_us = 100000;

// Polls without limit until a station is listed. A failed query and an empty list are treated
// alike, so macs[0] exists on return.
std::string wait_for_station(const char *ifname)
{
	std::vector<std::string> macs;
	while (getassoclist(ifname, macs) < 1 || macs.empty()) {
		fputs("not associated, wait 5 seconds\n", stderr);
		vx_sleep(5);
	}
	return macs[0];
}

// Signal minus noise: -65 and -95 give 30.
int snr_of(const char *ifname, const std::string &mac)
{
	return getwifiinfo(ifname, mac, WIFIINFO_SIGNAL) - getwifiinfo(ifname, mac, WIFIINFO_NOISE);
}

}  // namespace

int beep_main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
		return 1;
	}
	const char *ifname = argv[1];
	int gpio = atoi(argv[2]), polarity = atoi(argv[3]);
	// Looked up once, so the loop measures this one station for the whole run.
	std::string mac = wait_for_station(ifname);
	for (;;) {
		int snr = snr_of(ifname, mac);
		if (snr < 0) {
			fprintf(stderr, "snr is %d, invalid\n", snr);
			vx_usleep(remeasure_pause_us);
		} else if (snr <= 30) {
			// Milliseconds for each half of a beep: 2046 at snr 0, 66 at snr 30. Counting from 31
			// keeps the pause above zero at 30.
			int interval = (31 - snr) * 66;
			fprintf(stderr, "snr is %d, beep interval %d\n", snr, interval);
			set_gpio(gpio, 1 - polarity);
			vx_usleep(unsigned(interval) * 1000);
			set_gpio(gpio, polarity);
			vx_usleep(unsigned(interval) * 1000);
		} else {
			fprintf(stderr, "snr perfect, full beep (%d)\n", snr);
			set_gpio(gpio, 1 - polarity);
			vx_usleep(remeasure_pause_us);
		}
	}
}

int ledtracking_main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "%s <interfacex> <gpio> <polarity> <snr-max>\n", argv[0]);
		return 1;
	}
	const char *ifname = argv[1];
	int gpio = atoi(argv[2]), polarity = atoi(argv[3]), snr_max = atoi(argv[4]);
	// The optional fifth argument replaces the measurement, so no station is needed.
	bool test = argc == 6;
	int test_snr = test ? atoi(argv[5]) : 0;
	if (test)
		fprintf(stderr, "use testsnr %d\n", test_snr);
	int snr_min = snr_max / 6, range = snr_max - snr_min, state = 0;
	for (;;) {
		int snr = test_snr;
		if (!test) {
			// Looked up on every pass, so a changed station is followed.
			std::string mac = wait_for_station(ifname);
			snr = snr_of(ifname, mac);
		}
		if (snr < 0) {
			fprintf(stderr, "snr is %d, invalid\n", snr);
			vx_usleep(remeasure_pause_us);
			continue;
		}
		int level = snr - snr_min < 0 ? 0 : snr - snr_min;
		int delay;
		// level is never negative, so passing this test also means range is above zero and can be
		// divided by.
		if (level < range) {
			fputs("else\n", stderr);
			state = !state;
			// With snr_max 60, snr_min is 10 and range 50; snr 35 gives level 25 and a delay of
			// 1000 - 437 = 563.
			delay = 1000 - level * 875 / range;
		} else {
			fputs("snr >= snr_max - snr_min\n", stderr);
			state = polarity;
			delay = 100;
		}
		// delay is a full blink cycle in milliseconds; times 500 is half of it in microseconds.
		vx_usleep(unsigned(delay) * 500);
		set_gpio(gpio, state);
		fprintf(stderr, "%d,%d\n", gpio, state);
	}
}
