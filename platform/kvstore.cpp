// Shared key/value store files: mapping, checks, lookup, merge-on-write,
// recovery of damaged files.
#include "platform/kvstore.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char magic[4] = {'N', 'V', 'S', '2'};
constexpr char magic_v1[4] = {'N', 'V', 'S', '1'};
constexpr size_t summed_from = 12;  // the checksum covers size, count, offsets and records
constexpr size_t header = 20;
constexpr size_t header_v1 = 8;

uint32_t get32(const char *p)
{
	const auto *b = reinterpret_cast<const unsigned char *>(p);
	return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void put32(char *out, uint32_t v)
{
	out[0] = char(v);
	out[1] = char(v >> 8);
	out[2] = char(v >> 16);
	out[3] = char(v >> 24);
}

void body_sums(const char *p, size_t n, uint32_t &a, uint32_t &b)
{
	uint32_t x = 0, y = 0;
	size_t i = 0;
	// Every reader sums the whole file once: four words a turn.
	for (; i + 16 <= n; i += 16) {
		x += get32(p + i);
		y += x;
		x += get32(p + i + 4);
		y += x;
		x += get32(p + i + 8);
		y += x;
		x += get32(p + i + 12);
		y += x;
	}
	for (; i + 4 <= n; i += 4) {
		x += get32(p + i);
		y += x;
	}
	if (i < n) {
		char last[4] = {};
		memcpy(last, p + i, n - i);
		x += get32(last);
		y += x;
	}
	a = x;
	b = y;
}

// Record i of an image whose offsets start at index: key and value; false
// when the record is not whole.
bool record_at(const char *p, size_t n, size_t index, uint32_t count, uint32_t i, std::string_view &key,
               std::string_view &value)
{
	size_t off = get32(p + index + 4 * size_t(i));
	if (off < index + 4 * size_t(count) || off >= n)
		return false;
	const char *r = p + off;
	const char *end = static_cast<const char *>(memchr(r, '\0', n - off));
	const char *eq = end ? static_cast<const char *>(memchr(r, '=', size_t(end - r))) : nullptr;
	if (!eq || eq == r)
		return false;
	key = std::string_view(r, size_t(eq - r));
	value = std::string_view(eq + 1, size_t(end - eq - 1));
	return true;
}

bool record(const kv_store &s, uint32_t i, std::string_view &key, std::string_view &value)
{
	return record_at(s.map, s.map_size, s.index, s.count, i, key, value);
}

// Every record of the current version, in key order; false when the file is
// not as a writer makes it: records back to back after the offsets, keys in
// order (a file no writer of ours made).
bool walk(const kv_store &s, kv_records_map &out)
{
	std::string_view last;
	size_t at = s.index + 4 * size_t(s.count);
	for (uint32_t i = 0; i < s.count; i++) {
		std::string_view k, v;
		if (!record(s, i, k, v) || k.data() != s.map + at || (i && k <= last))
			return false;
		out.emplace_hint(out.end(), std::string(k), std::string(v));
		last = k;
		at += k.size() + v.size() + 2;
	}
	return at == s.map_size || (s.count == 0 && s.map_size == 0);
}

void unmap(kv_store &s)
{
	if (s.map && s.held.empty())
		munmap(const_cast<char *>(s.map), s.map_size);
	s.held.clear();
	s.map = nullptr;
	s.map_size = 0;
	s.index = 0;
	s.count = 0;
	s.summed = false;
	s.ino = 0;
	s.dev = 0;
}

void make_dir(const std::string &host_file)
{
	size_t last = host_file.rfind('/');
	if (last == std::string::npos || last == 0)
		return;
	for (size_t p = host_file.find('/', 1); p != std::string::npos && p <= last; p = host_file.find('/', p + 1))
		mkdir(host_file.substr(0, p).c_str(), p == last ? 0700 : 0755);
}

std::string dir_of(const std::string &host_file)
{
	size_t slash = host_file.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : host_file.substr(0, slash);
}

int sync_dir(const std::string &host_file)
{
	int dfd = open(dir_of(host_file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dfd < 0)
		return -1;
	int rc = fsync(dfd);
	int e = errno;
	close(dfd);
	errno = e;
	return rc;
}

// Temporary files of writers that died: a live writer holds a lock on its
// temporary file until it is renamed, and writers make them only under the
// store's lock, which the caller holds.
void remove_dead_temporaries(const std::string &host_file)
{
	std::string dir = dir_of(host_file);
	std::string prefix = host_file.substr(host_file.rfind('/') + 1) + ".tmp";
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	int dfd = dirfd(d);
	while (dirent *e = readdir(d)) {
		if (strncmp(e->d_name, prefix.c_str(), prefix.size()))
			continue;
		int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			continue;
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			unlinkat(dfd, e->d_name, 0);
		close(fd);
	}
	closedir(d);
}

uint32_t random32()
{
	uint32_t r;
	if (getrandom(&r, sizeof r, GRND_NONBLOCK) == sizeof r)
		return r;
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint32_t(ts.tv_nsec) ^ uint32_t(ts.tv_sec) << 20;
}

// Temporary file, write, fsync, rename, directory fsync; -1 with errno set.
int write_file(const std::string &host_file, std::string_view image, bool durable)
{
	remove_dead_temporaries(host_file);
	std::string tmp;
	int fd = -1;
	for (int tries = 0; fd < 0 && tries < 8; tries++) {
		tmp = vx_sprintf("%s.tmp-%d-%08x", host_file.c_str(), int(getpid()), random32());
		fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
		if (fd < 0 && errno != EEXIST)
			return -1;
	}
	if (fd < 0)
		return -1;
	flock(fd, LOCK_EX | LOCK_NB);
	auto fail = [&] {
		int e = errno;
		unlink(tmp.c_str());
		close(fd);
		errno = e;
		return -1;
	};
	size_t done = 0;
	while (done < image.size()) {
		ssize_t n = write(fd, image.data() + done, image.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = ENOSPC;
			return fail();
		}
		done += size_t(n);
	}
	if (durable && fsync(fd) < 0)
		return fail();
	if (rename(tmp.c_str(), host_file.c_str()) < 0)
		return fail();
	close(fd);
	return durable ? sync_dir(host_file) : 0;
}

// Keep the damaged file under a name beside it that holds no earlier
// evidence; the caller holds the lock.
int keep_aside(const std::string &host_file, std::string &aside)
{
	long t = host::now();
	for (int n = 1;; n++) {
		aside = vx_sprintf("%s.damaged-%ld-%d", host_file.c_str(), t, n);
		if (link(host_file.c_str(), aside.c_str()) == 0)
			return 0;
		struct stat st;
		if (errno == EEXIST || lstat(aside.c_str(), &st) == 0)
			continue;
		// No hard links on this file system: the free name takes the file.
		return rename(host_file.c_str(), aside.c_str());
	}
}

void hold(kv_store &s, const kv_records_map &records, const struct stat &st)
{
	unmap(s);
	s.held = kv_image(records);
	s.map = s.held.data();
	s.map_size = s.held.size();
	s.index = header;
	s.count = uint32_t(records.size());
	s.current_format = true;
	s.summed = true;  // made here, from whole records
	s.ino = st.st_ino;
	s.dev = st.st_dev;
}

// The image p, n of the file (inode st) failed its checks: keep it aside and
// put its whole records in its place; true when that was done. The caller
// holds the lock; p stays the caller's. Otherwise the recovered records are
// held in memory, so this process still reads them.
bool recover(kv_store &s, const char *p, size_t n, const char *why, const struct stat &st)
{
	kv_records_map records = kv_salvage(p, n);
	std::string f = host::path(s.file);
	std::string aside;
	if (keep_aside(f, aside) < 0) {
		kv_report(vx_sprintf("%s is damaged (%s) and cannot be kept aside: %s", s.file, why, strerror(errno)));
	} else {
		kv_report(vx_sprintf("%s is damaged (%s); kept as %s%s, %zu records recovered", s.file, why, s.file,
		                     aside.c_str() + f.size(), records.size()));
		if (kv_replace(s, kv_image(records)) == 0)
			return true;
	}
	hold(s, records, st);
	return false;
}

// Map the newest version of the file (nothing when there is none). A version
// that fails its checks is recovered under the store's lock, which the caller
// may already hold (with repair false it is only read as well as it can be).
// A lookup in a RAM store checks the header, the size and the bounds of what
// it reads, but leaves the checksum to the writers and listings, which read
// every record anyway: summing the whole file would be most of what a
// one-key read costs. Flash is checked whole before anything trusts it.
void map_current(kv_store &s, bool locked, bool repair = true, bool whole = true)
{
	// Every lookup looks for a newer version: the path is worked out once
	// the file is there (a device's links stay while a program runs), again
	// when it is gone.
	struct stat st;
	if (s.found.empty() || stat(s.found.c_str(), &st) < 0) {
		s.found = host::path(s.file);
		if (stat(s.found.c_str(), &st) < 0) {
			s.found.clear();
			unmap(s);
			s.read_errno = errno == ENOENT ? 0 : errno;
			return;
		}
	}
	const std::string &f = s.found;
	whole = whole || s.durable;
	if (s.map && st.st_ino == s.ino && st.st_dev == s.dev && (s.summed || !whole))
		return;
	unmap(s);
	// A file that is there but cannot be read is not an empty store.
	s.read_errno = 0;
	int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > SIZE_MAX) {
		s.read_errno = fd < 0 ? errno : S_ISREG(st.st_mode) ? EFBIG : EISDIR;
		if (fd >= 0)
			close(fd);
		return;
	}
	size_t n = size_t(st.st_size);
	void *m = n ? mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
	s.read_errno = m == MAP_FAILED ? errno : 0;
	close(fd);
	if (m == MAP_FAILED)
		return;
	const char *p = static_cast<const char *>(m);
	size_t index = 0;
	uint32_t count = 0;
	const char *why = kv_check_image(p, n, index, count, whole);
	if (!why) {
		s.summed = whole;
		s.map = p;
		s.map_size = n;
		s.index = index;
		s.count = count;
		s.current_format = index == header;
		s.ino = st.st_ino;
		s.dev = st.st_dev;
		return;
	}
	if (!repair) {
		hold(s, kv_salvage(p, n), st);
	} else if (locked) {
		if (recover(s, p, n, why, st))
			map_current(s, true, false);
	} else {
		// Another process may be repairing it: look again under the lock.
		kv_lock lock(s.lock);
		if (lock.fd >= 0)
			map_current(s, true);
		else
			hold(s, kv_salvage(p, n), st);
	}
	if (m)
		munmap(m, n);
}

// Every record of the newest version; a version whose records are not as a
// writer makes them is recovered like a damaged file.
kv_records_map read_all(kv_store &s, bool locked)
{
	map_current(s, locked);
	kv_records_map out;
	if (walk(s, out))
		return out;
	if (!locked) {
		kv_lock lock(s.lock);
		if (lock.fd >= 0)
			return read_all(s, true);
	}
	std::string copy(s.map, s.map_size);
	struct stat st = {};
	st.st_ino = s.ino;
	st.st_dev = s.dev;
	if (!locked)
		hold(s, kv_salvage(copy.data(), copy.size()), st);
	else if (recover(s, copy.data(), copy.size(), "records out of order or not whole", st))
		map_current(s, true, false);
	out.clear();
	walk(s, out);
	return out;
}

}  // namespace

