// The dynamic-DNS client: inadyn's file for the provider rows, its start and
// stop, and the address cache kept across restarts.
#include "tests/device/device.h"

#include "platform/utils.h"

#include <string>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

constexpr const char *conf = "/tmp/ddns/inadyn.conf";
const std::string launch = "launch inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f "
			   "/tmp/ddns/inadyn.conf -P /var/run/inadyn.pid -l notice";

// The lines every file begins with, for a row other than 7.
lines head(const std::string &forced = "0")
{
	return {"period = 600", "forced-update = " + forced, "user-agent =\"Orvane gen/7 support@orvane.example\""};
}

template <class T> std::vector<T> with(std::vector<T> a, const std::vector<T> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A device with the board and version the user agent names.
void seed(const device &d, const settings &s)
{
	d.seed({{"VX_BOARD", "gen"}, {"os_version", "7"}, {"ddns_once", "1"}});
	d.seed(s);
}

}  // namespace

// Row 1 takes its keys without a suffix; the first start after boot waits
// 30 seconds, later ones do not.
TEST(ddns_start, the_first_row_writes_its_file_and_launches_the_client)
{
	device d;
	seed(d, {{"ddns_enable", "1"},
	         {"ddns_once", "0"},
	         {"ddns_force", "10"},
	         {"ddns_username", "alice"},
	         {"ddns_passwd", "secret"},
	         {"ddns_hostname", "h1.example.net h2.example.net"},
	         {"ddns_wildcard", "1"},
	         {"ddns_username_1", "wrong"}});
	ASSERT_EQ(d.service({"ddns", "start"}).status, 0);
	EXPECT_TRUE(d.file_is(
		conf, with(head("864000"),
	                   {"provider default@dyndns.org {", "username = \"alice\"", "password = \"secret\"",
	                    "hostname = {\"h1.example.net\", \"h2.example.net\"}", "wildcard = true", "}", ""})));
	EXPECT_EQ(d.mode(conf), 0600u);
	EXPECT_TRUE(d.journal_has({launch + " -t 30 -C", "log ddns: ddns successfully started"}));
	EXPECT_EQ(d.get("ddns_once"), "1");
	d.clear_journal();
	d.service({"ddns", "start"});
	EXPECT_TRUE(d.journal_has({launch + " -C"})) << d.journal();
}

// The rows with handling of their own, and the IPv6 block.
TEST(ddns_start, provider_rows_and_the_ipv6_block)
{
	const settings v6 = {{"ipv6_enable", "1"}, {"ddns_ipv6", "1"}};
	const lines account = {"username = \"u\"", "password = \"p\"", "hostname = {\"h.example.net\"}"};
	const lines checkip = {"checkip-command = \"/sbin/service checkwanip main\""};
	const lines echo = {"checkip-server = www.cloudflare.com", "checkip-path = /cdn-cgi/trace"};
	const struct {
		int row;
		settings more;
		lines expected;  // after the head, without the last "" line
	} cases[] = {
		{3, {}, with(with({"provider default@zoneedit.com {"}, account), {"}"})},
		{5,
	         {{"ddns_custom_5", "ddns.example.org"},
	          {"ddns_path_5", "/nic/update?h=%h&ip=%i"},
	          {"ddns_wan_ip", "1"}},
	         with(with({"custom namecheap {"}, account),
	              with({"ddns-server = \"ddns.example.org\"", "ddns-path = \"/nic/update?h=%h&ip=%i\""},
	                   with(checkip, {"}"})))},
		{11,
	         {},
	         {"provider default@freemyip.com {", "password = \"p\"", "hostname = {\"h.example.net\"}", "}"}},
		{27,
	         {},
	         {"provider default@duckdns.org {", "username = \"u\"", "password = \"unusedpw\"",
	          "hostname = {\"h.example.net\"}", "}"}},
		// IPv6 wanted but off on the router: neither the line nor the block.
		{2, {{"ddns_ipv6", "1"}}, with(with({"provider default@freedns.afraid.org {"}, account), {"}"})},
		{2, v6,
	         with(with(with(with({"allow-ipv6 = true", "provider default@freedns.afraid.org {"}, account), {"}"}),
	                   with({"provider ipv6@freedns.afraid.org {"}, account)),
	              with(echo, {"}"}))},
		// Row 16 and IPv6-only write the IPv6 block alone.
		{16, v6,
	         with(with(with({"allow-ipv6 = true", "provider ipv6@tunnelbroker.net {"}, account), echo), {"}"})},
		{16, {}, with(with({"provider default@tunnelbroker.net {"}, account), {"}"})},
		{8, with(v6, settings{{"ddns_ipv6_only", "1"}, {"ddns_wan_ip", "1"}}),
	         with(with(with({"allow-ipv6 = true", "provider ipv6@dynu.com {"}, account), checkip), {"}"})},
		// Row 12 updates IPv6 through row 10's service.
		{12, v6,
	         with(with(with(with({"allow-ipv6 = true", "provider default@no-ip.com {"}, account), {"}"}),
	                   with({"provider ipv6@noip.com {"}, account)),
	              with(echo, {"}"}))},
		// Row 1 has no IPv6 service.
		{1, v6, with(with({"provider default@dyndns.org {"}, account), {"}"})},
	};
	for (const auto &c : cases) {
		device d;
		std::string suf = c.row == 1 ? "" : "_" + std::to_string(c.row);
		seed(d, {{"ddns_enable", std::to_string(c.row)},
		         {"ddns_username" + suf, "u"},
		         {"ddns_passwd" + suf, "p"},
		         {"ddns_hostname" + suf, "h.example.net"}});
		d.seed(c.more);
		d.service({"ddns", "start"});
		EXPECT_TRUE(d.file_is(conf, with(with(head(), c.expected), {""}))) << "row " << c.row;
	}
	device d;
	seed(d, {{"ddns_enable", "7"}, {"ddns_username_7", "u"}, {"ddns_hostname_7", "h.example.net"}});
	d.service({"ddns", "start"});
	EXPECT_EQ(lines_of(d.read(conf)).at(0), "period = 900");
}

