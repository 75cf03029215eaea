// What may not depend on the target the program is built for (x86 here, the
// MIPS routers, little- and big-endian, under emulation): the store files are
// the same bytes everywhere.
#include "tests/device/device.h"

TEST(target, store_files_are_little_endian_on_every_target)
{
	device d;
	d.set("b", "22");
	d.set("a", "1");
	// "NVS2", the two checksum words, the size, the count, the offset of each
	// record, the records.
	const char image[] = "NVS2" "\x26\x7b\x63\x32" "\x02\x35\xf8\x64" "\x25\0\0\0" "\2\0\0\0"
	                     "\x1c\0\0\0" "\x20\0\0\0" "a=1\0b=22";
	EXPECT_EQ(d.read("/tmp/nvram/nvram.db"), std::string(image, sizeof image));
	ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
	EXPECT_EQ(d.read("/etc/nvram/nvram.db"), std::string(image, sizeof image));
}

TEST(target, long_sleeps_are_whole_on_every_word_size)
{
	device d;
	d.write("/sim/clock", "1700000000000000 1699990000\n");
	// 5000 s in microseconds is more than 32 bits hold.
	d.run({build_dir() + "/platform_probe", "sleep", "5000"});
	EXPECT_EQ(d.journal(), "sleep 5000\n");
	EXPECT_EQ(d.read("/sim/clock").substr(0, 16), "1700005000000000");
}
