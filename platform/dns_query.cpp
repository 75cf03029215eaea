// A small stub resolver for A records.
#include "platform/dns_query.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Finds the IPv4 address of a name. dns_resolve looks in the hosts text first and only then builds
// a query, which ask sends over UDP to one server after another until dns_parse_answer finds an A
// record. The routines that build and parse take views and touch neither files nor the network.
constexpr unsigned type_a = 1, class_in = 1;
constexpr int answer_wait_ms = 2000;

void put16(std::string &out, unsigned v)
{
	out.push_back(char((v >> 8) & 0xff));
	out.push_back(char(v & 0xff));
}

// No bounds check here: the caller makes sure that at + 1 is inside the packet.
unsigned get16(std::string_view p, size_t at)
{
	return unsigned(static_cast<unsigned char>(p[at])) << 8 | static_cast<unsigned char>(p[at + 1]);
}

// Past a (possibly compressed) name at `at`; npos when it runs off the packet.
size_t skip_name(std::string_view p, size_t at)
{
	while (at < p.size()) {
		unsigned len = static_cast<unsigned char>(p[at]);
		// A pointer takes two bytes and ends the name. Only the position after it matters, so it
		// is not followed and a pointer loop can't arise.
		if ((len & 0xc0) == 0xc0)
			return at + 2 <= p.size() ? at + 2 : std::string_view::npos;
		// Top bits 01 or 10 mark neither a plain label nor a pointer.
		if (len & 0xc0)
			return std::string_view::npos;
		if (len == 0)
			return at + 1;
		at += len + 1;
	}
	return std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++)
		if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
			return false;
	return true;
}

std::optional<std::string> ask(const std::string &server, const std::string &query, unsigned id)
{
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(53);
	if (inet_pton(AF_INET, server.c_str(), &to.sin_addr) != 1)
		return std::nullopt;
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return std::nullopt;
	std::optional<std::string> found;
	// Connected, so only the server's own answers arrive.
	if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
	    send(fd, query.data(), query.size(), 0) == ssize_t(query.size())) {
		pollfd pfd = {fd, POLLIN, 0};
		std::string buf(1500, '\0');
		while (!found && poll(&pfd, 1, answer_wait_ms) > 0) {
			// A closed port on the server can show up as a recv error, which ends the wait; a
			// packet with another id leaves found empty and the loop polls again.
			ssize_t n = recv(fd, buf.data(), buf.size(), 0);
			if (n <= 0)
				break;
			found = dns_parse_answer(std::string_view(buf.data(), size_t(n)), id);
		}
	}
	close(fd);
	return found;
}

}  // namespace

std::string dns_build_query(std::string_view name, unsigned id)
{
	if (!name.empty() && name.back() == '.')
		name.remove_suffix(1);
	// 253 characters make 255 bytes on the wire, the protocol's limit: each dot becomes a length
	// byte, plus the first length and the closing zero.
	if (name.empty() || name.size() > 253)
		return "";
	std::string q;
	put16(q, id & 0xffff);
	put16(q, 0x0100);  // a standard query, recursion desired
	put16(q, 1);
	put16(q, 0);
	put16(q, 0);
	put16(q, 0);
	for (std::string_view label : foreach(name, ".")) {
		if (label.size() > 63)
			return "";
		// So "ab.c" is sent as 2, a, b, 1, c and the closing 0.
		q.push_back(char(label.size()));
		q.append(label);
	}
	// A length byte of 0 ends the name, so an empty label can't be sent.
	if (name.find("..") != std::string_view::npos || name.front() == '.')
		return "";
	q.push_back('\0');
	put16(q, type_a);
	put16(q, class_in);
	return q;
}

std::optional<std::string> dns_parse_answer(std::string_view p, unsigned id)
{
	if (p.size() < 12 || get16(p, 0) != (id & 0xffff))
		return std::nullopt;
	unsigned flags = get16(p, 2);
	if (!(flags & 0x8000) || (flags & 0x000f) != 0)  // not an answer, or an error
		return std::nullopt;
	unsigned questions = get16(p, 4), answers = get16(p, 6);
	size_t at = 12;
	for (unsigned i = 0; i < questions; i++) {
		at = skip_name(p, at);
		if (at == std::string_view::npos || at + 4 > p.size())
			return std::nullopt;
		at += 4;
	}
	for (unsigned i = 0; i < answers; i++) {
		at = skip_name(p, at);
		if (at == std::string_view::npos || at + 10 > p.size())
			return std::nullopt;
		// Fixed part of a record: type at 0, class at 2, a four-byte TTL at 4, data length at 8.
		unsigned type = get16(p, at), klass = get16(p, at + 2), len = get16(p, at + 8);
		at += 10;
		if (at + len > p.size())
			return std::nullopt;
		if (type == type_a && klass == class_in && len == 4) {
			const auto *a = reinterpret_cast<const unsigned char *>(p.data() + at);
			return vx_sprintf("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
		}
		at += len;  // a CNAME ahead of the address, or another type
	}
	return std::nullopt;
}

std::optional<std::string> hosts_lookup(std::string_view hosts, std::string_view name)
{
	for (std::string_view line : foreach(hosts, "\n")) {
		line = line.substr(0, line.find('#'));
		std::string_view addr;
		for (std::string_view w : foreach(line, " \t\r")) {
			if (addr.empty()) {
				addr = w;
				continue;
			}
			// A name listed with an IPv6 address doesn't end the search, so a later IPv4 line can
			// still answer.
			if (same_name(w, name) && sv_valid_ipaddr(addr))
				return std::string(addr);
		}
	}
	return std::nullopt;
}

std::string resolv_servers(std::string_view resolv)
{
	std::string out;
	for (std::string_view line : foreach(resolv, "\n")) {
		int n = 0;
		bool is_server = false;
		for (std::string_view w : foreach(line, " \t\r")) {
			// ask speaks IPv4 only, so a server with an IPv6 address is left out.
			if (n == 0)
				is_server = w == "nameserver";
			else if (n == 1 && is_server && sv_valid_ipaddr(w))
				strspcattach(out, w);
			n++;
		}
	}
	return out;
}

std::string dns_resolve(const std::string &name, const std::string &hosts_file, const std::string &resolv_file)
{
	std::string hosts = host::read_host_file(hosts_file);
	if (std::optional<std::string> a = hosts_lookup(hosts, name))
		return *a;
	unsigned id = 0;
	if (getrandom(&id, sizeof id, 0) != sizeof id)
		id = unsigned(getpid()) ^ unsigned(time(nullptr));
	std::string query = dns_build_query(name, id);
	if (query.empty())
		return "";
	std::string servers = resolv_servers(host::read_host_file(resolv_file));
	for (std::string_view server : foreach(servers, " "))
		if (std::optional<std::string> a = ask(std::string(server), query, id))
			return *a;
	return "";
}
