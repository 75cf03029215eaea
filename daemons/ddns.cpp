// The dynamic-DNS client: inadyn's configuration from the selected provider
// row, and its address cache kept in NVRAM so that a restart (or a reboot)
// does not update the provider again for an address it already has.
#include "core/daemon.h"
#include "core/routines.h"
#include "gen/ddns_providers.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>
#include <vector>

namespace {

constexpr const char *conf_path = "/tmp/ddns/inadyn.conf";
constexpr const char *log_path = "/tmp/ddns/ddns.log";
// Product labels of the user agent, and the address-echo service the IPv6
// block asks when the address does not come from this program.
constexpr const char *agent_maker = "Orvane";
constexpr const char *agent_contact = "support@orvane.example";
constexpr const char *echo_host = "www.cloudflare.com";

struct ddns_row {
	int n = 0;
	std::string v4, v6;  // inadyn's services; "" for none
	std::string suf;     // the account keys' suffix: "" for row 1, "_N" else
	bool ipv6 = false;   // the IPv6 block is written
	bool v4_block = true;
	std::vector<std::string> hosts;  // checked host names
	std::string key(const char *base) const
	{
		return base + suf;
	}
};

// One row of the provider table: "N IPV4 IPV6", "-" for none.
bool provider_of(int n, std::string &v4, std::string &v6)
{
	for (std::string_view line : foreach (ddns_providers, "\n")) {
		std::vector<std::string_view> w;
		for (std::string_view word : foreach (line, " "))
			w.push_back(word);
		if (w.size() != 3 || w[0] != std::to_string(n))
			continue;
		v4 = w[1] == "-" ? "" : std::string(w[1]);
		v6 = w[2] == "-" ? "" : std::string(w[2]);
		return true;
	}
	return false;
}

// inadyn names its cache files after each host name alone (HOST.cache in
// its cache directory), for the IPv4 and the IPv6 service alike; the copies
// kept in NVRAM go into and come from those same files.
std::string cache_file(const std::string &host)
{
	return "/tmp/ddns/" + host + ".cache";
}

// The selected row, its keys and its checked host names; -1 when
// "ddns_enable" names no row.
int ddns_prepare(ddns_row &r)
{
	r.n = nvram_geti("ddns_enable");
	if (r.n < 1 || r.n > 65 || !provider_of(r.n, r.v4, r.v6))
		return -1;
	r.suf = r.n == 1 ? "" : vx_sprintf("_%d", r.n);
	r.ipv6 = nvram_matchi("ipv6_enable", 1) && nvram_matchi("ddns_ipv6", 1) && !r.v6.empty();
	r.v4_block = !(r.ipv6 && (r.n == 16 || nvram_matchi("ddns_ipv6_only", 1)));
	std::string names = nvram_safe_get(r.key("ddns_hostname"));
	// A name becomes a file name of the cache: a domain name only, so that
	// no "/" or ".." leads out of the cache directory.
	for (std::string_view h : foreach (names, " "))
		if (check_value(
			    "ddns", r.key("ddns_hostname").c_str(), h,
			    {"a host name", [](std::string_view v) { return v.size() <= 127 && is_domain_name(v); }},
			    "that name is not updated"))
			r.hosts.emplace_back(h);
	return 0;
}

// The row's provider blocks. A value goes between inadyn's quotes escaped;
// one with a line end would end its line early and is left out.
void write_providers(const ddns_row &r, conf_file &c)
{
	auto quoted = [&](const char *fmt, const std::string &key) {
		std::string value = nvram_safe_get(key);
		if (check_value("ddns", key.c_str(), value, kind::text_line, "its line is left out"))
			conf_printf(c, fmt, inadyn_quoted(value).c_str());
	};
	auto block = [&](const char *head, const std::string &service, bool v6) {
		conf_printf(c, head, service.c_str());
		if (r.n != 11 && r.n != 28)
			quoted("username = \"%s\"\n", r.key("ddns_username"));
		if (r.n == 27 || r.n == 32)
			conf_put(c, "password = \"unusedpw\"\n");
		else
			quoted("password = \"%s\"\n", r.key("ddns_passwd"));
		conf_put(c, "hostname = {");
		for (size_t i = 0; i < r.hosts.size(); i++)
			conf_printf(c, "%s\"%s\"", i ? ", " : "", inadyn_quoted(r.hosts[i]).c_str());
		conf_put(c, "}\n");
		if (nvram_match(r.key("ddns_wildcard"), "1"))
			conf_put(c, "wildcard = true\n");
		if (r.n == 5 && !v6) {
			quoted("ddns-server = \"%s\"\n", "ddns_custom_5");
			quoted("ddns-path = \"%s\"\n", "ddns_path_5");
		}
		if (nvram_match("ddns_wan_ip", "1"))
			conf_put(c, "checkip-command = \"/sbin/service checkwanip main\"\n");
		else if (v6)
			conf_printf(c, "checkip-server = %s\ncheckip-path = /cdn-cgi/trace\n", echo_host);
		conf_put(c, "}\n");
	};
	if (r.v4_block)
		block(r.n == 5 ? "custom namecheap {\n" : "provider %s {\n", r.v4, false);
	if (r.ipv6)
		block("provider %s {\n", r.v6, true);
}

// The settings whose change makes the cached address worthless, beside the
// keys their last successful values are kept in.
struct snapshot_key {
	const char *buf;
	std::string now;
	bool secret = false;  // kept as a salted one-way digest
};

std::vector<snapshot_key> snapshot(const ddns_row &r)
{
	return {{"ddns_enable_buf", nvram_safe_get("ddns_enable")},
	        {"ddns_username_buf", nvram_safe_get(r.key("ddns_username"))},
	        {"ddns_passwd_buf", nvram_safe_get(r.key("ddns_passwd")), true},
	        {"ddns_ipv6_buf", nvram_safe_get("ddns_ipv6")},
	        {"ddns_hostname_buf", nvram_safe_get(r.key("ddns_hostname"))},
	        {"ddns_wildcard_buf", nvram_safe_get(r.key("ddns_wildcard"))},
	        {"ddns_path_buf", nvram_safe_get("ddns_path_5")},
	        {"ddns_custom_buf", nvram_safe_get("ddns_custom_5")}};
}

void remove_caches(const ddns_row &r)
{
	for (const std::string &h : r.hosts)
		vx_unlink(cache_file(h).c_str());
}

}  // namespace

