// Wireless queries over the board profile, the settings store and the host seam.
//
// Board profile keys (N is the radio index):
//   radios=COUNT             number of radios
//   radioN.driver=           nl80211 (the default) or legacy
//   radioN.chipset=          ath9k, ath10k, mt7603, mt7615, mt7915, mt7921, mt76x0, mt76x2, ...
//   radioN.phy=P             the radio is "phyP" (default N)
//   radioN.bands=            any of 2g 5g 6g
//   radioN.caps=             capability words:
//                              ht40 sgi ldpc stbc gf dsss_cck40   HT
//                              ac vht160 vht80p80                 VHT
//                              su_beamformer su_beamformee mu_beamformer mu_beamformee
//                              qam256 uapsd static_smps dynamic_smps beacon_limit
//                              airtime_fairness emp
//   radioN.tx_antenna=MASK   available transmit chains (bit mask)
//   radioN.rx_antenna=MASK   available receive chains
//   radioN.channels=         channel centre frequencies in MHz, blank-separated
//
// Settings read (wlanN is the radio's main interface; a virtual interface uses
// its radio's): wlanN_channel (control channel in MHz, 0 = automatic),
// wlanN_channelbw (20, 40, 2040, 80, 160, 80+80, 5, 10, 2), wlanN_nctrlsb (lower or upper: the side
// of a 2.4 GHz 40 MHz channel the control channel is on), wlanN_regdomain
// ("UNITED_STATES"), IF_multicast_to_unicast (0/1), wlanN_wpa_psk,
// wlanN_akm, wlanN_wdsS_{akm,wpa_psk,crypto}.
//
// Run-time state of a simulated device, under $ORVANE_ROOT/sim/wireless/:
//   IF/assoc        the stations: "MAC SIGNAL NOISE" a line, or scripted as
//                   "SECONDS MAC SIGNAL NOISE" over the virtual uptime; the
//                   lines of the latest SECONDS not after the uptime are the
//                   list ("SECONDS -" empties it; an unscripted line counts as
//                   SECONDS 0)
//   wlanN/survey    the radio's survey: "FREQ BUSY_PERCENT [NOISE]" a line
//   phyP/antennas   "TX RX": the chains last selected
// On a router the same comes from "iw dev IF station dump" and "survey dump".
// Radios are switched by their interfaces' up flag, in both kinds of device.
#include "wireless.h"
#include "board.h"
#include "host.h"
#include "nvram.h"
#include "utils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <net/if.h>
#include <span>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int max_radios = 16;

// ---- small parsers ----

// A plain decimal number: digits only, no sign, no leading zero.
std::optional<int> plain_number(std::string_view s)
{
	if (s.empty() || s.size() > 6 || (s.size() > 1 && s[0] == '0'))
		return std::nullopt;
	int v = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return std::nullopt;
		v = v * 10 + (c - '0');
	}
	return v;
}

// A whole word as a signed integer.
std::optional<long> whole_number(std::string_view s)
{
	long v = 0;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
	if (ec != std::errc() || end != s.data() + s.size())
		return std::nullopt;
	return v;
}

// The integer that starts the text after leading blanks ("-52 [-55] dBm");
// 64 bits on every target, for counters such as the survey's milliseconds.
std::optional<long long> leading_number(std::string_view s)
{
	size_t start = s.find_first_not_of(" \t");
	if (start == std::string_view::npos)
		return std::nullopt;
	s.remove_prefix(start);
	long long v = 0;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
	if (ec != std::errc())
		return std::nullopt;
	return v;
}

