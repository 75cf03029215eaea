// The kernel's lists of netfilter extensions in a simulated device, made from
// the board profile, and the firewall rules left out for a kernel that lacks
// some of the firmware's own extensions.
#include "tests/device/device.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace {

// The generic profile with these netfilter lists (nullopt: no such key).
std::string profile(std::optional<std::string> targets, std::optional<std::string> matches)
{
	std::ifstream in(source_dir() + "/data/board/generic.conf");
	std::string text;
	for (std::string line; std::getline(in, line);)
		if (line.rfind("netfilter_", 0) != 0)
			text += line + "\n";
	if (targets)
		text += "netfilter_targets=" + *targets + "\n";
	if (matches)
		text += "netfilter_matches=" + *matches + "\n";
	return text;
}

// A WAN with an address and the rules of TRIGGER, psd and TARPIT.
const std::vector<std::pair<std::string, std::string>> settings = {
	{"wan_proto", "static"},    {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
	{"wan_gateway", "203.0.113.1"}, {"wan_ifname", "eth1"},       {"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"},  {"lan_netmask", "255.255.255.0"}, {"block_portscan", "1"},
	{"block_tarpit", "1"},
};

struct started {
	std::string rules;
	std::vector<std::string> lacks;  // the journal's "the kernel lacks" lines
};

started start_with(const std::string &board)
{
	device d(board);
	d.seed(settings);
	run_result r = d.service({"firewall", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	started s{d.read("/tmp/.ipt"), {}};
	for (const std::string &l : d.journal_lines())
		if (l.find("the kernel lacks") != std::string::npos)
			s.lacks.push_back(l);
	return s;
}

// The rules without the lines holding one of the words.
std::string without(const std::string &rules, const std::vector<std::string> &words, std::vector<int> &counts)
{
	std::string out;
	counts.assign(words.size(), 0);
	for (const std::string &line : lines_of(rules)) {
		bool keep = true;
		for (size_t i = 0; i < words.size() && keep; i++)
			if ((line + " ").find(" " + words[i] + " ") != std::string::npos) {
				counts[i]++;
				keep = false;
			}
		if (keep)
			out += line + "\n";
	}
	return out;
}

}  // namespace

TEST(kernel_lists, the_simulated_kernel_lists_what_the_board_profile_offers)
{
	device generic;
	std::string targets = generic.read("/proc/net/ip_tables_targets");
	std::string matches = generic.read("/proc/net/ip_tables_matches");
	for (const char *t : {"TRIGGER", "TARPIT", "DNAT", "MASQUERADE"})
		EXPECT_NE(("\n" + targets).find(std::string("\n") + t + "\n"), std::string::npos) << t << "\n" << targets;
	for (const char *m : {"psd", "ipp2p", "webstr", "layer7", "coova", "state"})
		EXPECT_NE(("\n" + matches).find(std::string("\n") + m + "\n"), std::string::npos) << m << "\n" << matches;

	device own(profile("TRIGGER  LOG\r", std::nullopt));
	EXPECT_EQ(own.read("/proc/net/ip_tables_targets"), "TRIGGER\nLOG\n");
	EXPECT_FALSE(own.exists("/proc/net/ip_tables_matches"));
}

TEST(kernel_lists, rules_of_extensions_the_kernel_lacks_are_left_out_with_one_line_each)
{
	started full = start_with(profile(std::nullopt, std::nullopt));
	std::vector<int> n;
	without(full.rules, {"TRIGGER", "psd", "TARPIT"}, n);
	ASSERT_TRUE(n[0] > 0 && n[1] > 0 && n[2] > 0) << "the fixture lacks a rule of each\n" << full.rules;
	EXPECT_TRUE(full.lacks.empty()) << full.lacks[0];

	// The generic profile offers the firmware's full set: nothing left out.
	started generic = start_with("");
	EXPECT_EQ(generic.rules, full.rules);
	EXPECT_TRUE(generic.lacks.empty()) << generic.lacks[0];

	// A stock kernel: without TRIGGER and psd, which are left out line by
	// line; TARPIT stays, as does every standard extension. The IPv6 lists
	// are the same kernel's: its psd rule goes too.
	started stock = start_with(profile("TARPIT REJECT LOG DNAT SNAT MASQUERADE", "state recent limit"));
	EXPECT_EQ(stock.rules, without(full.rules, {"TRIGGER", "psd"}, n));
	ASSERT_EQ(stock.lacks.size(), 3u) << stock.lacks[0];
	EXPECT_EQ(stock.lacks[0], "log firewall: the kernel lacks TRIGGER: " + std::to_string(n[0]) + " rules left out");
	EXPECT_EQ(stock.lacks[1], "log firewall: the kernel lacks psd: " + std::to_string(n[1]) + " rules left out");
	EXPECT_TRUE(stock.lacks[2].starts_with("log firewall: the kernel lacks psd for IPv6: ")) << stock.lacks[2];
}
