// The legacy driver's private requests, and the layout of its scan table:
// entries of a fixed head, then the SSID and the information elements, each
// entry as long as its first field says. The table holds what other radios
// sent: every length is checked against the bytes that are there.
#include "platform/host.h"
#include "platform/wireless.h"

#include <cstdint>
#include <cstring>

namespace {

// Offsets in an entry's head (numbers in the host's byte order).
enum : size_t {
	at_len = 0,        // u16: the whole entry
	at_freq = 2,       // u16: MHz
	at_flags = 4,      // u16: channel flags
	at_noise = 6,      // s8: dBm, 0 when the driver has none
	at_rssi = 7,       // u8: above the noise
	at_intval = 8,     // u8: beacon interval
	at_capinfo = 10,   // u16
	at_erp = 12,       // u8
	at_bssid = 13,     // 6 bytes
	at_nrates = 19,    // u8
	at_rates = 20,     // 15 bytes
	at_ssid_len = 35,  // u8
	at_ie_len = 36,    // u8
	head_size = 42,    // the SSID follows, then the elements
};
constexpr size_t max_ssid = 32;

unsigned u16_at(std::string_view e, size_t at)
{
	uint16_t v;
	memcpy(&v, e.data() + at, sizeof v);
	return v;
}

unsigned u8_at(std::string_view e, size_t at)
{
	return static_cast<unsigned char>(e[at]);
}

}  // namespace

int do80211priv(std::string_view ifname, int op, void *data, size_t len)
{
	return host::driver_request(std::string(ifname), op, data, len);
}

std::vector<legacy_bss> legacy_scan_table(std::string_view table)
{
	std::vector<legacy_bss> out;
	while (table.size() >= head_size) {
		size_t len = u16_at(table, at_len);
		// A length that does not hold its head, or runs past the table,
		// leaves nothing after it to trust.
		if (len < head_size || len > table.size())
			break;
		std::string_view e = table.substr(0, len);
		table.remove_prefix(len);
		size_t ssid_len = u8_at(e, at_ssid_len), ie_len = u8_at(e, at_ie_len);
		if (ssid_len > max_ssid || head_size + ssid_len + ie_len > len)
			continue;
		legacy_bss b;
		b.freq = int(u16_at(e, at_freq));
		b.noise = int(int8_t(u8_at(e, at_noise)));
		b.rssi = int(u8_at(e, at_rssi));
		b.beacon = int(u8_at(e, at_intval));
		b.capability = int(u16_at(e, at_capinfo));
		b.bssid = std::string(e.substr(at_bssid, 6));
		b.ssid = std::string(e.substr(head_size, ssid_len));
		b.ies = std::string(e.substr(head_size + ssid_len, ie_len));
		out.push_back(std::move(b));
	}
	return out;
}