std::string_view trim_left(std::string_view s)
{
	size_t start = s.find_first_not_of(" \t");
	return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::vector<std::string_view> words_of(std::string_view line)
{
	std::vector<std::string_view> out;
	for (std::string_view w : foreach(line, " \t"))
		out.push_back(w);
	return out;
}

// ---- the radios in the profile ----

std::string radio_key(int radio, const char *name)
{
	return board_get(vx_sprintf("radio%d.%s", radio, name));
}

bool radio_word(int radio, const char *key, std::string_view word)
{
	return radio >= 0 && strhas(radio_key(radio, key), word);
}

bool radio_nl80211(int radio)
{
	if (radio < 0)
		return false;
	std::string driver = radio_key(radio, "driver");
	return driver.empty() || driver == "nl80211";
}

std::string main_iface(int radio)
{
	return vx_sprintf("wlan%d", radio);
}

// "wlanN" or "wlanN.M" of a radio the board has.
int radio_of(std::string_view ifname)
{
	constexpr std::string_view prefix = "wlan";
	if (!ifname.starts_with(prefix))
		return -1;
	std::string_view rest = ifname.substr(prefix.size());
	size_t dot = rest.find('.');
	std::optional<int> n = plain_number(rest.substr(0, dot));
	if (!n || (dot != std::string_view::npos && !plain_number(rest.substr(dot + 1))))
		return -1;
	return *n < getdevicecount() ? *n : -1;
}

bool iface_cap(std::string_view ifname, std::string_view word)
{
	return radio_word(radio_of(ifname), "caps", word);
}

bool iface_band(std::string_view ifname, std::string_view band)
{
	return radio_word(radio_of(ifname), "bands", band);
}

bool iface_chipset(std::string_view ifname, std::string_view chipset)
{
	int radio = radio_of(ifname);
	return radio >= 0 && radio_key(radio, "chipset") == chipset;
}

int antenna_mask(std::string_view ifname, const char *key)
{
	int radio = radio_of(ifname);
	if (radio < 0)
		return 0;
	long mask = board_geti(vx_sprintf("radio%d.%s", radio, key), 0);
	return mask > 0 && mask <= 0xff ? int(mask) : 0;
}

// ---- simulated-device state: device paths under /sim, which is $ORVANE_ROOT/sim ----

std::string sim_state(std::string_view rel)
{
	return "/sim/wireless/" + std::string(rel);
}

int write_sim_state(std::string_view dir, std::string_view file, std::string_view text)
{
	vx_mkdir("/sim", 0755);
	vx_mkdir("/sim/wireless", 0755);
	std::string d = sim_state(dir);
	vx_mkdir(d.c_str(), 0755);
	std::string final_path = d + "/" + std::string(file);
	std::string tmp = final_path + ".new";
	if (buf_to_file(tmp.c_str(), text))
		return -1;
	return vx_rename(tmp.c_str(), final_path.c_str());
}

// A program's output, through a file of this process's own in /tmp; nullopt
// when the program failed.
std::optional<std::string> run_capture(const std::vector<std::string> &argv, const char *tag)
{
	std::string file = vx_sprintf("/tmp/.iw_%s.%d", tag, int(getpid()));
	vx_unlink(file.c_str());
	host::run_opts opts;
	opts.outfile = file.c_str();
	opts.timeout = 10;
	int rc = host::run(argv, opts);
	std::string text = f_read(file.c_str());
	vx_unlink(file.c_str());
	if (rc != 0)
		return std::nullopt;
	return text;
}

// ---- channel geometry ----

enum band_id { band_none, band_2g, band_5g, band_6g };

band_id band_of(int f)
{
	if (f >= 2412 && f <= 2484)
		return band_2g;
	if (f >= 4910 && f < 5925)
		return band_5g;
	if (f >= 5925 && f <= 7125)
		return band_6g;
	return band_none;
}

// The lower edge of the aligned block of that width (40, 80, 160 MHz) that
// holds the 20 MHz channel f; -1 when f is in no such block. 5 GHz blocks
// start at 5170 and, from channel 149 on, at 5735; 6 GHz blocks at 5945.
int block_low(int f, int width)
{
	int base;
	switch (band_of(f)) {
	case band_5g:
		base = f - 10 >= 5735 ? 5735 : 5170;
		break;
	case band_6g:
		base = 5945;
		break;
	default:
		return -1;
	}
	int edge = f - 10;
	if (edge < base || (edge - base) % 20)
		return -1;
	return base + (edge - base) / width * width;
}

bool has_freq(const std::vector<int> &sorted, int f)
{
	return std::binary_search(sorted.begin(), sorted.end(), f);
}

bool block_usable(int f, int width, const std::vector<int> &usable)
{
	int low = block_low(f, width);
	if (low < 0)
		return false;
	for (int c = low + 10; c < low + width; c += 20)
		if (!has_freq(usable, c))
			return false;
	return true;
}

unsigned char annotate(int f, const std::vector<int> &usable)
{
	unsigned char bits = 0;
	if (band_of(f) == band_2g) {
		// 2.4 GHz channels overlap: either side works when its channel is there.
		if (has_freq(usable, f - 20))
			bits |= AC_SEC_BELOW;
		if (has_freq(usable, f + 20))
			bits |= AC_SEC_ABOVE;
		return bits;
	}
	if (block_usable(f, 40, usable))
		bits |= block_low(f, 40) + 10 == f ? AC_SEC_ABOVE : AC_SEC_BELOW;
	if (block_usable(f, 80, usable))
		bits |= AC_BLOCK80;
	if (block_usable(f, 160, usable))
		bits |= AC_BLOCK160;
	return bits;
}

bool fits_width(unsigned char bits, int width)
{
	switch (width) {
	case AC_WIDTH_20:
		return true;
	case AC_WIDTH_40:
		return bits & (AC_SEC_BELOW | AC_SEC_ABOVE);
	case AC_WIDTH_80:
		return bits & AC_BLOCK80;
	case AC_WIDTH_160:
		return bits & AC_BLOCK160;
	}
	return false;
}

// The 20 MHz channels a choice occupies.
std::vector<int> occupied(const mac80211_ac &c, int width)
{
	if (width == AC_WIDTH_20)
		return {c.freq};
	if (band_of(c.freq) == band_2g)
		return {c.freq, c.allowed & AC_SEC_ABOVE ? c.freq + 20 : c.freq - 20};
	int span = width == AC_WIDTH_40 ? 40 : width == AC_WIDTH_80 ? 80 : 160;
	std::vector<int> out;
	int low = block_low(c.freq, span);
	for (int f = low + 10; f < low + span; f += 20)
		out.push_back(f);
	return out;
}

// Channels an access point should prefer as control channel: the three that
// do not overlap in 2.4 GHz, the preferred scanning channels in 6 GHz.
bool preferred(int f)
{
	switch (band_of(f)) {
	case band_2g:
		return f == 2412 || f == 2437 || f == 2462;
	case band_6g:
		return f >= 5975 && (f - 5975) % 80 == 0;
	default:
		return true;
	}
}

// ---- regulatory domains ----

struct freq_range {
	int low, high;  // channel centres, MHz, inclusive
};

// Approximate rule sets; the kernel's regulatory database has the last word.
constexpr freq_range fcc_rules[] = {{2412, 2462}, {5180, 5320}, {5500, 5720}, {5745, 5825}, {5955, 7115}};
constexpr freq_range etsi_rules[] = {{2412, 2472}, {5180, 5320}, {5500, 5700}, {5955, 6415}};
constexpr freq_range mkk_rules[] = {{2412, 2484}, {5180, 5320}, {5500, 5700}, {5955, 6415}};
constexpr freq_range srrc_rules[] = {{2412, 2472}, {5180, 5320}, {5745, 5825}};
constexpr freq_range wide_rules[] = {{2412, 2472}, {5180, 5320}, {5500, 5700}, {5745, 5825}};
// For a country not known: what every country allows.
constexpr freq_range world_rules[] = {{2412, 2462}, {5180, 5240}};

struct regdomain {
	std::string_view name, iso;
	std::span<const freq_range> rules;
};

constexpr regdomain regdomains[] = {
	{"UNITED_STATES", "US", fcc_rules},
	{"CANADA", "CA", fcc_rules},
	{"MEXICO", "MX", fcc_rules},
	{"BRAZIL", "BR", fcc_rules},
	{"ARGENTINA", "AR", wide_rules},
	{"CHILE", "CL", wide_rules},
	{"COLOMBIA", "CO", fcc_rules},
	{"PERU", "PE", wide_rules},
	{"TAIWAN", "TW", fcc_rules},
	{"PHILIPPINES", "PH", fcc_rules},
	{"GERMANY", "DE", etsi_rules},
	{"FRANCE", "FR", etsi_rules},
	{"UNITED_KINGDOM", "GB", etsi_rules},
	{"IRELAND", "IE", etsi_rules},
	{"ITALY", "IT", etsi_rules},
	{"SPAIN", "ES", etsi_rules},
	{"PORTUGAL", "PT", etsi_rules},
	{"NETHERLANDS", "NL", etsi_rules},
	{"BELGIUM", "BE", etsi_rules},
	{"LUXEMBOURG", "LU", etsi_rules},
	{"SWITZERLAND", "CH", etsi_rules},
	{"AUSTRIA", "AT", etsi_rules},
	{"DENMARK", "DK", etsi_rules},
	{"SWEDEN", "SE", etsi_rules},
	{"NORWAY", "NO", etsi_rules},
	{"FINLAND", "FI", etsi_rules},
	{"ICELAND", "IS", etsi_rules},
	{"POLAND", "PL", etsi_rules},
	{"CZECH_REPUBLIC", "CZ", etsi_rules},
	{"SLOVAKIA", "SK", etsi_rules},
	{"HUNGARY", "HU", etsi_rules},
	{"ROMANIA", "RO", etsi_rules},
	{"BULGARIA", "BG", etsi_rules},
	{"GREECE", "GR", etsi_rules},
	{"CROATIA", "HR", etsi_rules},
	{"SLOVENIA", "SI", etsi_rules},
	{"ESTONIA", "EE", etsi_rules},
	{"LATVIA", "LV", etsi_rules},
	{"LITHUANIA", "LT", etsi_rules},
	{"TURKEY", "TR", etsi_rules},
	{"SOUTH_AFRICA", "ZA", etsi_rules},
	{"UNITED_ARAB_EMIRATES", "AE", etsi_rules},
	{"SAUDI_ARABIA", "SA", etsi_rules},
	{"ISRAEL", "IL", srrc_rules},
	{"EGYPT", "EG", srrc_rules},
	{"RUSSIA", "RU", srrc_rules},
	{"UKRAINE", "UA", srrc_rules},
	{"CHINA", "CN", srrc_rules},
	{"HONG_KONG", "HK", wide_rules},
	{"JAPAN", "JP", mkk_rules},
	{"KOREA_REPUBLIC", "KR", wide_rules},
	{"SINGAPORE", "SG", wide_rules},
	{"MALAYSIA", "MY", wide_rules},
	{"THAILAND", "TH", wide_rules},
	{"INDONESIA", "ID", srrc_rules},
	{"VIETNAM", "VN", wide_rules},
	{"INDIA", "IN", wide_rules},
	{"AUSTRALIA", "AU", wide_rules},
	{"NEW_ZEALAND", "NZ", wide_rules},
};

std::span<const freq_range> rules_for(std::string_view iso)
{
	for (const regdomain &d : regdomains)
		if (d.iso == iso)
			return d.rules;
	return world_rules;
}

bool allowed_by(std::span<const freq_range> rules, int f)
{
	for (const freq_range &r : rules)
		if (f >= r.low && f <= r.high)
			return true;
	return false;
}

// The radio's configured country: "" when none is configured, "00" (world
// rules) when the configured name is not known.
std::string radio_country(int radio)
{
	std::string name = nvram_safe_get(main_iface(radio) + "_regdomain");
	if (name.empty())
		return "";
	std::string iso = getIsoName(name);
	return iso.empty() ? "00" : iso;
}

// The radio's channels, ascending, that the country allows.
std::vector<int> usable_channels(int radio, std::string_view country)
{
	std::vector<int> out;
	std::string channels = radio_key(radio, "channels");
	for (std::string_view w : foreach(channels, " \t")) {
		std::optional<long> f = whole_number(w);
		if (f && band_of(int(*f)) != band_none && (country.empty() || allowed_by(rules_for(country), int(*f))))
			out.push_back(int(*f));
	}
	std::sort(out.begin(), out.end());
	out.erase(std::unique(out.begin(), out.end()), out.end());
	return out;
}

std::map<std::string, std::vector<mac80211_ac>, std::less<>> channel_cache;

const std::vector<mac80211_ac> &channels_of(int radio, std::string_view country, int width)
{
	std::string key = vx_sprintf("%d/%.*s/%d", radio, int(country.size()), country.data(), width);
	auto it = channel_cache.find(key);
	if (it != channel_cache.end())
		return it->second;
	std::vector<mac80211_ac> list;
	std::vector<int> usable = usable_channels(radio, country);
	for (int f : usable) {
		unsigned char bits = annotate(f, usable);
		if (fits_width(bits, width))
			list.push_back({f, bits});
	}
	return channel_cache.emplace(std::move(key), std::move(list)).first->second;
}

// ---- survey ----

struct survey_row {
	int freq = 0;
	int busy = -1;   // percent of the time, -1 when unknown
	int noise = 0;   // dBm, 0 when unknown
	bool in_use = false;
};

std::vector<survey_row> parse_sim_survey(std::string_view text)
{
	std::vector<survey_row> out;
	for (std::string_view line : foreach(text, "\n")) {
		std::vector<std::string_view> w = words_of(line);
		if (w.size() < 2 || w.size() > 3)
			continue;
		std::optional<long> f = whole_number(w[0]), busy = whole_number(w[1]);
		std::optional<long> noise = w.size() > 2 ? whole_number(w[2]) : std::optional<long>(0);
		if (f && busy && noise && *busy >= 0 && *busy <= 100)
			out.push_back({int(*f), int(*busy), int(*noise), false});
	}
	return out;
}

// "iw dev IF survey dump": a "frequency:" line opens each channel's record.
std::vector<survey_row> parse_iw_survey(std::string_view text)
{
	std::vector<survey_row> out;
	long long active = -1, busy = -1;
	auto finish = [&] {
		if (!out.empty() && active > 0 && busy >= 0)
			out.back().busy = int(std::min(100LL, busy * 100 / active));
	};
	for (std::string_view raw : foreach(text, "\n")) {
		std::string_view line = trim_left(raw);
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			continue;
		std::string_view field = line.substr(0, colon), value = line.substr(colon + 1);
		std::optional<long long> n = leading_number(value);
		if (field == "frequency" && n) {
			finish();
			active = busy = -1;
			survey_row row;
			row.freq = int(*n);
			row.in_use = value.find("[in use]") != std::string_view::npos;
			out.push_back(row);
		} else if (out.empty() || !n) {
			continue;
		} else if (field == "noise") {
			out.back().noise = int(*n);
		} else if (field == "channel active time") {
			active = *n;
		} else if (field == "channel busy time") {
			busy = *n;
		}
	}
	finish();
	return out;
}

std::vector<survey_row> read_survey(std::string_view ifname)
{
	if (host::simulated()) {
		std::string file = sim_state(ifname) + "/survey";
		return parse_sim_survey(f_read(file.c_str()));
	}
	std::optional<std::string> text = run_capture({"iw", "dev", std::string(ifname), "survey", "dump"}, "survey_dump");
	return text ? parse_iw_survey(*text) : std::vector<survey_row>();
}

std::map<std::string, std::vector<survey_row>, std::less<>> survey_cache;

// A survey is a scan's worth of work: one per radio and process.
const std::vector<survey_row> &radio_survey(int radio)
{
	std::string name = main_iface(radio);
	auto it = survey_cache.find(name);
	if (it == survey_cache.end())
		it = survey_cache.emplace(name, read_survey(name)).first;
	return it->second;
}

const survey_row *survey_at(const std::vector<survey_row> &survey, int f)
{
	for (const survey_row &r : survey)
		if (r.freq == f)
			return &r;
	return nullptr;
}

// A channel the survey knows nothing of counts as fully busy.
int busiest(const std::vector<survey_row> &survey, const std::vector<int> &freqs)
{
	int worst = 0;
	for (int f : freqs) {
		const survey_row *r = survey_at(survey, f);
		worst = std::max(worst, r && r->busy >= 0 ? r->busy : 100);
	}
	return worst;
}

// ---- the configured channel ----

int configured_width(const std::string &main)
{
	// "2040" is 20/40 coexistence; "80+80" takes the offsets of its primary
	// segment; the narrow widths count as 20.
	std::string bw = nvram_safe_get(main + "_channelbw");
	if (bw == "80+80" || bw == "80")
		return 80;
	if (bw == "160")
		return 160;
	if (bw == "40" || bw == "2040")
		return 40;
	return 20;
}

// +1 for a secondary channel above f, -1 below, 0 when f has no 40 MHz pair.
int ht40_direction(int radio, int f)
{
	std::vector<int> usable = usable_channels(radio, radio_country(radio));
	if (!has_freq(usable, f))
		return 0;
	unsigned char bits = annotate(f, usable);
	bool above = bits & AC_SEC_ABOVE, below = bits & AC_SEC_BELOW;
	if (above && below)
		return nvram_safe_get(main_iface(radio) + "_nctrlsb") == "upper" ? -1 : 1;
	return above ? 1 : below ? -1 : 0;
}

// ---- stations ----

struct station {
	std::string mac;  // ether_etoa form
	int signal = 0;
	int noise = 0;
};

std::optional<std::string> canonical_mac(std::string_view text)
{
	unsigned char m[6];
	if (!ether_atoe(text, m))
		return std::nullopt;
	return ether_etoa(m);
}

std::vector<station> parse_sim_assoc(std::string_view text, long uptime)
{
	std::vector<station> out;
	long in_force = -1;
	for (std::string_view line : foreach(text, "\n")) {
		std::vector<std::string_view> w = words_of(line);
		long at = 0;
		if (w.size() == 2 || w.size() == 4) {
			std::optional<long> t = whole_number(w[0]);
			if (!t || *t < 0)
				continue;
			at = *t;
			w.erase(w.begin());
		}
		bool empty_mark = w.size() == 1 && w[0] == "-";
		station s;
		if (!empty_mark) {
			if (w.size() != 3)
				continue;
			std::optional<std::string> mac = canonical_mac(w[0]);
			std::optional<long> signal = whole_number(w[1]), noise = whole_number(w[2]);
			if (!mac || !signal || !noise)
				continue;
			s = {*mac, int(*signal), int(*noise)};
		}
		if (at > uptime || at < in_force)
			continue;
		if (at > in_force) {
			in_force = at;
			out.clear();
		}
		if (!empty_mark)
			out.push_back(std::move(s));
	}
	return out;
}

// "iw dev IF station dump": a "Station MAC (on IF)" line opens each record.
std::vector<station> parse_iw_stations(std::string_view text)
{
	std::vector<station> out;
	for (std::string_view raw : foreach(text, "\n")) {
		std::string_view line = trim_left(raw);
		if (line.starts_with("Station ")) {
			std::vector<std::string_view> w = words_of(line);
			std::optional<std::string> mac = w.size() > 1 ? canonical_mac(w[1]) : std::nullopt;
			if (mac)
				out.push_back({*mac, 0, 0});
		} else if (line.starts_with("signal:") && !out.empty()) {
			std::optional<long> n = leading_number(line.substr(7));
			if (n)
				out.back().signal = int(*n);
		}
	}
	return out;
}

std::optional<std::vector<station>> stations_of(std::string_view ifname)
{
	if (radio_of(ifname) < 0)
		return std::nullopt;
	if (host::simulated()) {
		std::string file = sim_state(ifname) + "/assoc";
		return parse_sim_assoc(f_read(file.c_str()), host::uptime());
	}
	if (!is_mac80211(ifname))
		return std::nullopt;
	std::optional<std::string> text = run_capture({"iw", "dev", std::string(ifname), "station", "dump"}, "station_dump");
	if (!text)
		return std::nullopt;
	return parse_iw_stations(*text);
}

// On a router the noise floor is the channel's, from the survey of the channel in use.
int live_noise(std::string_view ifname)
{
	for (const survey_row &r : read_survey(ifname))
		if (r.in_use)
			return r.noise;
	return 0;
}

int switch_radio(int radio, bool on)
{
	if (radio < -1 || radio >= getdevicecount())
		return -1;
	int rc = 0;
	for (const host::iface &i : host::interfaces()) {
		int r = radio_of(i.name);
		if (r < 0 || (radio >= 0 && r != radio))
			continue;
		int flags = on ? i.flags | IFF_UP : i.flags & ~IFF_UP;
		if (flags != i.flags && host::set_flags(i.name, flags))
			rc = -1;
	}
	return rc;
}

// 16 characters of an alphabet of 32 without look-alikes: 80 random bits.
std::optional<std::string> random_passphrase()
{
	constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
	std::array<unsigned char, 16> bytes;
	size_t got = 0;
	while (got < bytes.size()) {
		ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return std::nullopt;
		got += size_t(n);
	}
	std::string out;
	for (unsigned char b : bytes)
		out += alphabet[b % alphabet.size()];
	return out;
}

}  // namespace

