// WAN routines that other subsystems call and that are no registry rows.
#pragma once

#include <string>

// The MAC the WAN port has by default: the system MAC, one up on boards whose
// WAN has an address of its own.
std::string wan_default_mac();
