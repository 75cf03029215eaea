// The settings store (NVRAM).
//
// Working store in RAM (/tmp/nvram/nvram.db), persistent store on flash (the
// build's persistent path). Writes are held in the process and become visible
// to others no later than the next program run, sleep, fork or exit; reads
// always see the newest version another process wrote.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string nvram_safe_get(std::string_view key);  // "" when unset
int nvram_geti(std::string_view key);               // 0 when unset
bool nvram_exists(std::string_view key);
std::optional<std::string> nvram_find(std::string_view key);  // the value, none when unset: one lookup
bool nvram_empty(std::string_view key);             // unset or ""
int nvram_set(std::string_view key, std::string_view value);
int nvram_seti(std::string_view key, long value);
int nvram_unset(std::string_view key);
int nvram_safe_unset(std::string_view key);
bool nvram_match(std::string_view key, std::string_view value);
bool nvram_matchi(std::string_view key, long value);
bool nvram_invmatch(std::string_view key, std::string_view value);
bool nvram_invmatchi(std::string_view key, long value);

// The key formed by a printf format.
std::string nvram_nget(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int nvram_ngeti(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool nvram_nmatch(std::string_view value, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_nset(std::string_view value, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_nseti(long value, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string nvram_prefix_get(std::string_view name, std::string_view prefix);  // prefix_name

// Defaulting reads: an unset key gets the default stored.
std::string nvram_default_get(std::string_view key, std::string_view def);
int nvram_default_geti(std::string_view key, long def);
bool nvram_default_match(std::string_view key, std::string_view value, std::string_view def);
bool nvram_default_matchi(std::string_view key, long value, long def);
std::string nvram_default_nget(std::string_view def, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_default_ngeti(long def, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool nvram_default_nmatchi(long value, long def, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

bool nvhas(std::string_view key, std::string_view word);

// Recorded states of key lists, kept beside the store.
bool nvram_states(std::string_view keys);   // changed since last recorded (or never recorded); records now
void nvram_delstates(std::string_view keys);
bool nvram_state_change(std::string_view key);
std::string nvram_states_digest(std::string_view keys);  // what nvram_states would record now

int nvram_commit();
void nvram_async_commit();
void nvram_clear();
// Every pair as "key=value\0", ended by an empty string; and the size that needs.
std::string nvram_getall();
size_t nvram_size();

// The firmware's factory defaults.
struct nvram_default {
	const char *key;
	const char *value;
};
struct nvram_defaults {
	const nvram_default *rows;
	size_t count;
};
nvram_defaults load_defaults();
void free_defaults(nvram_defaults &);

// A key's value into a file.
int write_nvram(const char *path, std::string_view key);
int writenvram(std::string_view key, const char *path);
int fwritenvram(std::string_view key, FILE *f);
int nvram2file(std::string_view key, const char *path);

// Make this process's pending writes visible now: 0 when they were written,
// else -1 (the reason went to the system log and standard error, once) and
// they stay pending.
int nvram_flush();
// Whether a store file could not be read in this process (reported once):
// what reads answered may be incomplete.
bool nvram_read_failed();
// The same, for the host layer before anything that lets another process
// observe this one.
void nvram_sync();
