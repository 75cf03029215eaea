// The router's iw commands as Debian's iw parses them, on the guest's
// simulated radios: the commands of a table of radio configurations, from
// simulated devices, run in one boot. Only the words the README lists as
// the router's own iw's may be refused by the parser.
#include "tests/device/device.h"
#include "tests/device/wireless_boards.h"
#include "tests/guest/guest.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The iw commands a configuration runs, as the journal words.
void collect(std::vector<std::string> &out, const std::string &board, const settings &s)
{
	device d(board);
	d.service({"defaults", "start"});
	d.seed({{"lan_ifname", "br0"}, {"wlan0_wpa_psk", "factory-pass1"}, {"wlan1_wpa_psk", "factory-pass2"}});
	d.seed(s);
	d.service({"configurewifi", "start"});
	for (const std::string &l : d.journal_lines())
		if (l.starts_with("run iw ") && std::find(out.begin(), out.end(), l.substr(4)) == out.end())
			out.push_back(l.substr(4));
}

// The forms Debian's iw 5.19 does not take (README, "The radios").
bool router_only(const std::string &cmd)
{
	static const std::regex words(R"( [0-9+]+MHz [0-9]| set compr | mtikwds )");
	return std::regex_search(cmd + " ", words);
}

}  // namespace

TEST(guest_iw, the_routers_iw_words_parse_as_debians_iw_reads_them_but_the_listed_ones)
{
	NEED(guest_missing({"iw"}).empty(), guest_missing({"iw"}));
	const std::string dual = board_with_radios(dual_band_radios);
	const struct {
		std::string board;
		settings s;
	} configs[] = {
		{"",
	         {{"wlan0_distance", "0"}, {"wlan0_fc", "3"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "disabled"}}},
		{"",
	         {{"wlan0_mode", "wdsap_mtik"},
	          {"wlan0_vifs", "wlan0.1"},
	          {"wlan0.1_mode", "wdsap_mtik"},
	          {"wlan0.1_akm", "disabled"}}},
		{"", {{"wlan0_mode", "wdssta"}}},
		{"", {{"wlan0_mode", "wdssta_mtik"}}},
		{"",
	         {{"wlan0_mode", "mesh"},
	          {"wlan0_akm", "disabled"},
	          {"wlan0_channel", "2437"},
	          {"wlan0_ssid", "mesh net"}}},
		{"",
	         {{"wlan0_mode", "infra"},
	          {"wlan0_akm", "disabled"},
	          {"wlan0_channel", "2412"},
	          {"wlan0_channelbw", "40"},
	          {"wlan0_nctrlsb", "upper"}}},
		{"",
	         {{"wlan0_wds1_if", "wds0"}, {"wlan0_wds1_enable", "3"}, {"wlan0_wds1_hwaddr", "02:11:22:33:44:66"}}},
		{"",
	         {{"wlan0_mode", "wet"},
	          {"wlan0_akm", "psk2"},
	          {"wlan0_vifs", "wlan0.1"},
	          {"wlan0.1_akm", "disabled"}}},
		{dual,
	         {{"wlan1_mode", "mesh"},
	          {"wlan1_akm", "disabled"},
	          {"wlan1_channel", "5180"},
	          {"wlan1_channelbw", "80"}}},
		{dual,
	         {{"wlan1_mode", "infra"},
	          {"wlan1_akm", "disabled"},
	          {"wlan1_channel", "5180"},
	          {"wlan1_channelbw", "160"}}},
		{dual,
	         {{"wlan1_mode", "mesh"},
	          {"wlan1_akm", "psk3"},
	          {"wlan1_sae_key", "mesh-secret"},
	          {"wlan1_channel", "5180"},
	          {"wlan1_channelbw", "80+80"}}},
	};
	std::vector<std::string> cmds;
	for (const auto &c : configs)
		collect(cmds, c.board, c.s);
	ASSERT_GT(cmds.size(), 20u);

	// The parser prints its usage for words it does not take; the kernel's
	// refusals are "command failed".
	// The virtual interfaces hostapd would make, made first: iw looks for
	// the interface before it reads the words.
	std::string script;
	std::vector<std::string> vifs;
	static const std::regex vif(R"(wlan([0-9]+)\.[0-9]+)");
	for (const std::string &c : cmds)
		for (std::sregex_iterator m(c.begin(), c.end(), vif), end; m != end; ++m)
			if (std::find(vifs.begin(), vifs.end(), m->str()) == vifs.end()) {
				vifs.push_back(m->str());
				script += "iw phy phy" + (*m)[1].str() + " interface add " + m->str() +
				          " type managed 2>/dev/null\n";
			}
	for (size_t i = 0; i < cmds.size(); i++)
		script += "out=$(" + cmds[i] +
		          " 2>&1)\ncase \"$out\" in *Usage:* | *nvalid* | *nknown*) r=usage ;; *failed*) r=kernel ;; "
		          "*) r=ok ;; "
		          "esac\ncase_result c" +
		          std::to_string(i) + " \"$r $(echo \"$out\" | head -n 1)\"\n";
	script += "true\n";
	guest_result g = run_guest(script, {"iw"});
	ASSERT_TRUE(g.finished) << g.tail();
	int differing = 0;
	for (size_t i = 0; i < cmds.size(); i++) {
		SCOPED_TRACE(cmds[i]);
		std::string line = g.text("c" + std::to_string(i)), got = line.substr(0, line.find(' '));
		if (router_only(cmds[i])) {
			differing++;
			EXPECT_EQ(got, "usage")
				<< line << ": a word the README lists as the router's own: Debian's iw takes it now";
		} else if (cmds[i].find(" type wds") != std::string::npos) {
			EXPECT_EQ(got, "kernel") << line;
		} else {
			EXPECT_TRUE(got == "ok" || got == "kernel") << line;
		}
	}
	EXPECT_GE(differing, 5);
}
