/*
 * Checks the incremental MD5 calls against known digests, and the salted password hash against the
 * C library's own crypt.
 */
#include "platform/utils.h"

#include <crypt.h>
#include <gtest/gtest.h>

// Two digits per byte, so 16 bytes always give 32 characters.
static std::string hex(const unsigned char *d, size_t n)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += vx_sprintf("%02x", d[i]);
	return out;
}

TEST(md5, known_digests)
{
	const struct {
		std::string in;
		const char *digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
	};
	for (const auto &c : cases) {
		vx_md5_ctx ctx;
		unsigned char d[16];
		vx_md5_begin(ctx);
		// In two parts, as a stream would arrive.
		vx_md5_hash(ctx, c.in.data(), c.in.size() / 2);
		// The second part takes the odd byte: "abc" is fed as 1 and 2 bytes. The 1000-byte input
		// arrives as 500 and 500, so the first call ends inside a 64-byte block and the rest must
		// be carried over.
		vx_md5_hash(ctx, c.in.data() + c.in.size() / 2, c.in.size() - c.in.size() / 2);
		vx_md5_end(ctx, d);
		EXPECT_EQ(hex(d, 16), c.digest) << c.in.size();
	}
}

TEST(zencrypt, md5_crypt_with_a_fresh_salt)
{
	std::string a = zencrypt("admin"), b = zencrypt("admin");
	ASSERT_EQ(a.size(), 34u) << a;  // "$1$", 8 salt characters, "$", 22 hash characters
	EXPECT_EQ(a.substr(0, 3), "$1$");
	EXPECT_EQ(a[11], '$');
	EXPECT_NE(a, b);
	// crypt reads the salt from the start of the stored hash, so the right password reproduces the
	// whole string.
	EXPECT_EQ(crypt("admin", a.c_str()), a);
	EXPECT_NE(crypt("Admin", a.c_str()), a);
}
