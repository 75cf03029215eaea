// The dispatcher over a small table of recording rows: which routine runs for
// which command line, the start protocol's decisions and the shutdown order.
// The store and the process table are those of the simulated device the
// unit tests share (sim_root.cpp).
#include "core/service.h"
#include "platform/nvram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Names of the routines that ran, in order. dispatch() clears it first, so it shows the last
// command alone.
std::vector<std::string> calls;
std::vector<std::string> main_args;

// Copies the vector, since the pointers die with the caller's strings. The status 7 differs from
// both 0 and -1, so a test can see that it is passed through.
int record_main(int argc, char **argv)
{
	main_args.assign(argv, argv + argc);
	EXPECT_EQ(argv[argc], nullptr);
	return 7;
}

// The unary plus turns the lambda into a plain function pointer. This works because the lambda
// captures nothing, the text being pasted in as a literal.
#define REC(text) +[] { calls.push_back(text); }

// The fields are, in order: name, start, the settings a start depends on, the daemon's process
// name, stop, main and restart. The order of the rows matters, because the shutdown test expects
// it.
constexpr service_entry rows[] = {
	{"first", nullptr, nullptr, nullptr, REC("stop_first"), nullptr, nullptr},
	{"lan", REC("start_lan"), nullptr, nullptr, REC("stop_lan"), nullptr, nullptr},
	{"wan", nullptr, nullptr, nullptr, REC("stop_wan"), nullptr, nullptr},
	{"syslog", REC("start_syslog"), +[] { return "t_syslogd_enable"; }, +[] { return "t_syslogd"; },
	 REC("stop_syslog"), nullptr, nullptr},
	{"dnsmasq", REC("start_dnsmasq"), nullptr, nullptr, REC("stop_dnsmasq"), nullptr, REC("restart_dnsmasq")},
	{"sshd", REC("start_sshd"), +[] { return "t_sshd_enable t_sshd_port"; }, +[] { return "t_dropbear"; },
	 REC("stop_sshd"), nullptr, nullptr},
	{"vpn", REC("start_vpn"), +[] { return "t_pptp_pass"; }, nullptr, REC("stop_vpn"), nullptr, nullptr},
	{"watched", REC("start_watched"), nullptr, +[] { return "t_watchd"; }, REC("stop_watched"), nullptr, nullptr},
	{"bridging", REC("start_bridging"), nullptr, nullptr, REC("stop_bridging"), nullptr, nullptr},
	{"vlantagging", REC("start_vlantagging"), nullptr, nullptr, REC("stop_vlantagging"), nullptr, nullptr},
	{"bridgesif", REC("start_bridgesif"), nullptr, nullptr, REC("stop_bridgesif"), nullptr, nullptr},
	{"ipfmt", nullptr, nullptr, nullptr, nullptr, record_main, nullptr},
	{"last", nullptr, nullptr, nullptr, REC("stop_last"), nullptr, nullptr},
};
constexpr auto links = rows_by_name<main_rows(rows)>(rows);

// args is a copy that owns the strings argv points into. "service" is inserted before the pointers
// are taken, since inserting moves the strings. {"lan", "start"} thus arrives as argc 3 with a
// null pointer after the last argument.
int dispatch(std::vector<std::string> args)
{
	args.insert(args.begin(), "service");
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	calls.clear();
	return service_dispatch(rows, int(args.size()), argv.data());
}

// Replaces the simulated process table with lines of pid and name. The result of mkdir is ignored
// because the directory may already exist. The temporary stream closes at the end of its
// statement, so the text is on disk before the next dispatch reads it.
void running(const std::string &procs)
{
	std::string r = getenv("ORVANE_ROOT");
	mkdir((r + "/sim").c_str(), 0755);
	std::ofstream(r + "/sim/procs") << procs;
}

using names = std::vector<std::string>;

}  // namespace

TEST(dispatch, commands_reach_their_routines)
{
	// "cold" counts only directly after "restart", where it replaces the row's own restart routine
	// with a stop and a start. A refused command returns -1 and runs nothing: restarting "wan",
	// which has no start, must not even stop it.
	const struct {
		names args;
		int status;
		names calls;
	} cases[] = {
		{{"lan", "start"}, 0, {"start_lan"}},
		{{"lan", "stop"}, 0, {"stop_lan"}},
		{{"lan", "restart"}, 0, {"stop_lan", "start_lan"}},
		{{"dnsmasq", "restart"}, 0, {"restart_dnsmasq"}},
		{{"dnsmasq", "restart", "cold"}, 0, {"stop_dnsmasq", "start_dnsmasq"}},
		{{"dnsmasq", "restart", "x", "cold"}, 0, {"restart_dnsmasq"}},
		{{"sshd", "restart"}, 0, {"stop_sshd", "start_sshd"}},  // emulated: no start protocol
		{{"wan", "start"}, -1, {}},
		{{"wan", "restart"}, -1, {}},
		{{"ipfmt", "start"}, -1, {}},
		{{"nosuch", "stop"}, -1, {}},
		{{"lan", "frob"}, -1, {}},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(dispatch(c.args), c.status) << c.args[0] << " " << c.args[1];
		EXPECT_EQ(calls, c.calls) << c.args[0] << " " << c.args[1];
	}
}

