// Running programs from a test, for every group of tests: one way to start a
// program, capture what it prints and stop it when it hangs.
#pragma once

#include <string>
#include <vector>

struct run_result {
	int status = -1;  // exit status; 128+signal when killed; -1 when stopped at its limit
	std::string out, err;
};

// Run argv (searched on PATH) to its end with "NAME=value" entries added to
// the environment, and input on its standard input. After limit seconds the
// program is killed and the result says so. Output goes through files: a
// child that leaves descendants behind cannot block the test on a pipe.
run_result spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, int limit = 30,
                 const std::string &input = "");

// Replace this process with argv (searched on PATH); status 127 when it
// cannot run. For a child the test manages itself.
[[noreturn]] void exec_argv(const std::vector<std::string> &argv);

// A new directory for a test's files, under TMPDIR (else /tmp), whose name
// starts with prefix; and its removal with all it holds.
std::string temp_dir(const std::string &prefix);
void remove_tree(const std::string &dir);

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text, unsigned mode = 0644);
std::vector<std::string> lines_of(const std::string &text);

// The directory holding the built programs (ORVANE_TEST_BUILD overrides it)
// and the source tree.
std::string build_dir();
std::string source_dir();

// Shell text, for a script in a private mount namespace, that mounts a fresh
// tmpfs on /tmp with these options and keeps the checkout and the build
// visible at their own paths when they live under /tmp (a clean clone may):
// "A && B && ..." so that a caller can add "|| exit N".
std::string mount_private_tmp(const std::string &options = "mode=1777");
