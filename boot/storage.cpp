// The writable flash partition on /jffs: mounted when enabled, formatted
// when asked or when it does not mount.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstdio>
#include <mntent.h>
#include <string>
#include <sys/mount.h>

namespace {

constexpr int lazy_detach = 2;
constexpr unsigned long jffs_mount_flags = 0xC0ED0000 | MS_NOATIME;  // legacy magic
constexpr const char *jffs_modules = "crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2";

int flash_partition()
{
	int mtd = getMTD("orvane");
	return mtd >= 0 ? mtd : getMTD("jffs2");
}

bool device_mounted(const std::string &dev)
{
	FILE *f = vx_fopen("/proc/mounts", "r");
	if (!f) {
		perror("setmntent");
		return false;
	}
	bool found = false;
	while (mntent *m = getmntent(f))
		found |= dev == m->mnt_fsname;
	endmntent(f);
	return found;
}

}  // namespace

void start_jffs2()
{
	int mtd = flash_partition();
	nvram_seti("jffs_mounted", 0);
	bool enabled = nvram_matchi("enable_jffs2", 1);
	bool clean = nvram_matchi("clean_jffs2", 1);
	if (!enabled || clean)
		vx_umount2("/jffs", lazy_detach);
	// Without a partition there is nothing to erase or mount.
	if (!enabled || mtd < 0)
		return;
	insmod(jffs_modules);
	std::string dev = vx_sprintf("/dev/mtdblock/%d", mtd);
	if (clean) {
		// Cleared before the erase, so an interrupted erase is not repeated
		// at the next boot.
		nvram_seti("clean_jffs2", 0);
		nvram_commit();
		eval_va("mtd", "erase", "orvane");
		eval_va("flash_erase", vx_sprintf("/dev/mtd%d", mtd), "0", "0");
		int r = vx_mount(dev.c_str(), "/jffs", "jffs2", jffs_mount_flags, nullptr);
		nvram_seti("jffs_mounted", r == 0 ? 1 : 0);
		return;
	}
	vx_mount(dev.c_str(), "/jffs", "jffs2", jffs_mount_flags, nullptr);
	if (device_mounted(dev)) {
		nvram_seti("jffs_mounted", 1);
		return;
	}
	// An unformatted partition: this second run takes the erase path, so it
	// does not come back here.
	nvram_seti("jffs_mounted", 0);
	nvram_seti("clean_jffs2", 1);
	start_jffs2();
}

void stop_jffs2()
{
	if (getMTD("orvane") < 0 && getMTD("jffs2") < 0 && getMTD("rootfs_data") < 0)
		return;
	vx_umount2("/jffs", lazy_detach);
	rmmod("jffs2");
	nvram_seti("jffs_mounted", 0);
}
