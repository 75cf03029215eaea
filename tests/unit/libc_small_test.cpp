// The smaller C library routines the programs link in place of the library's.
#include <gtest/gtest.h>

#include "platform/utils.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int library_sscanf(const char *in, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsscanf(in, fmt, ap);  // the library's: the test program does not replace vsscanf
	va_end(ap);
	return n;
}

}  // namespace

// The formats of the library's time zone and mount table readers, over the
// inputs a TZ value or a mount line can hold: the same count, the same numbers
// and the same consumed lengths as the library's own sscanf.
TEST(vx_sscanf, reads_the_numbers_as_the_library_does)
{
	const char *times[] = {"5EDT",  "1:30",  "-3:30",       "+0330>",    "12:34:56x", "0",
	                       "65535", "65536", "99999999999", "x",         "",          " 7",
	                       ":5",    "3:",    "2:00:00,M11", "-24:59:59", "00:00"};
	for (const char *in : times) {
		unsigned short h1 = 9, m1 = 9, s1 = 9, h2 = 9, m2 = 9, s2 = 9;
		int n1[3] = {-1, -1, -1}, n2[3] = {-1, -1, -1};
		int r1 = library_sscanf(in, "%hu%n:%hu%n:%hu%n", &h1, &n1[0], &m1, &n1[1], &s1, &n1[2]);
		int r2 = vx_sscanf(in, "%hu%n:%hu%n:%hu%n", &h2, &n2[0], &m2, &n2[1], &s2, &n2[2]);
		EXPECT_EQ(r2, r1) << in;
		EXPECT_EQ(h2, h1) << in;
		EXPECT_EQ(m2, m1) << in;
		EXPECT_EQ(s2, s1) << in;
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(n2[i], n1[i]) << in << " %n " << i;
	}
	const char *rules[] = {"M3.5.0", "M10.5.0/3", "M3.2.0/2:00:00", "M13", "M3.", "M3.5", "J60",
	                       "M",      "",          "M 3.5.0"};
	for (const char *in : rules) {
		unsigned short a1 = 9, b1 = 9, c1 = 9, a2 = 9, b2 = 9, c2 = 9;
		int n1 = -1, n2 = -1;
		EXPECT_EQ(vx_sscanf(in, "M%hu.%hu.%hu%n", &a2, &b2, &c2, &n2),
		          library_sscanf(in, "M%hu.%hu.%hu%n", &a1, &b1, &c1, &n1))
			<< in;
		EXPECT_EQ(a2, a1) << in;
		EXPECT_EQ(b2, b1) << in;
		EXPECT_EQ(c2, c1) << in;
		EXPECT_EQ(n2, n1) << in;
	}
	const char *mounts[] = {"0 0",  " 1 2\n", "3", "", "   ", "x 1", "1 x", "-1 +2", "2147483648 -2147483649",
	                        "7 8 9"};
	for (const char *in : mounts) {
		int f1 = 9, p1 = 9, f2 = 9, p2 = 9;
		EXPECT_EQ(vx_sscanf(in, " %d %d ", &f2, &p2), library_sscanf(in, " %d %d ", &f1, &p1)) << in;
		EXPECT_EQ(f2, f1) << in;
		EXPECT_EQ(p2, p1) << in;
	}
}

// The line the C library's syslog would send: its time stamp is strftime's
// "%h %e %T" of the local time.
TEST(syslog_text, stamps_the_local_time_as_the_library_does)
{
	setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
	tzset();
	for (time_t when : {time_t(0), time_t(1700000000), time_t(1720000000), time_t(1735689599)}) {
		tm t{};
		localtime_r(&when, &t);
		char stamp[32];
		strftime(stamp, sizeof stamp, "%h %e %T", &t);
		EXPECT_EQ(syslog_text(30, "dnsmasq", "started", when),
		          std::string("<30>") + stamp + " dnsmasq: started");
	}
	unsetenv("TZ");
	tzset();
}

// Sent whole to a datagram socket, and with its NUL end to a stream one.
TEST(syslog_send, reaches_a_datagram_or_a_stream_log_socket)
{
	const char *base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
	for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
		std::string path = std::string(base) + "/orvane-log-" + std::to_string(getpid());
		int server = socket(AF_UNIX, type, 0);
		ASSERT_GE(server, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		path.copy(addr.sun_path, sizeof addr.sun_path - 1);
		unlink(path.c_str());
		ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
		if (type == SOCK_STREAM) {
			ASSERT_EQ(listen(server, 1), 0);
		}
		EXPECT_EQ(syslog_send(path.c_str(), "<30>Jan  2 22:56:04 t: x"), 0);
		int from = type == SOCK_STREAM ? accept(server, nullptr, nullptr) : server;
		char got[64] = {};
		ssize_t n = recv(from, got, sizeof got, 0);
		EXPECT_EQ(std::string(got, size_t(n > 0 ? n : 0)),
		          std::string("<30>Jan  2 22:56:04 t: x", type == SOCK_STREAM ? 25 : 24));
		if (from != server)
			close(from);
		close(server);
		unlink(path.c_str());
	}
	EXPECT_EQ(syslog_send("/nonexistent/log", "x"), -1);
}
