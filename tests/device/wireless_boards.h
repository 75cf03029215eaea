// Board profiles for the wireless tests: the generic board with other radios.
#pragma once

#include "tests/spawn.h"

#include <string>

// The generic profile with its radio lines replaced by radios (board.conf
// lines: "radios=", "radioN.*" and the "iface=wlanN" lines).
inline std::string board_with_radios(const std::string &radios)
{
	std::string out;
	for (const std::string &line : lines_of(read_file(source_dir() + "/data/board/generic.conf")))
		if (!line.starts_with("radio") && !line.starts_with("iface=wlan"))
			out += line + "\n";
	return out + radios;
}

// An ath9k 2.4 GHz radio and an 802.11ac 5 GHz radio.
inline const std::string dual_band_radios =
	"radios=2\n"
	"iface=wlan0 02:00:5e:10:00:03 wireless\n"
	"iface=wlan1 02:00:5e:10:00:04 wireless\n"
	"radio0.chipset=ath9k\nradio0.bands=2g\n"
	"radio0.caps=ht40 sgi stbc dsss_cck40 uapsd static_smps dynamic_smps airtime_fairness\n"
	"radio0.tx_antenna=3\nradio0.rx_antenna=3\n"
	"radio0.channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462 2467 2472\n"
	"radio1.chipset=ath10k\nradio1.bands=5g\n"
	"radio1.caps=ht40 sgi ldpc stbc ac vht160 su_beamformer su_beamformee mu_beamformer mu_beamformee "
        "beacon_limit\n"
	"radio1.tx_antenna=3\nradio1.rx_antenna=3\n"
	"radio1.channels=5180 5200 5220 5240 5260 5280 5300 5320 5500 5520 5540 5560 5580 5600 5620 5640 5660 5680 "
	"5700 5720 5745 5765 5785 5805 5825\n";

// The same with a MediaTek 802.11ax radio for 5 GHz, as phy1 of radio 1.
inline const std::string mt7915_radios =
	"radios=2\n"
	"iface=wlan0 02:00:5e:10:00:03 wireless\n"
	"iface=wlan1 02:00:5e:10:00:04 wireless\n"
	"radio0.chipset=mt7915\nradio0.bands=2g\nradio0.phy=0\n"
	"radio0.caps=ht40 sgi ldpc stbc qam256 uapsd\n"
	"radio0.tx_antenna=3\nradio0.rx_antenna=3\n"
	"radio0.channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n"
	"radio1.chipset=mt7915\nradio1.bands=5g\nradio1.phy=1\n"
	"radio1.caps=ht40 sgi ldpc stbc ac vht160 su_beamformer su_beamformee mu_beamformer mu_beamformee\n"
	"radio1.tx_antenna=15\nradio1.rx_antenna=15\n"
	"radio1.channels=5180 5200 5220 5240 5260 5280 5300 5320 5500 5520 5540 5560 5580 5600 5620 5640\n";

// The test guest's simulated radios (mac80211_hwsim radios=3): radio N is
// phyN with wlanN at 02:00:00:00:0N:00, on 2.4 and 5 GHz, with one chain.
inline std::string hwsim_radio_of(int n)
{
	std::string r = "radio" + std::to_string(n) + ".";
	return "iface=wlan" + std::to_string(n) + " 02:00:00:00:0" + std::to_string(n) + ":00 wireless\n" + r +
	       "driver=nl80211\n" + r + "chipset=mac80211_hwsim\n" + r + "phy=" + std::to_string(n) + "\n" + r +
	       "bands=2g 5g\n" + r + "caps=ht40 sgi dsss_cck40 ac\n" + r + "tx_antenna=1\n" + r + "rx_antenna=1\n" + r +
	       "channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462 5180 5200 5220 5240 5745 5765 5785 " +
	       "5805 5825\n";
}
inline const std::string hwsim_radios = "radios=3\n" + hwsim_radio_of(0) + hwsim_radio_of(1) + hwsim_radio_of(2);
