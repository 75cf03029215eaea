// The netfilter extensions of the firmware's own kernel, which the machine's
// iptables lacks: a rule that uses one (match "-m NAME" or target "-j NAME")
// cannot load here. A name that begins with "--" is an option of a stock
// extension that only the firmware has, found as a word of its own.
// bench/run reads the names between the braces too.
#pragma once

inline constexpr const char *firmware_only_extensions[] = {
	"TRIGGER", "psd", "TARPIT", "ipp2p", "webstr", "layer7", "coova", "lscan", "geoip", "IMQ", "--mac-destination",
};
