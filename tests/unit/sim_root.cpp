// One simulated device for the whole unit-test process. The backend is chosen
// once per process, so the root is set before any test file's environment
// looks for it; and it is removed at exit after the store's own exit flush
// (registered later, so run earlier), which would otherwise make the store's
// directory again.
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string owned;

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

void remove_root()
{
	nftw(owned.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

[[maybe_unused]] const bool made = [] {
	const char *given = getenv("ORVANE_ROOT");
	if (given && *given)
		return false;
	const char *tmp = getenv("TMPDIR");
	std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-unit.XXXXXX";
	if (!mkdtemp(tpl.data()))
		return false;
	owned = tpl;
	atexit(remove_root);
	mkdir((owned + "/tmp").c_str(), 01777);
	mkdir((owned + "/sim").c_str(), 0755);
	setenv("ORVANE_ROOT", owned.c_str(), 1);
	return true;
}();

}  // namespace
