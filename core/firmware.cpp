// The firmware's own service commands, which the boot sequence and the
// generated scripts run by name; each calls back into the dispatcher.
#include "core/service.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Services that "startservices" brings up (through the start protocol, so a
// service whose settings and daemon are unchanged is left alone) and
// "stopservices" takes down again.
constexpr const char *on_demand[] = {"dnsmasq", "sshd", "telnetd", "snmp", "ttraff", "wol", "notifier"};

int dispatch(const char *name, const char *command, bool force)
{
	std::string svc = "service", n = name, c = command, f = "-f";
	char *args[] = {svc.data(), n.data(), c.data(), force ? f.data() : nullptr, nullptr};
	return service_main(force ? 4 : 3, args);
}

struct command {
	const char *name;
	const char *service_command;
	bool force;  // start whatever the start protocol would decide
	bool all;    // the whole on-demand list instead of one named service
};

constexpr command commands[] = {
	{"startservice", "start", false, false},
	{"startservice_f", "start", true, false},
	{"stopservice", "stop", false, false},
	{"startservices", "start", false, true},
	{"stopservices", "stop", false, true},
	// "restart firewall" in the VPN scripts.
	{"restart", "restart", false, false},
};

}  // namespace

int firmware_command(const char *base, int argc, char **argv)
{
	for (const command &c : commands) {
		if (c.name[0] != base[0] || strcmp(c.name, base))
			continue;
		if (c.all) {
			for (const char *s : on_demand)
				dispatch(s, c.service_command, false);
			return 0;
		}
		if (argc < 2) {
			fprintf(stderr, "usage: %s SERVICE [-f]\n", base);
			return 1;
		}
		bool force = c.force || (argc > 2 && !strcmp(argv[2], "-f"));
		return dispatch(argv[1], c.service_command, force);
	}
	return -2;
}

std::vector<const char *> firmware_command_names()
{
	std::vector<const char *> names;
	for (const command &c : commands)
		names.push_back(c.name);
	return names;
}
