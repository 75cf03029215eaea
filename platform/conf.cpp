// The configuration-file writer.
#include "platform/conf.h"
#include "platform/host.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

// Collects a file's text in memory and hands it over whole when asked to write. The conf_ calls
// append to text directly or through a stdio stream whose write hook appends there. conf_write
// must be called, since the destructor only closes that stream. vx_fcreate wraps the same object
// in a stream that owns it, so there fclose does the writing.
conf_file::conf_file(std::string_view p, unsigned m) : path(p), mode(m) {}

conf_file::~conf_file()
{
	if (sink)
		fclose(sink);
}

void conf_printf(conf_file &c, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	c.text += vx_vsprintf(fmt, ap);
	va_end(ap);
}

void conf_put(conf_file &c, std::string_view text)
{
	c.text += text;
}

void conf_kv(conf_file &c, std::string_view key, std::string_view value, std::string_view sep)
{
	c.text.append(key).append(sep).append(value) += '\n';
}

static ssize_t sink_write(void *cookie, const char *data, size_t size)
{
	static_cast<std::string *>(cookie)->append(data, size);
	return ssize_t(size);
}

FILE *conf_stream(conf_file &c)
{
	if (!c.sink) {
		c.sink = fopencookie(&c.text, "w", {nullptr, sink_write, nullptr, nullptr});
		// Unbuffered, so what goes through it lands between the other calls
		// in the order they were made.
		if (c.sink)
			setvbuf(c.sink, nullptr, _IONBF, 0);
	}
	return c.sink;
}

int conf_write(conf_file &c)
{
	if (host::create_file(c.path, c.text, c.mode) == 0)
		return 0;
	fprintf(stderr, "%s: %s\n", c.path.c_str(), strerror(errno));
	vx_failed();
	return -1;
}

// vx_fcreate's FILE* owns its writer; the close writes the file.
static ssize_t owned_write(void *cookie, const char *data, size_t size)
{
	return sink_write(&static_cast<conf_file *>(cookie)->text, data, size);
}

static int owned_close(void *cookie)
{
	conf_file *c = static_cast<conf_file *>(cookie);
	// stdio has flushed its buffer into text by now, and this result decides that of fclose.
	int rc = conf_write(*c);
	delete c;
	return rc ? EOF : 0;
}

FILE *vx_fcreate(const char *path, unsigned mode)
{
	conf_file *c = new conf_file(path, mode);
	FILE *f = fopencookie(c, "w", {nullptr, owned_write, nullptr, owned_close});
	// Without a stream no close hook will run to free c.
	if (!f)
		delete c;
	return f;
}
