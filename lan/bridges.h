// The extra bridges and their ports, shared by the routines that attach ports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The longest record of the bridge and VLAN lists; longer ones are cut there.
constexpr size_t list_record_max = 255;

// An optional field of a list record: an empty one counts as absent, as a
// missing one does (the settings upgrade leaves empty fields behind, and a
// number read from "" would be 0).
std::optional<std::string> optional_field(std::string_view record, int idx);

// The port settings of one "bridgesif" record (priority, hairpin, port
// spanning tree, path cost, each only when present and valid) applied to port
// of br; a refused value is logged under routine.
void apply_port_settings(const char *routine, const char *br, const char *port, std::string_view record);
