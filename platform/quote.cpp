// Quoting per consumer language. No locale: bytes are judged as ASCII, and
// every byte of a value survives (none is dropped or replaced).
#include "platform/quote.h"

#include <algorithm>

namespace {

// Rewrites values for the syntax of shells, cron, pppd, inadyn, snmpd, URLs, logs and JSON.
// Routines with a bare form first test the whole value and add quotes only when some character
// needs them; the others walk through it and escape as they go. Small helpers for byte classes,
// hex and backslash escapes are shared, but no state is, so calls are independent. Each value
// should pass through its routine once, since a second pass would escape the escapes.
constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_control(unsigned char c)
{
	return c < 0x20 || c == 0x7f;
}

bool is_alnum(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has_control(std::string_view text)
{
	return std::any_of(text.begin(), text.end(), [](char c) { return is_control((unsigned char)c); });
}

// Two digits even for small bytes: 0x0a with prefix "%" gives "%0A".
void append_hex(std::string &out, const char *prefix, unsigned char c)
{
	out += prefix;
	out += hex_digits[c >> 4];
	out += hex_digits[c & 15];
}

std::string single_quoted(std::string_view value)
{
	std::string out = "'";
	for (char c : value) {
		// Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
		// added and the string reopened: it's becomes 'it'\''s'.
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	out += '\'';
	return out;
}

// Backslash escapes as C and bash's $'...' read them; high: bytes above
// ASCII escaped too.
void append_escaped(std::string &out, std::string_view text, bool high)
{
	for (unsigned char c : text) {
		switch (c) {
		case '\n':
			out += "\\n";
			break;
		case '\t':
			out += "\\t";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\\':
		case '\'':
		case '"':
			out += '\\';
			out += char(c);
			break;
		default:
			// With high set, byte 0xe9 becomes \xE9; without it the byte is copied, which keeps
			// UTF-8 readable.
			if (is_control(c) || (high && c >= 0x80))
				append_hex(out, "\\x", c);
			else
				out += char(c);
		}
	}
}

}  // namespace

std::string shell_quote(std::string_view value)
{
	// An empty value needs quotes or the word would vanish from the command. "=" is not in the
	// bare set, since a leading A=B would be read as an assignment.
	bool bare = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
		return is_alnum((unsigned char)c) || std::string_view("@%+:,./_-").find(c) != std::string_view::npos;
	});
	return bare ? std::string(value) : single_quoted(value);
}

std::string journal_word(std::string_view word)
{
	// Tested first because plain single quotes would let a line end through as it is.
	if (has_control(word)) {
		std::string out = "$'";
		append_escaped(out, word, false);
		out += '\'';
		return out;
	}
	if (word.empty() || word.find_first_of(" '\"") != std::string_view::npos)
		return single_quoted(word);
	return std::string(word);
}

std::string journal_text(std::string_view text)
{
	return has_control(text) ? journal_word(text) : std::string(text);
}

std::string cron_command_quote(std::string_view command)
{
	std::string out;
	out.reserve(command.size() + 16);
	// "date +%H" becomes "date +\%H"; the text after the last "%" is added below the loop.
	for (size_t pc; (pc = command.find('%')) != std::string_view::npos; command.remove_prefix(pc + 1))
		out.append(command.substr(0, pc)).append("\\%");
	out.append(command);
	return out;
}

// The result is a view into the argument, so the caller's text must outlive it.
std::string_view cut_at_control(std::string_view value)
{
	size_t n = 0;
	while (n < value.size() && !is_control((unsigned char)value[n]))
		n++;
	return value.substr(0, n);
}

std::string pppd_quoted(std::string_view value)
{
	std::string out;
	out.reserve(value.size() + 4);
	for (char c : value) {
		if (c == '\\' || c == '\'' || c == '"')
			out += '\\';
		out += c;
	}
	return out;
}

std::string pppd_word(std::string_view value)
{
	// "#" is missing from the bare set because unquoted it could start a comment. An empty value
	// becomes '' and so still counts as a word.
	bool bare = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
		return is_alnum((unsigned char)c) || std::string_view("@%+:,./_=-").find(c) != std::string_view::npos;
	});
	return bare ? std::string(value) : "'" + pppd_quoted(value) + "'";
}

std::string inadyn_quoted(std::string_view value)
{
	std::string out;
	out.reserve(value.size() + 4);
	for (char c : value) {
		if (c == '\\' || c == '"' || c == '$')
			out += '\\';
		out += c;
	}
	return out;
}

std::string snmpd_community(std::string_view value)
{
	// An empty community takes the quoted path and becomes "".
	if (!value.empty() && value.find_first_of(" \t\"'\\") == std::string_view::npos)
		return std::string(value);
	std::string out = "\"";
	// Each reading takes one layer off: a backslash is written as four, read as two, then as one.
	// A single quote is written \\', which the first reading turns into \' and the second into a
	// plain quote. A double quote needs one backslash only, as it means nothing between the single
	// quotes of the second reading.
	for (char c : value) {
		// Escaped for the second reading, then for the first.
		if (c == '\\')
			out += R"(\\\\)";
		else if (c == '\'')
			out += R"(\\')";
		else if (c == '"')
			out += R"(\")";
		else
			out += c;
	}
	return out + '"';
}

std::string url_query_encode(std::string_view value)
{
	std::string out;
	for (unsigned char c : value) {
		// A blank becomes %20, not "+", and a UTF-8 character is encoded byte by byte.
		if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
			out += char(c);
		else
			append_hex(out, "%", c);
	}
	return out;
}

std::string log_value(std::string_view value)
{
	std::string out;
	// Cut before escaping, so no escape is split; 64 control bytes may still grow to 256
	// characters.
	append_escaped(out, value.substr(0, log_value_max), true);
	if (value.size() > log_value_max)
		out += "\\...";
	return out;
}

void json_string(std::string &o, std::string_view s)
{
	o += '"';
	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = s[i];
		if (c == '"' || c == '\\') {
			o += '\\';
			o += char(c);
		} else if (c == '\n') {
			o += "\\n";
		} else if (c == '\t') {
			o += "\\t";
		} else if (c < 0x20 || c == 0x7f) {
			o.append("\\u00").append(1, "0123456789abcdef"[c >> 4]).append(1, "0123456789abcdef"[c & 15]);
		} else if (c < 0x80) {
			o += char(c);
		} else {
			// Well-formed UTF-8 stays as it is; any other byte is the code
			// point of its number, so every byte string is one JSON string.
			size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
			// A sequence that would run past the end of the string is not well-formed.
			bool ok = n && i + n <= s.size();
			for (size_t k = 1; ok && k < n; k++)
				ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
			if (ok && n == 3) {
				unsigned char c1 = s[i + 1];
				// Refuses overlong forms (0xe0 followed by less than 0xa0) and the surrogates
				// U+D800 to U+DFFF (0xed followed by 0xa0 or more).
				ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
			} else if (ok && n == 4) {
				unsigned char c1 = s[i + 1];
				// Refuses overlong forms below U+10000 and code points above U+10FFFF.
				ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
			}
			if (ok) {
				o.append(s.substr(i, n));
				// The loop's own step adds the last one.
				i += n - 1;
			} else {
				o.append("\\u00").append(1, "0123456789abcdef"[c >> 4]).append(1, "0123456789abcdef"[c & 15]);
			}
		}
	}
	o += '"';
}
