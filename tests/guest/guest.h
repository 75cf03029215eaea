// Booting the test guest (tests/guest/run): a qemu guest with Debian's kernel,
// for what this machine's kernel lacks (PPP, radios, traffic control). One
// boot runs a shell script that prints one line per case; a test file boots
// once and compares a table of cases.
#pragma once

#include <map>
#include <string>
#include <vector>

struct guest_result {
	bool finished = false;  // the guest printed its last line
	int status = -1;        // the script's exit status
	// "GUEST-CASE NAME TEXT" lines: NAME to TEXT (the last line of a name).
	std::map<std::string, std::string> cases;
	std::string console;  // the whole serial console
	std::string errors;   // the runner's: without a result, the console's last lines and why
	// The text of case name, or "(no line)".
	std::string text(const std::string &name) const;
	// The console's last lines and the runner's errors, for a failure message.
	std::string tail(size_t lines = 40) const;
};

// What the machine lacks to boot a guest with these programs or paths (""
// when nothing): for NEED.
std::string guest_missing(const std::vector<std::string> &programs = {});

// Boot the guest with script (run by dash from /tmp, with a function
// case_result NAME TEXT) and the Debian programs or paths it needs.
guest_result run_guest(const std::string &script, const std::vector<std::string> &programs = {});
