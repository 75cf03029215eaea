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
	return no_control_chars(v) ? nullptr : "holds a control character";
}
}  // namespace

bool ppp_credential_ok(const char *routine, const char *key, const std::string &value, const char *skipped)
{
	const char *fault = account_fault(value);
	if (!fault)
		return true;
	// A password ("ppp_passwd", "ppp_passwd_1") is never shown; a user name
	// is, escaped.
	if (std::string_view(key).starts_with("ppp_passwd"))
		vx_loginfo(routine, "%s %s; %s", key, fault, skipped);
	else
		vx_loginfo(routine, "%s '%s' %s; %s", key, log_value(value).c_str(), fault, skipped);
	return false;
}

bool read_ppp_login(const char *routine, ppp_login &login, const char *skipped)
{
	login.user = nvram_safe_get("ppp_username");
	login.passwd = nvram_safe_get("ppp_passwd");
	return ppp_credential_ok(routine, "ppp_username", login.user, skipped) &&
	       ppp_credential_ok(routine, "ppp_passwd", login.passwd, skipped);
}
