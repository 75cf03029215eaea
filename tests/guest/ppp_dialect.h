// The router's pppd speaks a dialect of its own in a few options; Debian's
// pppd, which the guest tests run, spells them its own way or lacks them.
// One table for every test that gives the router's files to Debian's pppd:
// the lines are rewritten or removed, and counted, and nothing else changes.
#pragma once

#include <string>

struct dialect_rewrite {
	const char *from;  // the whole line, or with a trailing blank any line that starts so
	const char *to;    // null: the line goes
};
inline constexpr dialect_rewrite ppp_dialect[] = {
	{"mppc", nullptr},
	{"nomppc", nullptr},
	{"lzs", nullptr},
	{"nolzs", nullptr},
	{"ms-ignore-domain", nullptr},
	// Debian's pppd reads /etc/ppp/chap-secrets: the test binds the file there.
	{"chap-secrets ", nullptr},
	// MPPE offered, not required: Debian's pppd allows it by default.
	{"mppe stateless", nullptr},
	{"mppe required,stateless", "require-mppe-128"},
	{"mppe required,stateless,no40,no56", "require-mppe-128"},
	{"plugin /usr/lib/rp-pppoe.so", "plugin rp-pppoe.so"},
};

// The file in Debian's dialect; rewritten counts the lines changed. Debian's
// pppd negotiates IPv6 by default, which dialling on demand cannot without
// addresses for it: a file with "demand" and without "+ipv6" gets "noipv6"
// (counted too).
std::string debian_dialect(const std::string &file, int &rewritten);

// The same rewrite in the guest, for files the router writes there: an awk
// program (in single quotes, for a shell line) that prints the file in
// Debian's dialect and writes the count to the file named by awk's variable
// count ("awk -v count=FILE PROGRAM IN >OUT").
std::string dialect_awk();

// Shell lines that write an executable script at path: pppd, where the file
// after each "file" argument is first rewritten into Debian's dialect (as
// /tmp/debian.NAME for a file NAME, its count in /tmp/debian.NAME.rewrites),
// then real (Debian's pppd) runs.
std::string dialect_wrapper(const std::string &path, const std::string &real);
