// Routines of this subsystem that are not built yet.
#include "core/routines.h"

int addpppoeconnected_main(int, char **)
{
	return not_built("addpppoeconnected_main");
}

int addpppoetime_main(int, char **)
{
	return not_built("addpppoetime_main");
}

int delpppoeconnected_main(int, char **)
{
	return not_built("delpppoeconnected_main");
}

void start_pppoeserver()
{
	not_built("start_pppoeserver");
}

void stop_pppoeserver()
{
	not_built("stop_pppoeserver");
}

void start_pptpd()
{
	not_built("start_pptpd");
}

void stop_pptpd()
{
	not_built("stop_pptpd");
}

int pptpd_main(int, char **)
{
	return not_built("pptpd_main");
}