const char *kv_check_image(const char *p, size_t n, size_t &index, uint32_t &count, bool sum)
{
	if (n < header_v1)
		return "shorter than its header";
	if (!memcmp(p, magic_v1, 4)) {
		index = header_v1;
		count = get32(p + 4);
		return count > (n - header_v1) / 4 ? "record count past the end" : nullptr;
	}
	if (memcmp(p, magic, 4))
		return "not a store file";
	if (n < header)
		return "shorter than its header";
	if (get32(p + 12) != n)
		return "size does not match";
	index = header;
	count = get32(p + 16);
	if (count > (n - header) / 4)
		return "record count past the end";
	if (!sum)
		return nullptr;
	uint32_t a, b;
	body_sums(p + summed_from, n - summed_from, a, b);
	if (a != get32(p + 4) || b != get32(p + 8))
		return "checksum mismatch";
	return nullptr;
}

namespace {

// The whole records of an image whose offsets run from index to first.
kv_records_map salvage_at(const char *p, size_t n, size_t index, uint64_t first)
{
	kv_records_map out;
	if (first <= index || first > n || (first - index) % 4)
		return out;
	size_t count = size_t(first - index) / 4;
	for (size_t i = 0; i < count; i++) {
		size_t off = get32(p + index + 4 * i);
		size_t end = i + 1 < count ? get32(p + index + 4 * (i + 1)) : n;
		if (off < first || end <= off || end > n || p[end - 1] != '\0')
			continue;
		std::string_view r(p + off, end - off - 1);
		size_t eq = r.find('=');
		if (eq == 0 || eq == std::string_view::npos || r.find('\0') != std::string_view::npos)
			continue;
		out.emplace(std::string(r.substr(0, eq)), std::string(r.substr(eq + 1)));
	}
	return out;
}

}  // namespace

