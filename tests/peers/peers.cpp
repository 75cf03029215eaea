#include "tests/peers/peers.h"
#include "tests/peers/firmware_only.h"
#include "tests/peers/wifi_refused.h"

#include <cstring>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct consumer {
	const char *name;
	const char *program;
	const char *args[6];  // before the file, which comes last
	bool own_network;
	// /tmp/cron.d's lines name a user after the five time fields; crontab's
	// own format has none, so the copy it checks goes without.
	bool user_field;
	// Netfilter rules: the lines that use an extension of the firmware's own
	// are removed and counted, and the rest must load.
	bool netfilter;
	// A file of the firmware image the consumer reads: made empty in /etc,
	// over an overlay of the namespace's own.
	const char *etc_file = nullptr;
	// Findings that count: the consumer's lines holding one of these; the
	// rest of what it prints is advice.
	const char *findings[3] = {};
	// inadyn's file: Debian's inadyn has no IPv6 services ("ipv6@..."), so
	// their provider blocks are removed and counted, and the rest must pass.
	bool ipv6_blocks = false;
	// Settings the consumer's build does not know: their lines ("KEY=...",
	// after blanks) are removed and counted.
	std::span<const char *const> refused_keys = {};
	// A daemon that stays: run in a PID namespace of its own, which ends it.
	bool own_pids = false;
	// The consumer has read the whole file once its output holds this (its
	// exit status says nothing then: it stops at the missing driver).
	const char *read_through = nullptr;
};

constexpr consumer consumers[] = {
	{"dash", "dash", {"-n"}, false, false, false},
	{"pwck", "pwck", {"-r"}, false, false, false},
	{"grpck", "grpck", {"-r"}, false, false, false},
	{"cron", "crontab", {"-n"}, false, true, false},
	{"iptables-restore",
	 "iptables-restore",
	 {"--test"},
	 true,
	 false,
	 true},
	// A real load into the namespace's own tables: --test alone takes a jump
	// to a missing chain or a target in the wrong table.
	{"iptables-load",
	 "iptables-restore",
	 {},
	 true,
	 false,
	 true},
	{"dnsmasq", "dnsmasq", {"--test", "-C"}, false, false, false, "/etc/rfc6761.conf"},
	// A script for the router's busybox sh: errors and what POSIX sh lacks
	// ([[ ]], ==, ...), which dash -n would not see.
	{"shellcheck", "shellcheck", {"--shell=sh", "--format=gcc"}, false, false, false, nullptr, {": error:", "[SC3"}},
	{"inadyn", "inadyn", {"--check-config", "-f"}, false, false, false, nullptr, {}, true},
	// A host key in dropbear's format: its public half printed.
	{"dropbearkey", "dropbearkey", {"-y", "-f"}, false, false, false},
	// The routing daemon's file, parsed only.
	{"bird", "bird", {"-p", "-c"}, false, false, false},
	// A bash script of iptables and ip6tables commands, run in a network
	// namespace of its own: rules added to running tables.
	{"netfilter-script",
	 "bash",
	 {},
	 true,
	 false,
	 true},
	// An access-point file: hostapd reads it whole before it reaches the
	// driver, which a namespace without radios lacks.
	{"hostapd", "hostapd", {}, true, false, false, nullptr, {}, false, hostapd_refused_keys, false,
	 "Failed to initialize driver 'nl80211'"},
	// A station file, with no driver: 0 when it parsed, 255 when not.
	{"wpa_supplicant", "wpa_supplicant", {"-q", "-B", "-Dnone", "-i", "lo", "-c"}, true, false, false, nullptr, {}, false,
	 supplicant_refused_keys, true},
};

// The line sets one of the keys.
bool sets_key(const std::string &line, std::span<const char *const> keys)
{
	size_t at = line.find_first_not_of(" \t");
	if (at == std::string::npos)
		return false;
	size_t eq = line.find('=', at);
	for (const char *k : keys)
		if (eq != std::string::npos && line.compare(at, eq - at, k) == 0)
			return true;
	return false;
}

bool uses_firmware_only(const std::string &line)
{
	std::vector<std::string> w;
	for (size_t at = 0; (at = line.find_first_not_of(" \t", at)) != std::string::npos;) {
		size_t end = std::min(line.find_first_of(" \t", at), line.size());
		w.push_back(line.substr(at, end - at));
		at = end;
	}
	for (const std::string &word : w)
		for (const char *n : firmware_only_extensions)
			if (n[0] == '-' && word == n)
				return true;
	for (size_t i = 0; i + 1 < w.size(); i++) {
		if (w[i] != "-m" && w[i] != "--match" && w[i] != "-j" && w[i] != "--jump")
			continue;
		for (const char *n : firmware_only_extensions)
			if (w[i + 1] == n)
				return true;
	}
	return false;
}

