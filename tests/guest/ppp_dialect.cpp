/*
 * Applies the ppp_dialect table in two forms that must give the same result: directly on a string,
 * and as generated awk text, which the wrapper script runs on each options file before it starts
 * the real program. A change to matching or to the noipv6 rule belongs in both.
 */
#include "tests/guest/ppp_dialect.h"

#include <string_view>

namespace {
bool matches(const dialect_rewrite &r, std::string_view line)
{
	std::string_view from = r.from;
	return from.ends_with(' ') ? line.starts_with(from) : line == from;
}
}  // namespace

std::string debian_dialect(const std::string &file, int &rewritten)
{
	std::string out;
	bool demand = false, ipv6 = false;
	size_t at = 0;
	while (at < file.size()) {
		size_t end = file.find('\n', at);
		// Without a final newline, end is npos and substr clamps the huge length to the rest; the
		// output still gains a newline.
		std::string line = file.substr(at, end - at);
		at = end == std::string::npos ? file.size() : end + 1;
		demand = demand || line == "demand";
		ipv6 = ipv6 || line == "+ipv6";
		const dialect_rewrite *r = nullptr;
		// The last match wins here but the first in awk, so no line may match two entries.
		for (const dialect_rewrite &w : ppp_dialect)
			if (matches(w, line))
				r = &w;
		if (!r) {
			out += line + "\n";
			continue;
		}
		// Added to the caller's count, which is never reset here.
		rewritten++;
		if (r->to)
			out += std::string(r->to) + "\n";
	}
	if (demand && !ipv6) {
		out += "noipv6\n";
		rewritten++;
	}
	return out;
}

std::string dialect_awk()
{
	// The table's texts hold no quote or backslash.
	std::string p = "'$0 == \"demand\" { d = 1 } $0 == \"+ipv6\" { v = 1 }\n";
	for (const dialect_rewrite &w : ppp_dialect) {
		std::string_view from = w.from;
		p += from.ends_with(' ') ? "index($0, \"" + std::string(from) + "\") == 1"
		                         : "$0 == \"" + std::string(from) + "\"";
		p += w.to ? " { n++; print \"" + std::string(w.to) + "\"; next }\n" : " { n++; next }\n";
	}
	// n + 0 writes 0, not an empty line, when nothing was rewritten.
	return p + "{ print }\nEND { if (d && !v) { print \"noipv6\"; n++ } print n + 0 >count }'";
}

std::string dialect_wrapper(const std::string &path, const std::string &real)
{
	// Each pass shifts one argument off the front and appends it, rewritten or not, so the order
	// is unchanged at the end.
	return "cat >" + path + " <<'END_OF_WRAPPER'\n#!/bin/sh\numask 077\nprev=\nfor a; do\n\tshift\n" +
	       "\tif [ \"$prev\" = file ]; then\n\t\tout=/tmp/debian.${a##*/}\n\t\tawk -v count=\"$out.rewrites\" " +
	       dialect_awk() + " \"$a\" >\"$out\"\n\t\ta=$out\n\tfi\n\tset -- \"$@\" \"$a\"\n\tprev=$a\ndone\nexec " +
	       real + " \"$@\"\nEND_OF_WRAPPER\nchmod 755 " + path + "\n";
}
