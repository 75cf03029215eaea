// Name to IPv4 address on the router: the hosts file, then one A query to
// each of the resolver's servers in turn. The program is linked statically,
// so the C library's resolver (which loads name-service modules of its own
// version at run time) is not used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The query for name's A record with the given id; "" for a name that no DNS
// query can carry (empty, a label over 63 bytes, over 253 in all).
std::string dns_build_query(std::string_view name, unsigned id);
// The first A record of an answer to the query with that id.
std::optional<std::string> dns_parse_answer(std::string_view packet, unsigned id);
// The address of name in a hosts file's text.
std::optional<std::string> hosts_lookup(std::string_view hosts, std::string_view name);
// The servers ("nameserver" lines) of a resolver file's text.
std::string resolv_servers(std::string_view resolv);  // blank-separated
// The whole lookup, with host paths of the two files; "" when unresolved.
std::string dns_resolve(const std::string &name, const std::string &hosts_file, const std::string &resolv_file);
