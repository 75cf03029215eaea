// The rules of the trigger_out chain: outgoing traffic to a trigger port
// opens the related ports back to the sender.
#include "firewall/firewall.h"
#include "platform/utils.h"

#include <string>

// Writes TRIGGER rules for the port_trigger entries that are not off and pass the checks. Fields 3
// and 4 bound the trigger ports, 5 and 6 the ports opened in return. An entry for one protocol
// gives one rule, "both" gives two.
void write_port_triggers(std::string_view port_trigger)
{
	const char *skipped = "the trigger is skipped";
	for (std::string_view entry : foreach(port_trigger)) {
		auto fields = entry_fields(entry, 7);
		if (!fields || (*fields)[1] == "off")
			continue;
		const std::vector<std::string> &f = *fields;
		const std::string &proto = f[2];
		if ((proto != "tcp" && proto != "udp" && proto != "both") ||
		    !port_pair_ok("port_trigger", f[3], f[4], skipped) ||
		    !port_pair_ok("port_trigger", f[5], f[6], skipped))
			continue;
		// The trigger range is written two ways: 6000:6010 for --dport, 6000-6010 for
		// --trigger-match.
		const char *t1 = f[3].c_str(), *t2 = f[4].c_str(), *r1 = f[5].c_str(), *r2 = f[6].c_str();
		if (proto != "both") {
			ipt_append("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out "
			           "--trigger-proto %s "
			           "--trigger-match %s-%s --trigger-relate %s-%s",
			           proto.c_str(), proto.c_str(), t1, t2, proto.c_str(), t1, t2, r1, r2);
			continue;
		}
		// --dport needs a definite protocol, so "both" takes a rule for each, and either one
		// relates all protocols.
		for (const char *p : {"tcp", "udp"})
			ipt_append("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
			           "--trigger-match %s-%s --trigger-relate %s-%s",
			           p, t1, t2, t1, t2, r1, r2);
	}
}
