// One key/value store file, shared between processes.
//
// File layout (all numbers little-endian, so a flash image reads the same on
// every CPU):
//   "NVS1"                 magic
//   u32 count              number of records
//   u32 offset[count]      file offset of each record, in key order
//   records                "key=value\0", in key order, back to back
// Readers map the file and binary-search it; writers merge their pending
// changes into the newest file under an exclusive lock and rename a complete
// new file into place, so a reader always sees one whole version.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// An exclusive lock on a lock file (a device path), held while it lives.
struct kv_lock {
	int fd = -1;
	explicit kv_lock(const char *device_path);
	~kv_lock();
	kv_lock(const kv_lock &) = delete;
	kv_lock &operator=(const kv_lock &) = delete;
};

struct kv_store {
	const char *file;   // device paths
	const char *lock;
	// current mapping
	const char *map = nullptr;
	size_t map_size = 0;
	ino_t ino = 0;
	dev_t dev = 0;
	// changes not yet written
	std::map<std::string, std::optional<std::string>, std::less<>> pending;
	bool pending_clear = false;
	kv_store(const char *file_, const char *lock_) : file(file_), lock(lock_) {}
	~kv_store();
	kv_store(const kv_store &) = delete;
	kv_store &operator=(const kv_store &) = delete;
};

// The value, or nullopt when the key is unset.
std::optional<std::string_view> kv_get(kv_store &s, std::string_view key);
void kv_set(kv_store &s, std::string_view key, std::string_view value);
void kv_unset(kv_store &s, std::string_view key);
void kv_clear(kv_store &s);
// Write the pending changes; 0 on success.
int kv_sync(kv_store &s);
// Every record, "key=value\0" each, in key order (after a sync).
std::string_view kv_records(kv_store &s);
// The whole current file (after a sync); an empty store's image when none.
std::string kv_file_image(kv_store &s);
// The whole file image for a list of records in key order.
std::string kv_image(const std::map<std::string, std::string, std::less<>> &records);
// The directory of a store file (host path), made with its parents.
void kv_make_dir(const std::string &host_file);
// Write a file image crash-safely (temporary file, fsync, rename); 0 on success.
int kv_write_file(const std::string &host_file, std::string_view image, bool durable);
