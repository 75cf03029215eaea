/*
 * Checks that this machine can boot the test guest, runs a script in it and turns the console text
 * into a result. Callers ask guest_missing first; run_guest then writes the script to a temporary
 * directory, spawns the runner and scans its output for marker lines. A run that stops early keeps
 * finished false and status -1 beside the cases printed so far, so finished must be tested before
 * the cases count.
 */
#include "tests/guest/guest.h"
#include "tests/spawn.h"

#include <cstdlib>
#include <unistd.h>

// The boot's limit in the guest, and what the image build may add (a cold
// cache fetches and unpacks the kernel).
static constexpr int boot_limit = 120, image_limit = 120;

std::string guest_result::text(const std::string &name) const
{
	auto it = cases.find(name);
	return it == cases.end() ? "(no line)" : it->second;
}

std::string guest_result::tail(size_t lines) const
{
	std::vector<std::string> all = lines_of(console);
	std::string out;
	// With 100 lines and a limit of 40 this starts at 60; the comparison keeps the unsigned
	// subtraction from wrapping on a shorter console.
	for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); i++)
		out += all[i] + "\n";
	return out + errors;
}

static bool on_path(const std::string &name)
{
	const char *path = getenv("PATH");
	// An ordinary user's PATH often lacks the sbin directories, so they are searched last.
	std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		if (end > start && access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0)
			return true;
		start = end + 1;
	}
	return false;
}

std::string guest_missing(const std::vector<std::string> &programs)
{
	static constexpr struct {
		const char *program, *package;
	} needs[] = {
		{"qemu-system-x86_64", "qemu-system-x86"},
		{"busybox", "busybox-static"},
		{"cpio", "cpio"},
		{"file", "file"},
		{"apt-get", "apt"},
		{"dash", "dash"},
	};
	std::string missing;
	auto add = [&missing](const std::string &what) { missing += (missing.empty() ? "" : ", ") + what; };
	for (const auto &n : needs)
		if (!on_path(n.program))
			add(std::string(n.program) + " (package " + n.package + ")");
	for (const std::string &p : programs)
		if (p[0] == '/' ? access(p.c_str(), F_OK) != 0 : !on_path(p))
			add(p);
	return missing.empty() ? "" : "the test guest needs " + missing;
}

guest_result run_guest(const std::string &script, const std::vector<std::string> &programs)
{
	guest_result r;
	std::string dir = temp_dir("guest");
	if (dir.empty() || !write_file(dir + "/script", script)) {
		r.errors = "cannot write the guest's script under TMPDIR";
		remove_tree(dir);
		return r;
	}
	std::vector<std::string> argv = {source_dir() + "/tests/guest/run", dir + "/script"};
	argv.insert(argv.end(), programs.begin(), programs.end());
	std::vector<std::string> env = {"ORVANE_TEST_BUILD=" + build_dir(),
	                                "GUEST_TIMEOUT=" + std::to_string(boot_limit)};
	// The outer limit is 120 + 120 = 240 seconds, so the guest's own 120 run out first unless the
	// image build is slow.
	run_result run = spawn(argv, env, boot_limit + image_limit);
	remove_tree(dir);
	r.console = run.out;
	r.errors = run.err;
	for (const std::string &line : lines_of(run.out)) {
		// Escape codes may precede the first words of a line.
		size_t at = line.find("GUEST-CASE ");
		if (at != std::string::npos) {
			// The marker is 11 characters with its blank: "GUEST-CASE veth a reaches b" stores "a
			// reaches b" under "veth", and a name alone stores "".
			std::string rest = line.substr(at + 11);
			size_t blank = rest.find(' ');
			r.cases[rest.substr(0, blank)] = blank == std::string::npos ? "" : rest.substr(blank + 1);
		}
		at = line.find("GUEST-RESULT ");
		if (at != std::string::npos) {
			r.finished = true;
			r.status = atoi(line.c_str() + at + 13);
		}
	}
	return r;
}
