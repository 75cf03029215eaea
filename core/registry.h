// The service registry: the program's outside door to every routine.
#pragma once

#include <cstddef>

struct service_entry {
	const char *name;
	void (*start)();
	const char *(*deps)();  // NVRAM keys whose change needs a new start
	const char *(*proc)();  // process that runs while the service is up
	void (*stop)();
	int (*main)(int argc, char **argv);
	void (*restart)();
};

constexpr size_t service_count = 152;
extern const service_entry service_registry[service_count];
