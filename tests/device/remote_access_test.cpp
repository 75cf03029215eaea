// The web server, SSH and telnet: their command lines, the SSH host key kept
// in NVRAM, the guard while the factory login is in place, and the commands
// that change the login.
#include "tests/device/device.h"

#include "gen/settings.h"
#include "platform/utils.h"

#include <filesystem>
#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

constexpr const char *key_file = "/tmp/root/.ssh/ssh_host_ed25519_key";
const std::string openssh_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
const std::string pub_key = "ssh-ed25519 AAAAC3Nza root@gw\n";

// A router whose administrator has set a login of their own.
void own_login(const device &d, const settings &more = {})
{
	d.service({"defaults", "start"});
	d.seed({{"http_username", "$1$aaaaaaaa$user"}, {"http_passwd", "$1$bbbbbbbb$pass"}});
	d.seed(more);
}

// Stand-ins for the key tools: dropbearkey writes a key (refusing an existing
// file, as Debian's does) or prints a public half; dropbearconvert copies
// with a mark of the format it wrote.
void key_tools(const device &d)
{
	d.standin("dropbearkey",
	          "#!/bin/sh\n"
	          "if [ \"$1\" = -y ]; then cat \"$ORVANE_ROOT$3\" >/dev/null || exit 1\n"
	          "  printf 'Public key portion is:\\nssh-ed25519 AAAAderived root@gw\\nFingerprint: x\\n'\n"
	          "  exit 0; fi\n"
	          "[ -e \"$ORVANE_ROOT$4\" ] && exit 1\n"
	          "echo new-dropbear-key > \"$ORVANE_ROOT$4\"\n");
	d.standin("dropbearconvert", "#!/bin/sh\n"
	                             "in=$(cat \"$ORVANE_ROOT$3\") || exit 1\n"
	                             "printf '%s\\nas %s\\n' \"$in\" \"$2\" > \"$ORVANE_ROOT$4\"\n");
}

}  // namespace

TEST(httpd, command_lines_by_protocol_and_port)
{
	const struct {
		const char *http, *https, *http_port, *https_port;
		const char *launched;  // "" for none
	} cases[] = {
		{"1", "0", "", "443", "httpd -n"},
		{"1", "0", "80", "443", "httpd -n -p 80"},
		{"1", "1", "8080", "8443", "httpd -n -S -p 8080 -m 8443"},
		{"0", "1", "80", "", "httpd -S"},
		{"0", "1", "80", "443", "httpd -S -m 443"},
		{"1", "0", "80 -x", "443", "httpd -n"},
		{"0", "0", "80", "443", ""},
	};
	for (const auto &c : cases) {
		device d;
		d.seed({{"http_enable", c.http},
		        {"https_enable", c.https},
		        {"http_lanport", c.http_port},
		        {"https_lanport", c.https_port}});
		d.service({"httpd", "start"});
		std::string what = std::string(c.http) + c.https + " '" + c.http_port + "' '" + c.https_port + "'";
		if (*c.launched)
			EXPECT_TRUE(d.journal_has({std::string("launch ") + c.launched})) << what;
		else
			EXPECT_EQ(d.journal_find("launch httpd"), -1) << what;
		EXPECT_TRUE(d.exists("/tmp/TZ")) << what;
	}
	// The stop ends the server and takes its pid file.
	device d;
	d.seed({{"http_enable", "1"}});
	d.service({"httpd", "start"});
	d.write("/var/run/httpd.pid", "1\n");
	d.service({"httpd", "stop"});
	EXPECT_TRUE(d.journal_has({"signal 15 httpd"}));
	EXPECT_FALSE(d.exists("/var/run/httpd.pid"));
}

// The factory login (both hashes as the boot installs them) keeps SSH and
// telnet off; the boot's own login, once changed, lets them start.
TEST(remote_shells, off_while_the_factory_login_is_in_place)
{
	device d;
	d.service({"defaults", "start"});
	d.service({"post_sysinit", "start"});
	ASSERT_EQ(d.get("http_username"), ORVANE_FACTORY_USER_HASH);
	ASSERT_EQ(d.get("http_passwd"), ORVANE_FACTORY_PASS_HASH);
	d.seed({{"sshd_enable", "1"},
	        {"telnetd_enable", "1"},
	        {"sshd_ed25519_host_key", openssh_key},
	        {"sshd_ed25519_pub_key", pub_key}});
	d.clear_journal();
	d.service({"sshd", "start"});
	d.service({"telnetd", "start"});
	EXPECT_EQ(d.journal_find("launch dropbear"), -1);
	EXPECT_EQ(d.journal_find("launch telnetd"), -1);
	// Only one of the two changed is no factory login any more.
	d.set("http_passwd", "$1$cccccccc$other");
	d.service({"telnetd", "start"});
	EXPECT_TRUE(d.journal_has({"launch telnetd"}));
	d.clear_journal();
	d.set("telnetd_enable", "0");
	d.service({"telnetd", "start"});
	EXPECT_TRUE(d.journal_has({"signal 15 telnetd"}));
	EXPECT_EQ(d.journal_find("launch telnetd"), -1);
}

