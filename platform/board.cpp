// Board profile lookup. The profile is read once per process, on first use.
#include "platform/board.h"
#include "platform/host.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "gen/board_generic.h"  // generated: constexpr char board_generic_conf[]

namespace {

// Turns the text of a board profile into key and value rows and answers lookups from them. The
// first lookup loads and splits the text; later ones scan the same rows in file order. The rows
// are views into text, so text must not change or move once they are built.
struct profile {
	bool loaded = false;
	std::string text;                                           // owns the bytes
	std::vector<std::pair<std::string_view, std::string_view>> rows;
};

profile &the_profile()
{
	static profile p;
	if (p.loaded)
		return p;
	p.loaded = true;
	std::string file = host::path("/etc/orvane/board.conf");
	// A file that exists replaces the generic profile whole, even when empty; keys it lacks are
	// not looked up there.
	if (access(file.c_str(), F_OK) == 0)
		p.text = host::read_host_file(file);
	else
		p.text = board_generic_conf;
	std::string_view all = p.text;
	while (!all.empty()) {
		size_t nl = all.find('\n');
		std::string_view line = all.substr(0, nl);
		all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
		while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
			line.remove_prefix(1);
		while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
			line.remove_suffix(1);
		size_t eq = line.find('=');
		if (line.empty() || line[0] == '#' || eq == std::string_view::npos)
			continue;
		p.rows.emplace_back(line.substr(0, eq), line.substr(eq + 1));
	}
	return p;
}

}  // namespace

std::string board_get(std::string_view key)
{
	for (const auto &[k, v] : the_profile().rows)
		if (k == key)
			return std::string(v);
	return "";
}

long board_geti(std::string_view key, long fallback)
{
	std::string v = board_get(key);
	if (v.empty())
		return fallback;
	// Base 0 lets the prefix choose: "0x10" gives 16 and "010" gives 8. Text without a number
	// gives 0, not fallback.
	return strtol(v.c_str(), nullptr, 0);
}

std::vector<std::string> board_all(std::string_view key)
{
	std::vector<std::string> out;
	for (const auto &[k, v] : the_profile().rows)
		if (k == key)
			out.emplace_back(v);
	return out;
}

std::string_view board_builtin()
{
	return board_generic_conf;
}
