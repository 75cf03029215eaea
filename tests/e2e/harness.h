// The router run live in namespaces of its own (network, mount, UTS, PID), with
// a private /tmp, /var, /run and /etc/nvram, its board profile in /etc/orvane
// and this build's installed programs in /sbin and /usr/sbin; veth pairs join
// it to a client and an ISP namespace set, each with its own PID namespace so
// that the router's killall reaches nothing there. Each set is held by one
// process, the first of its PID namespace: when it dies (torn down, or with a
// killed test, which it follows) the kernel ends everything inside and the
// namespaces go with it, leaving nothing on the machine. What no namespace
// isolates is kept from the router: its kernel and vm settings are a copy
// of the machine's, and its processes can set neither the clock nor the
// console level, load no module, and early boot's fresh /proc and /sys
// mounts are refused them (confine()).
#pragma once

#include "tests/e2e/spawn.h"
#include "tests/need.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// router2 is a second router, made only when options::second_router asks
// for it: its own namespaces, store, /tmp and /run, as the first has.
enum side { router, client, isp, router2 };
constexpr int sides = 3;  // the sets every lab has
constexpr int all_sides = 4;
constexpr const char *side_names[all_sides] = {"router", "client", "isp", "router2"};
constexpr bool is_router(side s)
{
	return s == router || s == router2;
}

struct veth {
	side peer;  // client, isp or router2
	std::string router_end, peer_end;
	std::string peer_addr;  // "ADDR/PREFIX" on the peer's end, or empty
	side owner = router;    // the router that has router_end
};

struct options {
	std::string board;  // the board profile's text; empty: the generic profile
	std::vector<std::pair<std::string, std::string>> nvram;  // set before the test starts
	std::vector<veth> links = {{isp, "wan0", "isp0", "198.51.100.1/24"}, {client, "lan0", "cl0", ""}};
	bool second_router = false;
	std::vector<std::pair<std::string, std::string>> nvram2 = {};  // the second router's
};

struct lab {
	std::string error;  // why it did not come up; empty when it did
	pid_t holder[all_sides] = {};

	explicit lab(const options &o = {});
	~lab();
	lab(const lab &) = delete;
	lab &operator=(const lab &) = delete;
	bool up() const { return error.empty(); }

	// A program run to its end inside one namespace set; env entries "NAME=value"
	// are added to the side's environment (the router's has ORVANE_LIVE=1).
	run_result run(side s, const strings &argv, int limit = 30, const strings &env = {}) const;
	run_result service(const strings &args, int limit = 30) const;
	std::string nvram_get(const std::string &key) const;
	// The same on either router.
	run_result service(side s, const strings &args, int limit = 30) const;
	std::string nvram_get(side s, const std::string &key) const;

	// The router powered on: what its firmware image ships in /etc laid out,
	// then the rows its init program runs (boot_rows), each waited for up to
	// limit seconds. The status is the first row's that failed (0: none); the
	// output, each row's under a line "== ROW STATUS".
	// after, when given, hears of each row as it ends.
	run_result boot(int limit = 90, const std::function<void(const char *row, const run_result &)> &after = {}) const;

	// A daemon kept in the foreground (dnsmasq -k, udhcpc -f): ended at
	// teardown if stop() did not end it before. Returns its handle.
	int start(side s, const strings &argv, const strings &env = {});
	bool running(int daemon) const;
	run_result stop(int daemon);  // ends it (SIGKILL); its status and what it wrote

	// A file as the side sees it (its private /tmp, /etc ...); nullopt when
	// missing. Read by this process: a file whose text depends on the reader's
	// namespaces (/proc/sys/net ...) is read with run(s, {"cat", ...}).
	std::optional<std::string> read(side s, const std::string &path) const;

private:
	std::vector<child> daemons;
	place where(side s, const strings &env) const;
};

// The rows the firmware's init program runs at power-on, in its order.
constexpr const char *boot_rows[] = {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"};

// The build whose programs the router runs.
std::string build_dir();
// Empty when this machine can run the harness (root, overlay, ip), else why not.
std::string missing();
// Empty when the programs are installed, else which are not.
std::string missing_programs(const strings &names);

}  // namespace e2e

// Skips (fails under CI=true) when the machine lacks what the lab needs.
#define NEED_LAB(...)                                                        \
	do {                                                                 \
		std::string why_ = e2e::missing() + e2e::missing_programs({__VA_ARGS__}); \
		NEED(why_.empty(), why_);                                    \
	} while (0)
