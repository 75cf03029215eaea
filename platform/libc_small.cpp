// Smaller versions of C library routines that only the C library itself
// calls here, each giving the same result for what it is used for. A static
// program carries everything the routine it replaces reaches: the library's
// scanf alone brings its floating-point readers (58 KB on MIPS), its assertion
// and perror messages its wide-character printf (28 KB).
//
// libnl's name helpers (address to host name and back, protocol names) reach
// the resolver and the protocol database, which would bring the whole name
// service switch (some 150 KB on MIPS with the locale loading that libnl's
// target build leaves out); this program calls none of them, and they answer
// here as a device without those databases does: no name.
//
// The programs link this file first (-u orvane_libc_small), so that the
// library's own versions are never pulled in.
#include "platform/utils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string_view>
#include <unistd.h>

extern "C" {
extern const char *__progname;
int orvane_libc_small;  // the anchor the link names
}

namespace {

bool blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// One line to standard error in one write, as the library's unbuffered
// standard error makes it.
void error_line(std::initializer_list<std::string_view> parts)
{
	std::string line;
	for (std::string_view p : parts)
		line += p;
	write_text(2, line);
}

}  // namespace

int vx_vsscanf(const char *in, const char *fmt, va_list ap)
{
	const char *start = in;
	int assigned = 0;
	for (const char *f = fmt; *f; f++) {
		if (blank(*f)) {
			while (blank(*in))
				in++;
			continue;
		}
		if (*f != '%' || f[1] == '%') {
			f += *f == '%';
			if (!*in)
				return assigned ? assigned : EOF;
			if (*in != *f)
				return assigned;
			in++;
			continue;
		}
		f++;
		if (*f == 'n') {
			*va_arg(ap, int *) = int(in - start);
			continue;
		}
		bool half = *f == 'h';
		f += half;
		if (*f != 'd' && *f != 'u') {
			error_line({"sscanf: unsupported conversion in \"", fmt, "\"\n"});
			return assigned;
		}
		// A number as strtol and strtoul read it: blanks, a sign, decimal
		// digits; out of range it is the nearest limit.
		while (blank(*in))
			in++;
		if (!*in)
			return assigned ? assigned : EOF;
		bool minus = *in == '-';
		in += *in == '-' || *in == '+';
		if (*in < '0' || *in > '9')
			return assigned;
		unsigned long v = 0;
		bool over = false;
		for (; *in >= '0' && *in <= '9'; in++) {
			unsigned d = unsigned(*in - '0');
			over |= v > (ULONG_MAX - d) / 10;
			v = v * 10 + d;
		}
		if (*f == 'u') {
			unsigned long u = over ? ULONG_MAX : minus ? 0 - v : v;
			if (half)
				*va_arg(ap, unsigned short *) = (unsigned short)u;
			else
				*va_arg(ap, unsigned *) = unsigned(u);
		} else {
			long s = minus ? (over || v > (unsigned long)LONG_MAX + 1 ? LONG_MIN : long(0 - v))
			               : (over || v > (unsigned long)LONG_MAX ? LONG_MAX : long(v));
			if (half)
				*va_arg(ap, short *) = short(s);
			else
				*va_arg(ap, int *) = int(s);
		}
		assigned++;
	}
	return assigned;
}

int vx_sscanf(const char *in, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vx_vsscanf(in, fmt, ap);
	va_end(ap);
	return n;
}

extern "C" {

// The C library's time zone and mount table readers, the callers here, read
// numbers only ("%hu%n:%hu%n:%hu%n", "M%hu.%hu.%hu%n", " %d %d ").
int __isoc99_sscanf(const char *in, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vx_vsscanf(in, fmt, ap);
	va_end(ap);
	return n;
}

[[noreturn]] void __assert_fail(const char *expr, const char *file, unsigned line, const char *function) noexcept
{
	error_line({__progname, *__progname ? ": " : "", file, ":", std::to_string(line), ": ",
	            function ? function : "", function ? ": " : "", "Assertion `", expr, "' failed.\n"});
	abort();
}

int getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **res)
{
	*res = nullptr;
	return EAI_NONAME;
}

int getnameinfo(const sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t, int)
{
	return EAI_NONAME;
}

protoent *getprotobyname(const char *)
{
	return nullptr;
}

protoent *getprotobynumber(int)
{
	return nullptr;
}

void perror(const char *s)
{
	const char *text = strerror(errno);
	if (s && *s)
		error_line({s, ": ", text, "\n"});
	else
		error_line({text, "\n"});
}
}
