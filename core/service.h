// The outside doors of the program.
#pragma once

#include "core/registry.h"

#include <span>

using registry_view = std::span<const service_entry>;

// The dispatch over a table of rows (the program's registry, or a test's).
int service_dispatch(registry_view reg, int argc, char **argv);
int link_dispatch(registry_view reg, const char *base, int argc, char **argv);

// "service <name> <command> ...": the registry dispatch.
int service_main(int argc, char **argv);
// A link named after a row: that row's main routine.
int link_main(const char *base, int argc, char **argv);
// The firmware's service commands (startservice, stopservices, ...); -2 when
// base is none of them.
int firmware_command(const char *base, int argc, char **argv);
