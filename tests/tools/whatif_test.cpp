// tools/whatif: a change tried in a copy of a booted simulated device shows
// the files, journal lines and rows it would touch, as text and as JSON, and
// leaves the device exactly as it was.
#include "tests/device/device.h"

#include <algorithm>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string whatif()
{
	return build_dir() + "/whatif";
}

// Everything of a tree a change could touch: each entry's path, type, mode,
// size, link target and modification time, and each file's bytes (not the
// link count: the device's programs are hard links of the build's, which
// other devices share).
std::string tree_digest(const std::string &root)
{
	run_result r = spawn({"sh", "-c",
	                      "cd \"$0\" && find . -printf '%p %y %m %s %l %T@\\n' | LC_ALL=C sort && "
	                      "find . -type f -exec sha256sum {} + | LC_ALL=C sort",
	                      root});
	EXPECT_EQ(r.status, 0) << r.err;
	return r.out;
}

// A router booted from an erased store, its WAN leased by DHCP.
void boot(const device &d)
{
	for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
		d.service({row, "start"});
	d.run({"dhcpc", "bound"}, {"interface=vlan2", "ip=198.51.100.5", "subnet=255.255.255.0", "router=198.51.100.1",
	                           "dns=198.51.100.53", "lease=3600"});
}

// The JSON document as one line per item, read by Python's parser (which
// also proves it is JSON): "setting KEY OLD NEW" (values as JSON), "file PATH
// CHANGE" and its diff lines indented, "command ARGV STATUS", "journal LINE",
// "started|stopped|not_built|log NAME", "row NAME KEYS".
constexpr const char *flatten = R"(import json, sys
d = json.load(sys.stdin)
for s in d["settings"]: print("setting", s["key"], json.dumps(s["old"]), json.dumps(s["new"]))
for f in d["files"]:
    print("file", f["path"], f["change"])
    for l in f["diff"].splitlines(): print("  " + l)
j = d["journal"]
for c in j["commands"]: print("command", " ".join(c["argv"]), c["status"])
for l in j["lines"]: print("journal", l)
for k in ("started", "stopped", "not_built", "log"):
    for n in j[k]: print(k, n)
for r in d["rows"]: print("row", r["name"], " ".join(r["keys"]))
)";

lines flat(const std::string &json)
{
	run_result r = spawn({"python3", "-c", flatten}, {}, 30, json);
	EXPECT_EQ(r.status, 0) << r.err << json;
	return lines_of(r.out);
}

lines starting(const lines &all, const std::string &prefix)
{
	lines out;
	for (const std::string &l : all)
		if (l.rfind(prefix, 0) == 0)
			out.push_back(l);
	return out;
}

bool holds(const lines &all, const std::string &line)
{
	return std::find(all.begin(), all.end(), line) != all.end();
}

struct what_if_case {
	const char *name;
	std::vector<std::string> args;  // changes, then "--" and the command
	lines settings;                 // exactly these "setting" lines
	lines files;                    // exactly these "file PATH CHANGE" lines
	lines diff;                     // among the diff lines
	lines journal;                  // among the journal lines, in this order
	lines other;                    // among the other lines (commands, daemons, routines)
	lines rows;                     // exactly these "row" lines
};