kv_records_map kv_salvage(const char *p, size_t n)
{
	// The magic, the count or the first offset may be what is damaged: the
	// offsets end where the first record starts, or after count of them. The
	// reading that yields more wins.
	kv_records_map best;
	for (size_t index : {header, header_v1}) {
		if (n < index + 4)
			continue;
		for (uint64_t first : {uint64_t(get32(p + index)), index + 4 * uint64_t(get32(p + index - 4))}) {
			kv_records_map r = salvage_at(p, n, index, first);
			if (r.size() > best.size())
				best = std::move(r);
		}
	}
	return best;
}

void kv_report(const std::string &text)
{
	// A failing flush is retried before every program run and at exit, for
	// the values and the states in turn: one line says each.
	static std::vector<std::string> &said = *new std::vector<std::string>;  // still there for the exit flush
	for (const std::string &s : said)
		if (s == text)
			return;
	said.push_back(text);
	vx_loginfo("nvram", "%s", text.c_str());
	fprintf(stderr, "nvram: %s\n", text.c_str());
}

kv_lock::kv_lock(const char *device_path)
{
	std::string f = host::path(device_path);
	fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0 && errno == ENOENT) {
		make_dir(f);
		fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	}
	int rc = fd < 0 ? -1 : 0;
	if (fd >= 0)
		while ((rc = flock(fd, LOCK_EX)) < 0 && errno == EINTR) {
		}
	if (rc < 0) {
		kv_report(vx_sprintf("cannot lock %s: %s", device_path, strerror(errno)));
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
}

