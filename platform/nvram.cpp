// The settings store over two shared store files: the values and, beside
// them, the recorded states of key lists.
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/host.h"
#include "platform/kvstore.h"
#include "gen/settings.h"
#include "platform/utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gen/defaults_table.h"  // generated: constexpr nvram_default factory_defaults[]

namespace {

lasting<kv_store> values_keep, states_keep;
kv_store &values = values_keep.make("/tmp/nvram/nvram.db", "/tmp/nvram/.lock");
kv_store *states_made;  // made on first use: most programs never look at a recorded state

kv_store &states()
{
	if (!states_made)
		states_made = &states_keep.make("/tmp/nvram/states.db", "/tmp/nvram/.lock");
	return *states_made;
}
bool started;
bool flash_unreadable;

// The exit flush: a process whose writes could not be made ends with a
// failure status (the reason went to standard error).
void flush_at_exit()
{
	if (nvram_flush() == 0)
		return;
	fflush(nullptr);
	_exit(1);
}

// First use in this process: make sure a working store exists, loading it from
// flash when the RAM copy is missing (the first run after power-on).
void start()
{
	if (started)
		return;
	started = true;
	host::set_external_hook(nvram_sync);  // pending writes are seen by what runs next
	std::string work = host::path(values.file);
	if (access(work.c_str(), F_OK) == 0) {
		values.found = std::move(work);  // the first lookup need not resolve it again
		return;
	}
	kv_store persist(ORVANE_NVRAM_PERSIST, ORVANE_NVRAM_PERSIST_LOCK, true);
	std::optional<std::string> image = kv_file_image(persist);
	// A flash store that cannot be read is not an empty one: no working
	// store is made from it, and nothing is written until it can be read.
	if (!image) {
		flash_unreadable = true;
		return;
	}
	kv_lock lock(values.lock);
	if (lock.fd >= 0 && access(work.c_str(), F_OK) != 0)
		kv_replace(values, *image);
}

// A process that changed nothing has nothing to write at its exit: the
// flush is registered with the first change.
void changing()
{
	static bool registered;
	if (!registered) {
		registered = true;
		atexit(flush_at_exit);
	}
}

// Writes wait for a flash store that could not be read: a working store made
// of them alone would be committed over the settings.
int refuse_unloaded()
{
	if (!flash_unreadable)
		return 0;
	kv_report("settings not written: the flash store could not be read");
	return -1;
}

std::optional<std::string_view> get(std::string_view key)
{
	start();
	return kv_get(values, key);
}

// 64-bit FNV-1a over the values of a key list, with unset and empty apart.
std::string digest(std::string_view keys)
{
	uint64_t h = 1469598103934665603ULL;
	auto mix = [&](std::string_view bytes) {
		for (unsigned char c : bytes) {
			h ^= c;
			h *= 1099511628211ULL;
		}
	};
	for (std::string_view word : foreach(keys, " ")) {
		std::optional<std::string_view> v = get(word);
		mix(word);
		mix(v ? std::string_view("=", 1) : std::string_view("!", 1));
		if (v)
			mix(*v);
		mix(std::string_view("\0", 1));
	}
	return vx_sprintf("%016llx", (unsigned long long)h);
}

}  // namespace

std::string nvram_safe_get(std::string_view key)
{
	std::optional<std::string_view> v = get(key);
	return v ? std::string(*v) : std::string();
}

int nvram_geti(std::string_view key)
{
	std::optional<std::string_view> v = get(key);
	return v ? atoi(std::string(*v).c_str()) : 0;
}

std::optional<std::string> nvram_find(std::string_view key)
{
	std::optional<std::string_view> v = get(key);
	return v ? std::optional<std::string>(*v) : std::nullopt;
}

bool nvram_exists(std::string_view key)
{
	return get(key).has_value();
}

bool nvram_empty(std::string_view key)
{
	std::optional<std::string_view> v = get(key);
	return !v || v->empty();
}

int nvram_set(std::string_view key, std::string_view value)
{
	if (key.empty() || key.find('=') != std::string_view::npos || key.find('\0') != std::string_view::npos)
		return -1;
	value = value.substr(0, value.find('\0'));
	// A value the store already holds changes nothing: the store is not
	// rewritten for it (every firewall start and DHCP event sets keys back
	// to what they were).
	if (std::optional<std::string_view> now = get(key); now && *now == value)
		return 0;
	changing();
	kv_set(values, key, value);
	return 0;
}

int nvram_seti(std::string_view key, long value)
{
	return nvram_set(key, std::to_string(value));
}

int nvram_unset(std::string_view key)
{
	if (!get(key))
		return 0;
	changing();
	kv_unset(values, key);
	return 0;
}

int nvram_safe_unset(std::string_view key)
{
	if (nvram_exists(key))
		nvram_unset(key);
	return 0;
}