const what_if_case cases[] = {
	{"remote management on",
         {"remote_management=1", "--", "service", "firewall", "restart"},
         {"setting remote_management \"0\" \"1\""},
         {"file /tmp/.ipt changed"},
         {"  +-A PREROUTING -p tcp -d 198.51.100.5 --dport 8080 -j DNAT --to-destination 192.168.1.1:80",
          "  +-A INPUT -i vlan2 -p tcp -d 192.168.1.1 --dport 80 -j ACCEPT"},
         {"journal run iptables-restore /tmp/.ipt.closed", "journal run iptables-restore /tmp/.ipt"},
         {"command service firewall restart 0"},
         {}},
	{"the WAN switched to PPPoE",
         {"wan_proto=pppoe", "ppp_username=alice", "ppp_passwd=secret", "--", "service", "wan_boot", "start"},
         {"setting wan_proto \"dhcp\" \"pppoe\"", "setting ppp_username null \"alice\"",
          "setting ppp_passwd null \"secret\""},
         {"file /tmp/.ipt changed", "file /tmp/ppp/ip-down added", "file /tmp/ppp/ip-up added",
          "file /tmp/ppp/options.pppoe added", "file /tmp/ppp/redial added"},
         {"  new file mode 0600", "  +++ /tmp/ppp/options.pppoe", "  +plugin /usr/lib/rp-pppoe.so", "  +nic-vlan2",
          "  +user 'alice'", "  +symbolic link to /sbin/rc",
          "  --A POSTROUTING -s 192.168.1.1/24 -o vlan2 -j SNAT --to-source 198.51.100.5"},
         {"journal signal 15 udhcpc", "journal launch pppd file /tmp/ppp/options.pppoe"},
         {"command service wan_boot start 0", "started pppd", "started redial", "stopped udhcpc"},
         {"row ttraff wan_proto"}},
	{"a key unset, the rows it alters started",
         {"-u", "http_passwd"},
         {},  // the old value is the factory hash: checked below
         {},
         {},
         {},
         {"command service sshd start 0", "command service telnetd start 0"},
         {"row sshd http_passwd", "row telnetd http_passwd"}},
	{"a key unset, its line gone",
         {"-u", "dnsmasq_no_dns_rebind", "--", "service", "dnsmasq", "restart"},
         {"setting dnsmasq_no_dns_rebind \"1\" null"},
         {"file /tmp/dnsmasq.conf changed"},
         {"  -stop-dns-rebind"},
         {"journal signal 15 dnsmasq", "journal launch dnsmasq -u root -g root -C /tmp/dnsmasq.conf"},
         {"command service dnsmasq restart 0", "stopped dnsmasq"},
         {}},
};

TEST(whatif, shows_what_each_change_would_do_and_leaves_the_device_as_it_was)
{
	device d;
	boot(d);
	std::string tmp = temp_dir("whatif-tmp");
	std::string before = tree_digest(d.root);
	for (const what_if_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> argv = {whatif(), "--json", d.root};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = spawn(argv, {"TMPDIR=" + tmp});
		ASSERT_EQ(r.status, 0) << r.err;
		lines got = flat(r.out);
		std::string all;
		for (const std::string &l : got)
			all += l + "\n";
		if (!c.settings.empty()) {
			EXPECT_EQ(starting(got, "setting "), c.settings) << all;
		}
		EXPECT_EQ(starting(got, "file "), c.files) << all;
		EXPECT_EQ(starting(got, "row "), c.rows) << all;
		EXPECT_TRUE(has_in_order(starting(got, "journal "), c.journal)) << all;
		for (const lines *want : {&c.diff, &c.other})
			for (const std::string &l : *want)
				EXPECT_TRUE(holds(got, l)) << l << "\n" << all;

		// The text says the same.
		argv.erase(argv.begin() + 1);
		run_result t = spawn(argv, {"TMPDIR=" + tmp});
		ASSERT_EQ(t.status, 0) << t.err;
		lines text = lines_of(t.out);
		for (const lines *want : {&c.diff, &c.journal})
			for (const std::string &l : *want)
				EXPECT_TRUE(holds(text, "  " + l.substr(l.find(' ') + 1)) || holds(text, l))
					<< l << "\n"
					<< t.out;
		for (const std::string &row : c.rows) {
			std::string name = row.substr(4, row.find(' ', 4) - 4), keys = row.substr(row.find(' ', 4) + 1);
			EXPECT_TRUE(holds(text, "  " + name + " (" + keys + ")")) << t.out;
		}
		EXPECT_TRUE(same_lines(tree_digest(d.root), lines_of(before)));
		EXPECT_EQ(spawn({"sh", "-c", "ls -A \"$0\"", tmp}).out, "") << "the copy is left behind";
	}
	// The unset key's old value, and no value at all now.
	run_result u = spawn({whatif(), "--json", d.root, "-u", "http_passwd"}, {"TMPDIR=" + tmp});
	lines s = starting(flat(u.out), "setting ");
	ASSERT_EQ(s.size(), 1u);
	EXPECT_TRUE(s[0].starts_with("setting http_passwd \"$1$")) << s[0];
	EXPECT_TRUE(s[0].ends_with("\" null")) << s[0];
	remove_tree(tmp);
}

