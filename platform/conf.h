// The configuration-file writer: a generated file is built in memory and
// written once, whole, through host::create_file (its mode from creation, the
// old file replaced at once, so a daemon that re-reads it never sees half).
//
//   conf_file c("/tmp/dnsmasq.conf");
//   conf_printf(c, "interface=%s\n", ifname.c_str());
//   conf_kv(c, "resolv-file", "/tmp/resolv.dnsmasq");
//   if (conf_write(c)) return;   // old file kept, one line reported
#pragma once

#include "platform/utils.h"

#include <cstdio>
#include <string>
#include <string_view>

struct conf_file {
	std::string path;  // device path
	unsigned mode;
	std::string text;    // what the file will hold
	FILE *sink = nullptr;  // conf_stream's, writing into text

	explicit conf_file(std::string_view path, unsigned mode = 0644);
	~conf_file();
	conf_file(const conf_file &) = delete;
	conf_file &operator=(const conf_file &) = delete;
};

// Text appended as it stands; the formats carry their own newlines.
void conf_printf(conf_file &c, const char *fmt, ...) VX_PRINTF(2, 3);
void conf_put(conf_file &c, std::string_view text);
// "key=value\n" (sep between them).
void conf_kv(conf_file &c, std::string_view key, std::string_view value, std::string_view sep = "=");
// A FILE* that appends to the text, for routines that write to one (such as
// fwritenvram); it stays in order with the calls above and needs no close.
FILE *conf_stream(conf_file &c);
// Write the file: 0, or -1 after one line "PATH: REASON" on standard error,
// with the old file left as it was and the command failed (vx_failed).
int conf_write(conf_file &c);
