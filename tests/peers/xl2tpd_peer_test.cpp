// The L2TP client's configuration as Debian's xl2tpd reads it: the file the
// router wrote, in a network namespace of the test's own, and a dial through
// the control pipe with the command the router writes there. A file xl2tpd
// takes keeps it listening until the time-out; a bad line ends it at once,
// naming the line. xl2tpd takes an empty server address as well, so the
// address it dials and the section it dials by are compared too.
#include "tests/device/device.h"
#include "tests/need.h"

#include <unistd.h>

namespace {

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// xl2tpd on conf for two seconds, sent command on its control pipe.
run_result run_xl2tpd(const std::string &dir, const std::string &conf, const std::string &command)
{
	write_file(dir + "/xl2tpd.conf", conf);
	write_file(dir + "/command", command);
	std::string script = "ip link set lo up && cd '" + dir +
	                     "' && { timeout 2 xl2tpd -D -c xl2tpd.conf -p xl2tpd.pid -C control -s secrets & }; "
	                     "i=0; while [ ! -p control ] && [ $i -lt 50 ]; do sleep 0.02; i=$((i + 1)); done; "
	                     "[ -p control ] && cat command >control; wait $!";
	return spawn({"unshare", "-n", "--kill-child", "sh", "-c", script}, {}, 20);
}

}  // namespace

TEST(peer_xl2tpd, reads_the_routers_file_and_dials_its_server_by_name)
{
	NEED(geteuid() == 0, "the namespace needs root");
	NEED(installed("xl2tpd") && installed("unshare") && installed("ip"),
	     "xl2tpd, unshare and ip are not installed (tools/deps)");
	const struct {
		const char *what;
		std::vector<std::pair<std::string, std::string>> settings;
		const char *extra;  // a line added to the router's file
		bool listens;
	} cases[] = {
		{"plain", {}, "", true},
		{"no chap, pap refused, no authentication, an account with quote, blank and backslash",
	         {{"l2tp_req_chap", "0"},
	          {"l2tp_ref_pap", "1"},
	          {"l2tp_req_auth", "0"},
	          {"ppp_username", "o'brien a\\b"}},
	         "",
	         true},
		{"a server name of letters, digits, dots and dashes",
	         {{"l2tp_server_name", "lns-2.example_net"}},
	         "",
	         true},
		// The check itself: a line xl2tpd does not know ends it.
		{"a line of its own", {}, "bogus key = 1\n", false},
	};
	std::string dir = temp_dir("xl2tpd-peer");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		d.seed({{"wan_proto", "l2tp"},
		        {"wan_ifname", "eth1"},
		        {"l2tp_use_dhcp", "1"},
		        {"l2tp_server_name", "lns.example.net"},
		        {"l2tp_server_ip", "127.0.0.2"},
		        {"ppp_username", "alice"},
		        {"ppp_passwd", "secret"}});
		d.seed(c.settings);
		d.service({"l2tp_boot", "start"});
		std::string conf = d.read("/tmp/xl2tpd/xl2tpd.conf");
		ASSERT_FALSE(conf.empty()) << d.journal();
		run_result r = run_xl2tpd(dir, conf + c.extra, d.read("/var/run/xl2tpd/l2tp-control"));
		std::string out = r.out + r.err;
		if (!c.listens) {
			EXPECT_EQ(r.status, 1) << out;
			EXPECT_NE(out.find("line 18: Unknown field 'bogus key'"), std::string::npos) << out;
			continue;
		}
		// Killed by its time-out: it ran on the file.
		EXPECT_EQ(r.status, 124) << out;
		EXPECT_NE(out.find("Listening on IP address 0.0.0.0, port 1701"), std::string::npos) << out;
		// The control command named the file's section, whose server it dialled.
		EXPECT_NE(out.find("Connecting to host 127.0.0.2, port 1701"), std::string::npos) << out;
	}
	remove_tree(dir);
}
