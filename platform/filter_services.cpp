// The services an access-restriction group can refuse by name.
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstring>

namespace {

// Joins a fixed table of services and the entries stored in nvram into one text, with "<&nbsp;>"
// between entries and no separator at either end of the table's part.
constexpr struct {
	const char *name, *protocol, *ports;
} builtin_services[] = {
	{"FTP", "tcp", "20:21"},
	{"SSH", "tcp", "22:22"},
	{"Telnet", "tcp", "23:23"},
	{"SMTP", "tcp", "25:25"},
	{"DNS", "both", "53:53"},
	{"TFTP", "udp", "69:69"},
	{"HTTP", "tcp", "80:80"},
	{"POP3", "tcp", "110:110"},
	{"NNTP", "tcp", "119:119"},
	{"NTP", "udp", "123:123"},
	{"IMAP", "tcp", "143:143"},
	{"SNMP", "udp", "161:162"},
	{"HTTPS", "tcp", "443:443"},
	{"SMB", "tcp", "445:445"},
	{"L2TP", "udp", "1701:1701"},
	{"PPTP", "tcp", "1723:1723"},
	{"IRC", "tcp", "6667:6667"},
	{"Ping", "icmp", ""},
	{"applejuice", "p2p", ""},
	{"ares", "p2p", ""},
	{"bearshare", "p2p", ""},
	{"bittorrent", "p2p", ""},
	{"directconnect", "p2p", ""},
	{"edonkey", "p2p", ""},
	{"gnutella", "p2p", ""},
	{"kazaa", "p2p", ""},
	{"mute", "p2p", ""},
	{"soulseek", "p2p", ""},
	{"waste", "p2p", ""},
	{"winmx", "p2p", ""},
	{"xdcc", "p2p", ""},
	// Refused by address, from the group builder's own tables: the protocol
	// word adds no port rule of its own.
	{"windows-telemetry", "l7", ""},
	{"ad-telemetry", "l7", ""},
	{"ubnt-telemetry", "l7", ""},
};

}  // namespace

std::string get_filter_services()
{
	std::string out;
	for (const auto &s : builtin_services) {
		if (!out.empty())
			out += "<&nbsp;>";
		// A three-digit length goes before each value, so a reader can cut by count although ports
		// contain a colon: SSH gives "$NAME:003:SSH$PROT:003:tcp$PORT:005:22:22", and Ping ends in
		// "$PORT:000:".
		out += vx_sprintf("$NAME:%03zu:%s$PROT:%03zu:%s$PORT:%03zu:%s", strlen(s.name), s.name,
		                  strlen(s.protocol), s.protocol, strlen(s.ports), s.ports);
	}
	// Stored entries are added unchanged, so they must already have the form built above; an empty
	// variable adds no separator.
	std::string own = nvram_safe_get("filter_services");
	if (!own.empty())
		out += "<&nbsp;>" + own;
	return out;
}
