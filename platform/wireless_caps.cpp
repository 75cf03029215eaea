// What a radio can do beyond its bands: its antenna chains (and selecting
// them) and the HT and VHT capability texts for hostapd.
#include "platform/wireless.h"
#include "platform/wireless_internal.h"
#include "platform/board.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

using namespace wl;

namespace {

// The radio comes from the interface name, so wlan0.1 reports the masks of wlan0.
int antenna_mask(std::string_view ifname, const char *key)
{
	int radio = radio_of(ifname);
	if (radio < 0)
		return 0;
	long mask = board_geti(vx_sprintf("radio%d.%s", radio, key), 0);
	// A mask outside 1 to 255 is reported as 0 (unknown) rather than cut down: 256 gives 0.
	return mask > 0 && mask <= 0xff ? int(mask) : 0;
}

}  // namespace

// ---- antennas ----

int mac80211_get_avail_tx_antenna(std::string_view ifname)
{
	return antenna_mask(ifname, "tx_antenna");
}

int mac80211_get_avail_rx_antenna(std::string_view ifname)
{
	return antenna_mask(ifname, "rx_antenna");
}

// Nothing is run until the driver, the phy and both masks have passed, so a refused request leaves
// the chains as they were.
int mac80211_set_antennas(std::string_view ifname, int tx_mask, int rx_mask)
{
	int radio = radio_of(ifname);
	int phy = mac80211_get_phy_idx(radio);
	if (!radio_nl80211(radio) || phy < 0)
		return -1;
	int tx_avail = mac80211_get_avail_tx_antenna(ifname), rx_avail = mac80211_get_avail_rx_antenna(ifname);
	// Any bit outside the available mask refuses the request: with 3 available, 1 passes, but 4
	// fails because 4 & ~3 is 4. An unknown mask of 0 therefore refuses every selection.
	if (tx_mask <= 0 || rx_mask <= 0 || (tx_mask & ~tx_avail) || (rx_mask & ~rx_avail))
		return -1;
	// The phy number can differ from the radio index, so the name is built from the profile's
	// value.
	std::string phy_name = vx_sprintf("phy%d", phy);
	if (host::run({"iw", "phy", phy_name, "set", "antenna", std::to_string(tx_mask), std::to_string(rx_mask)}))
		return -1;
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
	// Set when a 40 MHz channel is possible; the 40 MHz short guard interval and DSSS/CCK flags
	// below depend on it.
	bool wide = false;
	if (ht40 && radio_word(radio, "caps", "ht40")) {
		int f = nvram_geti(main_iface(radio) + "_channel");
		// Channel 0 is automatic and gets both directions. A fixed channel gets the one
		// ht40_direction() finds: 2412 with 2432 usable gives [HT40+], and with no usable
		// neighbour neither flag is added and wide stays false.
		int dir = f ? ht40_direction(radio, f) : 0;
		wide = !f || dir;
		caps += !f ? "[HT40+][HT40-]" : dir > 0 ? "[HT40+]" : dir < 0 ? "[HT40-]" : "";
	}
	if (greenfield && radio_word(radio, "caps", "gf"))
		caps += "[GF]";
	if (shortgi && radio_word(radio, "caps", "sgi"))
		caps += wide ? "[SHORT-GI-20][SHORT-GI-40]" : "[SHORT-GI-20]";
	// STBC has no argument to switch it off; the profile alone decides.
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
	// An unknown interface (radio -1) ends here too, as radio_word() is false for it. An empty
	// string, by contrast, means an 802.11ac radio with no flags.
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
	// A usable 160 or 80+80 MHz request brings the 80 MHz short guard interval with it, even when
	// vht80 is false.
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
	// The beamformee flags follow the profile alone, and the multi-user one needs the single-user
	// capability as well.
	if (cap("su_beamformee") && cap("mu_beamformee"))
		caps += "[MU-BEAMFORMEE]";
	return caps;
}
