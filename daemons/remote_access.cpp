// The administrator's ways in: the web server, SSH (dropbear, its host key
// kept in NVRAM so that it survives reboots) and telnet, and the commands
// that change the login.
#include "core/daemon.h"
#include "core/routines.h"
#include "gen/settings.h"
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char *ssh_dir = "/tmp/root/.ssh";
constexpr const char *host_key = "/tmp/root/.ssh/ssh_host_ed25519_key";
constexpr const char *host_pub = "/tmp/root/.ssh/ssh_host_ed25519_key.pub";

// The login the boot installs after a factory reset is known to everyone:
// no shell access is offered while it is in place.
bool factory_login()
{
	return nvram_match("http_username", ORVANE_FACTORY_USER_HASH) &&
	       nvram_match("http_passwd", ORVANE_FACTORY_PASS_HASH);
}

// A file of at most 4095 bytes into a key; an empty or unreadable one leaves
// the key as it was.
bool file_to_key(const std::string &path, const char *key)
{
	std::string text = vx_truncate(f_read(path.c_str()), 4095);
	if (text.empty())
		return false;
	nvram_set(key, text);
	return true;
}

// The public half of a dropbear key, as dropbearkey -y prints it among other
// lines: "ssh-ed25519 AAAA... comment".
bool public_half_to_key(const char *key_file, const std::string &dir)
{
	std::string out = dir + "/pub";
	_evalpid({"dropbearkey", "-y", "-f", key_file}, out.c_str(), 0, nullptr);
	std::string text = f_read(out.c_str());
	vx_unlink(out.c_str());
	for (std::string_view line : foreach (text, "\n"))
		if (line.substr(0, 4) == "ssh-") {
			nvram_set("sshd_ed25519_pub_key", std::string(line) + "\n");
			return true;
		}
	return false;
}

// A new host key pair into NVRAM. dropbearkey writes no file that exists,
// so the key is made in a directory of its own that no one else can enter.
bool generate_host_key()
{
	std::string dir = vx_mkdtemp("/tmp/sshkey");
	if (dir.empty()) {
		vx_loginfo("sshd", "cannot make a private directory for the host key");
		return false;
	}
	std::string key = dir + "/key", openssh = dir + "/openssh";
	eval_va("dropbearkey", "-t", "ed25519", "-f", key);
	eval_va("dropbearconvert", "dropbear", "openssh", key, openssh);
	bool made = file_to_key(openssh, "sshd_ed25519_host_key");
	if (made)
		public_half_to_key(key.c_str(), dir);
	vx_unlink(key.c_str());
	vx_unlink(openssh.c_str());
	vx_rmdir(dir.c_str());
	return made;
}

// What "-p PORT" gives the web server, for a protocol that is on.
void web_port(std::vector<std::string> &args, const char *enable, const char *option, const char *key)
{
	std::string port = nvram_safe_get(key);
	if (nvram_matchi(enable, 0) || port.empty() ||
	    !check_value("httpd", key, port, kind::port, "the web server takes its own port"))
		return;
	args.insert(args.end(), {option, port});
}

}  // namespace

void start_httpd()
{
	stop_httpd();
	update_timezone();
	vx_chdir("/www");
	bool http = nvram_invmatchi("http_enable", 0), https = nvram_invmatchi("https_enable", 0);
	std::vector<std::string> argv = {"httpd"};
	if (http)
		argv.push_back("-n");
	if (https)
		argv.push_back("-S");
	web_port(argv, "http_enable", "-p", "http_lanport");
	web_port(argv, "https_enable", "-m", "https_lanport");
	if ((http || https) && !f_exists("/var/run/httpd.pid"))
		_log_evalpid(argv, nullptr, 0, nullptr);
	vx_chdir("/");
}

void stop_httpd()
{
	stop_process("httpd", "daemon");
	vx_unlink("/var/run/httpd.pid");
}

void start_sshd()
{
	nvram_unset("sshd_rsa_host_key");
	stop_sshd();
	if (nvram_matchi("sshd_enable", 0) || factory_login())
		return;
	std::string port = nvram_safe_get("sshd_port");
	if (!check_value("sshd", "sshd_port", port, kind::port, "the SSH server is not started"))
		return;
	for (const char *d : {"/tmp/root", ssh_dir})
		if (!f_exists(d))
			vx_mkdir(d, 0700);
	if (!nvram_matchi("sshd_keyready", 1))
		vx_unlink("/tmp/id_ed25519_ssh");

	bool changed = false;
	if (write_nvram_file("sshd_ed25519_host_key", host_key) != 0) {
		changed = generate_host_key();
		if (write_nvram_file("sshd_ed25519_host_key", host_key) != 0) {
			vx_loginfo("sshd", "no host key could be made; the SSH server is not started");
			return;
		}
	}
	eval_va("dropbearconvert", "openssh", "dropbear", host_key, host_key);
	// A missing public half comes from the private key: a new pair would
	// change the key that the clients know.
	if (nvram_empty("sshd_ed25519_pub_key")) {
		std::string dir = vx_mkdtemp("/tmp/sshkey");
		if (!dir.empty()) {
			changed = public_half_to_key(host_key, dir) || changed;
			vx_rmdir(dir.c_str());
		}
	}
	write_nvram_file("sshd_ed25519_pub_key", host_pub);
	nvram_unset("sshd_dss_host_key");
	if (changed)
		nvram_commit();
	write_nvram_file("sshd_authorized_keys", "/tmp/root/.ssh/authorized_keys");

	stop_sshd();
	std::vector<std::string> argv = argv_of("dropbear -b /tmp/loginprompt -r %s -p %s", {host_key, port});
	std::string rw = nvram_safe_get("sshd_rw");
	if (!rw.empty() && check_value("sshd", "sshd_rw", rw,
	                               {"a window size", [](std::string_view v) { return is_decimal(v, 1, 10485760); }},
	                               "dropbear's own window is used"))
		argv.insert(argv.end(), {"-W", rw});
	if (!nvram_matchi("sshd_passwd_auth", 1))
		argv.push_back("-s");
	if (nvram_matchi("sshd_forwarding", 1))
		argv.push_back("-a");
	_log_evalpid(argv, nullptr, 0, nullptr);
}

void stop_sshd()
{
	stop_process("dropbear", "ssh daemon");
	nvram_delstates(sshd_deps());
}

void start_telnetd()
{
	stop_telnetd();
	if (nvram_matchi("telnetd_enable", 0) || factory_login())
		return;
	_log_evalpid({"telnetd"}, nullptr, 0, nullptr);
}

void stop_telnetd()
{
	stop_process("telnetd", "daemon");
	nvram_delstates(telnetd_deps());
}

int setpasswd_main(int, char **)
{
	start_mkfiles();
	return 0;
}

int setuserpasswd_main(int argc, char **argv)
{
	if (argc < 3 || !argv[1] || !argv[2]) {
		fputs("usage: setuserpasswd [username] [password]\n", stderr);
		return 22;
	}
	std::string user = zencrypt(argv[1]), pass = zencrypt(argv[2]);
	if (user.empty() || pass.empty()) {
		fputs("setuserpasswd: cannot hash the login; nothing changed\n", stderr);
		return 1;
	}
	// Leaving the factory login lets telnet and SSH start.
	if (factory_login())
		nvram_seti("unblock", 1);
	nvram_set("http_username", user);
	nvram_set("http_passwd", pass);
	nvram_async_commit();
	start_mkfiles();
	return 0;
}
