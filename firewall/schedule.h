// The weekly schedules of the access-restriction groups ("filter_tod%d"):
// whether a group is in force now, and the cron lines that switch it.
#pragma once

#include <string>

constexpr int access_groups = 20;

// Local time, read once per run.
struct local_clock {
	int hm;    // hours times 100 plus minutes
	int wday;  // 0 Sunday to 6 Saturday
};
local_clock read_local_clock();

enum class schedule_kind { none, always, timed };

struct group_schedule {
	schedule_kind kind = schedule_kind::none;
	int start_hour = 0, start_minute = 0, end_hour = 0, end_minute = 0;
	unsigned days = 0;  // bit d for weekday d
};

// The schedule of group n; a value that is not a valid schedule is none,
// after a log line.
group_schedule read_schedule(int n);

// 0 not in force now, 1 always, 2 scheduled and in force now. A window that
// passes midnight belongs to the day it starts on: at 03:00 on Saturday,
// "22:00-06:00 on Monday to Friday" is still Friday's night.
int schedule_state(const group_schedule &s, const local_clock &now);

// The two cron lines of a timed schedule (none when it has no day), in the
// format of /tmp/cron.d: the switch on at its start, off at its end, on the
// next day when the window passes midnight.
std::string schedule_cron_lines(const group_schedule &s, int n);
