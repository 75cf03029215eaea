// The telemetry address tables. Only addresses known to serve the service
// belong here: a wrong one would cut the LAN off from an unrelated host.
#include "firewall/telemetry.h"

namespace {

constexpr telemetry_address windows_telemetry[] = {
	{{13, 64, 90, 137}, 32},
	{{13, 66, 56, 243}, 32},
	{{207, 68, 166, 254}, 32},
};

constexpr telemetry_address ad_telemetry[] = {
	{{185, 235, 84, 0}, 22},
	{{178, 250, 0, 0}, 21},
	{{91, 199, 242, 0}, 24},
	{{91, 212, 98, 0}, 24},
};

constexpr telemetry_address ubnt_telemetry[] = {
	{{34, 212, 233, 218}, 32}, {{34, 215, 113, 32}, 32},  {{34, 216, 161, 237}, 32}, {{35, 155, 204, 51}, 32},
	{{44, 231, 80, 1}, 32},    {{44, 235, 182, 105}, 32}, {{44, 241, 144, 120}, 32}, {{52, 24, 128, 121}, 32},
	{{52, 35, 87, 198}, 32},   {{52, 34, 106, 102}, 32},  {{52, 43, 249, 150}, 32},  {{54, 69, 31, 183}, 32},
	{{54, 187, 15, 73}, 32},   {{54, 201, 77, 117}, 32},  {{54, 202, 181, 132}, 32},
};

constexpr telemetry_table tables[] = {
	{"windows-telemetry", true, windows_telemetry},
	{"ad-telemetry", true, ad_telemetry},
	{"ubnt-telemetry", false, ubnt_telemetry},
};

}  // namespace

const telemetry_table *find_telemetry_table(std::string_view service)
{
	for (const telemetry_table &t : tables)
		if (service == t.service)
			return &t;
	return nullptr;
}
