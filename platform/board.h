// The board profile: /etc/orvane/board.conf, "key=value" lines with "#"
// comments; a key may repeat ("iface=" once per interface). When the file is
// missing the built-in generic profile answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string board_get(std::string_view key);                // "" when absent
long board_geti(std::string_view key, long fallback);
std::vector<std::string> board_all(std::string_view key);   // every value of a repeated key
std::string_view board_builtin();                           // the generic profile's text
