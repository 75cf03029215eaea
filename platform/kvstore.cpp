// Shared key/value store files: mapping, lookup, merge-on-write.
#include "platform/kvstore.h"
#include "platform/host.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char magic[4] = {'N', 'V', 'S', '1'};
constexpr size_t header = 8;

uint32_t get32(const char *p)
{
	const auto *b = reinterpret_cast<const unsigned char *>(p);
	return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void put32(std::string &out, uint32_t v)
{
	char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
	out.append(b, 4);
}

uint32_t count_of(const kv_store &s)
{
	return s.map ? get32(s.map + 4) : 0;
}

// Record i as key and value; false when the file is damaged there.
bool record(const kv_store &s, uint32_t i, std::string_view &key, std::string_view &value)
{
	uint32_t off = get32(s.map + header + 4 * size_t(i));
	if (off >= s.map_size)
		return false;
	const char *r = s.map + off;
	const char *end = static_cast<const char *>(memchr(r, '\0', s.map_size - off));
	const char *eq = end ? static_cast<const char *>(memchr(r, '=', size_t(end - r))) : nullptr;
	if (!eq)
		return false;
	key = std::string_view(r, size_t(eq - r));
	value = std::string_view(eq + 1, size_t(end - eq - 1));
	return true;
}

bool valid_image(const char *p, size_t n)
{
	if (n < header || memcmp(p, magic, 4))
		return false;
	uint32_t count = get32(p + 4);
	return header + 4 * size_t(count) <= n;
}

void unmap(kv_store &s)
{
	if (s.map)
		munmap(const_cast<char *>(s.map), s.map_size);
	s.map = nullptr;
	s.map_size = 0;
	s.ino = 0;
	s.dev = 0;
}


// Map the newest version of the file (or nothing when there is none).
void map_current(kv_store &s)
{
	std::string f = host::path(s.file);
	struct stat st;
	if (stat(f.c_str(), &st) < 0) {
		unmap(s);
		return;
	}
	if (s.map && st.st_ino == s.ino && st.st_dev == s.dev)
		return;
	int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		unmap(s);
		return;
	}
	fstat(fd, &st);
	unmap(s);
	if (st.st_size > 0) {
		void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
		if (m != MAP_FAILED && valid_image(static_cast<const char *>(m), size_t(st.st_size))) {
			s.map = static_cast<const char *>(m);
			s.map_size = size_t(st.st_size);
			s.ino = st.st_ino;
			s.dev = st.st_dev;
		} else if (m != MAP_FAILED) {
			munmap(m, size_t(st.st_size));
		}
	}
	close(fd);
}

}  // namespace

kv_lock::kv_lock(const char *device_path)
{
	std::string f = host::path(device_path);
	fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0 && errno == ENOENT) {
		kv_make_dir(f);
		fd = open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	}
	if (fd >= 0)
		while (flock(fd, LOCK_EX) < 0 && errno == EINTR) {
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
	map_current(s);
	uint32_t lo = 0, hi = count_of(s);
	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		std::string_view k, v;
		if (!record(s, mid, k, v))
			return std::nullopt;
		int c = k.compare(key);
		if (c == 0)
			return v;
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

std::string kv_image(const std::map<std::string, std::string, std::less<>> &records)
{
	std::string out;
	size_t bytes = 0;
	for (const auto &[k, v] : records)
		bytes += k.size() + v.size() + 2;
	out.reserve(header + 4 * records.size() + bytes);
	out.append(magic, 4);
	put32(out, uint32_t(records.size()));
	uint32_t off = uint32_t(header + 4 * records.size());
	for (const auto &[k, v] : records) {
		put32(out, off);
		off += uint32_t(k.size() + v.size() + 2);
	}
	for (const auto &[k, v] : records)
		out.append(k).append(1, '=').append(v).append(1, '\0');
	return out;
}

void kv_make_dir(const std::string &host_file)
{
	size_t last = host_file.rfind('/');
	if (last == std::string::npos || last == 0)
		return;
	for (size_t p = host_file.find('/', 1); p != std::string::npos && p <= last; p = host_file.find('/', p + 1))
		mkdir(host_file.substr(0, p).c_str(), p == last ? 0700 : 0755);
}

int kv_write_file(const std::string &host_file, std::string_view image, bool durable)
{
	std::string tmp = host_file + ".tmp" + std::to_string(getpid());
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return -1;
	size_t done = 0;
	while (done < image.size()) {
		ssize_t n = write(fd, image.data() + done, image.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			close(fd);
			unlink(tmp.c_str());
			return -1;
		}
		done += size_t(n);
	}
	if (durable && fsync(fd) < 0) {
		close(fd);
		unlink(tmp.c_str());
		return -1;
	}
	close(fd);
	if (rename(tmp.c_str(), host_file.c_str()) < 0) {
		unlink(tmp.c_str());
		return -1;
	}
	if (durable) {
		std::string dir = host_file.substr(0, host_file.rfind('/'));
		int dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd >= 0) {
			fsync(dfd);
			close(dfd);
		}
	}
	return 0;
}

int kv_sync(kv_store &s)
{
	if (s.pending.empty() && !s.pending_clear)
		return 0;
	kv_lock lock(s.lock);
	map_current(s);
	std::map<std::string, std::string, std::less<>> merged;
	if (!s.pending_clear) {
		uint32_t n = count_of(s);
		for (uint32_t i = 0; i < n; i++) {
			std::string_view k, v;
			if (record(s, i, k, v))
				merged.emplace_hint(merged.end(), std::string(k), std::string(v));
		}
	}
	for (auto &[k, v] : s.pending) {
		if (v)
			merged[k] = std::move(*v);
		else
			merged.erase(k);
	}
	std::string f = host::path(s.file);
	int rc = kv_write_file(f, kv_image(merged), false);
	if (rc < 0 && errno == ENOENT) {
		kv_make_dir(f);
		rc = kv_write_file(f, kv_image(merged), false);
	}
	if (rc == 0) {
		s.pending.clear();
		s.pending_clear = false;
	}
	map_current(s);
	return rc;
}

std::string_view kv_records(kv_store &s)
{
	kv_sync(s);
	map_current(s);
	uint32_t n = count_of(s);
	if (!n)
		return {};
	size_t first = get32(s.map + header);
	if (first >= s.map_size)
		return {};
	return std::string_view(s.map + first, s.map_size - first);
}

std::string kv_file_image(kv_store &s)
{
	kv_sync(s);
	map_current(s);
	if (!s.map)
		return kv_image({});
	return std::string(s.map, s.map_size);
}
