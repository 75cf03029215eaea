// What the router generates, read by the programs that consume it.
#include "tests/need.h"
#include "tests/peers/peers.h"

#include <dirent.h>

namespace {

void boot(const device &d)
{
	for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
		d.service({row, "start"});
}

}  // namespace

// The user's scripts kept in the settings, as dash reads them: line ends of a
// browser's text box (CR LF) would leave "then\r", not "then".
TEST(peer_scripts, user_scripts_parse_as_posix_shell)
{
	const char *values[] = {
		"if true; then\r\n\techo up\r\nfi\r\n",
		"#!/bin/sh\ncase $1 in\nstart) echo 'it''s \"on\"' ;;\nesac\n",
		"echo no newline at the end",
		"#!",
	};
	for (const char *v : values) {
		SCOPED_TRACE(v);
		device d;
		d.run(probe({"nvset", "rc_startup", v}));
		d.run(probe({"create_rc_file", "rc_startup"}));
		peer_run r = run_peer("dash", d, "/tmp/.rc_startup");
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r));
	}
}

// The account files a boot writes, whatever the stored password hash holds,
// as the shadow suite's checkers read them.
TEST(peer_accounts, the_account_files_of_a_boot_pass_pwck_and_grpck)
{
	for (const char *hash : {"$1$abcdefgh$0123456789012345678901", "x:0:0::/:/bin/sh\nevil", ""}) {
		SCOPED_TRACE(hash);
		device d;
		boot(d);
		d.run(probe({"nvset", "http_passwd", hash}));
		d.service({"mkfiles", "start"});
		for (const auto &[checker, file] : {std::pair{"pwck", "/tmp/etc/passwd"}, {"grpck", "/tmp/etc/group"}}) {
			peer_run r = run_peer(checker, d, file);
			NEED_PEER(r);
			EXPECT_TRUE(accepted(r)) << file;
		}
	}
}

// Every job file the cron start writes, with every job switched on, parses as
// cron reads it, and runs its jobs as a user the device has.
TEST(peer_cron, every_job_file_parses_as_cron_reads_it)
{
	device d;
	d.service({"mkfiles", "start"});
	d.seed({{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
	        {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "15"},
	        {"schedule_hours", "3"}, {"schedule_weekdays", "1,3"}, {"pppoeserver_enabled", "1"},
	        {"pptpd_enable", "1"}, {"cron_jobs", "0 * * * * root /bin/true\n@daily root /bin/false"},
	        {"hotss_enable", "1"}, {"hotss_operatorid", "op 1"}, {"hotss_locationid", "loc/2&x%"}});
	d.write("/proc/mounts", "/dev/mtdblock/4 /jffs jffs2 rw 0 0\n");
	ASSERT_EQ(d.service({"cron", "start"}).status, 0);
	lines files;
	if (DIR *dir = opendir(d.path("/tmp/cron.d").c_str())) {
		while (dirent *e = readdir(dir))
			if (e->d_name[0] != '.')
				files.push_back(e->d_name);
		closedir(dir);
	}
	std::sort(files.begin(), files.end());
	EXPECT_EQ(files, (lines{"check_ps", "check_schedules", "cron_jobs", "hotss_checkalive", "ppp_peer_backup",
	                        "pppoe_reconnect"}));
	std::string passwd = "\n" + d.read("/tmp/etc/passwd");
	for (const std::string &f : files) {
		SCOPED_TRACE(f);
		peer_run r = run_peer("cron", d, "/tmp/cron.d/" + f);
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r));
		for (const std::string &job : lines_of(d.read("/tmp/cron.d/" + f))) {
			std::vector<std::string> w;
			for (size_t at = 0; (at = job.find_first_not_of(' ', at)) != std::string::npos;) {
				size_t end = std::min(job.find(' ', at), job.size());
				w.push_back(job.substr(at, end - at));
				at = end;
			}
			size_t user = !w.empty() && w[0][0] == '@' ? 1 : 5;
			ASSERT_GT(w.size(), user) << job;
			EXPECT_NE(passwd.find("\n" + w[user] + ":"), std::string::npos) << "no user " << w[user] << ": " << job;
		}
	}
}

// The checker itself, on a rule buffer with the firmware's own extensions:
// exactly those lines go, it says how many, and the rest must load.
TEST(peer_checker, firmware_only_lines_are_counted_and_the_rest_must_load)
{
	const std::string head = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
	const struct {
		const char *name;
		std::string buffer;
		int stripped;
		bool loads;
	} cases[] = {
		{"firmware extensions", head +
		 "-A FORWARD -i eth1 -p tcp --dport 5000 -j TRIGGER --trigger-type out --trigger-proto tcp\n"
		 "-A INPUT -m psd --psd-weight-threshold 21 -j DROP\n"
		 "-A INPUT -p tcp --dport 22 -j TARPIT\n"
		 "-A FORWARD -m layer7 --l7proto bittorrent -j DROP\n"
		 "-A INPUT -p tcp --dport 80 -m state --state NEW -j ACCEPT\n"
		 "-A INPUT -i lo -j ACCEPT\nCOMMIT\n",
		 4, true},
		{"plain", head + "-A INPUT -i lo -j ACCEPT\nCOMMIT\n", 0, true},
		{"a broken rule stays", head + "-A INPUT -m geoip --src-cc CN -j DROP\n-A INPUT -p tcp --dport 99999 -j ACCEPT\nCOMMIT\n",
		 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		device d;
		d.write("/tmp/.ipt", c.buffer);
		peer_run r = run_peer("iptables-restore", d, "/tmp/.ipt");
		NEED_PEER(r);
		EXPECT_EQ(r.stripped, c.stripped);
		EXPECT_EQ(bool(accepted(r)), c.loads) << r.output;
	}
}
