// Files of the device, resolved through the host seam.
#include "platform/host.h"
#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Carries out file operations on device paths, which the host layer first turns into real ones,
// and builds the lookups for flash partitions, service configuration and stored settings on top.
// Unlink, symlink and rename act on a directory entry itself and go through host::entry_path.
// Kernel files take a single write in writeproc; ordinary files go whole to host::create_file.
FILE *vx_fopen(const char *path, const char *mode)
{
	return fopen(host::path(path).c_str(), mode);
}

std::string vx_host_path(const char *path)
{
	return host::path(path);
}

bool f_exists(const char *path)
{
	return host::exists(path);
}

bool f_appendable(const char *path)
{
	// O_CREAT means the test leaves an empty file behind where there was none.
	int fd = open(host::path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

std::string f_read(const char *path)
{
	return host::read_host_file(host::path(path));
}

int buf_to_file(const char *path, std::string_view text)
{
	return host::create_file(path, text, 0644);
}

int buf_to_file(const char *path, const std::vector<std::string_view> &pieces)
{
	return host::create_file(path, pieces, 0644);
}

std::string &text_pieces::next_piece()
{
	pieces.emplace_back().reserve(64 * 1024);
	return pieces.back();
}

std::vector<std::string_view> text_pieces::views(std::vector<std::string_view> before) const
{
	for (const std::string &p : pieces)
		before.push_back(p);
	return before;
}

int write_text(int fd, std::string_view text)
{
	while (!text.empty()) {
		ssize_t n = write(fd, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		text.remove_prefix(size_t(n));
	}
	return 0;
}

int write_line(int fd, std::string_view text)
{
	iovec v[2] = {{const_cast<char *>(text.data()), text.size()}, {const_cast<char *>("\n"), 1}};
	ssize_t n;
	while ((n = writev(fd, v, 2)) < 0 && errno == EINTR)
		;
	if (n < 0)
		return -1;
	if (size_t(n) >= text.size())
		return size_t(n) == text.size() + 1 ? 0 : write_text(fd, "\n");
	return write_text(fd, text.substr(size_t(n))) || write_text(fd, "\n") ? -1 : 0;
}

int writeproc(const char *path, std::string_view value)
{
	// Kernel files take one write of the whole value; no newline added.
	int fd = host::open_kernel_file(path);
	if (fd < 0)
		return -1;
	ssize_t n = write(fd, value.data(), value.size());
	// close comes first so that it runs even after a failed write; a short write is a failure too.
	return close(fd) == 0 && n == ssize_t(value.size()) ? 0 : -1;
}

int writeprocsys(const char *name, std::string_view value)
{
	return writeproc(vx_sprintf("/proc/sys/%s", name).c_str(), value);
}

int writeprocsysnet(const char *name, std::string_view value)
{
	return writeproc(vx_sprintf("/proc/sys/net/%s", name).c_str(), value);
}

int writevaproc(std::string_view value, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string path = vx_vsprintf(fmt, ap);
	va_end(ap);
	return writeproc(path.c_str(), value);
}

int writeint(const char *path, long value)
{
	return writeproc(path, std::to_string(value));
}

int writestr(const char *path, std::string_view value)
{
	return writeproc(path, value);
}

int vx_mkdir(const char *path, unsigned mode)
{
	return mkdir(host::path(path).c_str(), mode);
}

int vx_unlink(const char *path)
{
	return unlink(host::entry_path(path).c_str());
}

int vx_rmdir(const char *path)
{
	return rmdir(host::entry_path(path).c_str());
}

std::string vx_mkdtemp(const char *prefix)
{
	std::string dir = host::path(prefix) + ".XXXXXX";
	if (!mkdtemp(dir.data()))
		return "";
	// The device path: the prefix and the unique end mkdtemp chose.
	return prefix + dir.substr(dir.size() - 7);
}

int vx_chdir(const char *path)
{
	return chdir(host::path(path).c_str());
}

int vx_chmod(const char *path, unsigned mode)
{
	return chmod(host::path(path).c_str(), mode);
}

int vx_symlink(const char *target, const char *path)
{
	// target is stored in the link as given; only the link's own place is mapped.
	return symlink(target, host::entry_path(path).c_str());
}

int vx_rename(const char *from, const char *to)
{
	return rename(host::entry_path(from).c_str(), host::entry_path(to).c_str());
}

bool vx_listdir(const char *path, std::vector<std::string> &names)
{
	names.clear();
	DIR *d = opendir(host::path(path).c_str());
	if (!d)
		return false;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.emplace_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return true;
}

// The board profile names the partitions ("mtd=NAME INDEX"); without it the
// kernel's table answers ("mtd3: 00010000 00010000 "nvram"").
int getMTD(const char *name)
{
	std::vector<std::string> rows = board_all("mtd");
	for (const std::string &r : rows) {
		size_t sp = r.find(' ');
		// The whole name up to the blank must match: with "nvram 3", sp is 5 and the result 3.
		if (sp != std::string::npos && r.compare(0, sp, name) == 0)
			return atoi(r.c_str() + sp + 1);
	}
	// A profile with mtd rows has the last word: the kernel's table isn't asked about a name they
	// lack.
	if (!rows.empty())
		return -1;
	// The quotes make it a whole-name match, so linux doesn't find "linux2".
	std::string quoted = vx_sprintf("\"%s\"", name);
	std::string table = f_read("/proc/mtd");
	for (std::string_view line : foreach(table, "\n")) {
		if (line.substr(0, 3) != "mtd" || line.find(quoted) == std::string_view::npos)
			continue;
		if (!line.ends_with(quoted))
			continue;
		// atoi stops at the colon, so "mtd3: 00010000" gives 3.
		return atoi(std::string(line.substr(3)).c_str());
	}
	return -1;
}

bool jffs_mounted()
{
	std::string mounts = f_read("/proc/mounts");
	for (std::string_view line : foreach(mounts, "\n")) {
		size_t a = line.find(' ');
		if (a == std::string_view::npos)
			continue;
		size_t b = line.find(' ', a + 1);
		// For "/dev/mtdblock4 /jffs jffs2 rw 0 0", a is 14 and b is 20, leaving the five
		// characters of the mount point.
		if (line.substr(a + 1, b - a - 1) == "/jffs")
			return true;
	}
	return false;
}

std::string getdefaultconfig(const char *service, const char *file)
{
	if (jffs_mounted()) {
		std::string dir = vx_sprintf("/jffs/etc/%s", service);
		// Only the directory is tested; the file itself may not exist yet.
		if (f_exists(dir.c_str()))
			return vx_sprintf("%s/%s", dir.c_str(), file);
	}
	return vx_sprintf("/tmp/%s", file);
}

// ---- settings written to files (certificates, keys, user configuration) ----

int fwritenvram(std::string_view key, FILE *f)
{
	std::string v = nvram_safe_get(key);
	if (!f)
		return -1;
	// The count is of bytes taken by the stream, which may still hold them in its buffer; an empty
	// setting gives 0.
	return fwrite(v.data(), 1, v.size(), f) == v.size() ? int(v.size()) : -1;
}

// These hold certificates and keys: private from the start.
int write_nvram(const char *path, std::string_view key)
{
	return host::create_file(path, nvram_safe_get(key), 0600);
}

int writenvram(std::string_view key, const char *path)
{
	return write_nvram(path, key);
}

int nvram2file(std::string_view key, const char *path)
{
	return write_nvram(path, key);
}
