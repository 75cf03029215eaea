// Settings the PPP clients write into their files and pipes.
#pragma once

#include "platform/check.h"

#include <string>
#include <string_view>

// Option text and the values of files without quoting (xl2tpd's, the
// heartbeat client's) are written as they stand: a line end would start a
// line of its own.
inline bool is_one_line(std::string_view v)
{
	return v.find('\n') == std::string_view::npos;
}
// A section name of xl2tpd's file ("[lac NAME]") ends at "]"; it also names
// the tunnel on the control pipe, one command a line, which xl2tpd splits at
// blanks.
inline bool is_l2tp_tunnel_name(std::string_view v)
{
	return no_control_chars(v) && v.find_first_of("] ") == std::string_view::npos;
}
inline constexpr value_kind one_line{"a text on one line", is_one_line};
inline constexpr value_kind l2tp_section{"a tunnel name (one word, no \"]\")", is_l2tp_tunnel_name};

// The PPP programs keep the user name and password in 80-byte buffers and
// read them from lines of their files: a longer value would be cut and a line
// end would start a line of its own, so either (or any other control
// character) is refused, never cut.
// What the log line of a refused account ends with where a link is dialled.
inline constexpr const char *ppp_link_not_started = "the PPP link is not started";

struct ppp_login {
	std::string user, passwd;
};
// True when a credential of that key fits; else false after one log line
// (tag routine) ending with skipped, which shows no password.
bool ppp_credential_ok(const char *routine, const char *key, const std::string &value, const char *skipped);
// "ppp_username" and "ppp_passwd" into login; false after one log line (tag
// routine) naming the key and ending with skipped. The password is never shown.
bool read_ppp_login(const char *routine, ppp_login &login, const char *skipped);
