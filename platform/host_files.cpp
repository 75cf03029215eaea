// Creating the device's files: the one safe create, and the kernel's files.
#include "platform/host.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

int create_file(std::string_view device_path, std::string_view text, unsigned mode)
{
	return create_file(device_path, std::span<const std::string_view>(&text, 1), mode);
}

int create_file(std::string_view device_path, std::span<const std::string_view> pieces, unsigned mode)
{
	std::string file = entry_path(device_path);
	size_t base = file.rfind('/') + 1;  // 0 for a relative name
	// The new file is made beside the old one (a rename does not cross file
	// systems) under a name no other writer picks.
	std::string tmp = file.substr(0, base) + "." + file.substr(base) + ".XXXXXX";
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0)
		return -1;
	bool ok = fchmod(fd, mode & 07777) == 0;
	for (std::string_view text : pieces)
		for (size_t done = 0; ok && done < text.size();) {
			ssize_t n = write(fd, text.data() + done, text.size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			if (n == 0)
				errno = ENOSPC;
			ok = n > 0;
			done += ok ? size_t(n) : 0;
		}
	ok = close(fd) == 0 && ok;
	if (ok && rename(tmp.c_str(), file.c_str()) == 0)
		return 0;
	int err = errno;
	unlink(tmp.c_str());
	errno = err;
	return -1;
}

int open_kernel_file(std::string_view device_path)
{
	if (sim_root().empty())
		return open(std::string(device_path).c_str(), O_WRONLY | O_CLOEXEC);
	// A simulated kernel's files are plain files under the root, made on
	// their first write.
	std::string file = path(device_path);
	int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
	// Its directories too: /sys/kernel/debug/ieee80211/phy0/ath9k/ is there
	// once the radio's driver is.
	if (fd < 0 && errno == ENOENT) {
		for (size_t at = sim_root().size() + 1; (at = file.find('/', at)) != file.npos; at++)
			mkdir(file.substr(0, at).c_str(), 0755);
		if (create_file(device_path, "", 0644) == 0)
			fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
	}
	return fd;
}

}  // namespace host
