// The outside doors of the program.
#pragma once

// "service <name> <command> ...": the registry dispatch.
int service_main(int argc, char **argv);
// A link named after a row: that row's main routine.
int link_main(const char *base, int argc, char **argv);
// The firmware's service commands (startservice, stopservices, ...); -2 when
// base is none of them.
int firmware_command(const char *base, int argc, char **argv);
