// The user's own scripts: those kept in NVRAM, and the hook directories.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// run_config_scripts visits these in the order given. start_run_rc_startup names the last one
// itself, for the "S**" scripts.
constexpr const char *hook_dirs[] = {
	"/etc/config", "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
	"/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};

// A numbered script: the letter, then two characters from the letter and
// the digits, then something else ("K10net", not "K5x" nor "K100a").
bool numbered(const std::string &name, char letter)
{
	if (name.size() < 4 || name[0] != letter)
		return false;
	const char set[] = {letter, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '\0'};
	// The letter itself is in the set, so "K10Kx" spans four characters and is refused, while
	// "K10net" spans three and passes.
	return strspn(name.c_str(), set) == 3;
}

bool owner_executable(const std::string &path)
{
	// stat follows links, so a link in a hook directory is judged by the mode of its target.
	struct stat st;
	return stat(vx_host_path(path.c_str()).c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

void run_if_present(const char *path)
{
	if (f_exists(path))
		eval_va(path);
}

}  // namespace

void create_rc_file(const char *key)
{
	std::string value = nvram_safe_get(key);
	if (value.empty())
		return;
	std::string path = vx_truncate(vx_sprintf("/tmp/.%s", key), 99);
	// A script: mode 0700 from its creation on; it replaces any file of that name.
	conf_file f(path, 0700);
	// Text without an interpreter line gets one: "reboot" becomes "#!/bin/sh" followed by
	// "reboot". The length test comes first, so a value of one or two characters gets it as well.
	if (value.size() < 3 || value.compare(0, 2, "#!"))
		conf_put(f, "#!/bin/sh\n");
	// Carriage returns from text with DOS line ends are dropped; one at the end of the "#!" line
	// would become part of the interpreter's name.
	for (char c : value)
		if (c != '\r')
			f.text += c;
	conf_write(f);
}

void run_scripts_in_dir(const char *directory, const char *pattern)
{
	std::vector<std::string> names;
	// A hook directory that cannot be listed is passed over, so absent storage is no error.
	if (!vx_listdir(directory, names))
		return;
	// These two patterns are fixed words compared whole, not wildcards; another pattern, such as
	// ".wanup", is a plain name ending.
	bool kill = !strcmp(pattern, "K**"), start = !strcmp(pattern, "S**");
	for (const std::string &name : names) {
		std::string full = vx_truncate(vx_sprintf("%s/%s", directory, name.c_str()), 127);
		bool run;
		// The execute bit is asked for with numbered scripts; clearing it switches such a script
		// off without removing it.
		if ((kill && numbered(name, 'K')) || (start && numbered(name, 'S')))
			run = owner_executable(full);
		else
			run = endswith(name, pattern);
		if (run)
			eval_va(full.c_str());
	}
}

void run_config_scripts(const char *suffix)
{
	for (const char *dir : hook_dirs)
		run_scripts_in_dir(dir, suffix);
}

void run_firewall_hooks()
{
	run_config_scripts(".firewall");
	create_rc_file("rc_firewall");
	if (f_exists("/tmp/.rc_firewall")) {
		setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
		vx_system("/tmp/.rc_firewall");
	}
}

int write_nvram_file(const char *key, const char *path)
{
	std::string value = nvram_safe_get(key);
	if (value.empty())
		return -1;
	conf_file f(path, 0600);
	conf_put(f, value);
	// back() needs a non-empty string, which the early return above ensures. A value that already
	// ends in a line break gets no second one.
	if (value.back() != '\n')
		conf_put(f, "\n");
	return conf_write(f);
}

void start_run_rc_startup()
{
	create_rc_file("rc_startup");
	run_if_present("/tmp/.rc_startup");
	run_scripts_in_dir("/opt/etc/init.d", "S**");
}

void start_run_rc_shutdown()
{
	led_control(1, 0);
	run_config_scripts("K**");
	create_rc_file("rc_shutdown");
	run_if_present("/tmp/.rc_shutdown");
}

void start_run_rc_usb()
{
	create_rc_file("rc_usb");
	if (f_exists("/tmp/.rc_usb"))
		eval_va("/tmp/.rc_usb", nvram_safe_get("usb_reason"), nvram_safe_get("usb_dev"));
	// Unset even when there is no script, so the next event does not see the values of this one.
	nvram_unset("usb_reason");
	nvram_unset("usb_dev");
}

void start_modules()
{
	run_config_scripts(".startup");
}

void start_modules_wait()
{
	for (const char *rcs : {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS"})
		eval_va(rcs);
	start_modules();
	// The value is written as it stands, without the interpreter line and carriage return handling
	// of create_rc_file, and is not run here.
	if (nvram_invmatch("rc_custom", "")) {
		conf_file f("/tmp/.rc_custom", 0700);
		conf_put(f, nvram_safe_get("rc_custom"));
		conf_write(f);
	}
	// Comes last, so the startup script finds the work of the rcS and ".startup" scripts done.
	start_run_rc_startup();
}

void start_wanup()
{
	run_config_scripts(".wanup");
}
