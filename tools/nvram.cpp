// The nvram command: the settings store for people and scripts.
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

// Runs one settings operation per call, chosen by the first word and the exact argument count; a
// call that matches none prints the usage text and returns 1. Host setup has to succeed before the
// store is touched. Data goes to standard output through one write loop and messages to standard
// error, so scripts can capture the data alone.
static const char usage[] = "usage: nvram get KEY | set KEY=VALUE | unset KEY | show | commit\n";

int main(int argc, char **argv)
{
	if (host::init())
		return 1;
	std::string_view cmd = argc > 1 ? argv[1] : "";
	if (cmd == "get" && argc == 3) {
		if (std::optional<std::string> v = nvram_find(argv[2]))
			write_line(1, *v);
		return nvram_read_failed() ? 1 : 0;
	}
	if (cmd == "set" && argc == 3) {
		const char *eq = strchr(argv[2], '=');
		if (!eq || eq == argv[2]) {
			fputs("nvram: set needs KEY=VALUE\n", stderr);
			return 1;
		}
		// Written now, so that a failure is this command's status.
		return nvram_set(std::string_view(argv[2], size_t(eq - argv[2])), eq + 1) || nvram_flush() ? 1 : 0;
	}
	if (cmd == "unset" && argc == 3)
		return nvram_unset(argv[2]) || nvram_flush() ? 1 : 0;
	if (cmd == "show" && argc == 2) {
		std::string all = nvram_getall();
		size_t count = 0;
		for (size_t p = 0; p < all.size() && all[p]; p = all.find('\0', p) + 1) {
			size_t end = all.find('\0', p);
			write_line(1, std::string_view(all).substr(p, end - p));
			count++;
		}
		fprintf(stderr, "%zu keys, %zu bytes\n", count, all.size());
		return nvram_read_failed() ? 1 : 0;
	}
	if (cmd == "commit" && argc == 2)
		return nvram_commit() ? 1 : 0;
	fputs(usage, stderr);
	return 1;
}
