// Addresses refused for the telemetry services of the access-restriction
// groups: four octets and a prefix length.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct telemetry_address {
	uint8_t octet[4];
	uint8_t prefix;
};

struct telemetry_table {
	const char *service;  // the service name a group refuses
	bool with_prefix;     // the rule names the prefix length
	std::span<const telemetry_address> addresses;
};

// The table of a service name, or none.
const telemetry_table *find_telemetry_table(std::string_view service);
