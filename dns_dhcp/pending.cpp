// Routines of this subsystem that are not built yet.
#include "core/routines.h"

// Reports each routine's name to not_built and does nothing else: dhcp6c_state_main returns the
// result to its caller, while the start, stop and restart routines drop it and so give their
// callers no sign of failure.
int dhcp6c_state_main(int, char **)
{
	return not_built("dhcp6c_state_main");
}

void start_dhcp6c()
{
	not_built("start_dhcp6c");
}

void stop_dhcp6c()
{
	not_built("stop_dhcp6c");
}

void start_dhcp6s()
{
	not_built("start_dhcp6s");
}

void stop_dhcp6s()
{
	not_built("stop_dhcp6s");
}

void start_dhcpfwd()
{
	not_built("start_dhcpfwd");
}

void stop_dhcpfwd()
{
	not_built("stop_dhcpfwd");
}

void start_ipv6()
{
	not_built("start_ipv6");
}

void stop_ipv6()
{
	not_built("stop_ipv6");
}

void start_radvd()
{
	not_built("start_radvd");
}

void stop_radvd()
{
	not_built("stop_radvd");
}

void restart_radvd()
{
	not_built("restart_radvd");
}