TEST(whatif, writes_any_bytes_as_json_and_refuses_what_it_cannot_do)
{
	device d;
	boot(d);
	std::string tmp = temp_dir("whatif-tmp");
	std::string before = tree_digest(d.root);
	// A control character, a byte that is not UTF-8, quotes and backslashes,
	// and UTF-8 as it stands.
	run_result r = spawn({whatif(), "--json", d.root, "whatif_probe=\x01\xff\"\\\xc3\xa9\n"}, {"TMPDIR=" + tmp});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("\"new\": \"\\u0001\\u00ff\\\"\\\\\xc3\xa9\\n\"}"), std::string::npos) << r.out;
	EXPECT_TRUE(holds(flat(r.out), "setting whatif_probe null \"\\u0001\\u00ff\\\"\\\\\\u00e9\\n\""));

	struct {
		std::vector<std::string> args;
		int status;
		const char *says;
	} refused[] = {
		{{d.root}, 2, "usage: whatif"},
		{{d.root, "-u"}, 2, "usage: whatif"},
		{{d.root, "=v"}, 2, "usage: whatif"},
		{{tmp, "a=1"}, 1, "not a simulated device"},
		{{d.root, "a=1", "--"}, 1, "no command after --"},
		// Only the device's own programs run in the copy, never the machine's.
		{{d.root, "a=1", "--", "ls", "/"}, 1, "ls: no such program in the device"},
		{{d.root, "a=1", "--", "sbin/service"}, 1, "a command is a program of the device"},
	};
	for (const auto &c : refused) {
		std::vector<std::string> argv = {whatif()};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result f = spawn(argv, {"TMPDIR=" + tmp});
		EXPECT_EQ(f.status, c.status) << c.args.back();
		EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
	}
	EXPECT_TRUE(same_lines(tree_digest(d.root), lines_of(before)));
	EXPECT_EQ(spawn({"sh", "-c", "ls -A \"$0\"", tmp}).out, "");
	remove_tree(tmp);
}

// Standard output on a terminal: the report goes through less (a stand-in
// here, which keeps what it was given), coloured unless the terminal is dumb;
// elsewhere it is written plainly, without the pager.
TEST(whatif, pages_and_colours_on_a_terminal_only)
{
	device d;
	boot(d);
	std::string tmp = temp_dir("whatif-tmp");
	write_file(tmp + "/less", "#!/bin/sh\necho \"$@\" >\"$0.args\"\ncat >\"$0.out\"\n", 0755);
	std::string path = "PATH=" + tmp + ":" + getenv("PATH");
	// A value holding an escape sequence, printed by the command: shown on
	// the terminal, not sent to it.
	std::vector<std::string> argv = {whatif(), d.root, "whatif_probe=\x1b[2J", "--",
	                                 "nvram",  "get",  "whatif_probe"};
	for (const char *term : {"xterm", "dumb"}) {
		SCOPED_TRACE(term);
		int master, slave;
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		pid_t pid = fork();
		if (pid == 0) {
			close(master);
			dup2(slave, 1);
			putenv(strdup(path.c_str()));
			putenv(strdup(("TERM=" + std::string(term)).c_str()));
			putenv(strdup(("TMPDIR=" + tmp).c_str()));
			unsetenv("NO_COLOR");
			exec_argv(argv);
		}
		close(slave);
		char buf[4096];
		while (read(master, buf, sizeof buf) > 0) {
		}
		close(master);
		int st;
		waitpid(pid, &st, 0);
		ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
		EXPECT_EQ(read_file(tmp + "/less.args"), "-FRX\n");
		std::string shown = read_file(tmp + "/less.out");
		EXPECT_NE(shown.find("whatif_probe: (unset) -> "), std::string::npos) << shown;
		EXPECT_NE(shown.find("| ^[[2J"), std::string::npos) << shown;
		EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << shown;
		EXPECT_EQ(shown.find('\x1b') != std::string::npos, !strcmp(term, "xterm")) << shown;
		unlink((tmp + "/less.args").c_str());
	}
	run_result plain = spawn(argv, {path, "TERM=xterm", "TMPDIR=" + tmp});
	EXPECT_EQ(plain.status, 0) << plain.err;
	EXPECT_NE(plain.out.find("| \x1b[2J\n"), std::string::npos) << plain.out;
	EXPECT_EQ(plain.out.find("\x1b[1m"), std::string::npos) << plain.out;
	EXPECT_NE(access((tmp + "/less.args").c_str(), F_OK), 0) << "the pager ran without a terminal";
	remove_tree(tmp);
}

}  // namespace