// ---- radios and interfaces ----

int getdevicecount()
{
	long n = board_geti("radios", 0);
	return n < 0 ? 0 : n > max_radios ? max_radios : int(n);
}

int get_wl_instance(std::string_view ifname)
{
	return radio_of(ifname);
}

int mac80211_get_phy_idx(int radio)
{
	if (radio < 0 || radio >= getdevicecount())
		return -1;
	std::string phy = radio_key(radio, "phy");
	if (phy.empty())
		return radio;
	std::optional<int> n = plain_number(phy);
	return n ? *n : -1;
}

std::string get_wdev()
{
	for (int radio = 0; radio < getdevicecount(); radio++) {
		std::string name = main_iface(radio);
		if (ifexists(name.c_str()))
			return name;
	}
	return "";
}

// ---- predicates ----

bool is_mac80211(std::string_view ifname)
{
	return radio_nl80211(radio_of(ifname));
}

bool is_ath9k(std::string_view ifname)
{
	return iface_chipset(ifname, "ath9k");
}

bool is_mt76(std::string_view ifname)
{
	int radio = radio_of(ifname);
	return radio >= 0 && radio_key(radio, "chipset").starts_with("mt7");
}

bool is_mt7603(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7603");
}

bool is_mt7615(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7615");
}

bool is_mt7915(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7915");
}

