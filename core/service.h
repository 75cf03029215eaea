// The outside doors of the program.
#pragma once

#include "core/registry.h"

#include <span>
#include <vector>

using registry_view = std::span<const service_entry>;

// The dispatch over a table of rows (the program's registry, or a test's);
// a link's over the rows with a main routine by name (link_rows, or a test's).
int service_dispatch(registry_view reg, int argc, char **argv);
int link_dispatch(link_index rows, const char *base, int argc, char **argv);
// The row a link's file name reaches (its own, or its alias's), or null.
const service_entry *link_row(link_index rows, const char *base);

// "service <name> <command> ...": the registry dispatch; "rc <name> <command>"
// is the same door under the name event scripts link to.
inline constexpr const char *rc_command = "rc";
int service_main(int argc, char **argv);
// A link named after a row, or one of its aliases: that row's main routine.
int link_main(const char *base, int argc, char **argv);
// The firmware's service commands (startservice, stopservices, ...); -2 when
// base is none of them.
int firmware_command(const char *base, int argc, char **argv);
std::vector<const char *> firmware_command_names();

// Every name the program is installed under besides "service": rc, the
// firmware commands, the aliases and one for each row with a main routine.
std::vector<const char *> link_names(registry_view reg);
