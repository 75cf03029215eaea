// Routines of this subsystem that are not built yet.
#include "core/routines.h"

void start_lan()
{
	not_built("start_lan");
}

void stop_lan()
{
	not_built("stop_lan");
}
