// The service registry: the program's outside door to every routine.
#pragma once

#include <cstddef>

// Rows name the routines they have ({.name = "dhcpc", .stop = stop_dhcpc,
// .main = dhcpc_main}); the others are absent.
struct service_entry {
	const char *name;
	void (*start)() = nullptr;
	const char *(*deps)() = nullptr;  // NVRAM keys whose change needs a new start
	const char *(*proc)() = nullptr;  // process that runs while the service is up
	void (*stop)() = nullptr;
	int (*main)(int argc, char **argv) = nullptr;
	void (*restart)() = nullptr;
	// No link of that name is installed: the row shares its name with the
	// daemon it starts (a link in /sbin would be found first on PATH), and
	// its main routine is reached as "service NAME main ...".
	bool no_link = false;
};

constexpr size_t service_count = 152;
extern const service_entry service_registry[service_count];

// File names under which event programs run the program (links to /sbin/rc)
// that are not the name of the row whose main routine serves them.
struct link_alias {
	const char *file;
	const char *row;
};

inline constexpr link_alias link_aliases[] = {
	{"ip-up", "ipup"},                // pppd's /tmp/ppp/ip-up
	{"ip-down", "ipdown"},            // pppd's /tmp/ppp/ip-down
	{"dhcp6c-state", "dhcp6c_state"}, // the DHCPv6 client's /sbin/dhcp6c-state
};