bool nvram_match(std::string_view key, std::string_view value)
{
	std::optional<std::string_view> v = get(key);
	return v && *v == value;
}

bool nvram_matchi(std::string_view key, long value)
{
	std::optional<std::string_view> v = get(key);
	return v && *v == std::to_string(value);
}

bool nvram_invmatch(std::string_view key, std::string_view value)
{
	std::optional<std::string_view> v = get(key);
	return v && *v != value;
}

bool nvram_invmatchi(std::string_view key, long value)
{
	std::optional<std::string_view> v = get(key);
	return v && *v != std::to_string(value);
}

#define FORMAT_KEY(last)                                \
	va_list ap;                                       \
	va_start(ap, last);                               \
	std::string key = vx_vsprintf(fmt, ap);           \
	va_end(ap)

std::string nvram_nget(const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_safe_get(key);
}

int nvram_ngeti(const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_geti(key);
}

bool nvram_nmatch(std::string_view value, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_match(key, value);
}

int nvram_nset(std::string_view value, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_set(key, value);
}

int nvram_nseti(long value, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_seti(key, value);
}

std::string nvram_prefix_get(std::string_view name, std::string_view prefix)
{
	std::string key;
	key.reserve(prefix.size() + name.size() + 1);
	key.append(prefix).append(1, '_').append(name);
	return nvram_safe_get(key);
}

std::string nvram_default_get(std::string_view key, std::string_view def)
{
	std::optional<std::string_view> v = get(key);
	if (v)
		return std::string(*v);
	nvram_set(key, def);
	return std::string(def);
}

int nvram_default_geti(std::string_view key, long def)
{
	return atoi(nvram_default_get(key, std::to_string(def)).c_str());
}

bool nvram_default_match(std::string_view key, std::string_view value, std::string_view def)
{
	return nvram_default_get(key, def) == value;
}

bool nvram_default_matchi(std::string_view key, long value, long def)
{
	return nvram_default_get(key, std::to_string(def)) == std::to_string(value);
}

std::string nvram_default_nget(std::string_view def, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_default_get(key, def);
}

int nvram_default_ngeti(long def, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_default_geti(key, def);
}

bool nvram_default_nmatchi(long value, long def, const char *fmt, ...)
{
	FORMAT_KEY(fmt);
	return nvram_default_matchi(key, value, def);
}

#undef FORMAT_KEY

bool nvhas(std::string_view key, std::string_view word)
{
	std::optional<std::string_view> v = get(key);
	if (!v)
		return false;
	for (std::string_view w : foreach(*v, " "))
		if (w == word)
			return true;
	return false;
}

bool nvram_states(std::string_view keys)
{
	std::string now = digest(keys);
	std::optional<std::string_view> was = kv_get(states(), keys);
	bool changed = !was || *was != now;
	if (changed) {
		changing();
		kv_set(states(), keys, now);
	}
	return changed;
}

void nvram_delstates(std::string_view keys)
{
	start();
	changing();
	kv_unset(states(), keys);
}

std::string nvram_states_digest(std::string_view keys)
{
	return digest(keys);
}

bool nvram_state_change(std::string_view key)
{
	return nvram_states(key);
}

bool nvram_read_failed()
{
	return flash_unreadable || kv_read_failed();
}

int nvram_flush()
{
	if (!started)
		return 0;
	if ((!values.pending.empty() || values.pending_clear) && refuse_unloaded())
		return -1;
	int rc = kv_sync(values);
	return states_made && kv_sync(*states_made) ? -1 : rc;
}

void nvram_sync()
{
	nvram_flush();
}

int nvram_commit()
{
	start();
	if (refuse_unloaded() || kv_sync(values))
		return -1;
	std::optional<std::string> image = kv_file_image(values);
	if (!image)
		return -1;
	kv_store persist(ORVANE_NVRAM_PERSIST, ORVANE_NVRAM_PERSIST_LOCK, true);
	// The persistent copy is the working file's image, written under the
	// flash lock so two commits never interleave.
	kv_lock lock(persist.lock);
	if (lock.fd < 0)
		return -1;
	return kv_replace(persist, *image);
}

void nvram_async_commit()
{
	int pid = host::fork_detached();
	if (pid == 0) {
		nvram_commit();
		_exit(0);
	}
	if (pid < 0)
		nvram_commit();
}

void nvram_clear()
{
	start();
	changing();
	kv_clear(values);
}

std::string nvram_getall()
{
	start();
	std::string out = kv_records(values).value_or("");
	out.push_back('\0');
	return out;
}

size_t nvram_size()
{
	start();
	return kv_records(values).value_or("").size() + 1;
}

nvram_defaults load_defaults()
{
	return {factory_defaults, sizeof factory_defaults / sizeof factory_defaults[0]};
}

void free_defaults(nvram_defaults &d)
{
	d = {nullptr, 0};
}
