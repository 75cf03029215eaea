// What the PPTP and PPPoE servers share: the flash store's state, the
// values their pppd options take, the RADIUS speed limits of a link, and the
// record files their hooks keep, edited by exact field.
#pragma once

#include "platform/check.h"
#include "platform/conf.h"

#include <functional>
#include <string>
#include <string_view>

// The flash store can keep the peers' totals: USB storage mounted in its
// place, or the flash store mounted. Asked by each start and stop itself.
bool flash_store_usable();

// A number of pppd's options (mtu, lcp-echo-interval, idle): a line end in
// one would add an option of its own.
inline constexpr value_kind ppp_number{"a number from 0 to 65535",
                                       [](std::string_view v) { return is_decimal(v, 0, 65535); }};

// "KEY VALUE\n" into c's text when the setting is of its kind; nothing (after
// the log line of check_value) otherwise. routine tags the log line.
void conf_checked(conf_file &c, const char *routine, const char *option, const char *key, const value_kind &kind);

// The link scripts' lines that apply the speed limits a RADIUS reply gave
// the link (in kbit/s), from pppd's radattr file of the interface.
extern const char radius_speed_limits[];

// Rewrite a record file without the lines for which drop is true (none when
// it is empty), with the text added at its end; the file is replaced whole,
// made when missing. 0, or -1 after the line of conf_write.
using record_test = std::function<bool(std::string_view line)>;
int edit_records(const char *path, const record_test &drop, std::string_view add = "");
// Field idx (from 0) of a line whose fields are joined by sep, as it stands;
// false when the line has fewer fields.
bool record_field(std::string_view line, std::string_view sep, int idx, std::string_view &field);
