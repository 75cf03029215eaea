// Group schedules: "H:M H:M DAYS", days a comma list of day numbers and
// ranges A-B, 0 Sunday to 6 Saturday.
#include "firewall/schedule.h"
#include "platform/check.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/utils.h"

#include <ctime>

namespace {

// Bits 0 to 6, one for each weekday.
constexpr unsigned every_day = 0x7f;

// "H:M" within a day.
bool read_time(std::string_view text, int &hour, int &minute)
{
	size_t colon = text.find(':');
	if (colon == std::string_view::npos)
		return false;
	auto h = plain_decimal(text.substr(0, colon), 2, true), m = plain_decimal(text.substr(colon + 1), 2, true);
	if (!h || !m || *h > 23 || *m > 59)
		return false;
	// Set only once both numbers have passed, so a refused text leaves the caller's values alone.
	hour = int(*h);
	minute = int(*m);
	return true;
}

// Takes numbers above 6 as well; read_days drops them later, so "5-9" means Friday and Saturday.
bool is_day_token(std::string_view t)
{
	size_t dash = t.find('-');
	if (dash == std::string_view::npos)
		return plain_decimal(t, 2, true).has_value();
	return plain_decimal(t.substr(0, dash), 2, true) && plain_decimal(t.substr(dash + 1), 2, true);
}

bool is_day_list(std::string_view v)
{
	if (v.empty() || v.front() == ',' || v.back() == ',' || v.find(",,") != std::string_view::npos)
		return false;
	for (std::string_view t : foreach (v, ","))
		if (!is_day_token(t))
			return false;
	return true;
}

// The first three words of a schedule: start, end, days.
bool schedule_words(std::string_view v, std::string_view (&words)[3])
{
	// The words are views into v, which must outlive them. Words after the third are ignored;
	// fewer than three is a failure.
	int count = 0;
	for (std::string_view w : foreach (v, " \t"))
		if (count < 3)
			words[count++] = w;
	return count == 3;
}

bool is_schedule(std::string_view v)
{
	std::string_view w[3];
	int h, m;
	return schedule_words(v, w) && read_time(w[0], h, m) && read_time(w[1], h, m) && is_day_list(w[2]);
}

constexpr value_kind schedule{"a schedule H:M H:M DAYS", is_schedule};

// The days of a checked list; numbers above 6 are no day.
unsigned read_days(std::string_view list)
{
	// The numbers are dereferenced untested, so the list must have passed is_day_list. "1-3,5"
	// gives bits 1, 2, 3 and 5, or 0x2e.
	unsigned days = 0;
	for (std::string_view t : foreach (list, ",")) {
		size_t dash = t.find('-');
		unsigned first = *plain_decimal(t.substr(0, dash), 2, true);
		unsigned last = dash == std::string_view::npos ? first : *plain_decimal(t.substr(dash + 1), 2, true);
		// A range that runs backwards, such as "5-1", sets no day.
		for (unsigned d = first; d <= last && d <= 6; d++)
			days |= 1u << d;
	}
	return days;
}

// As cron takes it: "1-5", "0,2,4".
std::string cron_days(unsigned days)
{
	// Gathers runs of set bits: three days or more become a range, two are listed singly. Runs do
	// not wrap, so Saturday with Sunday is "0,6".
	std::string out;
	for (int d = 0; d < 7; d++) {
		if (!(days & (1u << d)))
			continue;
		int last = d;
		while (last < 6 && (days & (1u << (last + 1))))
			last++;
		out += out.empty() ? "" : ",";
		out += last > d + 1    ? vx_sprintf("%d-%d", d, last)
		       : last == d + 1 ? vx_sprintf("%d,%d", d, last)
		                       : vx_sprintf("%d", d);
		d = last;
	}
	return out;
}

// Rotates the week by one day, Saturday coming round to Sunday: Friday and Saturday, 0x60, become
// 0x41, Saturday and Sunday.
unsigned next_days(unsigned days)
{
	return ((days << 1) | (days >> 6)) & every_day;
}

// Equal times count as passing midnight, a window of a full day; schedule_state draws the line at
// the same place.
bool passes_midnight(const group_schedule &s)
{
	return s.start_hour * 100 + s.start_minute >= s.end_hour * 100 + s.end_minute;
}

}  // namespace

local_clock read_local_clock()
{
	time_t now = time_t(host::now());
	tm local{};
	localtime_r(&now, &local);
	return {local.tm_hour * 100 + local.tm_min, local.tm_wday};
}

group_schedule read_schedule(int n)
{
	group_schedule s;
	std::string key = vx_sprintf("filter_tod%d", n), tod = nvram_safe_get(key.c_str());
	if (tod.empty())
		return s;
	// Must come before the parsing, which would read "0-0" as Sunday only. The match is on the
	// exact text; other spellings become timed schedules.
	if (tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6") {
		s.kind = schedule_kind::always;
		return s;
	}
	std::string_view words[3];
	if (!check_value("filter", key.c_str(), tod, schedule, "the group is not scheduled") ||
	    !schedule_words(tod, words))
		return s;
	// The results can be ignored, as the check above has already read both times.
	read_time(words[0], s.start_hour, s.start_minute);
	read_time(words[1], s.end_hour, s.end_minute);
	s.days = read_days(words[2]);
	s.kind = schedule_kind::timed;
	return s;
}

int schedule_state(const group_schedule &s, const local_clock &now)
{
	if (s.kind == schedule_kind::always)
		return 1;
	if (s.kind == schedule_kind::none)
		return 0;
	int start = s.start_hour * 100 + s.start_minute, end = s.end_hour * 100 + s.end_minute;
	auto listed = [&](int wday) { return (s.days >> wday) & 1u; };
	bool in_force;
	// The end minute still counts: 8:00 to 17:30 is in force throughout 17:30.
	if (start < end)
		in_force = listed(now.wday) && start <= now.hm && now.hm <= end;
	else
		in_force = (now.hm >= start && listed(now.wday)) || (now.hm <= end && listed((now.wday + 6) % 7));
	return in_force ? 2 : 0;
}

std::string schedule_cron_lines(const group_schedule &s, int n)
{
	// A timed schedule can have no day, as from "5-1", and its cron lines would lack the weekday
	// field.
	if (s.kind != schedule_kind::timed || !s.days)
		return "";
	std::string on = vx_sprintf("/sbin/filter add %d", n), off = vx_sprintf("/sbin/filter del %d", n);
	// For 22:00 to 06:00 on days 1-5 the switch on runs at "00 22" on 1-5 and the switch off at
	// "00  6" on 2-6.
	return vx_sprintf("%02d %2d * * %s root %s\n", s.start_minute, s.start_hour, cron_days(s.days).c_str(),
	                  cron_command_quote(on).c_str()) +
	       vx_sprintf("%02d %2d * * %s root %s\n", s.end_minute, s.end_hour,
	                  cron_days(passes_midnight(s) ? next_days(s.days) : s.days).c_str(),
	                  cron_command_quote(off).c_str());
}