void start_ddns()
{
	ddns_row r;
	if (ddns_prepare(r) != 0)
		return;
	if (r.hosts.empty()) {
		vx_loginfo("ddns", "no host name to update; the client is not started");
		return;
	}
	vx_mkdir("/tmp/ddns", 0744);
	// It holds the account's password.
	conf_file c(conf_path, 0600);
	conf_printf(c, "period = %s\n", r.n == 7 ? "900" : "600");
	conf_printf(c, "forced-update = %ld\n", long(nvram_geti("ddns_force")) * 86400);
	std::string board = nvram_safe_get("VX_BOARD"), version = nvram_safe_get("os_version");
	if (!no_control_chars(board + version))
		board = version = "";
	conf_printf(c, "user-agent =\"%s %s/%s %s\"\n", agent_maker, inadyn_quoted(board).c_str(),
	            inadyn_quoted(version).c_str(), agent_contact);
	if (r.ipv6)
		conf_put(c, "allow-ipv6 = true\n");
	write_providers(r, c);
	conf_put(c, "\n");
	if (conf_write(c))
		return;

	bool changed = false;
	for (const snapshot_key &k : snapshot(r))
		changed = changed ||
		          (k.secret ? !zencrypt_matches(k.now, nvram_safe_get(k.buf)) : nvram_invmatch(k.buf, k.now));
	if (changed) {
		nvram_unset("ddns_cache");
		nvram_unset("ddns_cache_ipv6");
		vx_unlink(log_path);
		remove_caches(r);
	}
	// One file per host name serves both services: it gets the address of the
	// block inadyn reads first.
	const char *cached = r.v4_block ? "ddns_cache" : "ddns_cache_ipv6";
	if (!nvram_empty(cached))
		for (const std::string &h : r.hosts)
			nvram2file(cached, cache_file(h).c_str());

	std::string level = nvram_safe_get("ddns_loglevel");
	if (!level.empty() && !check_value("ddns", "ddns_loglevel", level, kind::word, "the level is notice"))
		level.clear();
	std::vector<std::string> argv = argv_of(
		"inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f %s -P /var/run/inadyn.pid -l %s",
		{conf_path, level.empty() ? "notice" : level});
	if (nvram_matchi("ddns_once", 0)) {
		// The first start after boot waits for the WAN to settle.
		argv.insert(argv.end(), {"-t", "30"});
		nvram_seti("ddns_once", 1);
	}
	argv.push_back("-C");
	vx_logstart("ddns", _log_evalpid(argv, nullptr, 0, nullptr));
}

void stop_ddns()
{
	stop_process("inadyn", "dynamic dns daemon");
	ddns_row r;
	if (ddns_prepare(r) == 0)
		remove_caches(r);
	if (nvram_matchi("ddns_enable", 0))
		vx_unlink(conf_path);
	vx_unlink(log_path);
}

int ddns_success_main(int, char **)
{
	ddns_row r;
	if (ddns_prepare(r) == 0 && !r.hosts.empty() && f_exists(cache_file(r.hosts[0]).c_str())) {
		// The file says which service's address it holds.
		std::string first = f_read(cache_file(r.hosts[0]).c_str());
		first = vx_truncate(first.substr(0, first.find('\n')), 79);
		nvram_set(first.find(':') == std::string::npos ? "ddns_cache" : "ddns_cache_ipv6", first);
	}
	for (const snapshot_key &k : snapshot(r))
		nvram_set(k.buf, k.secret ? zencrypt(k.now) : k.now);
	nvram_async_commit();
	return 0;
}
