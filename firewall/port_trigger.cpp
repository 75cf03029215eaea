// The rules of the trigger_out chain: outgoing traffic to a trigger port
// opens the related ports back to the sender.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/utils.h"

#include <string>

namespace {

bool port_pair(const std::string &first, const std::string &last)
{
	const char *skipped = "the trigger is skipped";
	if (!check_value("firewall", "port_trigger port", first, kind::port, skipped) ||
	    !check_value("firewall", "port_trigger port", last, kind::port, skipped))
		return false;
	if (std::stoi(first) > std::stoi(last)) {
		vx_loginfo("firewall", "port_trigger range %s-%s runs backwards; %s", first.c_str(), last.c_str(), skipped);
		return false;
	}
	return true;
}

}  // namespace

void write_port_triggers(std::string_view port_trigger)
{
	for (std::string_view entry : foreach(port_trigger)) {
		std::string f[7];
		bool complete = true;
		for (int i = 0; i < 7 && complete; i++) {
			auto v = getentrybyidx(entry, i);
			complete = v.has_value();
			if (complete)
				f[i] = *v;
		}
		if (!complete || f[1] == "off")
			continue;
		const std::string &proto = f[2];
		if ((proto != "tcp" && proto != "udp" && proto != "both") || !port_pair(f[3], f[4]) ||
		    !port_pair(f[5], f[6]))
			continue;
		const char *t1 = f[3].c_str(), *t2 = f[4].c_str(), *r1 = f[5].c_str(), *r2 = f[6].c_str();
		if (proto != "both") {
			ipt_append("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto %s "
				   "--trigger-match %s-%s --trigger-relate %s-%s",
				   proto.c_str(), proto.c_str(), t1, t2, proto.c_str(), t1, t2, r1, r2);
			continue;
		}
		for (const char *p : {"tcp", "udp"})
			ipt_append("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
				   "--trigger-match %s-%s --trigger-relate %s-%s",
				   p, t1, t2, t1, t2, r1, r2);
	}
}
