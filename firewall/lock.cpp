// The lock of a firewall start or stop: "/tmp/.fw_lock", holding "L", held
// through an exclusive flock on it. The kernel drops a flock when its holder
// ends, however it ends: the file a killed run leaves is no lock. A run that
// holds it through ten checks a second apart is taken over, by one waiter.
#include "firewall/firewall.h"
#include "platform/host.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *lock_path = "/tmp/.fw_lock";
// The file this run holds, kept open (and so its flock): unlock removes the
// file only while it is still the one at the path.
int held_fd = -1;
struct stat held;

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file at path is still the one seen.
bool still_there(const std::string &path, const struct stat &seen)
{
	struct stat now;
	return stat(path.c_str(), &now) == 0 && same_file(now, seen);
}

void hold(int fd, const struct stat &st)
{
	// The flock is the lock: with /tmp full the "L" may be missing.
	if (ftruncate(fd, 0) != 0 || write(fd, "L", 1) != 1)
		vx_loginfo("firewall", "cannot write %s: %s", lock_path, strerror(errno));
	held_fd = fd;
	held = st;
}

enum lock_result { taken, busy, replaced, failed };

// The flock on the file at path; seen is that file. A file unlinked or
// replaced meanwhile (by an unlock or a take-over) is no lock.
lock_result try_lock(const std::string &path, struct stat &seen)
{
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return failed;
	if (fstat(fd, &seen) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int err = errno;
		close(fd);
		errno = err;
		return err == EWOULDBLOCK ? busy : failed;
	}
	if (!still_there(path, seen)) {
		close(fd);
		return replaced;
	}
	hold(fd, seen);
	return taken;
}

// The stuck holder's file replaced by a locked one of this run's, under a
// second lock so that of the waiters only the first takes over; the others
// find the file replaced and wait for the new holder.
lock_result take_over(const std::string &path, const struct stat &stuck)
{
	std::string gate_path = path + ".take", mine = vx_sprintf("%s.%d", path.c_str(), int(getpid()));
	int gate = open(gate_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (gate < 0 || flock(gate, LOCK_EX) != 0) {
		if (gate >= 0)
			close(gate);
		return failed;
	}
	lock_result r = replaced;
	if (still_there(path, stuck)) {
		unlink(mine.c_str());
		int fd = open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		struct stat st;
		if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 &&
		    rename(mine.c_str(), path.c_str()) == 0) {
			hold(fd, st);
			r = taken;
		} else {
			r = failed;
			int err = errno;
			if (fd >= 0)
				close(fd);
			unlink(mine.c_str());
			errno = err;
		}
	}
	close(gate);
	return r;
}

}  // namespace

bool firewall_lock()
{
	std::string path = host::path(lock_path);
	struct stat stuck {};
	int checks = 0;
	for (;;) {
		struct stat seen;
		lock_result r = try_lock(path, seen);
		if (r == busy) {
			// Another holder than at the last check: it gets its ten seconds.
			if (checks == 0 || !same_file(seen, stuck)) {
				stuck = seen;
				checks = 0;
			}
			if (++checks <= 10) {
				vx_sleep(1);
				continue;
			}
			checks = 0;
			r = take_over(path, stuck);
		}
		if (r == taken)
			return true;
		if (r == failed) {
			vx_loginfo("firewall", "cannot take %s: %s; the firewall is left as it is", lock_path,
			           strerror(errno));
			return false;
		}
	}
}

void firewall_unlock()
{
	if (held_fd < 0)
		return;
	std::string path = host::path(lock_path);
	// Removed before the flock is dropped: a waiter that opened it meanwhile
	// finds it gone and makes a new one.
	if (still_there(path, held))
		unlink(path.c_str());
	close(held_fd);
	held_fd = -1;
}
