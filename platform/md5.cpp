// MD5 digests (from libmd) and MD5-crypt (from the system's crypt(3)).
#include "platform/utils.h"

#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <md5.h>
#include <unistd.h>

// The library's context is kept inside the caller's state bytes, so a larger MD5_CTX has to stop
// the build instead of writing past them.
static_assert(sizeof(MD5_CTX) <= sizeof(vx_md5_ctx::state), "MD5 context does not fit");

static MD5_CTX &ctx_of(vx_md5_ctx &c)
{
	return *reinterpret_cast<MD5_CTX *>(c.state);
}

void vx_md5_begin(vx_md5_ctx &ctx)
{
	MD5Init(&ctx_of(ctx));
}

void vx_md5_hash(vx_md5_ctx &ctx, const void *data, size_t len)
{
	MD5Update(&ctx_of(ctx), static_cast<const uint8_t *>(data), len);
}

void vx_md5_end(vx_md5_ctx &ctx, unsigned char digest[16])
{
	MD5Final(digest, &ctx_of(ctx));
}

static std::string crypt_with(std::string_view clear, const char *setting)
{
	std::string text(clear);
	struct crypt_data *data = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
	std::string out;
	if (data) {
		const char *h = crypt_r(text.c_str(), setting, data);
		if (h && h[0] == '$')
			out = h;
		free(data);
	}
	return out;
}

std::string zencrypt(std::string_view clear)
{
	// crypt_gensalt picks a fresh salt from the kernel's random source.
	char *setting = crypt_gensalt_ra("$1$", 0, nullptr, 0);
	if (!setting)
		return "";
	std::string out = crypt_with(clear, setting);
	free(setting);
	return out;
}

bool zencrypt_matches(std::string_view clear, std::string_view hash)
{
	return !hash.empty() && crypt_with(clear, std::string(hash).c_str()) == hash;
}
