// Board and device queries: the board profile first, the system second.
#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdlib>

// Answers questions about the board from its profile, with fixed defaults or, for cores and
// memory, figures from /proc when the profile holds no positive number. The LED and GPIO calls
// only pass on to the host layer.
int getRouterBrand()
{
	return int(board_geti("brand", 0));
}

std::string getRouter()
{
	std::string name = board_get("name");
	return name.empty() ? "Generic Router" : name;
}

int check_hw_type()
{
	return int(board_geti("hw_type", 0));
}

// Whether the board's boot loader is of the kind that lacks port priorities.
int check_now_boot()
{
	return int(board_geti("now_boot", 0));
}

int getlogicalcores()
{
	long n = board_geti("cpus", 0);
	if (n > 0)
		return int(n);
	int count = 0;
	std::string cpuinfo = f_read("/proc/cpuinfo");
	for (std::string_view line : foreach(cpuinfo, "\n"))
		if (line.starts_with("processor"))
			count++;
	return count ? count : 1;
}

static long meminfo(std::string_view field)
{
	std::string text = f_read("/proc/meminfo");
	// The colon check keeps "Active" from matching "Active(anon)". atol skips the padding and
	// stops before "kB", so "MemTotal:  256000 kB" gives 256000.
	for (std::string_view line : foreach(text, "\n"))
		if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
			return atol(std::string(line.substr(field.size() + 1)).c_str());
	return 0;
}

long getmemtotal()
{
	long kb = board_geti("memtotal_kb", 0);
	return (kb > 0 ? kb : meminfo("MemTotal")) * 1024L;
}

long getmemfree()
{
	long kb = board_geti("memfree_kb", 0);
	// Older kernels have no MemAvailable line, which makes meminfo return 0; MemFree is next, then
	// half the total.
	if (kb <= 0)
		kb = meminfo("MemAvailable");
	if (kb <= 0)
		kb = meminfo("MemFree");
	return kb > 0 ? kb * 1024L : getmemtotal() / 2;
}

void led_control(int led, int action)
{
	host::led(led, action);
}

int get_gpio(int pin)
{
	return host::get_gpio(pin);
}

void set_gpio(int pin, int value)
{
	host::set_gpio(pin, value);
}
