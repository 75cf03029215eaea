// System log lines sent to the log daemon's socket as the C library's syslog
// sends them ("<30>Jan  2 22:56:04 dnsmasq: text"), without it: it formats
// its time stamp with the library's strftime, and the two take 18 KB on MIPS.
#include "platform/utils.h"

#include <cerrno>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

std::string syslog_text(int priority, std::string_view tag, std::string_view text, time_t when)
{
	static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
	tm t{};
	localtime_r(&when, &t);
	auto two = [](std::string &out, int v, char pad) {
		out += v >= 10 ? char('0' + v / 10 % 10) : pad;
		out += char('0' + v % 10);
	};
	std::string out = "<" + std::to_string(priority) + ">";
	out.append(months + 3 * (t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0), 3);
	out += ' ';
	two(out, t.tm_mday, ' ');
	out += ' ';
	two(out, t.tm_hour, '0');
	out += ':';
	two(out, t.tm_min, '0');
	out += ':';
	two(out, t.tm_sec, '0');
	out += ' ';
	out += tag;
	out += ": ";
	out += text;
	return out;
}

int syslog_send(const char *socket_path, std::string_view line)
{
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::string_view p = socket_path;
	if (p.size() >= sizeof addr.sun_path)
		return -1;
	p.copy(addr.sun_path, p.size());
	// A datagram socket, or a stream one where the daemon listens so; a stream
	// carries the line's end as a NUL. One more try on a fresh connection.
	for (int attempt = 0; attempt < 2; attempt++) {
		for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
			int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
			if (fd < 0)
				return -1;
			if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
				int err = errno;
				close(fd);
				if (err == EPROTOTYPE)
					continue;
				return -1;
			}
			ssize_t n = send(fd, line.data(), line.size() + (type == SOCK_STREAM), MSG_NOSIGNAL);
			close(fd);
			if (n == ssize_t(line.size() + (type == SOCK_STREAM)))
				return 0;
			break;
		}
	}
	return -1;
}
