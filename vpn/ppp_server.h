// What the PPTP and PPPoE servers share: the flash store's state, the
// values their pppd options take, the RADIUS speed limits of a link, and the
// record files their hooks keep, edited by exact field.
#pragma once

#include "platform/check.h"
#include "platform/conf.h"

#include <initializer_list>
#include <string_view>

// The flash store can keep the peers' totals: USB storage mounted in its
// place, or the flash store mounted. Asked by each start and stop itself.
bool flash_store_usable();

// "/bin/cp FROM TO": the totals to and from the flash store.
void copy_totals(const char *from, const char *to);

// A number of pppd's options (mtu, lcp-echo-interval, idle): a line end in
// one would add an option of its own.
inline constexpr value_kind ppp_number{"a number from 0 to 65535",
                                       [](std::string_view v) { return is_decimal(v, 0, 65535); }};

// Where a RADIUS server is.
inline constexpr value_kind radius_host{"a host name or an IPv4 address",
                                        [](std::string_view v) { return is_ipv4(v) || is_domain_name(v); }};

// "OPTION VALUE\n" for a setting of its kind; an empty one (or one that is
// none) writes nothing, one of another kind nothing after the log line of
// check_value (tag routine).
struct checked_option {
	const char *option, *key;
	const value_kind *kind;
	const char *none = nullptr;
};
void conf_checked(conf_file &c, const char *routine, std::initializer_list<checked_option> options);

// The link scripts' lines that apply the speed limits a RADIUS reply gave
// the link (in kbit/s), from pppd's radattr file of the interface.
extern const char radius_speed_limits[];

// A record file is rewritten without the lines for which drop(line, value)
// is true (none without drop), with add at its end; the file is replaced
// whole, made when missing. 0, or -1 after the line of conf_write.
using record_test = bool (*)(std::string_view line, std::string_view value);
int edit_records(const char *path, record_test drop, std::string_view value, std::string_view add);
// Field idx (from 0) of a line whose fields are joined by sep is value.
bool field_is(std::string_view line, std::string_view sep, int idx, std::string_view value);
