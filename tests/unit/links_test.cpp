// The names the program is installed under, against the compiled table, and
// the event file names that reach a row through its alias.
#include "core/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// Gives a pointer into the registry itself, or null when no row has exactly this name. The alias
// test below uses both outcomes: the target row must exist, the alias's own name must not.
const service_entry *row_named(const std::string &name)
{
	for (const service_entry &e : service_registry)
		if (name == e.name)
			return &e;
	return nullptr;
}

TEST(LinkList, IsEveryMainRowTheFirmwareCommandsAndTheAliasesOnly)
{
	std::vector<const char *> names = link_names(service_registry);
	std::vector<std::string> got(names.begin(), names.end());
	std::vector<std::string> want = {"rc", "startservice", "startservice_f", "stopservice", "startservices",
	                                 "stopservices", "restart", "ip-up", "ip-down", "dhcp6c-state"};
	for (const service_entry &e : service_registry)
		if (e.main && !e.no_link)
			want.push_back(e.name);
	EXPECT_EQ(sorted(got), sorted(want));
	// A row named as its daemon is has no link that would hide the daemon.
	EXPECT_EQ(std::find(got.begin(), got.end(), std::string("pptpd")), got.end());
	// The event programs' doors, and a row without a main routine, by name.
	for (const char *n : {"dhcpc", "ipup", "ipdown", "filter", "ipfmt", "getbridge", "gpio"})
		EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
	for (const char *n : {"lan", "dnsmasq", "service"})
		EXPECT_EQ(std::find(got.begin(), got.end(), n), got.end()) << n;
	std::vector<std::string> unique = sorted(got);
	EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "a name listed twice";
	// Each becomes a file name in the program directory.
	for (const std::string &n : got)
		EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"), std::string::npos) << n;
}

TEST(LinkList, EachAliasNamesARowWithAMainRoutineAndNoRowOfItsOwn)
{
	for (const link_alias &a : link_aliases) {
		const service_entry *target = row_named(a.row);
		// Must be fatal: the next check reads through the pointer.
		ASSERT_NE(target, nullptr) << a.file;
		EXPECT_NE(target->main, nullptr) << a.file;
		EXPECT_EQ(row_named(a.file), nullptr) << a.file << " would hide a row";
	}
}

// The compiled index the links search: every row with a main routine by its
// own name, each alias to its row, nothing else.
TEST(LinkList, TheLinkIndexFindsEveryMainRowByNameAndNothingElse)
{
	size_t mains = 0;
	for (const service_entry &e : service_registry) {
		mains += e.main != nullptr;
		EXPECT_EQ(link_row(link_rows, e.name), e.main ? &e : nullptr) << e.name;
	}
	EXPECT_EQ(link_rows.size(), mains);
	for (const link_alias &a : link_aliases)
		EXPECT_EQ(link_row(link_rows, a.file), row_named(a.row)) << a.file;
	for (const char *n : {"", "a", "zzz", "ipfm", "ipfmtx", "service", "rc"})
		EXPECT_EQ(link_row(link_rows, n), nullptr) << n;
}

// Trace of the last record() call. Cases that reach no row leave it alone, so it has to be cleared
// before each dispatch.
std::string called;

// The 3 differs from the -1 of a failed lookup, so the status shows that the row's own result came
// back.
int record(const char *row, int argc, char **argv)
{
	called = std::string(row) + " " + std::to_string(argc) + " " + argv[0];
	return 3;
}

constexpr service_entry rows[] = {
	{.name = "ipup", .main = [](int c, char **v) { return record("ipup", c, v); }},
	{.name = "ipdown", .main = [](int c, char **v) { return record("ipdown", c, v); }},
	{.name = "dhcp6c_state", .main = [](int c, char **v) { return record("dhcp6c_state", c, v); }},
	{.name = "lan", .stop = [] {}},
};
constexpr auto links = rows_by_name<main_rows(rows)>(rows);

TEST(LinkDispatch, FileNamesReachTheirRowWithTheArgumentsUnchanged)
{
	struct Case {
		const char *base, *argv0;
		int status;
		const char *called;
	} cases[] = {
		{"ip-up", "/tmp/ppp/ip-up", 3, "ipup 2 /tmp/ppp/ip-up"},
		{"ip-down", "/tmp/ppp/ip-down", 3, "ipdown 2 /tmp/ppp/ip-down"},
		{"dhcp6c-state", "/sbin/dhcp6c-state", 3, "dhcp6c_state 2 /sbin/dhcp6c-state"},
		{"ipup", "/sbin/ipup", 3, "ipup 2 /sbin/ipup"},
		{"ip_up", "/sbin/ip_up", -1, ""},
		{"lan", "/sbin/lan", -1, ""},
	};
	for (const Case &c : cases) {
		called.clear();
		std::string a0 = c.argv0, a1 = "ppp0";
		char *argv[] = {a0.data(), a1.data(), nullptr};
		testing::internal::CaptureStderr();
		EXPECT_EQ(link_dispatch(links, c.base, 2, argv), c.status) << c.base;
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(called, c.called) << c.base;
		EXPECT_EQ(err, c.status == -1 ? std::string("cannot find method ") + c.base + "\n" : "") << c.base;
	}
}

}  // namespace
