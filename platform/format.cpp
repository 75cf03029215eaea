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
	room = n > 512 ? n : 512;
	out.resize(at + room);
}

namespace {

constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
			       "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
			       "8081828384858687888990919293949596979899";

// The digits of v < 100 ending at end.
char *two_digits(char *end, unsigned long v)
{
	if (v >= 10)
		__builtin_memcpy(end - 2, digit_pairs + 2 * v, 2);
	else
		end[-1] = char('0' + v);
	return end - 1 - (v >= 10);
}

}  // namespace

// Digits written from the last, two at a time, their number counted first:
// a line's numbers are short, and the library's general conversion costs
// more than the rest of the line. The common case (a class number, a rate
// in kbit/s) takes the first branch.
void vx_writer::number(unsigned long v, int base, bool minus)
{
	if (base == 10 && !minus && v < 1000000 && room >= 6) {
		unsigned x = unsigned(v);
		size_t n = x < 10 ? 1 : x < 100 ? 2 : x < 1000 ? 3 : x < 10000 ? 4 : x < 100000 ? 5 : 6;
		char *end = out.data() + at + n;
		for (; x >= 100; x /= 100) {
			end -= 2;
			__builtin_memcpy(end, digit_pairs + 2 * (x % 100), 2);
		}
		two_digits(end, x);
		at += n;
		room -= n;
		return;
	}
	any_number(v, base, minus);
}

void vx_writer::any_number(unsigned long v, int base, bool minus)
{
	char *w = need(21);  // "-18446744073709551615"
	if (minus)
		*w++ = '-';
	size_t n = 1;
	if (base == 16) {
		n += v ? (std::bit_width(v) - 1) / 4 : 0;
		for (char *d = w + n; d != w; v >>= 4)
			*--d = "0123456789abcdef"[v & 15];
	} else {
		for (unsigned long t = v; t >= 10; t /= 10)
			n++;
		char *d = w + n;
		for (; v >= 100; v /= 100) {
			d -= 2;
			__builtin_memcpy(d, digit_pairs + 2 * (v % 100), 2);
		}
		two_digits(d, v);
	}
	w += n;
	size_t end = size_t(w - out.data());
	room -= end - at;
	at = end;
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
