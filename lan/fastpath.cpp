// The kernel's fast forwarding path: the shortcut engine's modules and the
// cut-through switch, by the mode in "sfe".
#include "core/routines.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/nvram.h"

namespace {

constexpr const char *sfe_modules = "shortcut-fe shortcut-fe-ipv6 fast-classifier";
// Removed in the reverse order: each depends on the one loaded before it.
constexpr const char *sfe_modules_reversed = "fast-classifier shortcut-fe-ipv6 shortcut-fe";

struct fastpath_mode {
	const char *value;
	bool load_sfe;  // else the shortcut engine's modules are removed
	const char *ctf;
	const char *tag, *text;
};

// Tested in this order; any other value is off.
constexpr fastpath_mode fastpath_modes[] = {
	{"1", true, "0", "sfe", "shortcut (SFE) forwarding engine successfully started"},
	{"2", false, "1", "ctf", "fast path (CTF) forwarding successfully started"},
	{"3", false, "0", "ecm-nss", "Enhanced Connection Manager (ECM) forwarding engine successfully started"},
	{"4", false, "0", "ecm-nss", "shortcut (NSS-SFE) forwarding engine successfully started"},
	{"5", false, "0", "ecm-nss", "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"},
};
constexpr fastpath_mode fastpath_off = {"", false, "0", nullptr, nullptr};

}  // namespace

void start_sfe()
{
	const fastpath_mode *mode = &fastpath_off;
	for (const fastpath_mode &m : fastpath_modes)
		if (nvram_match("sfe", m.value)) {
			mode = &m;
			break;
		}
	if (mode->load_sfe) {
		eval_va("modprobe", "ipv6");
		insmod(sfe_modules);
	} else {
		rmmod(sfe_modules_reversed);
	}
	writestr("/proc/ctf", mode->ctf);
	// The classifier's file exists once its module is in.
	if (mode->load_sfe)
		writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
	if (mode->tag)
		vx_loginfo(mode->tag, "%s", mode->text);
}

void stop_sfe()
{
	rmmod(sfe_modules_reversed);
	writestr("/proc/ctf", "0");
	vx_loginfo("sfe", "shortcut forwarding engine successfully stopped");
}