// A value reaches inadyn's file only inside its quotes: a quote, backslash
// or "$" is escaped, a line end keeps the line out, and a host name that is
// not one (it would also name a cache file) is not updated.
TEST(ddns_start, values_stay_inside_their_quotes)
{
	device d;
	seed(d, {{"ddns_enable", "5"},
	         {"ddns_username_5", "x\" checkip-command = \"/bin/reboot"},
	         {"ddns_passwd_5", "a\\b$HOME${PATH}"},
	         {"ddns_hostname_5", "ok.example.net ../../etc/x a/b bad\"name " + std::string(128, 'a')},
	         {"ddns_custom_5", "srv\ncheckip-command = \"/bin/reboot\""},
	         {"ddns_path_5", "/u?h=%h"}});
	d.service({"ddns", "start"});
	EXPECT_TRUE(d.file_is(
		conf, with(head(), {"custom namecheap {", "username = \"x\\\" checkip-command = \\\"/bin/reboot\"",
	                            "password = \"a\\\\b\\$HOME\\${PATH}\"", "hostname = {\"ok.example.net\"}",
	                            "ddns-path = \"/u?h=%h\"", "}", ""})));
	EXPECT_TRUE(
		d.journal_has({"log ddns: ddns_hostname_5 '../../etc/x' is not a host name; that name is not updated",
	                       "log ddns: ddns_hostname_5 'a/b' is not a host name; that name is not updated"}));
	EXPECT_NE(
		d.journal().find("log ddns: ddns_custom_5 'srv\\ncheckip-command = \\\"/bin/reboot\\\"' is not a text "
	                         "without control characters; its line is left out"),
		std::string::npos)
		<< d.journal();
	// With no name left there is nothing to update.
	device e;
	seed(e, {{"ddns_enable", "2"}, {"ddns_hostname_2", "../x"}});
	e.service({"ddns", "start"});
	EXPECT_FALSE(e.exists(conf));
	EXPECT_TRUE(e.journal_has({"log ddns: no host name to update; the client is not started"}));
	EXPECT_EQ(e.journal_find("launch inadyn"), -1);
}

