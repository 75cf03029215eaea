// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "platform/nvram.h"

// Each routine here only reports through not_built(). When a real definition of a routine is
// linked in, its stub must leave the build, since C++ allows one definition of a non-inline
// function.
void start_igmprt()
{
	not_built("start_igmprt");
}

void stop_igmprt()
{
	not_built("stop_igmprt");
}

void stop_ntpc()
{
	not_built("stop_ntpc");
}

void start_olsrd()
{
	not_built("start_olsrd");
}

void stop_olsrd()
{
	not_built("stop_olsrd");
}

void start_snmp()
{
	not_built("start_snmp");
}

void stop_snmp()
{
	not_built("stop_snmp");
	// As in the stop_snmp() of daemons/snmp.cpp, the snmp_deps() list still goes to
	// nvram_delstates() here.
	nvram_delstates(snmp_deps());
}

void restart_snmp()
{
	not_built("restart_snmp");
}

void start_ttraff()
{
	not_built("start_ttraff");
}

void stop_ttraff()
{
	not_built("stop_ttraff");
	nvram_delstates(ttraff_deps());
}

void start_upnpd()
{
	not_built("start_upnpd");
}

void stop_upnpd()
{
	not_built("stop_upnpd");
}

void start_wol()
{
	not_built("start_wol");
}

void stop_wol()
{
	not_built("stop_wol");
	nvram_delstates(wol_deps());
}

void start_zebra()
{
	not_built("start_zebra");
}

void stop_zebra()
{
	not_built("stop_zebra");
}
