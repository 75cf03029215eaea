// Generated files read by the real programs that consume them. A consumer
// runs on a copy of a file of a simulated device, inside a mount namespace
// the check makes (the device's /tmp as its /tmp, the device's account files
// as /etc's, a /run of its own) and, where it needs one, a network namespace
// of its own; nothing of the machine changes.
#pragma once

#include "tests/device/device.h"

#include <string>

struct peer_run {
	int status = -1;      // the consumer's exit status
	std::string output;   // what it printed, both streams
	int stripped = 0;     // lines removed for the firmware's own extensions
	std::string missing;  // why the consumer could not run; "" when it ran
};

// The consumers, by name: "dash" (a POSIX shell script, dash -n), "pwck" and
// "grpck" (account files, read-only checks), "cron" (a job file of
// /tmp/cron.d, through crontab -n), "iptables-restore" (a rule buffer,
// --test), "iptables-load" (a rule buffer loaded for real in a network
// namespace of its own), "dnsmasq" (its configuration file, --test),
// "netfilter-script" (a bash script of iptables and ip6tables commands, run
// in a network namespace of its own), "shellcheck" (a script for the router's
// POSIX sh: refused for an error or a construct POSIX sh lacks), "inadyn" (its
// configuration file, --check-config; the IPv6 services' blocks, which
// Debian's inadyn lacks, removed and counted in stripped), "dropbearkey" (a
// host key, -y: its public half printed), "bird" (bird 1.x's file, -p: parsed
// only), "hostapd" (an access-point file, read up to the missing radio driver)
// and "wpa_supplicant" (a station file, with no driver); for those two the
// settings Debian's 2.10 builds lack are removed first and counted
// (tests/peers/wifi_refused.h).
peer_run run_peer(const std::string &consumer, const device &d, const std::string &device_path);

// The firewall started in d with these settings, and its rule buffer
// ("/tmp/.ipt") loaded for real.
peer_run firewall_loaded(const device &d, const std::vector<std::pair<std::string, std::string>> &settings);

// Passes when the consumer ran and accepted the file.
::testing::AssertionResult accepted(const peer_run &r);

// A consumer that cannot run fails the test in CI and skips it elsewhere.
#define NEED_PEER(run) NEED((run).missing.empty(), (run).missing)
