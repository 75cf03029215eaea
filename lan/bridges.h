// The bridge and VLAN lists ("bridges", "bridgesif", "vlan_tags"): their
// records and the port settings of a "bridgesif" record.
#pragma once

#include "platform/nvram.h"
#include "platform/utils.h"

#include <optional>
#include <string>
#include <string_view>

// Each record of the list held by key, cut to the 255 characters a record
// may have; f returns false to end the list there.
template <class F> void each_record(const char *key, F f)
{
	std::string list = nvram_safe_get(key);
	for (std::string_view raw : foreach(list))
		if (!f(vx_truncate(raw, 255)))
			return;
}

// An optional field of a record: an empty one counts as absent, as a missing
// one does (the settings upgrade leaves empty fields behind, and a number
// read from "" would be 0).
std::optional<std::string> optional_field(std::string_view record, int idx);

// The port settings of one "bridgesif" record (priority, hairpin, port
// spanning tree, path cost, each only when present and valid) applied to port
// of br; a refused value is logged under routine.
void apply_port_settings(const char *routine, const char *br, const char *port, std::string_view record);