TEST(sshd, stored_key_files_and_the_command_line)
{
	const struct {
		const char *passwd_auth, *forwarding;
		std::string tail;
	} cases[] = {
		{"1", "0", ""},
		{"0", "0", " -s"},
		{"1", "1", " -a"},
		{"0", "1", " -s -a"},
	};
	for (const auto &c : cases) {
		device d;
		own_login(d, {{"sshd_enable", "1"},
		              {"sshd_port", "2222"},
		              {"sshd_rw", "24576"},
		              {"sshd_passwd_auth", c.passwd_auth},
		              {"sshd_forwarding", c.forwarding},
		              {"sshd_ed25519_host_key", openssh_key},
		              {"sshd_ed25519_pub_key", pub_key},
		              {"sshd_authorized_keys", "ssh-ed25519 AAAAclient me@laptop\n"},
		              {"sshd_rsa_host_key", "old"}});
		d.clear_journal();
		d.service({"sshd", "start"});
		EXPECT_TRUE(
			d.journal_has({"run dropbearconvert openssh dropbear " + std::string(key_file) + " " + key_file,
		                       "launch dropbear -b /tmp/loginprompt -r " + std::string(key_file) +
		                               " -p 2222 -W 24576" + c.tail}))
			<< c.tail;
		EXPECT_EQ(d.journal_find("run dropbearkey"), -1);
		EXPECT_EQ(d.read(key_file), openssh_key);
		EXPECT_EQ(d.mode(key_file), 0600u);
		EXPECT_EQ(d.read(std::string(key_file) + ".pub"), pub_key);
		EXPECT_EQ(d.read("/tmp/root/.ssh/authorized_keys"), "ssh-ed25519 AAAAclient me@laptop\n");
		EXPECT_EQ(d.mode("/tmp/root/.ssh/authorized_keys"), 0600u);
		EXPECT_EQ(d.mode("/tmp/root/.ssh"), 0700u);
		EXPECT_EQ(d.get("sshd_rsa_host_key"), "");
	}
	// Without a key (its tools failed) the server is not started.
	device k;
	own_login(k, {{"sshd_enable", "1"}, {"sshd_port", "22"}});
	k.service({"sshd", "start"});
	EXPECT_TRUE(k.journal_has({"log sshd: no host key could be made; the SSH server is not started"}));
	EXPECT_EQ(k.journal_find("launch dropbear"), -1);
	EXPECT_EQ(k.journal_find("run dropbearconvert openssh"), -1);
	for (const auto &e : std::filesystem::directory_iterator(k.path("/tmp")))
		EXPECT_NE(e.path().filename().string().substr(0, 7), "sshkey.") << "left behind";
	// A port that is none keeps the server off; "sshd_enable" 0 too.
	for (const settings &s : {settings{{"sshd_enable", "1"}, {"sshd_port", "22;reboot"}},
	                          settings{{"sshd_enable", "0"}, {"sshd_port", "22"}}}) {
		device d;
		own_login(d, s);
		d.service({"sshd", "start"});
		EXPECT_EQ(d.journal_find("launch dropbear"), -1) << s[0].second << s[1].second;
	}
}

// No stored key: a new pair is made in a private directory, kept in NVRAM
// (committed, so a reboot keeps it) and used again by the next start.
TEST(sshd, a_missing_host_key_is_made_once_and_kept)
{
	device d;
	own_login(d, {{"sshd_enable", "1"}, {"sshd_port", "22"}});
	key_tools(d);
	d.service({"sshd", "start"});
	EXPECT_EQ(d.get("sshd_ed25519_host_key"), "new-dropbear-key\nas openssh\n");
	EXPECT_EQ(d.get("sshd_ed25519_pub_key"), "ssh-ed25519 AAAAderived root@gw\n");
	EXPECT_EQ(d.read(key_file), "new-dropbear-key\nas openssh\nas dropbear\n");
	EXPECT_EQ(d.mode(key_file), 0600u);
	EXPECT_EQ(d.read(std::string(key_file) + ".pub"), "ssh-ed25519 AAAAderived root@gw\n");
	int made = d.journal_find("run dropbearkey -t ed25519 -f /tmp/sshkey.");
	ASSERT_GE(made, 0) << d.journal();
	std::string dir = d.journal_lines()[made].substr(std::string("run dropbearkey -t ed25519 -f ").size());
	dir = dir.substr(0, dir.rfind('/'));
	EXPECT_EQ(dir.size(), std::string("/tmp/sshkey.XXXXXX").size()) << dir;
	EXPECT_FALSE(d.exists(dir));
	EXPECT_TRUE(d.journal_has({"launch dropbear -b /tmp/loginprompt -r " + std::string(key_file) + " -p 22"}));

	d.power_cycle();
	key_tools(d);
	d.clear_journal();
	d.service({"sshd", "start"});
	EXPECT_EQ(d.get("sshd_ed25519_host_key"), "new-dropbear-key\nas openssh\n");
	EXPECT_EQ(d.journal_find("run dropbearkey"), -1);
	EXPECT_TRUE(d.journal_has({"launch dropbear -b /tmp/loginprompt -r " + std::string(key_file) + " -p 22"}));
}

