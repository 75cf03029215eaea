// The lock of a firewall start or stop: "/tmp/.fw_lock", made with an
// exclusive create so that two runs cannot both find it missing and both
// go on. A run that holds it for more than ten seconds is taken over.
#include "firewall/firewall.h"
#include "platform/host.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *lock_path = "/tmp/.fw_lock";
// The file this run made, kept open so that its inode number cannot be
// given to a file of another run; unlock leaves such a file alone.
int held_fd = -1;
dev_t held_dev;
ino_t held_ino;

// A new file holding "L" at path, made only when nothing is there.
bool create_lock_file(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	struct stat st;
	if (write(fd, "L", 1) != 1 || fstat(fd, &st) != 0) {
		close(fd);
		unlink(path.c_str());
		return false;
	}
	held_fd = fd;
	held_dev = st.st_dev;
	held_ino = st.st_ino;
	return true;
}

}  // namespace

void firewall_lock()
{
	std::string path = host::path(lock_path);
	for (int check = 0; check < 10; check++) {
		if (create_lock_file(path))
			return;
		if (errno != EEXIST)
			break;
		vx_sleep(1);
	}
	if (create_lock_file(path))
		return;
	// Taken over: a file of this run's own replaces the other run's at once.
	std::string mine = vx_sprintf("%s.%d", path.c_str(), (int)getpid());
	unlink(mine.c_str());
	if (!create_lock_file(mine) || rename(mine.c_str(), path.c_str()) != 0) {
		int err = errno;
		unlink(mine.c_str());
		firewall_unlock();
		vx_loginfo("firewall", "cannot take %s: %s", lock_path, strerror(err));
	}
}

void firewall_unlock()
{
	struct stat st;
	std::string path = host::path(lock_path);
	if (held_fd < 0)
		return;
	if (stat(path.c_str(), &st) == 0 && st.st_dev == held_dev && st.st_ino == held_ino)
		unlink(path.c_str());
	close(held_fd);
	held_fd = -1;
}
