// The PPP account, refused rather than cut.
#include "wan/ppp_values.h"

#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/utils.h"

#include <string_view>

namespace {
constexpr size_t account_max = 79;

// Why a value cannot be written, or null.
const char *account_fault(std::string_view v)
{
	if (v.size() > account_max)
		return "is longer than 79 bytes";
	return one_line.valid(v) ? nullptr : "holds a line end";
}
}  // namespace

bool read_ppp_login(const char *routine, ppp_login &login, const char *skipped)
{
	login.user = nvram_safe_get("ppp_username");
	login.passwd = nvram_safe_get("ppp_passwd");
	if (const char *fault = account_fault(login.user)) {
		vx_loginfo(routine, "ppp_username '%s' %s; %s", log_value(login.user).c_str(), fault, skipped);
		return false;
	}
	if (const char *fault = account_fault(login.passwd)) {
		vx_loginfo(routine, "ppp_passwd %s; %s", fault, skipped);
		return false;
	}
	return true;
}