bool is_mt7921(std::string_view ifname)
{
	return iface_chipset(ifname, "mt7921");
}

bool is_mt76x0(std::string_view ifname)
{
	return iface_chipset(ifname, "mt76x0");
}

bool is_mt76x2(std::string_view ifname)
{
	return iface_chipset(ifname, "mt76x2");
}

bool isEMP(std::string_view ifname)
{
	return iface_cap(ifname, "emp");
}

bool has_2ghz(std::string_view ifname)
{
	return iface_band(ifname, "2g");
}

bool has_5ghz(std::string_view ifname)
{
	return iface_band(ifname, "5g");
}

bool has_6ghz(std::string_view ifname)
{
	return iface_band(ifname, "6g");
}

bool has_ac(std::string_view ifname)
{
	return iface_cap(ifname, "ac");
}

bool has_qam256(std::string_view ifname)
{
	return iface_cap(ifname, "qam256");
}

bool has_uapsd(std::string_view ifname)
{
	return iface_cap(ifname, "uapsd");
}

bool has_static_smps(std::string_view ifname)
{
	return iface_cap(ifname, "static_smps");
}

bool has_dynamic_smps(std::string_view ifname)
{
	return iface_cap(ifname, "dynamic_smps");
}

bool has_beacon_limit(std::string_view ifname)
{
	return iface_cap(ifname, "beacon_limit");
}

