// Not a check: lists the registry routines that are still "not built yet",
// so the progress of the program shows in every test run.
#include "tests/device/device.h"

#include <fstream>
#include <iostream>
#include <sstream>

TEST(progress, routines_not_built_yet)
{
	std::ifstream src(source_dir() + "/core/routines.h");
	std::vector<std::string> pending;
	for (const char *dir : {"core", "boot", "lan", "wan", "firewall", "qos", "dns_dhcp", "wireless", "vpn", "hotspot",
	                        "daemons", "utils"}) {
		std::ifstream f(source_dir() + "/" + dir + "/pending.cpp");
		for (std::string line; std::getline(f, line);) {
			size_t p = line.find("not_built(\"");
			if (p != std::string::npos)
				pending.push_back(line.substr(p + 11, line.find('"', p + 11) - p - 11));
		}
	}
	std::ostringstream out;
	out << pending.size() << " routines not built yet:";
	for (const std::string &r : pending)
		out << " " << r;
	std::cout << out.str() << "\n";
	RecordProperty("not_built", int(pending.size()));
}
