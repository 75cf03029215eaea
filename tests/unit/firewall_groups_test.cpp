// The MAC groups' destination option, which only the firmware's own kernel
// has, left out on a stock kernel like the firmware's own extensions.
#include "firewall/firewall.h"
#include "platform/utils.h"

#include <gtest/gtest.h>

TEST(kernel_offer, the_mac_destination_option_goes_with_the_firmwares_own_matches)
{
	const std::string rules = "*filter\n"
				  "-A grp_1 -m mac --mac-source 00:11:22:33:44:55 -j DROP\n"
				  "-A grp_1 -m mac --mac-destination 00:11:22:33:44:55 -j DROP\n"
				  "COMMIT\n";
	const struct {
		const char *matches;
		bool kept;
	} cases[] = {
		{"mac\nstring\nlimit\n", false},  // a stock kernel
		{"mac\nipp2p\nstring\n", true},   // the firmware's, with ipp2p loaded
		{"mac\nlayer7\n", true},
	};
	vx_mkdir("/proc", 0755);
	vx_mkdir("/proc/net", 0755);
	vx_unlink("/proc/net/ip_tables_targets");
	for (const auto &c : cases) {
		buf_to_file("/proc/net/ip_tables_matches", c.matches);
		std::string kept = kernel_offered_rules(rules);
		EXPECT_EQ(kept,
		          c.kept ? rules : "*filter\n-A grp_1 -m mac --mac-source 00:11:22:33:44:55 -j DROP\nCOMMIT\n")
			<< c.matches;
	}
	std::string j = f_read("/sim/journal");
	EXPECT_NE(j.find("log firewall: the kernel lacks --mac-destination: 1 rules left out"), std::string::npos) << j;
	vx_unlink("/proc/net/ip_tables_matches");
	// No list: unknown, kept.
	EXPECT_EQ(kernel_offered_rules(rules), rules);
}
