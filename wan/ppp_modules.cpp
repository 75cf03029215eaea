// The kernel's PPP modules, and the PPPoE relay between the WAN and the LAN.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <string>

void start_pppmodules()
{
	insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty "
	       "ppp_mppe pppox pppoe");
}

// The zlib modules stay: others may use them.
void stop_pppmodules()
{
	rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
}

void stop_pppoerelay()
{
	stop_process("pppoe-relay", "daemon");
}

void start_pppoerelay()
{
	stop_pppoerelay();
	if (!nvram_match("pppoerelay_enable", "1"))
		return;
	std::string wan = wan_lower_interface();
	eval_va("pppoe-relay", "-S", wan, "-C", "br0");
}
