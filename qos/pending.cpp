// Routines of this subsystem that are not built yet.
#include "core/routines.h"

int get_nfmark_main(int, char **)
{
	return not_built("get_nfmark_main");
}

void start_qos()
{
	not_built("start_qos");
}

void stop_qos()
{
	not_built("stop_qos");
}
