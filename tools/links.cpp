// Writes the names the program is installed under, one a line, from its
// compiled table: the install step and the simulated-device helper read the
// file, so a link can never go missing from how the source is laid out.
//
//   service_links FILE
#include "core/service.h"

#include <cstdio>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s FILE\n", argv[0]);
		return 1;
	}
	FILE *f = fopen(argv[1], "w");
	if (!f) {
		perror(argv[1]);
		return 1;
	}
	for (const char *name : link_names(service_registry))
		fprintf(f, "%s\n", name);
	if (fclose(f)) {
		perror(argv[1]);
		return 1;
	}
	return 0;
}