bool has_airtime_fairness(std::string_view ifname)
{
	return iface_cap(ifname, "airtime_fairness");
}

// ---- antennas ----

int mac80211_get_avail_tx_antenna(std::string_view ifname)
{
	return antenna_mask(ifname, "tx_antenna");
}

int mac80211_get_avail_rx_antenna(std::string_view ifname)
{
	return antenna_mask(ifname, "rx_antenna");
}

int mac80211_set_antennas(std::string_view ifname, int tx_mask, int rx_mask)
{
	int radio = radio_of(ifname);
	int phy = mac80211_get_phy_idx(radio);
	if (!radio_nl80211(radio) || phy < 0)
		return -1;
	int tx_avail = mac80211_get_avail_tx_antenna(ifname), rx_avail = mac80211_get_avail_rx_antenna(ifname);
	if (tx_mask <= 0 || rx_mask <= 0 || (tx_mask & ~tx_avail) || (rx_mask & ~rx_avail))
		return -1;
	std::string phy_name = vx_sprintf("phy%d", phy);
	if (host::run({"iw", "phy", phy_name, "set", "antenna", std::to_string(tx_mask), std::to_string(rx_mask)}))
		return -1;
	if (host::simulated())
		write_sim_state(phy_name, "antennas", vx_sprintf("%d %d\n", tx_mask, rx_mask));
	return 0;
}

