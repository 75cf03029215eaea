// What every service shares for ending daemons and running the user's scripts.
#pragma once

// 1 when a process of that name ran and has been ended, 0 when none ran.
int stop_process(const char *name, const char *description);
// 0 when the process was sent SIGHUP, -1 when none runs.
int reload_process(const char *name);
// The script kept in NVRAM under key, as the executable file "/tmp/.<key>".
void create_rc_file(const char *key);
// The user's scripts whose names end with suffix ("K**" and "S**": numbered
// kill and start scripts), from all hook directories / from one directory.
void run_config_scripts(const char *suffix);
// The user's firewall hooks: the ".firewall" scripts, then "rc_firewall"
// with the firmware's PATH.
void run_firewall_hooks();
void run_scripts_in_dir(const char *directory, const char *pattern);
// One NVRAM value into a private file; -1 when empty or not writable.
int write_nvram_file(const char *key, const char *path);
