// The WAN port's default MAC address.
#include "wan/wan.h"

#include "platform/nvram.h"
#include "platform/utils.h"

std::string wan_default_mac()
{
	std::string mac = getSystemMac();
	// This board's WAN port uses the system MAC itself.
	if (getRouterBrand() == 48409 || nvram_match("wan_proto", "disabled"))
		return mac;
	MAC_ADD(mac);
	if (nvram_match("port_swap", "1")) {
		std::string swapped = nvram_safe_get("et1macaddr");
		if (!swapped.empty())
			mac = swapped;
		MAC_ADD(mac);
	}
	return mac;
}
