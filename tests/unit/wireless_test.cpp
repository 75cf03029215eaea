// Wireless queries against a simulated device with four radios of different kinds.
#include <gtest/gtest.h>

#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <net/if.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// radio0: 2.4 GHz ath9k; radio1: 5 GHz mt7915 on phy2 with gaps in its
// channels (no 48, so no 80 MHz block at 36); radio2: 6 GHz mt7921 on phy1;
// radio3: a legacy-driver radio.
constexpr const char test_board[] = R"(name=Wireless Test Board
radios=4
iface=lo 00:00:00:00:00:00 loopback
iface=eth0 02:00:5e:20:00:01 ether
iface=wlan0 02:00:5e:20:00:10 wireless
iface=wlan0.1 02:00:5e:20:00:11 wireless
iface=wlan1 02:00:5e:20:00:20 wireless
iface=wlan2 02:00:5e:20:00:30 wireless
iface=wlan3 02:00:5e:20:00:40 wireless
radio0.driver=nl80211
radio0.chipset=ath9k
radio0.bands=2g
radio0.caps=ht40 sgi stbc dsss_cck40 uapsd static_smps dynamic_smps airtime_fairness
radio0.tx_antenna=3
radio0.rx_antenna=3
radio0.channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462 2467 2472 2484
radio1.driver=nl80211
radio1.chipset=mt7915
radio1.phy=2
radio1.bands=5g
radio1.caps=ht40 sgi ldpc stbc gf ac vht160 su_beamformer su_beamformee mu_beamformer mu_beamformee qam256 beacon_limit airtime_fairness static_smps
radio1.tx_antenna=15
radio1.rx_antenna=7
radio1.channels=5180 5200 5220 5260 5280 5300 5320 5500 5520 5540 5560 5580 5600 5620 5640 5660 5680 5700 5720 5745 5765 5785 5805 5825
radio2.driver=nl80211
radio2.chipset=mt7921
radio2.phy=1
radio2.bands=6g
radio2.caps=ht40 sgi ldpc ac vht160 vht80p80 su_beamformee mu_beamformee
radio2.tx_antenna=3
radio2.rx_antenna=3
radio2.channels=5955 5975 5995 6015 6035 6055 6075 6095 6115
radio3.driver=legacy
radio3.chipset=rt2860
radio3.bands=2g
radio3.caps=emp
radio3.channels=2412 2437 2462
)";

// Set once by WirelessEnv::SetUp. The file helpers below put it in front of their relative paths,
// so none of them may run before the environment is set up.
std::string root;  // the simulated device
// Starts out false, and turns true only when SetUp made a temporary directory itself. TearDown
// deletes the tree on this condition alone, so a root given from outside survives the run.
bool own_root;

// Creates the directories leading to a file, outermost first: "/tmp/a/b" makes "/tmp" and
// "/tmp/a", and the last component is left to the caller. The search starts at 1 so that the
// leading slash does not yield an empty path. The results of mkdir are ignored because a directory
// that already exists is the usual case; a real failure shows up when the file is opened.
void make_parents(const std::string &file)
{
	for (size_t p = 1; (p = file.find('/', p)) != std::string::npos; p++)
		mkdir(file.substr(0, p).c_str(), 0755);
}

// Replaces the file's whole content, creating it and its directories if need be. The ASSERT macros
// return from this function only, so a failure here marks the test as failed but its remaining
// lines still run.
void put_file(const std::string &rel, std::string_view text)
{
	std::string file = root + "/" + rel;
	make_parents(file);
	// O_TRUNC matters when a test rewrites a script or survey: a shorter text would otherwise keep
	// the tail of the longer one.
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0) << file;
	ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
	close(fd);
}

std::string host_file(const std::string &rel)
{
	return host::read_host_file(root + "/" + rel);
}

// Reads the simulator's journal afresh on each call, so two calls around an action differ by what
// the action logged. The pieces are views into the local text and are copied into strings before
// it goes out of scope.
std::vector<std::string> journal()
{
	std::vector<std::string> lines;
	std::string text = host_file("sim/journal");
	for (std::string_view l : foreach(text, "\n"))
		lines.emplace_back(l);
	return lines;
}

// Gives the entries added after a mark, which is the value of journal().size() taken before the
// action. Clamping the mark to the present size makes a journal that has become shorter give an
// empty list instead of an iterator past the end.
std::vector<std::string> journal_since(size_t mark)
{
	std::vector<std::string> all = journal();
	return std::vector<std::string>(all.begin() + long(std::min(mark, all.size())), all.end());
}

// Callback for nftw. A nonzero return, which is what remove gives on failure, ends the walk at
// that entry.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

// The backend and the profile are chosen once per process, so the root is
// set before any test runs, and only when no one else has chosen one.
class WirelessEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		// A variable that is set but empty counts as not set, and leads to a temporary root.
		const char *given = getenv("ORVANE_ROOT");
		if (given && *given) {
			root = given;
		} else {
			std::string tmpl = "/tmp/orvane-wireless.XXXXXX";
			// mkdtemp overwrites the X characters in place, so it needs the string's writable
			// buffer, and tmpl holds the real name afterwards.
			ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
			root = tmpl;
			own_root = true;
			setenv("ORVANE_ROOT", root.c_str(), 1);
		}
		// access returns nonzero when the profile is absent. One that is already there is kept,
		// even if it describes another device; the Wireless fixture then notices the wrong board
		// name.
		if (access((root + "/etc/orvane/board.conf").c_str(), F_OK))
			put_file("etc/orvane/board.conf", test_board);
		mkdir((root + "/tmp").c_str(), 01777);  // the settings store lives there
	}
	void TearDown() override
	{
		// FTW_DEPTH visits a directory after its contents, so it is empty by the time remove
		// reaches it. FTW_PHYS keeps the walk from following symbolic links out of the root. At
		// most 16 directories are held open at once.
		if (own_root)
			nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
	}
};

// Registration happens while the globals are initialised, ahead of the test run. GoogleTest takes
// ownership of the object, so nothing here deletes it; the pointer exists only to give the call a
// place to run.
[[maybe_unused]] ::testing::Environment *const wireless_env = ::testing::AddGlobalTestEnvironment(new WirelessEnv);

// Guards the tests that depend on the profile above. A fatal failure in SetUp makes GoogleTest
// skip the test body, so a foreign profile gives one clear message per test instead of many
// puzzling mismatches.
class Wireless : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(board_get("name"), "Wireless Test Board")
			<< "ORVANE_ROOT=" << root << " has a board profile of its own; these tests need theirs";
	}
};

