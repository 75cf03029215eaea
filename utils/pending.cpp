// Routines of this subsystem that are not built yet.
#include "core/routines.h"

int beep_main(int, char **)
{
	return not_built("beep_main");
}

int ledtracking_main(int, char **)
{
	return not_built("ledtracking_main");
}
