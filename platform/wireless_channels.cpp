// Channels: the geometry of the 20, 40, 80 and 160 MHz blocks, the radio's
// channels a country allows at a width, the radio's survey and the automatic
// choice made from it, the offsets of the configured channel, and channel
// numbers. The country rules are in wireless_regulatory.cpp.
#include "platform/lasting.h"
#include "platform/wireless.h"
#include "platform/wireless_internal.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <algorithm>
#include <map>

using namespace wl;

namespace {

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

// ---- the radio's channels ----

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

lasting<std::map<std::string, std::vector<mac80211_ac>, std::less<>>> channel_keep;
std::map<std::string, std::vector<mac80211_ac>, std::less<>> &channel_cache = channel_keep.make();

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

}  // namespace

std::vector<survey_row> wl::read_survey(std::string_view ifname)
{
	std::vector<host::channel_info> channels;
	std::vector<survey_row> out;
	if (host::channel_survey(std::string(ifname), channels) < 0)
		return out;
	for (const host::channel_info &c : channels) {
		int busy = c.active > 0 && c.busy >= 0 ? c.busy >= c.active ? 100 : int(c.busy * 100 / c.active) : -1;
		out.push_back({c.freq, busy, c.noise, c.active, c.busy, c.in_use});
	}
	return out;
}

std::vector<channel_survey> mac80211_survey(std::string_view ifname)
{
	std::vector<channel_survey> out;
	for (const survey_row &r : wl::read_survey(ifname)) {
		bool times = r.active >= 0 && r.busy_time >= 0;
		out.push_back({r.freq, r.noise ? r.noise : -95, times ? r.active : 0, times ? r.busy_time : 0});
	}
	return out;
}

namespace {

lasting<std::map<std::string, std::vector<survey_row>, std::less<>>> survey_keep;
std::map<std::string, std::vector<survey_row>, std::less<>> &survey_cache = survey_keep.make();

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

}  // namespace

int wl::ht40_direction(int radio, int f)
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

int mac80211_block_centre(int freq, int width)
{
	int low = block_low(freq, width);
	return low < 0 ? -1 : low + width / 2;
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
