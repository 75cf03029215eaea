// One key/value store file, shared between processes.
//
// File layout (all numbers little-endian, so a flash image reads the same on
// every CPU):
//   "NVS2"                 magic
//   u32 sum_a, sum_b       checksum of every byte from offset 12 to the end
//   u32 size               size of the whole file
//   u32 count              number of records
//   u32 offset[count]      file offset of each record, in key order
//   records                "key=value\0", in key order, back to back
// The checksum: the bytes from offset 12 taken as little-endian 32-bit words
// (the last one padded with zeros), sum_a the sum of the words and sum_b the
// sum of the running sum_a after each word, both modulo 2^32.
// Files of the earlier format ("NVS1", count, offsets, records: no checksum
// nor size) are still read; every write is in the current format.
//
// Readers map the file, check it once per version and binary-search it;
// writers merge their pending changes into the newest file under an exclusive
// lock and rename a complete new file into place, so a reader always sees one
// whole version. A file that fails its checks is renamed aside
// (FILE.damaged-SECONDS-N), its records that are whole are written to a new
// file, and the system log and standard error say so.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// An exclusive lock on a lock file (a device path), held while it lives;
// fd < 0 when it could not be taken (reported).
struct kv_lock {
	int fd = -1;
	explicit kv_lock(const char *device_path);
	~kv_lock();
	kv_lock(const kv_lock &) = delete;
	kv_lock &operator=(const kv_lock &) = delete;
};

using kv_records_map = std::map<std::string, std::string, std::less<>>;

struct kv_store {
	const char *file;   // device paths
	const char *lock;
	bool durable;       // writes reach the disk before they count (flash)
	// current version: a mapping of the file, or the records recovered from
	// a damaged file that could not be replaced (held)
	const char *map = nullptr;
	size_t map_size = 0;
	size_t index = 0;    // where the offsets start
	uint32_t count = 0;
	bool current_format = false;
	bool summed = false;  // the mapping's checksum was verified
	std::string held;
	ino_t ino = 0;
	dev_t dev = 0;
	int read_errno = 0;  // the file is there but could not be read
	std::string found;   // the file's path on this machine, once it was there
	// changes not yet written
	std::map<std::string, std::optional<std::string>, std::less<>> pending;
	bool pending_clear = false;
	kv_store(const char *file_, const char *lock_, bool durable_ = false)
		: file(file_), lock(lock_), durable(durable_) {}
	~kv_store();
	kv_store(const kv_store &) = delete;
	kv_store &operator=(const kv_store &) = delete;
};

// The value, or nullopt when the key is unset.
std::optional<std::string_view> kv_get(kv_store &s, std::string_view key);
void kv_set(kv_store &s, std::string_view key, std::string_view value);
void kv_unset(kv_store &s, std::string_view key);
void kv_clear(kv_store &s);
// Write the pending changes; 0 on success, else -1 (reported) and the
// changes stay pending.
int kv_sync(kv_store &s);
// Every record, "key=value\0" each, in key order (after a sync); nullopt,
// reported, when the file is there but cannot be read.
std::optional<std::string> kv_records(kv_store &s);
// The whole current file in the current format (after a sync); an empty
// store's image when there is none; nullopt, reported, when it cannot be read.
std::optional<std::string> kv_file_image(kv_store &s);
// Whether this process met a store file it could not read.
bool kv_read_failed();
// The whole file image for a list of records in key order.
std::string kv_image(const kv_records_map &records);
// Set the size and checksum fields of a current-format image to match its
// bytes.
void kv_seal(std::string &image);
// Replace the store's file by a new version (temporary file, fsync when
// durable, rename, directory fsync when durable); the caller holds the
// store's lock. 0 on success, else -1 (reported).
int kv_replace(kv_store &s, std::string_view image);
// A failure or a repair of a store, once: to the system log and stderr.
void kv_report(const std::string &text);

// The checks a reader makes of a file image: nullptr when it passes, else
// what is wrong. index and count locate the offsets.
const char *kv_check_image(const char *p, size_t n, size_t &index, uint32_t &count, bool sum = true);
// The records of a damaged image that are whole: those the offsets delimit
// exactly, with a non-empty key before the first '=' and the NUL at their
// end.
kv_records_map kv_salvage(const char *p, size_t n);