// ---- capability texts ----

std::string mac80211_get_caps(std::string_view ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc, int smps)
{
	int radio = radio_of(ifname);
	if (radio < 0)
		return "";
	std::string caps;
	if (ldpc && radio_word(radio, "caps", "ldpc"))
		caps += "[LDPC]";
	bool wide = false;
	if (ht40 && radio_word(radio, "caps", "ht40")) {
		int f = nvram_geti(main_iface(radio) + "_channel");
		int dir = f ? ht40_direction(radio, f) : 0;
		wide = !f || dir;
		caps += !f ? "[HT40+][HT40-]" : dir > 0 ? "[HT40+]" : dir < 0 ? "[HT40-]" : "";
	}
	if (greenfield && radio_word(radio, "caps", "gf"))
		caps += "[GF]";
	if (shortgi && radio_word(radio, "caps", "sgi"))
		caps += wide ? "[SHORT-GI-20][SHORT-GI-40]" : "[SHORT-GI-20]";
	if (radio_word(radio, "caps", "stbc"))
		caps += "[TX-STBC][RX-STBC1]";
	if (smps == SMPS_STATIC && radio_word(radio, "caps", "static_smps"))
		caps += "[SMPS-STATIC]";
	if (smps == SMPS_DYNAMIC && radio_word(radio, "caps", "dynamic_smps"))
		caps += "[SMPS-DYNAMIC]";
	if (wide && radio_word(radio, "caps", "dsss_cck40"))
		caps += "[DSSS_CCK-40]";
	return caps;
}