TEST(dispatch, main_gets_a_shifted_vector)
{
	main_args.clear();
	// The words "service" and "main" are dropped, so the routine sees its own name as argument 0.
	EXPECT_EQ(dispatch({"ipfmt", "main", "a", "b"}), 7);
	EXPECT_EQ(main_args, (names{"ipfmt", "a", "b"}));
	EXPECT_EQ(dispatch({"ipfmt", "main"}), 7);
	EXPECT_EQ(main_args, names{"ipfmt"});
	// Through a link, the vector is unchanged.
	std::string p = "/some/dir/ipfmt", a = "x";
	char *argv[] = {p.data(), a.data(), nullptr};
	EXPECT_EQ(link_dispatch(links, "ipfmt", 2, argv), 7);
	EXPECT_EQ(main_args, (names{"/some/dir/ipfmt", "x"}));
	EXPECT_EQ(link_dispatch(links, "lan", 2, argv), -1);  // no main
}

TEST(dispatch, start_protocol_decisions)
{
	running("100 t_dropbear\n");
	// True if the start routine was the one and only thing that ran.
	auto starts = [](names args) {
		args.insert(args.begin(), "sshd");
		dispatch(args);
		return calls == names{"start_sshd"};
	};
	// The store is shared with other tests, so the setting and the recorded states are cleared to
	// reach a known beginning.
	nvram_unset("t_sshd_enable");
	nvram_delstates("t_sshd_enable t_sshd_port");
	EXPECT_TRUE(starts({"start"}));              // nothing recorded yet
	EXPECT_FALSE(starts({"start"}));             // unchanged, daemon runs
	EXPECT_TRUE(starts({"start", "-f"}));        // forced
	EXPECT_FALSE(starts({"start", "x", "-f"}));  // "-f" counts as argument 3 only
	nvram_set("t_sshd_port", "2222");
	EXPECT_TRUE(starts({"start"}));              // a listed key changed
	EXPECT_FALSE(starts({"start"}));
	nvram_set("t_sshd_enable", "");
	EXPECT_TRUE(starts({"start"}));              // unset to empty is a change
	EXPECT_FALSE(starts({"start"}));
	running("");
	EXPECT_TRUE(starts({"start"}));              // the daemon is gone
	running("101 t_dropbear\n");
	// The key is not among the row's dependencies, so changing it gives no reason to start again.
	nvram_set("t_unlisted", "1");
	EXPECT_FALSE(starts({"start"}));
	nvram_delstates("t_sshd_enable t_sshd_port");
	EXPECT_TRUE(starts({"start"}));              // stop forgets the state
}

TEST(dispatch, rows_with_only_deps_or_only_proc)
{
	running("");
	nvram_delstates("t_pptp_pass");
	dispatch({"vpn", "start"});
	EXPECT_EQ(calls, names{"start_vpn"});
	// The first start recorded the key's state, so the second finds nothing changed.
	dispatch({"vpn", "start"});
	EXPECT_EQ(calls, names{});  // no proc to check: unchanged keys decide
	nvram_set("t_pptp_pass", "1");
	dispatch({"vpn", "start"});
	EXPECT_EQ(calls, names{"start_vpn"});
	// A proc without deps starts every time, its daemon running or not; so
	// does a row with neither.
	for (const char *procs : {"5 t_watchd\n", "5 t_watchd\n", "", "5 t_watchd\n"}) {
		running(procs);
		dispatch({"watched", "start"});
		EXPECT_EQ(calls, names{"start_watched"}) << "running: " << procs;
		dispatch({"lan", "start"});
		EXPECT_EQ(calls, names{"start_lan"});
	}
}

// Rows outside the network group stop first, in table order, and "ipfmt" is passed over because it
// has no stop. The group then follows an order of its own: "lan" stands second in the table but
// goes last, right after "syslog". Extra arguments change nothing.
TEST(dispatch, shutdown_stops_every_row_then_the_network_in_order)
{
	for (const names &args : {names{"shutdown"}, names{"shutdown", "now", "-f"}}) {
		EXPECT_EQ(dispatch(args), 0);
		EXPECT_EQ(calls, (names{"stop_first", "stop_dnsmasq", "stop_sshd", "stop_vpn", "stop_watched", "stop_last",
		                        "stop_wan", "stop_vlantagging", "stop_bridgesif", "stop_bridging", "stop_syslog",
		                        "stop_lan"}));
	}
}