TEST(ddns_start, rows_out_of_range_and_a_file_that_cannot_be_made)
{
	for (const char *row : {"0", "66", "-1", ""}) {
		device d;
		seed(d, {{"ddns_enable", row}, {"ddns_hostname", "h.example.net"}});
		d.service({"ddns", "start"});
		EXPECT_FALSE(d.exists("/tmp/ddns")) << row;
		EXPECT_EQ(d.journal_find("launch inadyn"), -1) << row;
	}
	device d;
	seed(d, {{"ddns_enable", "1"}, {"ddns_hostname", "h.example.net"}});
	d.write("/tmp/ddns/inadyn.conf/x", "");  // a directory where the file goes
	run_result r = d.service({"ddns", "start"});
	EXPECT_NE(r.err.find("/tmp/ddns/inadyn.conf: "), std::string::npos) << r.err;
	EXPECT_EQ(d.journal_find("launch inadyn"), -1);
}

// inadyn's cache files (HOST.cache) go into NVRAM after a success with the
// settings they belong to, come back before the next start, and are dropped
// when the account changes.
TEST(ddns_cache, kept_across_restarts_and_dropped_when_the_account_changes)
{
	device d;
	const settings account = {{"ddns_enable", "3"},
	                          {"ddns_username_3", "u"},
	                          {"ddns_passwd_3", "secret"},
	                          {"ddns_hostname_3", "a.example.net b.example.net"}};
	seed(d, account);
	d.service({"ddns", "start"});
	d.write("/tmp/ddns/a.example.net.cache", "198.51.100.7\n");
	d.write("/tmp/ddns/b.example.net.cache", "198.51.100.7\n");
	ASSERT_EQ(d.run({"ddns_success"}).status, 0);
	EXPECT_EQ(d.get("ddns_cache"), "198.51.100.7");
	EXPECT_EQ(d.get("ddns_hostname_buf"), "a.example.net b.example.net");
	EXPECT_EQ(d.get("ddns_username_buf"), "u");
	EXPECT_EQ(d.get("ddns_enable_buf"), "3");
	// The password is kept only as a salted digest.
	std::string digest = d.get("ddns_passwd_buf");
	EXPECT_EQ(digest.substr(0, 3), "$1$");
	EXPECT_TRUE(zencrypt_matches("secret", digest));

	// A reboot: the cache comes back from NVRAM into inadyn's files.
	d.power_cycle();
	seed(d, {});
	d.service({"ddns", "start"});
	EXPECT_EQ(d.read("/tmp/ddns/a.example.net.cache"), "198.51.100.7");
	EXPECT_EQ(d.read("/tmp/ddns/b.example.net.cache"), "198.51.100.7");
	EXPECT_EQ(d.get("ddns_cache"), "198.51.100.7");

	// The stop takes the files away; the next start puts them back.
	d.write("/tmp/ddns/ddns.log", "x");
	d.service({"ddns", "stop"});
	EXPECT_FALSE(d.exists("/tmp/ddns/a.example.net.cache"));
	EXPECT_FALSE(d.exists("/tmp/ddns/ddns.log"));
	EXPECT_TRUE(d.exists(conf));

	// Another password, or only another host name: the address is forgotten.
	for (const auto &[key, value] : {std::pair{"ddns_passwd_3", "other"}, {"ddns_hostname_3", "a.example.net"}}) {
		d.service({"ddns", "start"});
		ASSERT_TRUE(d.exists("/tmp/ddns/a.example.net.cache")) << key;
		d.set(key, value);
		d.service({"ddns", "start"});
		EXPECT_EQ(d.get("ddns_cache"), "") << key;
		EXPECT_FALSE(d.exists("/tmp/ddns/a.example.net.cache")) << key;
		d.seed(account);
		d.set("ddns_cache", "198.51.100.7");
	}

	// An IPv6 address in the file is the IPv6 service's.
	d.write("/tmp/ddns/a.example.net.cache", "2001:db8::7\n");
	d.run({"ddns_success"});
	EXPECT_EQ(d.get("ddns_cache_ipv6"), "2001:db8::7");
	EXPECT_EQ(d.get("ddns_cache"), "198.51.100.7");

	// Switched off: the stop removes the file too, and leaves the cache copy.
	d.set("ddns_enable", "0");
	d.service({"ddns", "stop"});
	EXPECT_FALSE(d.exists(conf));
	EXPECT_TRUE(d.exists("/tmp/ddns/a.example.net.cache"));
}