kv_lock::~kv_lock()
{
	if (fd >= 0)
		close(fd);
}

kv_store::~kv_store()
{
	unmap(*this);
}

namespace {

bool read_failed;

// False, once reported, when the store file is there but cannot be read:
// its records are unknown, which is not the same as none.
bool readable(kv_store &s)
{
	if (!s.read_errno)
		return true;
	read_failed = true;
	kv_report(vx_sprintf("cannot read %s: %s", s.file, strerror(s.read_errno)));
	return false;
}

}  // namespace

bool kv_read_failed()
{
	return read_failed;
}

std::optional<std::string_view> kv_get(kv_store &s, std::string_view key)
{
	auto p = s.pending.find(key);
	if (p != s.pending.end()) {
		if (!p->second)
			return std::nullopt;
		return std::string_view(*p->second);
	}
	if (s.pending_clear)
		return std::nullopt;
	map_current(s, false, true, false);
	if (!readable(s))
		return std::nullopt;
	for (char c : key)
		if (c == '=' || !c)
			return std::nullopt;  // never stored
	// A probe reads its key only as far as it agrees with the one looked
	// for (a key ends at its '='): the whole record is read, and checked,
	// for the match alone, since every program that reads a setting runs this.
	const char *stop = s.map + s.map_size;
	uint32_t lo = 0, hi = s.count;
	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		size_t off = get32(s.map + s.index + 4 * size_t(mid));
		if (off < s.index + 4 * size_t(s.count) || off >= s.map_size)
			return std::nullopt;
		const char *r = s.map + off;
		size_t room = size_t(stop - r), i = 0, same = std::min(key.size(), room);
		while (i < same && r[i] == key[i])
			i++;
		if (i == room || !r[i] || (i == 0 && r[0] == '='))
			return std::nullopt;  // no key, or a record cut short
		int c;
		if (r[i] == '=')
			c = i == key.size() ? 0 : -1;  // the record's key ends here
		else
			c = i == key.size() ? 1 : (unsigned char)r[i] < (unsigned char)key[i] ? -1 : 1;
		if (c == 0) {
			std::string_view k, v;
			return record(s, mid, k, v) ? std::optional<std::string_view>(v) : std::nullopt;
		}
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return std::nullopt;
}

