// Feeds arbitrary bytes as a store file to the store's reader and writer: the
// listing, lookups, a merge on set. Input: one byte of mode, then the file;
// with mode bit 0 the size and checksum fields are made to match first, so
// that what lies behind them is reached too.
//
// Whatever the bytes, nothing crashes, every listed key is found with its
// value, a file that is replaced is kept aside first, byte for byte, and a set
// afterwards keeps every listed record.
#include "platform/host.h"
#include "platform/kvstore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const store = "/tmp/nvram/nvram.db";
const char *const lock = "/tmp/nvram/.lock";
std::string root, dir;

void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "store fuzz: %s\n", what);
		abort();
	}
}

// The names in the store's directory but the lock.
std::vector<std::string> names()
{
	std::vector<std::string> out;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			std::string name = e->d_name;
			if (name != "." && name != ".." && name != ".lock")
				out.push_back(name);
		}
		closedir(d);
	}
	return out;
}

void clear_dir()
{
	for (const std::string &name : names())
		unlink((dir + "/" + name).c_str());
}

// The device lives only while an input runs, so that however the fuzzing
// engine ends the process nothing stays behind.
void make_root()
{
	if (root.empty()) {
		char tpl[] = "/tmp/orvane-fuzz-store-XXXXXX";
		check(mkdtemp(tpl) != nullptr, "mkdtemp");
		root = tpl;
		dir = root + "/tmp/nvram";
		setenv("ORVANE_ROOT", root.c_str(), 1);
	} else {
		mkdir(root.c_str(), 0700);
	}
	mkdir((root + "/tmp").c_str(), 0755);
	mkdir(dir.c_str(), 0700);
	mkdir((root + "/sim").c_str(), 0755);
	check(host::init() == 0, "simulated device");
}

void remove_root()
{
	clear_dir();
	unlink((dir + "/.lock").c_str());
	rmdir(dir.c_str());
	rmdir((root + "/tmp").c_str());
	unlink((root + "/sim/journal").c_str());
	rmdir((root + "/sim").c_str());
	rmdir(root.c_str());
}

// "key=value\0" records into pairs.
kv_records_map parse(const std::string &records)
{
	kv_records_map out;
	for (size_t p = 0; p < records.size();) {
		size_t end = records.find('\0', p);
		check(end != std::string::npos, "a listed record without its NUL");
		std::string r = records.substr(p, end - p);
		size_t eq = r.find('=');
		check(eq != std::string::npos && eq > 0, "a listed record without a key");
		check(out.emplace(r.substr(0, eq), r.substr(eq + 1)).second, "a key listed twice");
		p = end + 1;
	}
	return out;
}

}  // namespace

// How many records the last input was read to hold.
size_t fuzz_store_listed;

std::string read_file(const std::string &file)
{
	std::string out;
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	char buf[4096];
	for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
		out.append(buf, size_t(n));
	if (fd >= 0)
		close(fd);
	return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	std::string image(reinterpret_cast<const char *>(data) + 1, size - 1);
	if (data[0] & 1)
		kv_seal(image);
	make_root();
	std::string file = dir + "/nvram.db";
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	check(fd >= 0 && write(fd, image.data(), image.size()) == ssize_t(image.size()), "writing the input");
	close(fd);

	kv_records_map listed;
	{
		kv_store s(store, lock);
		// Lookups first, on the file as it is: keys the input holds, found
		// or not, and keys before and after any.
		for (size_t p = 0; p < image.size(); p += 1 + image.size() / 8)
			kv_get(s, std::string_view(image).substr(p, 6));
		kv_get(s, "");
		kv_get(s, "\xff\xff");
		listed = parse(kv_records(s).value_or(""));
		for (const auto &[k, v] : listed) {
			std::optional<std::string_view> got = kv_get(s, k);
			check(got && *got == v, "a listed key is not found with its value");
		}
	}
	std::string now = read_file(file);
	std::vector<std::string> present = names();
	if (now == image) {
		check(present.size() == 1, "a file that was kept as it is has company");
	} else {
		// Judged damaged: kept aside byte for byte, replaced by a sound file.
		check(present.size() == 2, "a replaced file was not kept aside once");
		std::string aside = present[present[0] == "nvram.db" ? 1 : 0];
		check(aside.rfind("nvram.db.damaged-", 0) == 0, "the kept file's name");
		check(read_file(dir + "/" + aside) == image, "the kept file differs from the damaged one");
		size_t index;
		uint32_t count;
		check(kv_check_image(now.data(), now.size(), index, count) == nullptr, "the replacement fails its checks");
	}

	{
		kv_store s(store, lock);
		kv_set(s, "fuzz.key", "set");
		check(kv_sync(s) == 0, "a set after the damage failed");
	}
	kv_store t(store, lock);
	kv_records_map after = parse(kv_records(t).value_or(""));
	fuzz_store_listed = listed.size();
	listed["fuzz.key"] = "set";
	check(after == listed, "a set lost or changed records");
	for (const std::string &name : names())
		check(name.find(".tmp") == std::string::npos, "a temporary file was left behind");
	remove_root();
	return 0;
}
