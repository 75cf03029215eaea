// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "platform/utils.h"

int not_built(const char *routine)
{
	vx_loginfo("service", "%s: not built yet", routine);
	return -1;
}

