// Values written into the languages of the programs that read them: one
// routine per consumer, the only place that knows that consumer's rules.
// A new consumer is one more routine here (and one more table in its test).
#pragma once

#include <string>
#include <string_view>

// A POSIX shell word that reads back as the value: bare when it holds only
// characters no shell treats specially, else in single quotes (a quote
// inside as '\'').
std::string shell_quote(std::string_view value);

// A word of the simulated device's journal, as a person would type it to a
// shell: bare unless empty or holding a blank, a quote or a control
// character; in single quotes; with a control character, in $'...' with
// \n, \t, \r, \xHH, \\, \' and \" so that the entry stays on one line.
std::string journal_word(std::string_view word);
// A journal entry that is one text (a shell line, a log line): as it stands,
// or as one journal word when it holds a control character.
std::string journal_text(std::string_view text);

// cron's command field: an unescaped "%" ends the command (the rest becomes
// its input), so each is written "\%". cron has no escape for a line end:
// the command must have passed no_control_chars.
std::string cron_command_quote(std::string_view command);

// A value that must stay on its configuration line (dnsmasq's, where a line
// end would start an option of its own): the part before its first control
// character.
std::string_view cut_at_control(std::string_view value);

// pppd's option and secrets files: pppd splits them into words at blanks,
// "#" starts a comment, quotes group, and a backslash quotes the next
// character, inside quotes too. pppd_quoted is the text that goes between the
// quotes of a fixed format ("user '%s'"): every backslash and quote escaped.
// pppd_word is a whole word: bare when it holds only characters pppd takes
// as they stand, else single-quoted the same way. A line end cannot be
// quoted (a backslash before one joins the lines): the value must have passed
// no_control_chars.
std::string pppd_quoted(std::string_view value);
std::string pppd_word(std::string_view value);

// inadyn's configuration file: inside double quotes it reads \" and \\ and
// expands ${VAR} from its environment. inadyn_quoted is the text between the
// quotes of a fixed format ("password = \"%s\""): every backslash, quote and
// "$" escaped. A line end inside quotes is taken as part of the value, so the
// value must have passed no_control_chars.
std::string inadyn_quoted(std::string_view value);

// snmpd's community lines ("rocommunity COMMUNITY"): snmpd reads a word that
// begins with a quote up to the matching quote, else up to a blank, and takes
// a backslash as quoting the next character; then it puts the community
// between single quotes on a line of its own and reads that the same way. So
// snmpd_community is bare when it holds none of these characters, else the
// community with every backslash and single quote escaped, written in double
// quotes with every backslash and double quote escaped. A line end cannot be
// quoted: the value must have passed no_control_chars.
std::string snmpd_community(std::string_view value);

// A URL query value: every byte but the unreserved letters, digits and
// "-._~" percent-encoded.
std::string url_query_encode(std::string_view value);

// A value shown between single quotes in a log line: quotes, backslashes,
// control and non-ASCII bytes escaped (\', \", \\, \n, \t, \r, \xHH), so the
// line stays one line and reads back unambiguously; a value longer than
// log_value_max bytes is cut there and marked with "\...".
constexpr size_t log_value_max = 64;
std::string log_value(std::string_view value);

// A JSON string, quotes included, appended to o: well-formed UTF-8 stays as
// it is, any other byte is the code point of its number, so every byte
// string is one JSON string.
void json_string(std::string &o, std::string_view s);
