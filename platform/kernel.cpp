// Kernel modules and tunables.
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int vx_mount(const char *src, const char *target, const char *type, unsigned long flags, const char *data)
{
	return host::mount(src ? src : "", target, type ? type : "", flags, data ? data : "");
}

int vx_umount2(const char *target, int flags)
{
	return host::umount(target, flags);
}

int vx_mknod(const char *path, unsigned mode, unsigned major, unsigned minor)
{
	return host::mknod(path, mode, major, minor);
}

int vx_sethostname(const char *name)
{
	return host::set_hostname(name);
}

int vx_setdomainname(const char *name)
{
	return host::set_domainname(name);
}

void vx_sleep(unsigned seconds)
{
	host::sleep_seconds(seconds);
}

void vx_usleep(unsigned micros)
{
	host::sleep_micro(micros);
}

long vx_cpu_ticks()
{
	return host::cpu_ticks();
}

// A kernel that refuses these (a process without the right) leaves the
// level and the clock as they are: said, since the boot goes on regardless.
void vx_console_loglevel(int level)
{
	if (host::set_console_level(level) != 0)
		fprintf(stderr, "cannot set the console log level to %d: %s\n", level, strerror(errno));
}

void vx_set_clock(long seconds)
{
	if (host::set_clock(seconds) != 0)
		fprintf(stderr, "cannot set the clock to %ld: %s\n", seconds, strerror(errno));
}

void insmod(std::string_view modules)
{
	for (std::string_view m : foreach(modules, " "))
		eval_va("insmod", m);
}

void rmmod(std::string_view modules)
{
	for (std::string_view m : foreach(modules, " "))
		eval_va("rmmod", m);
}

// The C library reads the zone from /etc/TZ, which links to /tmp/TZ.
void update_timezone()
{
	std::string tz = line_value("update_timezone", "time_zone", nvram_safe_get("time_zone"));
	if (tz.empty())
		tz = "UTC0";
	conf_file f("/tmp/TZ");
	conf_printf(f, "%s\n", tz.c_str());
	conf_write(f);
}

void set_ip_forward(char value)
{
	writeprocsysnet("ipv4/ip_forward", std::string_view(&value, 1));
}

// The tunables that can be kept in NVRAM, by directory under /proc/sys; the
// key of a tunable is its dotted sysctl name ("net.ipv4.tcp_fin_timeout").
constexpr const char *sysctl_dirs[] = {
	"net/core", "net/ipv4", "net/ipv4/conf/all", "net/ipv4/neigh/default", "net/ipv6/conf/all",
	"net/netfilter", "vm", "kernel",
};

void sysctl_apply(int mode, sysctl_callback cb)
{
	std::vector<std::string> files;
	for (const char *rel : sysctl_dirs) {
		std::string dir = vx_sprintf("/proc/sys/%s", rel);
		if (!vx_listdir(dir.c_str(), files))
			continue;
		std::string prefix = rel;
		for (char &c : prefix)
			if (c == '/')
				c = '.';
		for (const std::string &f : files) {
			struct stat st;
			if (stat(host::path((dir + "/" + f).c_str()).c_str(), &st) || !S_ISREG(st.st_mode))
				continue;
			std::string key = prefix + "." + f;
			cb(dir.c_str(), key.c_str(), f.c_str(), nullptr, mode);
		}
	}
}
