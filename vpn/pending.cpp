// Routines of this subsystem that are not built yet.
#include "core/routines.h"

void start_openvpn()
{
	not_built("start_openvpn");
}

void stop_openvpn()
{
	not_built("stop_openvpn");
}

void start_openvpnserver()
{
	not_built("start_openvpnserver");
}

void stop_openvpnserver()
{
	not_built("stop_openvpnserver");
}

void start_openvpnserversys()
{
	not_built("start_openvpnserversys");
}

void stop_openvpnserversys()
{
	not_built("stop_openvpnserversys");
}

void start_openvpnserverwan()
{
	not_built("start_openvpnserverwan");
}

void stop_openvpnserverwan()
{
	not_built("stop_openvpnserverwan");
}

void stop_openvpn_wandone()
{
	not_built("stop_openvpn_wandone");
}
