// What the shaping start and the per-client builder share.
#pragma once

#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/qos.h"

#include <string>
#include <string_view>
#include <vector>

// A service of svqos_svcs whose values passed their checks.
struct qos_service {
	std::string name, proto, ports;
	unsigned level;
};

// A rule of a built-in mangle chain: deleted, then added ("-A" or "-I"), so
// one copy stays; a stop only deletes it.
struct builtin_rule {
	unsigned families;
	const char *add;
	std::string rule;  // the chain, then the rule's words, joined by blanks
};

struct qos_setup {
	std::string wan;  // "" when there is none
	bool lan_mode = false, imq = true;
	std::string level0;
	std::vector<qos_service> services;
	std::vector<builtin_rule> builtins;
	std::string down_ifs;  // qos_down_ifs
};

// The fields of a record, read as sscanf reads them: by pattern, 's' a
// word of at most 31 bytes, 'd' a decimal; at most six, each a view into
// the list (alive while the record is handled).
struct qos_record {
	std::string_view f[6];
	size_t n = 0;
	std::string_view operator[](size_t i) const
	{
		return f[i];
	}
	size_t size() const
	{
		return n;
	}
};
size_t scan_record(std::string_view text, const char *pattern, qos_record &fields);
// The records of a "|" list, each next record beginning after the next "|"
// from the second byte of a record: each record with at least min fields
// given to each, in order; the first with fewer ends the list.
template <class F> void qos_each_record(const char *key, const char *pattern, size_t min, F &&each)
{
	std::string list = nvram_safe_get(key);
	qos_record fields;
	for (size_t at = 0; at < list.size();) {
		std::string_view rec = std::string_view(list).substr(at);
		if (scan_record(rec, pattern, fields) < min)
			break;
		each(fields);
		size_t bar = rec.find('|', 1);
		if (bar == std::string_view::npos)
			break;
		at += bar + 1;
	}
}

// An interface name that is one word of a tc batch line (tc reads quotes
// and starts a comment at "#") and of a command split into its words.
inline constexpr value_kind batch_ifname{"an interface name", [](std::string_view v) {
						 return is_ifname(v) &&
	                                                v.find_first_of("#%\"'\\") == std::string_view::npos;
					 }};

// The highest rate a setting may give, in kbit/s.
inline constexpr unsigned qos_max_rate = 100000000;

// A number of a record as a rate, a level, ...: false after a log line.
bool qos_number(const char *key, std::string_view value, unsigned max, const char *skipped, unsigned &out);
bool qos_level_ok(const char *key, std::string_view value, const char *skipped, unsigned &out);
// A service name (letters, digits, "-", "_", "."): false after a log line.
bool qos_service_name_ok(const char *key, const std::string &value, const char *skipped);

// A program run with the words of a format (argv_of), waited for.
void qos_run(std::string_view fmt, std::initializer_list<std::string_view> values);

// The per-client and per-interface classes (inside the classification).
void build_client_classes(qos_setup &s);
// The per-interface IMQ rules of svqos_devs (for a stop: both forms).
void dev_imq_rules(qos_setup &s, std::string_view ifname, bool bridged);
