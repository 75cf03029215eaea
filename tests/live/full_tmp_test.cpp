// A simulated device whose /tmp is full, as only a real file system can make
// it: a failed write stops what depends on it, is said once and fails the
// command; the settings store and the kernel agree. The tmpfs lives in a
// mount namespace of the test's own.
#include "tests/device/device.h"
#include "tests/need.h"

#include <unistd.h>

namespace {

// Each step's status and standard error land under the device's /sim, which
// is outside the full /tmp.
// Each step's status and standard error land under the device's /sim, which
// is outside the full /tmp. Only the store comes into the new /tmp (an old
// file that a step replaces would free its room), and /tmp is filled again
// before each step.
const char script[] = "set -e\n"
		      "cp -a \"$ORVANE_ROOT/tmp/nvram\" \"$ORVANE_ROOT/sim/nvram-copy\"\n"
		      "mount -t tmpfs -o size=256k orvane-full \"$ORVANE_ROOT/tmp\"\n"
		      "cp -a \"$ORVANE_ROOT/sim/nvram-copy\" \"$ORVANE_ROOT/tmp/nvram\"\n"
		      "set +e\n"
		      "step() { n=$1; shift; dd if=/dev/zero of=\"$ORVANE_ROOT/tmp/fill-$n\" bs=1k count=1024 "
		      "2>/dev/null; \"$@\" 2>\"$ORVANE_ROOT/sim/$n.err\"; echo $? >\"$ORVANE_ROOT/sim/$n\"; }\n"
		      "cd \"$ORVANE_ROOT\"\n"
		      "step bound env interface=eth1 ip=10.0.0.6 subnet=255.255.255.0 router=10.0.0.1 "
		      "dns=10.0.0.53 lease=3600 sbin/dhcpc bound\n"
		      "usr/sbin/nvram get wan_ipaddr >sim/wan_ipaddr\n"
		      "step firewall sbin/service firewall start\n"
		      "step dnsmasq sbin/service dnsmasq restart\n";

int count(const std::string &text, const std::string &part)
{
	int n = 0;
	for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
		n++;
	return n;
}

}  // namespace

TEST(full_tmp, a_failed_write_stops_what_depends_on_it_and_fails_the_command)
{
	NEED(geteuid() == 0, "needs root for a mount namespace");
	device d;
	d.service({"defaults", "start"});
	d.seed({{"lan_ipaddr", "192.168.1.1"}, {"lan_ifname", "br0"}, {"wan_ifname", "eth1"}, {"wan_proto", "dhcp"}});
	ASSERT_EQ(d.run({"dhcpc", "bound"}, {"interface=eth1", "ip=10.0.0.5", "subnet=255.255.255.0", "router=10.0.0.1",
	                                     "dns=10.0.0.53", "lease=3600"})
	                  .status,
	          0);
	d.clear_journal();
	run_result r = spawn({"unshare", "--mount", "--propagation", "private", "sh", "-c", script},
	                     {"ORVANE_ROOT=" + d.root}, 120);
	NEED(r.status == 0, "cannot make a mount namespace with a small tmpfs: " + r.err);

	// The new lease is neither stored nor applied: the store and the kernel
	// keep the old address, and the store's failure is said once.
	EXPECT_EQ(d.read("/sim/bound"), "1\n");
	EXPECT_EQ(d.read("/sim/wan_ipaddr"), "10.0.0.5\n");
	std::string err = d.read("/sim/bound.err");
	EXPECT_EQ(count(err, "cannot write /tmp/nvram/nvram.db"), 1) << err;
	EXPECT_EQ(count(d.journal(), "log nvram: cannot write /tmp/nvram/nvram.db"), 1) << d.journal();
	EXPECT_GE(d.journal_find("log dhcpc_bound: the lease cannot be stored; it is not applied"), 0);
	EXPECT_EQ(d.journal_find("run ifconfig eth1 10.0.0.6"), -1) << d.journal();
	// No rule set is loaded from a file that was not written, and forwarding
	// stays off.
	EXPECT_EQ(d.read("/sim/firewall"), "1\n");
	EXPECT_GE(d.journal_find("log firewall: cannot write /tmp/.ipt: No space left on device"), 0) << d.journal();
	EXPECT_EQ(d.journal_find("run iptables-restore"), -1) << d.journal();
	// dnsmasq's files were not written: the restart fails.
	EXPECT_EQ(d.read("/sim/dnsmasq"), "1\n");
	EXPECT_EQ(d.journal_find("launch dnsmasq"), -1) << d.journal();
}