std::optional<std::string> mac80211_get_vhtcaps(std::string_view ifname, bool shortgi, bool vht80, bool vht160,
                                                bool vht8080, bool su_beamformer, bool mu_beamformer)
{
	int radio = radio_of(ifname);
	if (!radio_word(radio, "caps", "ac"))
		return std::nullopt;
	auto cap = [&](std::string_view word) { return radio_word(radio, "caps", word); };
	bool use160 = vht160 && cap("vht160");
	bool use8080 = vht8080 && cap("vht80p80");
	bool sgi = shortgi && cap("sgi");
	bool su_bf = su_beamformer && cap("su_beamformer");
	std::string caps;
	if (cap("ldpc"))
		caps += "[RXLDPC]";
	if (sgi && (vht80 || use160 || use8080))
		caps += "[SHORT-GI-80]";
	if (sgi && (use160 || use8080))
		caps += "[SHORT-GI-160]";
	if (cap("stbc"))
		caps += "[TX-STBC-2BY1][RX-STBC-1]";
	if (use160)
		caps += "[VHT160]";
	if (use8080)
		caps += "[VHT160-80PLUS80]";
	if (su_bf)
		caps += "[SU-BEAMFORMER]";
	if (cap("su_beamformee"))
		caps += "[SU-BEAMFORMEE]";
	// Multi-user beamforming builds on the single-user kind.
	if (su_bf && mu_beamformer && cap("mu_beamformer"))
		caps += "[MU-BEAMFORMER]";
	if (cap("su_beamformee") && cap("mu_beamformee"))
		caps += "[MU-BEAMFORMEE]";
	return caps;
}

// ---- channels ----

std::vector<mac80211_ac> mac80211_get_channels_simple(std::string_view ifname, std::string_view country, int width)
{
	int radio = radio_of(ifname);
	if (!radio_nl80211(radio))
		return {};
	return channels_of(radio, country, width);
}

std::optional<mac80211_ac> mac80211autochannel(std::string_view ifname, int width)
{
	int radio = radio_of(ifname);
	if (!radio_nl80211(radio))
		return std::nullopt;
	const std::vector<mac80211_ac> &list = channels_of(radio, radio_country(radio), width);
	bool any_preferred = std::any_of(list.begin(), list.end(), [](const mac80211_ac &c) { return preferred(c.freq); });
	// 2.4 GHz at 40 MHz: each side of a channel is a candidate of its own.
	std::vector<mac80211_ac> candidates;
	for (const mac80211_ac &c : list) {
		if (any_preferred && !preferred(c.freq))
			continue;
		if (width == AC_WIDTH_40 && band_of(c.freq) == band_2g) {
			for (unsigned char side : {AC_SEC_ABOVE, AC_SEC_BELOW})
				if (c.allowed & side)
					candidates.push_back({c.freq, side});
		} else {
			candidates.push_back(c);
		}
	}
	const std::vector<survey_row> &survey = radio_survey(radio);
	std::optional<mac80211_ac> best;
	int best_busy = 0, best_noise = 0;
	for (const mac80211_ac &c : candidates) {
		int busy = busiest(survey, occupied(c, width));
		const survey_row *r = survey_at(survey, c.freq);
		int noise = r ? r->noise : 0;
		// Ascending order makes the first of equals the lowest frequency.
		if (!best || busy < best_busy || (busy == best_busy && noise < best_noise)) {
			best = c;
			best_busy = busy;
			best_noise = noise;
		}
	}
	return best;
}

void free_mac80211_ac(std::optional<mac80211_ac> &ac)
{
	ac.reset();
}

void free_mac80211_ac(std::vector<mac80211_ac> &list)
{
	list.clear();
	list.shrink_to_fit();
}

void mac80211autochannel_cleanup()
{
	survey_cache.clear();
}

void invalidate_channelcache()
{
	channel_cache.clear();
}

std::string get_channeloffset(std::string_view ifname, int &sign, int &steps)
{
	sign = 0;
	steps = 0;
	int radio = radio_of(ifname);
	if (radio < 0)
		return "";
	std::string main = main_iface(radio);
	int f = nvram_geti(main + "_channel");
	int width = configured_width(main);
	if (!f || width == 20)
		return "";
	int dir = ht40_direction(radio, f);
	if (!dir)
		return "";
	int centre = f + dir * 10;
	if (width > 40 && band_of(f) != band_2g)
		centre = block_low(f, width) + width / 2;
	sign = centre > f ? 1 : -1;
	steps = (centre > f ? centre - f : f - centre) / 5;
	return dir > 0 ? "HT40+" : "HT40-";
}

