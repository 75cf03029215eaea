// One-to-one NAT: a public address per internal host, held as an alias of the
// WAN interface.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

void write_one_to_one_nat(int mode, const std::string &wanface)
{
	std::string list = nvram_safe_get("forward_ip");
	if (list.empty() ||
	    !check_value("firewall", "the WAN interface", wanface, kind::ifname, "one-to-one NAT is left out"))
		return;
	const char *wan = wanface.c_str();
	int n = 0;
	for (std::string_view entry : foreach(list)) {
		auto f = entry_fields(entry, 4);
		if (!f)
			continue;
		int alias = n++;
		const std::string *state = &(*f)[1], *pub = &(*f)[2], *priv = &(*f)[3];
		if (!check_value("firewall", "forward_ip public address", *pub, kind::ipv4, "the entry is skipped") ||
		    !check_value("firewall", "forward_ip internal address", *priv, kind::ipv4, "the entry is skipped"))
			continue;
		bool off = *state == "off";
		if (mode == 1) {
			if (!off)
				ipt_postrouting("-o %s -s %s -j SNAT --to-source %s", wan, priv->c_str(), pub->c_str());
			continue;
		}
		if (off) {
			defer_rule("-A FORWARD -i %s -d %s -j %s", wan, priv->c_str(), "tarpit");
			continue;
		}
		eval_va("ifconfig", vx_sprintf("%s:%d", wan, alias), *pub, "netmask", "255.255.255.255", "up");
		ipt_prerouting("-i %s -d %s -j DNAT --to-destination %s", wan, pub->c_str(), priv->c_str());
		defer_rule("-A FORWARD -i %s -d %s%s -j %s", wan, priv->c_str(), through_dnat, accept_target);
	}
}

void remove_nat_aliases(const std::string &wanface)
{
	if (!is_ifname(wanface))
		return;
	std::string list = nvram_safe_get("forward_ip");
	int count = 0;
	for (std::string_view entry : foreach(list)) {
		(void)entry;
		count++;
	}
	for (int n = 0; n < count; n++)
		eval_va("ifconfig", vx_sprintf("%s:%d", wanface.c_str(), n), "0.0.0.0");
}
