// The printf-style helper that every text of the system goes through.
#include "platform/utils.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// The conversions rule and configuration lines use ("%s", "%d", "%u", "%x",
// "%.*s", "%%"), written straight into out: the C library's formatting costs
// about two thousand instructions a line, and a firewall or shaping start
// writes thousands. False, with out partly written, at any other conversion
// or a null text.
bool format_plain(std::string &out, const char *fmt, va_list ap)
{
	vx_writer w{out};
	bool plain = true;
	for (const char *at = fmt; plain;) {
		const char *pct = strchrnul(at, '%');
		w.put(at, size_t(pct - at));
		if (!*pct)
			break;
		at = pct + 2;
		switch (pct[1]) {
		case '%':
			w.put("%", 1);
			break;
		case 's':
			if (const char *v = va_arg(ap, const char *))
				w.put(v, strlen(v));
			else
				plain = false;
			break;
		case 'd': {
			int v = va_arg(ap, int);
			w.number(v < 0 ? 0u - unsigned(v) : unsigned(v), 10, v < 0);
			break;
		}
		case 'u':
		case 'x':
			w.number(va_arg(ap, unsigned), pct[1] == 'u' ? 10 : 16);
			break;
		case '.': {
			plain = pct[2] == '*' && pct[3] == 's';
			if (!plain)
				break;
			int max = va_arg(ap, int);
			const char *v = va_arg(ap, const char *);
			plain = v != nullptr;
			if (plain)
				w.put(v, max < 0 ? strlen(v) : strnlen(v, size_t(max)));
			at = pct + 4;
			break;
		}
		default:
			plain = false;
		}
	}
	return plain;
}

}  // namespace

void vx_writer::grow(size_t n)
{
	// A start writes thousands of lines into one string: room for several.
	size_t used = size_t(at - out.data()), room = n > 512 ? n : 512;
	out.resize(used + room);
	at = out.data() + used;
	end = at + room;
}

const char vx_digit_pairs[201] =
	"0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
	"4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
	"888990919293949596979899";

// Any number the writer's inline case leaves (a sign, many digits, little
// room): its digits counted, then written from the last.
void vx_writer::any_number(unsigned long v, int base, bool minus)
{
	char *w = need(21);  // "-18446744073709551615"
	if (minus)
		*w++ = '-';
	size_t n = 1;
	for (unsigned long t = v; t >= unsigned(base); t /= unsigned(base))
		n++;
	for (char *d = w + n; d != w; v /= unsigned(base))
		*--d = "0123456789abcdef"[v % unsigned(base)];
	at = w + n;
}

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

void vx_appendf(std::string &out, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vx_vappendf(out, fmt, ap);
	va_end(ap);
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
