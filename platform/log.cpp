// System log lines, debug lines and the crash reporter.
#include "platform/lasting.h"
#include "platform/host.h"
#include "platform/utils.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

void vx_loginfo(const char *tag, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	host::syslog_line(LOG_INFO, tag, vx_vsprintf(fmt, ap));
	va_end(ap);
}

void vx_syslog(int level, const char *tag, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	host::syslog_line(level, tag, vx_vsprintf(fmt, ap));
	va_end(ap);
}

void vx_logstart(const char *tag, int status)
{
	if (status == 0)
		vx_loginfo(tag, "%s successfully started", tag);
	else
		vx_loginfo(tag, "%s failed to start (status %d)", tag, status);
}

static bool process_failed;

void vx_failed()
{
	process_failed = true;
}

bool vx_has_failed()
{
	return process_failed;
}

bool vx_debugging()
{
	static int on = -1;
	if (on < 0) {
		const char *env = host::own_setting("ORVANE_DEBUG");
		if (env && *env)
			on = atoi(env) != 0;
		else
			on = host::init() == 0 && host::exists("/tmp/.orvane_debug");
	}
	return on;
}

void vx_debug(int level, const char *fmt, ...)
{
	(void)level;  // every category goes to the same place
	if (!vx_debugging())
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string text = vx_vsprintf(fmt, ap);
	va_end(ap);
	ssize_t n = write(2, text.data(), text.size());
	(void)n;
}

// ---- crash reporter ----
//
// The tag lives in a string reserved before the first tag is recorded, so
// recording a tag never moves its text while the handler might read it; a
// longer tag is cut.

namespace {

lasting<std::string> tag_keep;
std::string &crash_tag = tag_keep.make();
std::string_view crash_program = "service";  // the base name of argv[0], which lasts as long as the process
constexpr size_t tag_room = 127;
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};

// One write of all the pieces, so that a line appended to a shared file
// never mixes with another process's.
template <size_t N> void write_line(int fd, const std::string_view (&parts)[N])
{
	iovec v[N];
	for (size_t i = 0; i < N; i++)
		v[i] = {const_cast<char *>(parts[i].data()), parts[i].size()};
	ssize_t n = writev(fd, v, int(N));
	(void)n;
}

void on_crash(int sig)
{
	// Only async-signal-safe calls from here on.
	const char *name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGABRT ? "SIGABRT" : "SIGFPE";
	write_line(2, {crash_program, ": crashed with ", name, " in ", crash_tag, "\n"});
	host::crash_line(crash_program, name, crash_tag);  // the same line to the system log
	signal(sig, SIG_DFL);
	raise(sig);
}

}  // namespace

void airbag_init(int argc, char **argv, char **envp)
{
	(void)envp;
	crash_tag = "startup";  // short enough to need no heap
	const char *name = argc > 0 && argv[0] ? argv[0] : "service";
	const char *slash = strrchr(name, '/');
	crash_program = slash ? slash + 1 : name;
	struct sigaction sa = {};
	sa.sa_handler = on_crash;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESETHAND;
	for (int sig : fatal_signals)
		sigaction(sig, &sa, nullptr);
}

void airbag_setpostinfo(const char *text)
{
	std::string_view t = text ? text : "";
	// Room for the longest tag once, before the handler may read it: later
	// tags never move the text.
	if (crash_tag.capacity() < tag_room)
		crash_tag.reserve(tag_room + 1);
	crash_tag.assign(t.substr(0, tag_room));
	if (host::init())
		return;
	host::crash_tag(crash_tag);
}

// An uncaught exception ends the program as any abort does: the crash
// reporter above names the routine. The C++ library's own handler would print
// the exception's type, and pulls a whole symbol demangler into the program.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
	abort();
}
}  // namespace __gnu_cxx

// Nothing catches an exception (the program is built without them), so a
// throw inside the C++ library ends the program here, as the handler above
// would after the search for a catch: the library's own versions of these
// allocate a reserve for exceptions at every start.
extern "C" {
void *__cxa_allocate_exception(size_t) noexcept
{
	abort();
}
void __cxa_free_exception(void *) noexcept
{
	abort();
}
void *__cxa_allocate_dependent_exception() noexcept
{
	abort();
}
void __cxa_free_dependent_exception(void *) noexcept
{
	abort();
}
}