// Channel numbers follow from the frequency alone.
int ieee80211_mhz2ieee([[maybe_unused]] std::string_view ifname, int freq)
{
	auto on_grid = [freq](int base) { return (freq - base) % 5 == 0 ? (freq - base) / 5 : 0; };
	if (freq == 2484)
		return 14;
	if (freq >= 2412 && freq < 2484)
		return on_grid(2407);
	if (freq >= 4910 && freq <= 4980)
		return on_grid(4000);
	if (freq > 5000 && freq < 5925)
		return on_grid(5000);
	if (freq == 5935)
		return 2;
	if (freq > 5950 && freq <= 7115)
		return on_grid(5950);
	return 0;
}

// ---- regulatory ----

std::string getIsoName(std::string_view name)
{
	for (const regdomain &d : regdomains)
		if (d.name == name)
			return std::string(d.iso);
	return "";
}

int adjust_regulatory(int radio)
{
	if (radio < 0 || radio >= getdevicecount() || !radio_nl80211(radio))
		return -1;
	std::string name = nvram_safe_get(main_iface(radio) + "_regdomain");
	if (name.empty())
		return 0;
	std::string iso = getIsoName(name);
	if (iso.empty())
		return -1;
	// The kernel keeps one domain for all radios: they are meant to agree.
	return host::run({"iw", "reg", "set", iso}) ? -1 : 0;
}

std::string hostapd_eap_get_types()
{
	return "* PEAP,TTLS,TLS,FAST\n"
	       "\"t\" TTLS-PAP,TTLS-CHAP,TTLS-MSCHAP,MSCHAPV2,MD5,GTC,TTLS,TTLS-MSCHAPV2 [2]\n";
}

// ---- stations ----

int wl_hwaddr(std::string_view ifname, std::array<unsigned char, 6> &hwaddr)
{
	host::iface i;
	std::array<unsigned char, 6> mac;
	if (!host::find_iface(ifname, i) || !ether_atoe(i.mac, mac.data()))
		return -1;
	if (std::all_of(mac.begin(), mac.end(), [](unsigned char b) { return b == 0; }))
		return -1;
	hwaddr = mac;
	return 0;
}

int getassoclist(std::string_view ifname, std::vector<std::string> &macs)
{
	macs.clear();
	std::optional<std::vector<station>> list = stations_of(ifname);
	if (!list)
		return -1;
	for (station &s : *list)
		macs.push_back(std::move(s.mac));
	return int(macs.size());
}

int getwifiinfo(std::string_view ifname, std::string_view mac, int field)
{
	std::optional<std::string> want = canonical_mac(mac);
	std::optional<std::vector<station>> list = want ? stations_of(ifname) : std::nullopt;
	if (!list)
		return 0;
	for (const station &s : *list) {
		if (s.mac != *want)
			continue;
		if (field == WIFIINFO_SIGNAL)
			return s.signal;
		if (field == WIFIINFO_NOISE)
			return host::simulated() ? s.noise : live_noise(ifname);
		return 0;
	}
	return 0;
}

// ---- switches and settings ----

int radio_on(int radio)
{
	return switch_radio(radio, true);
}

int radio_off(int radio)
{
	return switch_radio(radio, false);
}

int do80211priv([[maybe_unused]] std::string_view ifname, [[maybe_unused]] int op, [[maybe_unused]] void *data,
                [[maybe_unused]] size_t len)
{
	errno = EOPNOTSUPP;
	return -1;
}

int sync_multicast_to_unicast()
{
	int rc = 0;
	for (const host::iface &i : host::interfaces()) {
		if (radio_of(i.name) < 0 || i.master.empty())
			continue;
		long on = nvram_match(i.name + "_multicast_to_unicast", "1") ? 1 : 0;
		if (host::bridge_param(i.master, i.name, "multicast_to_unicast", on))
			rc = -1;
	}
	return rc;
}

int setWifiPass()
{
	int set = 0;
	for (int radio = 0; radio < getdevicecount(); radio++) {
		std::string prefix = main_iface(radio);
		if (!nvram_empty(prefix + "_wpa_psk"))
			continue;
		std::optional<std::string> pass = random_passphrase();
		if (!pass)
			return -1;
		nvram_set(prefix + "_wpa_psk", *pass);
		if (!nvram_exists(prefix + "_akm"))
			nvram_set(prefix + "_akm", "psk2");
		set++;
	}
	// A passphrase that changed at every boot would lock the owner out.
	if (set)
		nvram_commit();
	return set;
}

int del_wds_wsec(int radio, int slot)
{
	if (radio < 0 || radio >= getdevicecount() || slot < 1 || slot > 10)
		return -1;
	for (const char *field : {"akm", "wpa_psk", "crypto"})
		nvram_unset(vx_sprintf("wlan%d_wds%d_%s", radio, slot, field));
	return 0;
}