// A job line without its user field: "M H D M W USER CMD" or "@when USER CMD".
std::string without_user(const std::string &line)
{
	size_t first = line.find_first_not_of(" \t");
	if (first == std::string::npos || line[first] == '#')
		return line;
	size_t eq = line.find('='), blank = line.find_first_of(" \t", first);
	if (eq != std::string::npos && (blank == std::string::npos || eq < blank))
		return line;  // an environment setting
	int fields = line[first] == '@' ? 1 : 5;
	size_t at = first;
	for (int i = 0; i < fields && at != std::string::npos; i++) {
		at = line.find_first_of(" \t", at);
		at = line.find_first_not_of(" \t", at);
	}
	if (at == std::string::npos)
		return line;
	size_t end = line.find_first_of(" \t", at);
	return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", end)));
}

bool installed(const char *program)
{
	return spawn({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

}  // namespace

peer_run run_peer(const std::string &name, const device &d, const std::string &device_path)
{
	peer_run r;
	const consumer *c = nullptr;
	for (const consumer &k : consumers)
		if (name == k.name)
			c = &k;
	if (!c) {
		r.missing = "no consumer named " + name;
		return r;
	}
	if (geteuid() != 0) {
		r.missing = "peer checks need root for their namespaces";
		return r;
	}
	if (!installed(c->program)) {
		r.missing = std::string(c->program) + " is not installed (tools/deps)";
		return r;
	}
	if (!d.exists(device_path)) {
		r.status = -1;
		r.output = device_path + " does not exist";
		return r;
	}
	std::string text = d.read(device_path), copy;
	std::vector<std::string> lines = lines_of(text);
	for (size_t i = 0; i < lines.size(); i++) {
		if (c->ipv6_blocks && lines[i].rfind("provider ipv6@", 0) == 0) {
			while (i + 1 < lines.size() && lines[i] != "}")
				i++;
			r.stripped++;
			continue;
		}
		if ((c->netfilter && uses_firmware_only(lines[i])) || sets_key(lines[i], c->refused_keys)) {
			r.stripped++;
			continue;
		}
		copy += c->user_field ? without_user(lines[i]) : lines[i];
		// A missing newline at the end is the file's own fault to show.
		if (i + 1 < lines.size() || text.back() == '\n')
			copy += "\n";
	}
	std::string base = device_path.substr(device_path.rfind('/') + 1);
	mkdir(d.path("/tmp/.peer").c_str(), 0700);
	d.write("/tmp/.peer/" + base, copy, 0600);
	std::string script = "mount --bind \"$1\"/tmp /tmp && mount -t tmpfs orvane-run /run || exit 125\n";
	if (c->etc_file)
		script += std::string("mkdir /run/etc /run/etc-work && mount -t overlay orvane-etc "
		                      "-o lowerdir=/etc,upperdir=/run/etc,workdir=/run/etc-work /etc && : >") +
		          c->etc_file + " || exit 125\n";
	script += "for f in passwd group; do\n"
	          "\tif [ -f /tmp/etc/$f ]; then mount --bind /tmp/etc/$f /etc/$f || exit 125; fi\n"
	          "done\n"
	          "shift\nexec \"$@\"\n";
	std::vector<std::string> argv = {"unshare", "--mount"};
	if (c->own_network)
		argv.push_back("--net");
	if (c->own_pids)
		argv.insert(argv.end(), {"--pid", "--fork"});
	argv.insert(argv.end(), {"sh", "-c", script, "sh", d.root, c->program});
	for (const char *a : c->args)
		if (a)
			argv.push_back(a);
	argv.push_back("/tmp/.peer/" + base);
	run_result run = spawn(argv);
	remove_tree(d.path("/tmp/.peer"));
	if (run.status == 125) {
		r.missing = "cannot make the namespaces for " + name + ": " + run.err;
		return r;
	}
	r.status = run.status;
	r.output = run.out + run.err;
	// Above 1 the consumer could not read the file at all.
	if (c->findings[0] && run.status <= 1) {
		std::string found;
		for (const std::string &line : lines_of(r.output))
			for (const char *f : c->findings)
				if (f && line.find(f) != std::string::npos) {
					found += line + "\n";
					break;
				}
		r.status = found.empty() ? 0 : 1;
		r.output = found;
	}
	if (c->read_through)
		r.status = r.output.find(c->read_through) != std::string::npos ? 0 : 1;
	return r;
}

::testing::AssertionResult accepted(const peer_run &r)
{
	if (!r.missing.empty())
		return ::testing::AssertionFailure() << r.missing;
	if (r.status != 0)
		return ::testing::AssertionFailure() << "refused (status " << r.status << ", after " << r.stripped
		                                     << " firmware-only lines were removed):\n" << r.output;
	return ::testing::AssertionSuccess();
}

peer_run firewall_loaded(const device &d, const std::vector<std::pair<std::string, std::string>> &settings)
{
	d.seed(settings);
	d.service({"firewall", "start"});
	return run_peer("iptables-load", d, "/tmp/.ipt");
}