void kv_set(kv_store &s, std::string_view key, std::string_view value)
{
	auto p = s.pending.find(key);
	if (p != s.pending.end())
		p->second = std::string(value);
	else
		s.pending.emplace(std::string(key), std::string(value));
}

void kv_unset(kv_store &s, std::string_view key)
{
	auto p = s.pending.find(key);
	if (p != s.pending.end())
		p->second = std::nullopt;
	else
		s.pending.emplace(std::string(key), std::nullopt);
}

void kv_clear(kv_store &s)
{
	s.pending.clear();
	s.pending_clear = true;
}

std::string kv_image(const kv_records_map &records)
{
	size_t bytes = header + 4 * records.size();
	for (const auto &[k, v] : records)
		bytes += k.size() + v.size() + 2;
	std::string out(header + 4 * records.size(), '\0');
	out.reserve(bytes);
	memcpy(out.data(), magic, 4);
	put32(out.data() + 16, uint32_t(records.size()));
	size_t i = 0;
	for (const auto &[k, v] : records) {
		put32(out.data() + header + 4 * i++, uint32_t(out.size()));
		out.append(k).append(1, '=').append(v).append(1, '\0');
	}
	kv_seal(out);
	return out;
}

void kv_seal(std::string &image)
{
	if (image.size() < header || memcmp(image.data(), magic, 4))
		return;
	put32(image.data() + 12, uint32_t(image.size()));
	uint32_t a, b;
	body_sums(image.data() + summed_from, image.size() - summed_from, a, b);
	put32(image.data() + 4, a);
	put32(image.data() + 8, b);
}

int kv_replace(kv_store &s, std::string_view image)
{
	std::string f = host::path(s.file);
	int rc = write_file(f, image, s.durable);
	if (rc < 0 && errno == ENOENT) {
		make_dir(f);
		rc = write_file(f, image, s.durable);
	}
	if (rc < 0)
		kv_report(vx_sprintf("cannot write %s: %s", s.file, strerror(errno)));
	return rc;
}

int kv_sync(kv_store &s)
{
	if (s.pending.empty() && !s.pending_clear)
		return 0;
	kv_lock lock(s.lock);
	if (lock.fd < 0)
		return -1;
	kv_records_map merged;
	if (!s.pending_clear)
		merged = read_all(s, true);
	if (!s.pending_clear && s.read_errno) {
		kv_report(vx_sprintf("cannot read %s: %s", s.file, strerror(s.read_errno)));
		return -1;
	}
	for (auto &[k, v] : s.pending) {
		if (v)
			merged[k] = *v;
		else
			merged.erase(k);
	}
	if (kv_replace(s, kv_image(merged)))
		return -1;
	s.pending.clear();
	s.pending_clear = false;
	// The version this process just wrote: its lookups need no new sum.
	map_current(s, true, true, false);
	return 0;
}

std::optional<std::string> kv_records(kv_store &s)
{
	kv_sync(s);
	kv_records_map records = read_all(s, false);
	if (!readable(s))
		return std::nullopt;
	std::string out;
	for (const auto &[k, v] : records)
		out.append(k).append(1, '=').append(v).append(1, '\0');
	return out;
}

std::optional<std::string> kv_file_image(kv_store &s)
{
	kv_sync(s);
	kv_records_map records = read_all(s, false);
	if (!readable(s))
		return std::nullopt;
	if (s.map && s.current_format)
		return std::string(s.map, s.map_size);
	return kv_image(records);
}
