// The printf-style helper that every text of the system goes through.
#include "platform/utils.h"

#include <cstdio>

std::string vx_vsprintf(const char *fmt, va_list ap)
{
	std::string out(120, '\0');
	va_list again;
	va_copy(again, ap);
	int n = vsnprintf(out.data(), out.size() + 1, fmt, ap);
	if (n < 0)
		n = 0;
	if (size_t(n) > out.size()) {
		out.resize(size_t(n));
		vsnprintf(out.data(), out.size() + 1, fmt, again);
	}
	va_end(again);
	out.resize(size_t(n));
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
