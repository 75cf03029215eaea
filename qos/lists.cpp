// The QoS lists: records read as the web interface writes them, and the
// checks of their values.
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "qos/qos.h"

// Splits list records into words and judges single values, with refusals logged through
// check_value. scan_record only cuts views out of the caller's text and checks no meaning; the
// qos_* checks then judge such words one at a time. The two that yield a number write it only on
// success, so a caller must test the result first.
size_t scan_record(std::string_view text, const char *pattern, qos_record &fields)
{
	fields.n = 0;
	const char *at = text.data(), *end = at + text.size();
	auto blank = [](char c) { return c == ' ' || unsigned(c - '\t') <= unsigned('\r' - '\t'); };
	for (const char *p = pattern; *p && fields.n < std::size(fields.f); p++) {
		while (at < end && blank(*at))
			at++;
		if (at == end)
			break;
		const char *to = at;
		if (*p == 's') {
			// A word over 31 bytes is not refused but split: with the pattern "ss", 40 bytes
			// without a blank give fields of 31 and 9 bytes.
			const char *limit = end - at > 31 ? at + 31 : end;
			while (to < limit && !blank(*to))
				to++;
		} else {
			to += *to == '-' || *to == '+';
			const char *digits = to;
			while (to < end && *to >= '0' && *to <= '9')
				to++;
			if (to == digits)
				break;
		}
		fields.f[fields.n++] = std::string_view(at, size_t(to - at));
		at = to;
	}
	return fields.n;
}

void qos_run(std::string_view fmt, std::initializer_list<std::string_view> values)
{
	_evalpid(argv_of(fmt, values), nullptr, 0, nullptr);
}

bool qos_number(const char *key, std::string_view value, unsigned max, const char *skipped, unsigned &out)
{
	auto n = plain_decimal(value, 9, false);
	if (!n && value == "0")
		n = 0;
	if (!n || *n > max) {
		// This validator refuses everything, since the value has already failed; check_value is
		// called only to write the log line.
		value_kind k{"a rate in kbit/s", [](std::string_view) { return false; }};
		check_value("qos", key, value, k, skipped);
		return false;
	}
	out = *n;
	return true;
}

bool qos_level_ok(const char *key, std::string_view value, const char *skipped, unsigned &out)
{
	static constexpr value_kind level{"a level (100, 10, 20, 30, 40)", [](std::string_view v) {
						  auto n = plain_decimal(v, 3, false);
						  return n && qos_level_slot(*n);
					  }};
	if (!check_value("qos", key, value, level, skipped))
		return false;
	// The same parse has just succeeded inside the check, so the result is taken without another
	// test.
	out = *plain_decimal(value, 3, false);
	return true;
}

bool qos_service_name_ok(const char *key, const std::string &value, const char *skipped)
{
	static constexpr value_kind name{"a service name", [](std::string_view v) {
						 if (v.empty() || v[0] == '-')
							 return false;
						 for (char c : v)
							 if (!isalnum((unsigned char)c) && c != '-' && c != '_' &&
			                                     c != '.')
								 return false;
						 return true;
					 }};
	return check_value("qos", key, value, name, skipped);
}
