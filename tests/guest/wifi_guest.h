// Script lines the radio tests of the guest share: the board profile that
// gives the router the guest's simulated radios, and Debian's hostapd and
// wpa_supplicant in the place of the router's own.
#pragma once

#include "tests/device/wireless_boards.h"
#include "tests/peers/wifi_refused.h"

#include <string>

// Radio 0 alone, 2.4 GHz only, as the guest's first simulated radio has it
// (no STBC, one chain): the others are left to the test's own daemons.
inline const std::string hwsim_radio = "radios=1\n"
				       "iface=wlan0 02:00:00:00:00:00 wireless\n"
				       "radio0.driver=nl80211\nradio0.chipset=mac80211_hwsim\nradio0.phy=0\n"
				       "radio0.bands=2g\nradio0.caps=ht40 sgi dsss_cck40\n"
				       "radio0.tx_antenna=1\nradio0.rx_antenna=1\n"
				       "radio0.channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n";

// /etc/orvane/board.conf: the generic profile with these radios.
inline std::string guest_board(const std::string &radios)
{
	return "cat >/etc/orvane/board.conf <<'EOF'\n" + board_with_radios(radios) + "EOF\n";
}

// Words as the alternatives of a shell pattern or an extended regex: a|b|c.
template <class W> std::string alternatives(const W &words)
{
	std::string out;
	for (const char *w : words)
		out += std::string(out.empty() ? "" : "|") + w;
	return out;
}

// /tmp/bin/NAME, first on PATH: Debian's program given the router's files
// (/tmp/*.conf) without the keys it refuses, and without the refused
// options (each with its argument).
inline std::string debian_wrapper(const std::string &name, const std::string &keys, const std::string &options = "")
{
	return "cat >/tmp/bin/" + name +
	       " <<'EOF'\n#!/bin/sh\nargs=\nskip=\nfor a in \"$@\"; do\n"
	       "\tif [ -n \"$skip\" ]; then skip=; continue; fi\n\tcase \"$a\" in\n" +
	       (options.empty() ? "" : "\t" + options + ") skip=1; continue ;;\n") +
	       "\t/tmp/*.conf) grep -Ev '^[[:space:]]*(" + keys +
	       ")=' \"$a\" >\"$a.debian\"; a=\"$a.debian\" ;;\n\tesac\n\targs=\"$args $a\"\ndone\nexec /usr/sbin/" +
	       name + " $args\nEOF\nchmod 755 /tmp/bin/" + name + "\n";
}

// Both daemons wrapped, the system log in /tmp/messages, and wait_for
// SECONDS COMMAND...: until the command succeeds, looking every tenth.
inline std::string debian_daemons()
{
	return "mkdir -p /tmp/bin\n" + debian_wrapper("hostapd", alternatives(hostapd_refused_keys)) +
	       debian_wrapper("wpa_supplicant", alternatives(supplicant_refused_keys),
	                      alternatives(supplicant_refused_options)) +
	       "export PATH=/tmp/bin:$PATH\n"
	       "syslogd -n -O /tmp/messages &\n"
	       "wait_for() {\n\t_n=$(($1 * 10))\n\tshift\n"
	       "\twhile ! \"$@\" && [ $_n -gt 0 ]; do sleep 0.1; _n=$((_n - 1)); done\n\t\"$@\"\n}\n";
}
