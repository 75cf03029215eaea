// The account files and the directories the daemons expect.
#include "core/routines.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/utils.h"

namespace {

// A crypt hash is made of these characters only; anything else (a colon or
// a line break) would add fields or lines to the account file.
bool crypt_text(const std::string &hash)
{
	if (hash.empty())
		return false;
	for (char c : hash)
		if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/' && c != '$')
			return false;
	return true;
}

constexpr const char *private_dirs[] = {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys",
                                        "/var/spool/cron/crontabs"};
constexpr const char *var_dirs[] = {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"};

void touch(const char *path)
{
	if (!f_exists(path))
		buf_to_file(path, "");
}

}  // namespace

void start_mkfiles()
{
	std::string hash = nvram_safe_get("http_passwd");
	if (!crypt_text(hash))
		hash.assign(1, '*');  // no login rather than a broken account file
	for (const char *d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc"})
		if (!f_exists(d))
			vx_mkdir(d, 0700);
	// A failed write is reported with its path, as perror would, and ends this.
	conf_file passwd("/tmp/etc/passwd");
	conf_printf(passwd,
	            "root:%s:0:0:Root User,,,:/tmp/root:/bin/sh\n"
	            "reboot:%s:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
	            "nobody:x:99:99:Nobody:/:/bin/false\n",
	            hash.c_str(), hash.c_str());
	if (conf_write(passwd))
		return;
	conf_file group("/tmp/etc/group");
	conf_put(group, "root:x:0:\nnobody:x:99:\n");
	if (conf_write(group))
		return;
	for (const char *d : private_dirs)
		vx_mkdir(d, 0700);
	touch("/var/spool/cron/crontabs/root");
	for (const char *d : var_dirs)
		vx_mkdir(d, 0700);
	touch("/var/log/messages");
	// World-writable, so only the owner of a file may remove it.
	vx_chmod("/tmp", 01777);
	dns_to_resolv();
	if (nvram_matchi("unblock", 1)) {
		nvram_unset("unblock");
		start_telnetd();
		start_sshd();
	}
}
