// gpio: a GPIO pin set, read, or watched from the command line.
#include "core/routines.h"
#include "platform/check.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Between two readings of a watched pin, so the watch leaves the CPU of a
// small router free (20 readings a second). A pulse shorter than the pause
// can fall between two readings and go unseen.
constexpr unsigned poll_pause_us = 50000;

[[noreturn]] void poll_pin(int pin)
{
	int last = 0;
	for (bool first = true;; first = false) {
		int value = get_gpio(pin);
		if (first || value != last) {
			printf("%02X\n", unsigned(value));
			// A reader on a pipe sees each change as it happens.
			fflush(stdout);
			last = value;
		}
		vx_usleep(poll_pause_us);
	}
}

}  // namespace

int gpio_main(int argc, char **argv)
{
	if (argc != 3 || !is_decimal(argv[2], 0, 65535)) {
		fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
		return 1;
	}
	const char *cmd = argv[1];
	int pin = atoi(argv[2]);
	if (!strcmp(cmd, "poll"))
		poll_pin(pin);
	if (!strcmp(cmd, "enable"))
		set_gpio(pin, 1);
	else if (!strcmp(cmd, "disable"))
		set_gpio(pin, 0);
	else if (!strcmp(cmd, "init"))
		get_gpio(pin);
	return 0;
}
