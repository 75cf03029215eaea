// Running a program inside namespaces held by another process, with its output
// captured and a time limit.
#pragma once

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using strings = std::vector<std::string>;

struct run_result {
	int status = -1;  // exit status; 128+signal when killed; -1 when stopped at the time limit
	std::string out, err;
};

// Where and how a program runs: the namespaces of holder named by ns (CLONE_NEW*
// flags; 0: the caller's own), its whole environment, standard input /dev/null.
struct place {
	pid_t holder = 0;
	int ns = 0;
	strings env;
	bool confined = false;  // kept from what no namespace isolates: see confine()
};

// A started program. The one process the caller sees stays outside the
// namespaces and ends with the program; killed, it takes the program along.
struct child {
	pid_t pid = -1;
	int out = -1, err = -1;  // memory files: nothing lands on the machine's disk
};

child spawn(const place &where, const strings &argv);

// Keeps this process and all it starts from the kernel-wide state that no
// namespace isolates: no CAP_SYS_TIME (the clock) or CAP_SYS_MODULE (modules)
// in the bounding set, and a filter that refuses the kernel log calls that
// change it (console level, clearing) and the mounts of the kernel's own file
// systems made with the old magic flags (a fresh /proc or /sys would open
// the machine's settings again). Returns why it could not, or empty.
std::string confine();

// Waits up to limit seconds for c, then kills it; closes its files.
run_result finish(child &c, int limit);
run_result run(const place &where, const strings &argv, int limit = 30);

// True while c has not ended (c stays reapable).
bool running(const child &c);
std::string output(int fd);
// A file's text, nullopt when it cannot be read. Under root (a directory),
// the path is looked up as if root were "/": no link there leads outside.
std::optional<std::string> read_file(const std::string &path, int root = AT_FDCWD);

}  // namespace e2e