// A stored key without its public half keeps the key: the half is taken
// from it.
TEST(sshd, a_missing_public_half_comes_from_the_stored_key)
{
	device d;
	own_login(d, {{"sshd_enable", "1"}, {"sshd_port", "22"}, {"sshd_ed25519_host_key", openssh_key}});
	key_tools(d);
	d.service({"sshd", "start"});
	EXPECT_EQ(d.get("sshd_ed25519_host_key"), openssh_key);
	EXPECT_EQ(d.get("sshd_ed25519_pub_key"), "ssh-ed25519 AAAAderived root@gw\n");
	EXPECT_TRUE(d.journal_has({"run dropbearconvert openssh dropbear " + std::string(key_file) + " " + key_file,
	                           "run dropbearkey -y -f " + std::string(key_file)}));
	EXPECT_EQ(d.journal_find("run dropbearkey -t"), -1);
	EXPECT_EQ(d.read(std::string(key_file) + ".pub"), "ssh-ed25519 AAAAderived root@gw\n");
	d.power_cycle();
	EXPECT_EQ(d.get("sshd_ed25519_pub_key"), "ssh-ed25519 AAAAderived root@gw\n");
}

TEST(setuserpasswd, usage_and_leaving_the_factory_login)
{
	device d;
	d.service({"defaults", "start"});
	d.service({"post_sysinit", "start"});
	d.seed({{"telnetd_enable", "1"}});
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"setuserpasswd"}, {"setuserpasswd", "u"}}) {
		run_result r = d.run(args);
		EXPECT_EQ(r.status, 22);
		EXPECT_EQ(r.err, "usage: setuserpasswd [username] [password]\n");
		EXPECT_EQ(d.get("http_username"), ORVANE_FACTORY_USER_HASH);
	}
	d.clear_journal();
	ASSERT_EQ(d.run({"setuserpasswd", "admin2", "n3w pass"}).status, 0);
	EXPECT_TRUE(zencrypt_matches("admin2", d.get("http_username")));
	EXPECT_TRUE(zencrypt_matches("n3w pass", d.get("http_passwd")));
	EXPECT_EQ(d.get("unblock"), "");  // used by the account files' start
	EXPECT_TRUE(d.journal_has({"launch telnetd"}));
	EXPECT_NE(d.read("/tmp/etc/passwd").find("root:" + d.get("http_passwd") + ":0:0:"), std::string::npos);
	// The password is on no command line the router ran.
	EXPECT_EQ(d.journal().find("n3w pass"), std::string::npos);
	// From a login of one's own, telnet is not started by this.
	d.clear_journal();
	ASSERT_EQ(d.run({"setuserpasswd", "admin3", "x"}).status, 0);
	EXPECT_EQ(d.journal_find("launch telnetd"), -1);
	d.power_cycle();
	EXPECT_TRUE(zencrypt_matches("admin3", d.get("http_username")));
}

TEST(setpasswd, rewrites_the_account_files)
{
	device d;
	own_login(d);
	ASSERT_EQ(d.run({"setpasswd"}).status, 0);
	EXPECT_NE(d.read("/tmp/etc/passwd").find("root:$1$bbbbbbbb$pass:0:0:"), std::string::npos);
}

// A boot with the shells, the web server and dynamic DNS switched on starts
// each of them; dynamic DNS when the WAN comes up.
TEST(boot, the_enabled_remote_access_daemons_start)
{
	device d;
	own_login(d, {{"sshd_enable", "1"},
	              {"telnetd_enable", "1"},
	              {"sshd_ed25519_host_key", openssh_key},
	              {"sshd_ed25519_pub_key", pub_key},
	              {"ddns_enable", "1"},
	              {"ddns_hostname", "gw.example.net"}});
	d.run({"nvram", "commit"});
	d.power_cycle();
	for (const char *row : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"})
		d.service({row, "start"});
	EXPECT_TRUE(d.journal_has({"launch httpd -n -p 80"})) << d.journal();
	EXPECT_NE(d.journal_find("launch dropbear -b /tmp/loginprompt"), -1);
	EXPECT_NE(d.journal_find("launch telnetd"), -1);
	d.run({"dhcpc", "bound"}, {"interface=" + d.get("wan_ifname"), "ip=198.51.100.2", "subnet=255.255.255.0",
	                           "router=198.51.100.1", "dns=198.51.100.1", "lease=3600"});
	EXPECT_TRUE(d.journal_has({"launch inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
	                           "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l notice -t 30 -C"}))
		<< d.journal();
}