// Writes the three settings that describe a configured channel. The width is passed as a number,
// with 8080 for the text "80+80". All three are written each time, so nothing carries over from
// the previous case; the name must be the radio's own interface, since "wlan0.1" is tested through
// the settings of "wlan0".
void set_channel(const char *main, int freq, int nbw, const char *sideband)
{
	nvram_seti(std::string(main) + "_channel", freq);
	nvram_set(std::string(main) + "_channelbw", nbw == 8080 ? std::string("80+80") : std::to_string(nbw));
	nvram_set(std::string(main) + "_nctrlsb", sideband);
}

// Keeps the order of the list, so comparing the result also checks the order in which channels are
// reported.
std::vector<int> freqs_of(const std::vector<mac80211_ac> &list)
{
	std::vector<int> out;
	for (const mac80211_ac &c : list)
		out.push_back(c.freq);
	return out;
}

// Both ends are included when the step meets them: range(2412, 2472, 5) gives 13 values, 2412 to
// 2472. The default step of 20 matches the channel spacing in the 5 and 6 GHz lists.
std::vector<int> range(int from, int to, int step = 20)
{
	std::vector<int> out;
	for (int f = from; f <= to; f += step)
		out.push_back(f);
	return out;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
	std::vector<int> out;
	for (const std::vector<int> &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// ---- radios and predicates ----

TEST_F(Wireless, InterfaceNamesMapToTheirRadio)
{
	EXPECT_EQ(getdevicecount(), 4);
	// Radio numbers must be plain decimal without a leading zero and below the radio count, and a
	// suffix after the dot must be a number too. The suffix does not change the result: "wlan1.12"
	// belongs to radio 1. The very long number checks that an overflow does not wrap round to a
	// valid radio.
	struct Case {
		const char *name;
		int radio;
	} cases[] = {
		{"wlan0", 0},    {"wlan0.1", 0},  {"wlan3", 3},    {"wlan1.12", 1}, {"wlan4", -1},
		{"wlan", -1},    {"wlan-1", -1},  {"wlan01", -1},  {"wlan1x", -1},  {"wlan1.", -1},
		{"wlan1.a", -1}, {"wlan1.-2", -1}, {"eth0", -1},   {"xwlan0", -1},  {"wlan99999999999", -1},
		{"", -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(get_wl_instance(c.name), c.radio) << c.name;
}

TEST_F(Wireless, PhyIndexComesFromTheProfileOrTheRadioIndex)
{
	// Radios 0 and 3 have no phy key and fall back to their own index. Radios 1 and 2 are crossed
	// over in the profile, so code that mixes up radio and phy numbers fails here.
	struct Case {
		int radio, phy;
	} cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, -1}, {-1, -1}};
	for (const Case &c : cases)
		EXPECT_EQ(mac80211_get_phy_idx(c.radio), c.phy) << c.radio;
}

// Runs each predicate against each interface, so a predicate that holds where it should not is
// caught as well as one that is missing. The driver and chipset answers are separate from the
// band: the legacy radio is still 2 GHz but not mac80211.
TEST_F(Wireless, PredicatesFollowEachRadiosProfile)
{
	struct Predicate {
		const char *name;
		bool (*fn)(std::string_view);
	} predicates[] = {
		{"mac80211", is_mac80211},
		{"ath9k", is_ath9k},
		{"mt76", is_mt76},
		{"mt7603", is_mt7603},
		{"mt7615", is_mt7615},
		{"mt7915", is_mt7915},
		{"mt7921", is_mt7921},
		{"mt76x0", is_mt76x0},
		{"mt76x2", is_mt76x2},
		{"emp", isEMP},
		{"2ghz", has_2ghz},
		{"5ghz", has_5ghz},
		{"6ghz", has_6ghz},
		{"ac", has_ac},
		{"qam256", has_qam256},
		{"uapsd", has_uapsd},
		{"static_smps", has_static_smps},
		{"dynamic_smps", has_dynamic_smps},
		{"beacon_limit", has_beacon_limit},
		{"airtime_fairness", has_airtime_fairness},
	};
	struct Case {
		// Words separated by spaces, which strhas has to match whole: "ac" is also part of
		// "mac80211", and a substring match would expect has_ac to hold for wlan0. The names here
		// must therefore be spelled as in the predicate table.
		const char *ifname, *expected;  // the predicates that hold
	} cases[] = {
		{"wlan0", "mac80211 ath9k 2ghz uapsd static_smps dynamic_smps airtime_fairness"},
		{"wlan0.1", "mac80211 ath9k 2ghz uapsd static_smps dynamic_smps airtime_fairness"},
		{"wlan1", "mac80211 mt76 mt7915 5ghz ac qam256 static_smps beacon_limit airtime_fairness"},
		{"wlan2", "mac80211 mt76 mt7921 6ghz ac"},
		{"wlan3", "emp 2ghz"},
		{"wlan4", ""},
		{"eth0", ""},
		{"wlan01", ""},
	};
	for (const Case &c : cases)
		for (const Predicate &p : predicates)
			EXPECT_EQ(p.fn(c.ifname), strhas(c.expected, p.name)) << c.ifname << " " << p.name;
}

TEST_F(Wireless, HotspotDeviceIsTheFirstRadiosInterface)
{
	EXPECT_EQ(get_wdev(), "wlan0");
}

// ---- channel numbers ----

TEST(WirelessChannels, FrequencyToChannelNumber)
{
	// Channels are 5 MHz apart, counted from a base that depends on the band: 2437 is (2437 -
	// 2407) / 5 = 6, 5180 is (5180 - 5000) / 5 = 36, 4920 is (4920 - 4000) / 5 = 184 and 5955 is
	// (5955 - 5950) / 5 = 1. 2484 and 5935 do not follow their band's formula. A frequency off the
	// grid or outside the bands gives 0.
	struct Case {
		int freq, channel;
	} cases[] = {
		{2412, 1},   {2437, 6},   {2472, 13},  {2484, 14}, {4920, 184}, {5180, 36}, {5500, 100},
		{5825, 165}, {5885, 177}, {5935, 2},   {5955, 1},  {6415, 93},  {7115, 233},
		{2413, 0},   {2400, 0},   {5000, 0},   {7200, 0},  {0, 0},      {-5, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ieee80211_mhz2ieee("wlan0", c.freq), c.channel) << c.freq;
}

// ---- regulatory ----

TEST(WirelessRegulatory, DomainNamesToIsoCodes)
{
	// Only an exact full name matches. Lower case, a prefix, a trailing space and the code itself
	// all give an empty string rather than a near match.
	struct Case {
		const char *name, *iso;
	} cases[] = {
		{"UNITED_STATES", "US"}, {"GERMANY", "DE"},     {"UNITED_KINGDOM", "GB"}, {"JAPAN", "JP"},
		{"CHINA", "CN"},         {"FRANCE", "FR"},      {"KOREA_REPUBLIC", "KR"}, {"NEW_ZEALAND", "NZ"},
		{"SWITZERLAND", "CH"},   {"SOUTH_AFRICA", "ZA"}, {"", ""},                 {"united_states", ""},
		{"UNITED", ""},          {"US", ""},            {"UNITED_STATES ", ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(getIsoName(c.name), c.iso) << c.name;
}

TEST_F(Wireless, AdjustRegulatorySetsTheConfiguredCountry)
{
	size_t mark = journal().size();
	nvram_set("wlan1_regdomain", "GERMANY");
	EXPECT_EQ(adjust_regulatory(1), 0);
	EXPECT_EQ(journal_since(mark), std::vector<std::string>{"run iw reg set DE"});

	// This mark covers all the calls down to the end of the test, so the last check proves that
	// none of them ran a command, including those that return 0.
	mark = journal().size();
	nvram_set("wlan1_regdomain", "ATLANTIS");
	EXPECT_EQ(adjust_regulatory(1), -1);
	nvram_unset("wlan1_regdomain");
	// Having no country configured is a success with nothing to do, unlike a name that cannot be
	// resolved, which is an error.
	EXPECT_EQ(adjust_regulatory(1), 0);
	nvram_set("wlan3_regdomain", "GERMANY");
	EXPECT_EQ(adjust_regulatory(3), -1);  // legacy radio
	nvram_unset("wlan3_regdomain");
	EXPECT_EQ(adjust_regulatory(4), -1);
	EXPECT_EQ(adjust_regulatory(-1), -1);
	EXPECT_TRUE(journal_since(mark).empty());
}

// ---- channel lists ----

TEST_F(Wireless, ChannelListsFollowCountryAndWidth)
{
	// A channel is listed for a width only if its complete block is present and allowed. On wlan1,
	// 5180 to 5220 are missing at 80 MHz because 5240 is not there, and 5220 also drops out at 40
	// MHz for want of its partner. In the DE rows 5700 goes at 40 MHz because 5720 is not allowed.
	// A width that is none of the constants, such as 3, gives an empty list.
	struct Case {
		const char *ifname, *country;
		int width;
		std::vector<int> freqs;
	} cases[] = {
		{"wlan0", "", AC_WIDTH_20, joined({range(2412, 2472, 5), {2484}})},
		{"wlan0", "US", AC_WIDTH_20, range(2412, 2462, 5)},
		{"wlan0", "DE", AC_WIDTH_20, range(2412, 2472, 5)},
		{"wlan0", "JP", AC_WIDTH_20, joined({range(2412, 2472, 5), {2484}})},
		{"wlan0", "ZZ", AC_WIDTH_20, range(2412, 2462, 5)},  // unknown: world rules
		{"wlan0", "US", AC_WIDTH_40, range(2412, 2462, 5)},
		{"wlan0", "", AC_WIDTH_80, {}},
		{"wlan1", "US", AC_WIDTH_40, joined({{5180, 5200}, range(5260, 5320), range(5500, 5720), range(5745, 5805)})},
		{"wlan1", "US", AC_WIDTH_80, joined({range(5260, 5320), range(5500, 5720), range(5745, 5805)})},
		{"wlan1", "US", AC_WIDTH_160, range(5500, 5640)},
		{"wlan1", "DE", AC_WIDTH_40, joined({{5180, 5200}, range(5260, 5320), range(5500, 5680)})},
		{"wlan1", "DE", AC_WIDTH_80, joined({range(5260, 5320), range(5500, 5640)})},
		{"wlan1", "CN", AC_WIDTH_20, joined({{5180, 5200, 5220}, range(5260, 5320), range(5745, 5825)})},
		{"wlan1", "CN", AC_WIDTH_160, {}},
		{"wlan1", "US", 3, {}},
		{"wlan2", "", AC_WIDTH_160, range(5955, 6095)},
		{"wlan2", "CN", AC_WIDTH_20, {}},
		{"wlan3", "", AC_WIDTH_20, {}},  // legacy radio
		{"eth0", "", AC_WIDTH_20, {}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(freqs_of(mac80211_get_channels_simple(c.ifname, c.country, c.width)), c.freqs)
			<< c.ifname << " " << c.country << " " << c.width;
}

TEST_F(Wireless, ChannelEntriesCarryTheirSecondaryPositions)
{
	// The flags say on which side a 40 MHz partner is available and whether the channel lies in a
	// complete 80 or 160 MHz block. For 2.4 GHz the partner is 20 MHz away: 2437 can pair with
	// 2417 or 2457, while 2412 has only 2432. In 5 and 6 GHz the pairs are fixed, so a channel has
	// one side at most: 5300 and 5320 belong together, and 5320 can only extend below.
	struct Case {
		const char *ifname, *country;
		int freq;
		unsigned char allowed;
	} cases[] = {
		{"wlan0", "", 2412, AC_SEC_ABOVE},
		{"wlan0", "", 2437, AC_SEC_BELOW | AC_SEC_ABOVE},
		{"wlan0", "", 2452, AC_SEC_BELOW | AC_SEC_ABOVE},
		{"wlan0", "US", 2452, AC_SEC_BELOW},  // 2472 is not allowed there
		{"wlan0", "", 2472, AC_SEC_BELOW},
		{"wlan0", "", 2484, 0},
		{"wlan1", "US", 5180, AC_SEC_ABOVE},
		{"wlan1", "US", 5200, AC_SEC_BELOW},
		{"wlan1", "US", 5220, 0},
		{"wlan1", "US", 5260, AC_SEC_ABOVE | AC_BLOCK80},
		{"wlan1", "US", 5320, AC_SEC_BELOW | AC_BLOCK80},
		{"wlan1", "US", 5500, AC_SEC_ABOVE | AC_BLOCK80 | AC_BLOCK160},
		{"wlan1", "US", 5640, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160},
		{"wlan1", "US", 5720, AC_SEC_BELOW | AC_BLOCK80},
		{"wlan1", "DE", 5680, AC_SEC_BELOW},
		{"wlan1", "DE", 5700, 0},
		{"wlan1", "US", 5745, AC_SEC_ABOVE | AC_BLOCK80},
		{"wlan1", "US", 5825, 0},
		{"wlan2", "", 5955, AC_SEC_ABOVE | AC_BLOCK80 | AC_BLOCK160},
		{"wlan2", "", 5975, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160},
		{"wlan2", "", 6115, 0},
	};
	for (const Case &c : cases) {
		// Asking for 20 MHz keeps the channels that have no partner at all, such as 5220, in the
		// list. Their flags still describe the wider blocks.
		std::vector<mac80211_ac> list = mac80211_get_channels_simple(c.ifname, c.country, AC_WIDTH_20);
		auto it = std::find_if(list.begin(), list.end(), [&](const mac80211_ac &e) { return e.freq == c.freq; });
		// Must be fatal: the next line dereferences the iterator.
		ASSERT_NE(it, list.end()) << c.ifname << " " << c.freq;
		// The casts make a failure print numbers; an unsigned char would be shown as a character.
		EXPECT_EQ(int(it->allowed), int(c.allowed)) << c.ifname << " " << c.country << " " << c.freq;
	}
}

// ---- automatic channel ----

class WirelessAuto : public Wireless {
protected:
	void SetUp() override
	{
		// A fatal failure in the base returns from the base's SetUp only. The lines below still
		// run, and GoogleTest then skips the test body.
		Wireless::SetUp();
		// Surveys written by an earlier test would steer the choice. A file that is not there
		// makes unlink fail, which is fine.
		for (const char *f : {"sim/wireless/wlan0/survey", "sim/wireless/wlan1/survey", "sim/wireless/wlan2/survey"})
			unlink((root + "/" + f).c_str());
		for (int r = 0; r < 4; r++)
			nvram_unset(vx_sprintf("wlan%d_regdomain", r));
		// Deleting the files is not enough, because a survey that has been read is kept in memory
		// until this call.
		mac80211autochannel_cleanup();
	}
	void TearDown() override
	{
		// Settings live as long as the process, so a domain left here would narrow the channel
		// choice in whichever test runs next.
		for (int r = 0; r < 4; r++)
			nvram_unset(vx_sprintf("wlan%d_regdomain", r));
		mac80211autochannel_cleanup();
	}
};

// One expected result of the automatic choice. An empty optional means that no channel fits, which
// is the right answer for a width the radio cannot form and for interfaces that are not mac80211.
struct AutoCase {
	const char *ifname;
	int width;
	std::optional<mac80211_ac> chosen;
};

// Runs the cases in order against whatever survey is held at that time. It never cleans up by
// itself, so a test that changes a survey file has to call mac80211autochannel_cleanup first to
// have it read.
void expect_choices(const std::vector<AutoCase> &cases)
{
	for (const AutoCase &c : cases) {
		std::optional<mac80211_ac> got = mac80211autochannel(c.ifname, c.width);
		// Fatal, because c.chosen is dereferenced below whenever there is a result.
		ASSERT_EQ(got.has_value(), c.chosen.has_value()) << c.ifname << " width " << c.width;
		if (got) {
			EXPECT_EQ(got->freq, c.chosen->freq) << c.ifname << " width " << c.width;
			EXPECT_EQ(int(got->allowed), int(c.chosen->allowed)) << c.ifname << " width " << c.width;
		}
	}
}

TEST_F(WirelessAuto, WithoutSurveyTheLowestFittingPreferredChannelWins)
{
	// With no survey all channels are equal and the order of preference decides. On wlan1 the
	// wider requests move up to the first complete block: 5180 serves 20 and 40 MHz, 5260 is the
	// first for 80 and 5500 the first for 160.
	expect_choices({
		{"wlan0", AC_WIDTH_20, mac80211_ac{2412, AC_SEC_ABOVE}},
		{"wlan0", AC_WIDTH_40, mac80211_ac{2412, AC_SEC_ABOVE}},
		{"wlan0.1", AC_WIDTH_40, mac80211_ac{2412, AC_SEC_ABOVE}},
		{"wlan0", AC_WIDTH_80, std::nullopt},
		{"wlan1", AC_WIDTH_20, mac80211_ac{5180, AC_SEC_ABOVE}},
		{"wlan1", AC_WIDTH_40, mac80211_ac{5180, AC_SEC_ABOVE}},
		{"wlan1", AC_WIDTH_80, mac80211_ac{5260, AC_SEC_ABOVE | AC_BLOCK80}},
		{"wlan1", AC_WIDTH_160, mac80211_ac{5500, AC_SEC_ABOVE | AC_BLOCK80 | AC_BLOCK160}},
		{"wlan1", 3, std::nullopt},
		// 6 GHz: a preferred scanning channel (5), not the lowest (1)
		{"wlan2", AC_WIDTH_20, mac80211_ac{5975, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160}},
		{"wlan2", AC_WIDTH_160, mac80211_ac{5975, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160}},
		{"wlan3", AC_WIDTH_20, std::nullopt},
		{"eth0", AC_WIDTH_20, std::nullopt},
	});
}

TEST_F(WirelessAuto, SurveyPicksTheQuietestAndIsKeptUntilCleanup)
{
	expect_choices({{"wlan0", AC_WIDTH_20, mac80211_ac{2412, AC_SEC_ABOVE}}});
	// Each line is a frequency and a busy percentage, in no particular order. The two malformed
	// lines must be skipped without spooiling the rest, which leaves 2442 unsurveyed; 2462 is the
	// quietest at 3 %.
	put_file("sim/wireless/wlan0/survey", "2412 80\n2437 10\n2462 3\n2457 5\n2417 50\nbad line\n2442 x\n");
	expect_choices({{"wlan0", AC_WIDTH_20, mac80211_ac{2412, AC_SEC_ABOVE}}});  // survey of before
	mac80211autochannel_cleanup();
	expect_choices({
		{"wlan0", AC_WIDTH_20, mac80211_ac{2462, AC_SEC_BELOW}},
		// 2462 with 2442 (unsurveyed: counts as busy) loses to 2437 with 2457 (5 %),
		// which beats 2437 with 2417 (50 %)
		{"wlan0", AC_WIDTH_40, mac80211_ac{2437, AC_SEC_ABOVE}},
		{"wlan0.1", AC_WIDTH_40, mac80211_ac{2437, AC_SEC_ABOVE}},
	});
}

TEST_F(WirelessAuto, WideChoicesScoreTheirBusiestChannelThenNoise)
{
	std::string survey;
	// Built from the radio's own channel list, so no channel is left unsurveyed and treated as
	// busy for that reason.
	for (const mac80211_ac &c : mac80211_get_channels_simple("wlan1", "", AC_WIDTH_20)) {
		// Busy time outranks noise: 5180 at 5 % wins at 20 MHz although 5520 has the lower noise.
		// At 80 MHz the block from 5260 scores 70 because of that one channel, and the blocks at
		// 20 % remain to be separated by noise.
		int busy = c.freq == 5180 ? 5 : c.freq == 5260 ? 70 : 20;
		survey += vx_sprintf("%d %d %d\n", c.freq, busy, c.freq == 5520 ? -100 : -90);
	}
	put_file("sim/wireless/wlan1/survey", survey);
	expect_choices({
		{"wlan1", AC_WIDTH_20, mac80211_ac{5180, AC_SEC_ABOVE}},
		// 36+40 is as busy as its busier half (20 %), a tie broken by 5520's lower noise
		{"wlan1", AC_WIDTH_40, mac80211_ac{5520, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160}},
		{"wlan1", AC_WIDTH_80, mac80211_ac{5520, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160}},
		{"wlan1", AC_WIDTH_160, mac80211_ac{5520, AC_SEC_BELOW | AC_BLOCK80 | AC_BLOCK160}},
	});
}

TEST_F(WirelessAuto, ConfiguredRegulatoryDomainLimitsTheChoice)
{
	// With the Chinese rules wlan1 has no complete 160 MHz block, so that width has no answer
	// instead of falling back to a narrower one.
	nvram_set("wlan1_regdomain", "CHINA");
	expect_choices({
		{"wlan1", AC_WIDTH_80, mac80211_ac{5260, AC_SEC_ABOVE | AC_BLOCK80}},
		{"wlan1", AC_WIDTH_160, std::nullopt},
	});
	// No cleanup comes between the two halves, so the configured domain has to be read anew on
	// each choice and not kept with the survey.
	nvram_set("wlan1_regdomain", "ATLANTIS");  // not known: world rules, 36..48 only
	expect_choices({
		{"wlan1", AC_WIDTH_40, mac80211_ac{5180, AC_SEC_ABOVE}},
		{"wlan1", AC_WIDTH_80, std::nullopt},
	});
}

// ---- configured channel ----

TEST_F(Wireless, ChannelOffsetOfTheConfiguredChannel)
{
	// The text tells where the 40 MHz partner lies; sign and steps lead from the primary channel
	// to the centre of the whole block in units of 5 MHz. For 5280 at 80 MHz the block runs from
	// 5260 to 5320 with its centre at 5290, so the steps are +2, yet the partner is 5260 and the
	// text is HT40-. For 5620 at 160 MHz the centre is 5570: -50 MHz is 10 steps down, with the
	// partner 5640 above.
	struct Case {
		const char *ifname;
		const char *main;
		int freq, nbw;
		// Matters only on 2.4 GHz, where a channel may have a partner on both sides. It names the
		// position of the primary channel: "upper" puts the partner below, hence HT40-. Where one
		// side alone is possible the setting gives way, as for 2412 with "upper", and an empty
		// value takes the partner above.
		const char *sideband;
		const char *ht;
		int sign, steps;
	} cases[] = {
		{"wlan1", "wlan1", 5180, 40, "", "HT40+", 1, 2},
		{"wlan1", "wlan1", 5200, 40, "", "HT40-", -1, 2},
		{"wlan1", "wlan1", 5220, 40, "", "", 0, 0},  // 48 missing: no pair
		{"wlan1", "wlan1", 5180, 20, "", "", 0, 0},
		{"wlan1", "wlan1", 0, 80, "", "", 0, 0},
		{"wlan1", "wlan1", 5260, 80, "", "HT40+", 1, 6},
		{"wlan1", "wlan1", 5280, 80, "", "HT40-", 1, 2},
		{"wlan1", "wlan1", 5320, 80, "", "HT40-", -1, 6},
		{"wlan1", "wlan1", 5260, 8080, "", "HT40+", 1, 6},
		{"wlan1", "wlan1", 5500, 160, "", "HT40+", 1, 14},
		{"wlan1", "wlan1", 5620, 160, "", "HT40+", -1, 10},
		{"wlan1", "wlan1", 5745, 80, "", "HT40+", 1, 6},
		{"wlan1", "wlan1", 5230, 40, "", "", 0, 0},  // not a channel of this radio
		{"wlan0", "wlan0", 2412, 40, "upper", "HT40+", 1, 2},
		{"wlan0", "wlan0", 2472, 40, "lower", "HT40-", -1, 2},
		{"wlan0", "wlan0", 2437, 40, "upper", "HT40-", -1, 2},
		{"wlan0", "wlan0", 2437, 40, "lower", "HT40+", 1, 2},
		{"wlan0", "wlan0", 2437, 40, "", "HT40+", 1, 2},
		{"wlan0", "wlan0", 2437, 80, "", "HT40+", 1, 2},
		{"wlan0.1", "wlan0", 2437, 40, "upper", "HT40-", -1, 2},
		{"wlan2", "wlan2", 5975, 80, "", "HT40-", 1, 2},
		{"wlan2", "wlan2", 6095, 160, "", "HT40-", -1, 14},
		{"eth0", "wlan0", 2437, 40, "", "", 0, 0},
	};
	for (const Case &c : cases) {
		set_channel(c.main, c.freq, c.nbw, c.sideband);
		// 7 is not an expected value in the table, so the checks also prove that both outputs are
		// written when there is no offset.
		int sign = 7, steps = 7;
		EXPECT_EQ(get_channeloffset(c.ifname, sign, steps), c.ht) << c.ifname << " " << c.freq << "/" << c.nbw;
		EXPECT_EQ(sign, c.sign) << c.ifname << " " << c.freq << "/" << c.nbw;
		EXPECT_EQ(steps, c.steps) << c.ifname << " " << c.freq << "/" << c.nbw;
	}
}

// ---- capability texts ----

TEST_F(Wireless, HtCapsAreTheSupportedFlagsAskedFor)
{
	// The arguments can only hold back what the radio supports, never add to it: wlan0 asks for
	// LDPC and GF in the first row and gets neither. The STBC entries have no argument and appear
	// whenever supported. Without a 40 MHz pair, as on 5220, HT40 and SHORT-GI-40 both go; with no
	// channel set (0) both HT40 directions are offered.
	struct Case {
		const char *ifname;
		int freq;
		bool shortgi, gf, ht40, ldpc;
		int smps;
		const char *caps;
	} cases[] = {
		{"wlan0", 2412, true, true, true, true, SMPS_STATIC,
		 "[HT40+][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][SMPS-STATIC][DSSS_CCK-40]"},
		{"wlan0", 0, true, false, true, false, SMPS_DYNAMIC,
		 "[HT40+][HT40-][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][SMPS-DYNAMIC][DSSS_CCK-40]"},
		{"wlan0", 2437, true, false, false, false, SMPS_OFF, "[SHORT-GI-20][TX-STBC][RX-STBC1]"},
		{"wlan1", 5200, true, true, true, true, SMPS_STATIC,
		 "[LDPC][HT40-][GF][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][SMPS-STATIC]"},
		{"wlan1", 5220, true, true, true, true, SMPS_DYNAMIC, "[LDPC][GF][SHORT-GI-20][TX-STBC][RX-STBC1]"},
		{"wlan1", 5180, false, false, false, false, SMPS_OFF, "[TX-STBC][RX-STBC1]"},
		{"wlan2", 5955, true, true, true, true, SMPS_STATIC, "[LDPC][HT40+][SHORT-GI-20][SHORT-GI-40]"},
		{"wlan4", 2412, true, true, true, true, SMPS_STATIC, ""},
	};
	for (const Case &c : cases) {
		// The fifth character is the radio's digit, which is enough for the one-digit names in
		// this table.
		std::string main = vx_sprintf("wlan%c", c.ifname[4]);
		set_channel(main.c_str(), c.freq, 40, "");
		EXPECT_EQ(mac80211_get_caps(c.ifname, c.shortgi, c.gf, c.ht40, c.ldpc, c.smps), c.caps)
			<< c.ifname << " " << c.freq;
	}
}

TEST_F(Wireless, VhtCapsOnlyForAcRadios)
{
	// No value means that the radio has no VHT at all, which differs from an empty text.
	// Beamformee entries follow the radio alone, while beamformer entries must also be asked for;
	// the row with only mu_bf set shows that MU-BEAMFORMER is not given without SU. SHORT-GI-80
	// needs both shortgi and vht80, and wlan1 omits 80+80 even when asked because its profile
	// lacks it.
	struct Case {
		const char *ifname;
		bool shortgi, vht80, vht160, vht8080, su_bf, mu_bf;
		std::optional<std::string> caps;
	} cases[] = {
		{"wlan0", true, true, true, true, true, true, std::nullopt},
		{"wlan3", true, true, true, true, true, true, std::nullopt},
		{"eth0", true, true, true, true, true, true, std::nullopt},
		{"wlan1", true, true, true, true, true, true,
		 "[RXLDPC][SHORT-GI-80][SHORT-GI-160][TX-STBC-2BY1][RX-STBC-1][VHT160][SU-BEAMFORMER][SU-BEAMFORMEE]"
		 "[MU-BEAMFORMER][MU-BEAMFORMEE]"},
		{"wlan1", true, true, false, false, false, false,
		 "[RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE][MU-BEAMFORMEE]"},
		{"wlan1", true, false, false, false, false, true, "[RXLDPC][TX-STBC-2BY1][RX-STBC-1][SU-BEAMFORMEE][MU-BEAMFORMEE]"},
		{"wlan2", true, true, true, true, true, true,
		 "[RXLDPC][SHORT-GI-80][SHORT-GI-160][VHT160][VHT160-80PLUS80][SU-BEAMFORMEE][MU-BEAMFORMEE]"},
		{"wlan2", false, true, false, true, false, false, "[RXLDPC][VHT160-80PLUS80][SU-BEAMFORMEE][MU-BEAMFORMEE]"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(mac80211_get_vhtcaps(c.ifname, c.shortgi, c.vht80, c.vht160, c.vht8080, c.su_bf, c.mu_bf), c.caps)
			<< c.ifname;
}

// The text goes into hostapd's own file, whose lines are comments or
// key=value settings (the real hostapd reads it in the peer tests).
TEST(WirelessEap, MethodTextIsLinesOfHostapdsOwnFile)
{
	std::string text = hostapd_eap_get_types();
	// The last line has to be finished, or whatever is written to the file next would be joined to
	// it. An empty text is valid too.
	EXPECT_TRUE(text.empty() || text.back() == '\n');
	for (std::string_view l : foreach(text, "\n")) {
		bool comment = l.starts_with("#");
		// A setting needs a key in front of the equals sign: eq > 0 rejects a line starting with
		// one, and the character set rejects keys with spaces, quotes or capitals.
		size_t eq = l.find('=');
		EXPECT_TRUE(comment || (eq != std::string_view::npos && eq > 0 &&
		                        l.substr(0, eq).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
		                                std::string_view::npos))
			<< l;
		EXPECT_FALSE(l.starts_with("* ") || l.starts_with("\"")) << "an eap_user line: " << l;
	}
}

// ---- antennas ----

TEST_F(Wireless, AntennaMasksAreCheckedAgainstTheAvailableChains)
{
	// The values are bit masks with one bit per chain, so 15 means four chains and 7 means three.
	// A radio whose profile gives no antennas reports 0, just like an interface that is not
	// wireless.
	struct Avail {
		const char *ifname;
		int tx, rx;
	} avail[] = {{"wlan0", 3, 3}, {"wlan0.1", 3, 3}, {"wlan1", 15, 7}, {"wlan3", 0, 0}, {"eth0", 0, 0}};
	for (const Avail &a : avail) {
		EXPECT_EQ(mac80211_get_avail_tx_antenna(a.ifname), a.tx) << a.ifname;
		EXPECT_EQ(mac80211_get_avail_rx_antenna(a.ifname), a.rx) << a.ifname;
	}

	size_t mark = journal().size();
	// 9 is binary 1001, within 15, and 5 is binary 101, within 7, so gaps in a mask are allowed.
	// The command names phy2 because that is the phy of radio 1 in the profile.
	ASSERT_EQ(mac80211_set_antennas("wlan1", 9, 5), 0);
	EXPECT_EQ(journal_since(mark),
	          std::vector<std::string>{"run iw phy phy2 set antenna 9 5"});
	EXPECT_EQ(host_file("sim/wireless/phy2/antennas"), "9 5\n");

	// Refused are a mask of zero, one with a bit outside the available chains (16 against 15, 8
	// against 7, 4 against 3), a negative one, and interfaces without any chains. Either direction
	// being wrong is enough.
	struct Bad {
		const char *ifname;
		int tx, rx;
	} bad[] = {{"wlan1", 0, 1}, {"wlan1", 1, 0}, {"wlan1", 16, 1}, {"wlan1", 1, 8}, {"wlan1", -1, 1},
	           {"wlan0", 4, 1}, {"wlan3", 1, 1}, {"eth0", 1, 1}};
	mark = journal().size();
	for (const Bad &b : bad)
		EXPECT_EQ(mac80211_set_antennas(b.ifname, b.tx, b.rx), -1) << b.ifname << " " << b.tx << " " << b.rx;
	// The masks are checked before anything is applied: no command is run, and the values set
	// above stay as they were.
	EXPECT_TRUE(journal_since(mark).empty());
	EXPECT_EQ(host_file("sim/wireless/phy2/antennas"), "9 5\n");
}

// ---- stations ----

TEST_F(Wireless, HardwareAddressOfAnInterface)
{
	std::array<unsigned char, 6> mac{};
	ASSERT_EQ(wl_hwaddr("wlan1", mac), 0);
	EXPECT_EQ(mac, (std::array<unsigned char, 6>{0x02, 0x00, 0x5e, 0x20, 0x00, 0x20}));
	ASSERT_EQ(wl_hwaddr("wlan0.1", mac), 0);
	EXPECT_EQ(mac, (std::array<unsigned char, 6>{0x02, 0x00, 0x5e, 0x20, 0x00, 0x11}));
	// Filled beforehand so that the last check can show a failed lookup leaving the caller's
	// buffer alone.
	std::array<unsigned char, 6> untouched{1, 2, 3, 4, 5, 6};
	EXPECT_LT(wl_hwaddr("wlan7", untouched), 0);
	EXPECT_LT(wl_hwaddr("lo", untouched), 0);  // an all-zero address is none
	EXPECT_EQ(untouched, (std::array<unsigned char, 6>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Wireless, AssociationListIsScriptedOverUptime)
{
	long base = host::uptime();
	// A leading number is the uptime from which a line applies, and the latest group that is due
	// replaces the earlier ones. So the list is AA at the start, BB and CC from base + 10, and
	// empty from base + 20, where "-" stands for no stations; the line for base + 1000 is never
	// reached. The line without an address and the one starting with "zz" are ignored.
	put_file("sim/wireless/wlan1/assoc", vx_sprintf("aa:bb:cc:00:00:01 -50 -95\n"
	                                                "not a station\n"
	                                                "%ld bb:bb:cc:00:00:02 -40 -90\n"
	                                                "%ld cc:bb:cc:00:00:03 -45 -91\n"
	                                                "%ld zz:bb:cc:00:00:04 -45 -91\n"
	                                                "%ld -\n"
	                                                "%ld dd:bb:cc:00:00:05 -60 -92\n",
	                                                base + 10, base + 10, base + 10, base + 20, base + 1000));
	put_file("sim/wireless/wlan0.1/assoc", "ee:ee:ee:ee:ee:01 -70 -99\n");
	// Makes sure wlan2 has no script at all, which has to read as no stations and not as an error.
	unlink((root + "/sim/wireless/wlan2/assoc").c_str());

	// The old entry must be gone after the call: the list is replaced, not added to.
	std::vector<std::string> macs{"stale"};
	EXPECT_EQ(getassoclist("wlan1", macs), 1);
	EXPECT_EQ(macs, std::vector<std::string>{"AA:BB:CC:00:00:01"});
	// Addresses are reported in capitals but looked up without regard to case.
	EXPECT_EQ(getwifiinfo("wlan1", "aa:bb:cc:00:00:01", WIFIINFO_SIGNAL), -50);
	EXPECT_EQ(getwifiinfo("wlan1", "AA:BB:CC:00:00:01", WIFIINFO_NOISE), -95);

	// Brings the uptime to base + 10 or later, where the second group takes over and the first
	// station has left.
	host::sleep_seconds(10);
	EXPECT_EQ(getassoclist("wlan1", macs), 2);
	EXPECT_EQ(macs, (std::vector<std::string>{"BB:BB:CC:00:00:02", "CC:BB:CC:00:00:03"}));
	EXPECT_EQ(getwifiinfo("wlan1", "cc:bb:cc:00:00:03", WIFIINFO_SIGNAL), -45);
	// The noise is the channel's: the first station's line gives it.
	EXPECT_EQ(getwifiinfo("wlan1", "cc:bb:cc:00:00:03", WIFIINFO_NOISE), -90);
	// A kind that is neither signal nor noise gives 0, the same answer as an unknown station or a
	// malformed address.
	EXPECT_EQ(getwifiinfo("wlan1", "cc:bb:cc:00:00:03", 3), 0);
	EXPECT_EQ(getwifiinfo("wlan1", "aa:bb:cc:00:00:01", WIFIINFO_SIGNAL), 0) << "gone";
	EXPECT_EQ(getwifiinfo("wlan1", "not-a-mac", WIFIINFO_SIGNAL), 0);

	host::sleep_seconds(10);
	EXPECT_EQ(getassoclist("wlan1", macs), 0);
	EXPECT_TRUE(macs.empty());

	EXPECT_EQ(getassoclist("wlan0.1", macs), 1);
	EXPECT_EQ(macs, std::vector<std::string>{"EE:EE:EE:EE:EE:01"});
	EXPECT_EQ(getassoclist("wlan0", macs), 0) << "the virtual interface's stations are its own";
	EXPECT_EQ(getassoclist("wlan2", macs), 0);
	// Below zero means the name is not a usable wireless interface, and is kept apart from 0,
	// which is a wireless interface with nobody on it.
	EXPECT_LT(getassoclist("eth0", macs), 0);
	EXPECT_LT(getassoclist("../wlan1", macs), 0);
}

// ---- switches and settings ----

TEST_F(Wireless, RadioSwitchesTakeTheRadiosInterfacesUpAndDown)
{
	// An interface that cannot be found counts as down, so a missing one shows up as 0 in the
	// states text.
	auto up = [](const char *name) {
		host::iface i;
		return host::find_iface(name, i) && (i.flags & IFF_UP);
	};
	// One digit per interface in the order of the loop. The first two belong to radio 0, so
	// "00011" after radio_off(0) shows that the virtual interface goes down with its radio.
	auto states = [&] {
		std::string s;
		for (const char *n : {"wlan0", "wlan0.1", "wlan1", "wlan2", "wlan3"})
			s += up(n) ? '1' : '0';
		return s;
	};
	host::iface eth;
	ASSERT_TRUE(host::find_iface("eth0", eth));

	// -1 addresses all radios. Starting this way makes the test independent of the state left by
	// earlier ones.
	ASSERT_EQ(radio_on(-1), 0);
	EXPECT_EQ(states(), "11111");
	ASSERT_EQ(radio_off(1), 0);
	EXPECT_EQ(states(), "11011");
	ASSERT_EQ(radio_off(0), 0);
	EXPECT_EQ(states(), "00011");
	ASSERT_EQ(radio_on(1), 0);
	EXPECT_EQ(states(), "00111");
	// Only -1 means all: -2 and an index past the last radio are refused and change nothing.
	EXPECT_EQ(radio_off(4), -1);
	EXPECT_EQ(radio_on(-2), -1);
	EXPECT_EQ(states(), "00111");
	// The wireless interfaces stay down after this test, so a later one that needs them up has to
	// raise them itself.
	ASSERT_EQ(radio_off(-1), 0);
	EXPECT_EQ(states(), "00000");

	// Compares all the flags with the copy taken at the start, to show that switching all radios
	// leaves the wired interface alone.
	host::iface after;
	ASSERT_TRUE(host::find_iface("eth0", after));
	EXPECT_EQ(after.flags, eth.flags);
}

TEST_F(Wireless, MulticastToUnicastFollowsEachBridgedInterface)
{
	ASSERT_EQ(host::bridge_add("br9"), 0);
	ASSERT_EQ(host::bridge_addif("br9", "wlan0"), 0);
	ASSERT_EQ(host::bridge_addif("br9", "wlan1"), 0);
	nvram_set("wlan0_multicast_to_unicast", "1");
	nvram_set("wlan1_multicast_to_unicast", "0");
	nvram_set("wlan2_multicast_to_unicast", "1");  // not bridged: nothing to apply

	size_t mark = journal().size();
	EXPECT_EQ(sync_multicast_to_unicast(), 0);
	std::vector<std::string> lines;
	// Other commands may be journalled by the same call, so only the relevant lines are counted.
	for (const std::string &l : journal_since(mark))
		if (l.find("multicast_to_unicast") != std::string::npos)
			lines.push_back(l);
	// Fatal, since the lines are indexed next. Two is right because wlan2 has the setting but is
	// in no bridge.
	ASSERT_EQ(lines.size(), 2u);
	// The blanks around the names make them match whole, so a line for "wlan0.1" would not pass
	// for "wlan0".
	EXPECT_TRUE(lines[0].find(" br9 wlan0 ") != std::string::npos && lines[0].ends_with(" 1")) << lines[0];
	EXPECT_TRUE(lines[1].find(" br9 wlan1 ") != std::string::npos && lines[1].ends_with(" 0")) << lines[1];

	// The bridge and the settings outlive the test. The ports are released first, then the bridge
	// is removed.
	host::bridge_delif("br9", "wlan0");
	host::bridge_delif("br9", "wlan1");
	host::bridge_del("br9");
	for (const char *k : {"wlan0_multicast_to_unicast", "wlan1_multicast_to_unicast", "wlan2_multicast_to_unicast"})
		nvram_unset(k);
}

TEST_F(Wireless, InitialPassphrasesAreRandomAndKeepWhatIsSet)
{
	for (int r = 0; r < 4; r++) {
		nvram_unset(vx_sprintf("wlan%d_wpa_psk", r));
		nvram_unset(vx_sprintf("wlan%d_akm", r));
	}
	// Radio 2 already has a passphrase and radio 1 already has an akm value, so the two settings
	// are tested for being kept independently of each other.
	nvram_set("wlan2_wpa_psk", "owner's choice");
	nvram_set("wlan1_akm", "disabled");

	// The return value counts the passphrases made: radios 0, 1 and 3.
	ASSERT_EQ(setWifiPass(), 3);
	std::vector<std::string> made;
	for (int r : {0, 1, 3}) {
		std::string psk = nvram_nget("wlan%d_wpa_psk", r);
		EXPECT_EQ(psk.size(), 16u) << psk;
		// The alphabet leaves out I, O, 0 and 1, which are easily confused when read from a label
		// or screen.
		EXPECT_EQ(psk.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << psk;
		made.push_back(psk);
	}
	// All three pairs are compared, which catches a generator that repeats itself within one call.
	EXPECT_NE(made[0], made[1]);
	EXPECT_NE(made[1], made[2]);
	EXPECT_NE(made[0], made[2]);
	EXPECT_EQ(nvram_safe_get("wlan2_wpa_psk"), "owner's choice");
	// The akm value is filled in only where there was none; radio 1 stays disabled although it
	// received a passphrase.
	EXPECT_EQ(nvram_safe_get("wlan0_akm"), "psk2");
	EXPECT_EQ(nvram_safe_get("wlan1_akm"), "disabled");

	// With a passphrase on every radio a second call has nothing to do, so calling it repeatedly
	// does not change a key in use.
	EXPECT_EQ(setWifiPass(), 0);
	EXPECT_EQ(nvram_safe_get("wlan0_wpa_psk"), made[0]);
}

TEST_F(Wireless, WdsSecurityRemovalIsLimitedToOneSlot)
{
	// Each kept key is a near miss: another setting of the same slot, another slot, slot 10, whose
	// name also begins with "wds1", and the same slot on another radio. Matching by a loose prefix
	// would delete some of them.
	const char *kept[] = {"wlan0_wds1_hwaddr", "wlan0_wds2_wpa_psk", "wlan0_wds10_wpa_psk", "wlan1_wds1_wpa_psk"};
	const char *removed[] = {"wlan0_wds1_akm", "wlan0_wds1_wpa_psk", "wlan0_wds1_crypto"};
	for (const char *k : kept)
		nvram_set(k, "x");
	for (const char *k : removed)
		nvram_set(k, "x");

	// Slot numbers 0 and 11 and a radio the board does not have are refused, and the loop below
	// checks that a refused call removes nothing.
	EXPECT_EQ(del_wds_wsec(0, 0), -1);
	EXPECT_EQ(del_wds_wsec(0, 11), -1);
	EXPECT_EQ(del_wds_wsec(4, 1), -1);
	for (const char *k : removed)
		EXPECT_TRUE(nvram_exists(k)) << k;

	EXPECT_EQ(del_wds_wsec(0, 1), 0);
	for (const char *k : removed)
		EXPECT_FALSE(nvram_exists(k)) << k;
	for (const char *k : kept) {
		EXPECT_TRUE(nvram_exists(k)) << k;
		nvram_unset(k);
	}
}

}  // namespace
