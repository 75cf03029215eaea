// The printf-style helper that every text of the system goes through.
#include "platform/utils.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The conversions rule and configuration lines use ("%s", "%d", "%u",
// "%.*s", "%%"), appended directly: the C library's formatting costs about
// two thousand instructions a line, and a firewall start writes thousands.
// False, with out partly written, at any other conversion or a null text.
bool format_plain(std::string &out, const char *fmt, va_list ap)
{
	for (const char *at = fmt; *at;) {
		const char *pct = strchr(at, '%');
		if (!pct) {
			out.append(at);
			break;
		}
		out.append(at, size_t(pct - at));
		at = pct + 2;
		switch (pct[1]) {
		case '%':
			out += '%';
			break;
		case 's':
			if (const char *v = va_arg(ap, const char *))
				out.append(v);
			else
				return false;
			break;
		case 'd':
		case 'u': {
			size_t end = out.size();
			out.resize(end + 11);  // "-2147483648"
			char *first = out.data() + end, *last = out.data() + out.size();
			std::to_chars_result r = pct[1] == 'd' ? std::to_chars(first, last, va_arg(ap, int))
			                                       : std::to_chars(first, last, va_arg(ap, unsigned));
			out.resize(size_t(r.ptr - out.data()));
			break;
		}
		case '.': {
			if (pct[2] != '*' || pct[3] != 's')
				return false;
			int max = va_arg(ap, int);
			const char *v = va_arg(ap, const char *);
			if (!v)
				return false;
			out.append(v, max < 0 ? strlen(v) : strnlen(v, size_t(max)));
			at = pct + 4;
			break;
		}
		default:
			return false;
		}
	}
	return true;
}

}  // namespace

void vx_vappendf(std::string &out, const char *fmt, va_list ap)
{
	size_t start = out.size();
	va_list again;
	va_copy(again, ap);
	bool plain = format_plain(out, fmt, again);
	va_end(again);
	if (plain)
		return;
	size_t room = 120;
	out.resize(start + room);
	va_copy(again, ap);
	int n = vsnprintf(out.data() + start, room + 1, fmt, ap);
	if (n < 0)
		n = 0;
	if (size_t(n) > room) {
		out.resize(start + size_t(n));
		vsnprintf(out.data() + start, size_t(n) + 1, fmt, again);
	}
	va_end(again);
	out.resize(start + size_t(n));
}

std::string vx_vsprintf(const char *fmt, va_list ap)
{
	std::string out;
	out.reserve(120);
	vx_vappendf(out, fmt, ap);
	return out;
}

std::string vx_sprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string out = vx_vsprintf(fmt, ap);
	va_end(ap);
	return out;
}

std::string vx_truncate(std::string_view text, size_t max)
{
	return std::string(text.substr(0, max));
}
