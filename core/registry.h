// The service registry: the program's outside door to every routine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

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

// The rows with a main routine in the order of their names, made when the
// table is compiled: every event comes in through a link, and finds its row by
// a binary search (link_row) rather than a walk of the table.
using link_index = std::span<const service_entry *const>;
extern const link_index link_rows;

template <size_t N> constexpr size_t main_rows(const service_entry (&reg)[N])
{
	return size_t(std::count_if(reg, reg + N, [](const service_entry &e) { return e.main != nullptr; }));
}

template <size_t M, size_t N> constexpr std::array<const service_entry *, M> rows_by_name(const service_entry (&reg)[N])
{
	std::array<const service_entry *, M> rows{};
	size_t n = 0;
	for (const service_entry &e : reg)
		if (e.main)
			rows[n++] = &e;
	std::sort(rows.begin(), rows.end(),
	          [](const service_entry *a, const service_entry *b) { return std::string_view(a->name) < b->name; });
	return rows;
}

// False when two of the rows share a name: a search would find either.
template <size_t M> constexpr bool names_differ(const std::array<const service_entry *, M> &rows)
{
	for (size_t i = 1; i < M; i++)
		if (std::string_view(rows[i - 1]->name) == rows[i]->name)
			return false;
	return true;
}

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
