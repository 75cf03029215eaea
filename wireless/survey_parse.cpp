// Information elements of a scanned network into its survey record. Pure:
// the fuzz target runs it alone.
#include "wireless/survey.h"

#include "platform/utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Decodes a scanned network's information elements into a survey_entry and renders that entry as a
// fixed-size binary record or a printed line. survey_elements splits the block into id and body,
// and element checks the body's length and stores the value or passes it to a reader for that id.
// The readers share nothing but the entry: they OR flags into channel and features and add words
// to enc through token, while rate and numsta are plainly assigned in places, so element order can
// matter. u16 and byte check no bounds, so a caller must have established the length.
unsigned u16(std::string_view d, size_t at)
{
	return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}

unsigned byte(std::string_view d, size_t at)
{
	return static_cast<unsigned char>(d[at]);
}

bool has_token(std::string_view enc, std::string_view t)
{
	// A hit counts only as a whole word, and the search resumes one byte on: in "HT40SGI HT40" the
	// hit at 0 is refused and the one at 8 accepted.
	for (size_t at = enc.find(t); at != std::string_view::npos; at = enc.find(t, at + 1))
		if ((at == 0 || enc[at - 1] == ' ') && (at + t.size() == enc.size() || enc[at + t.size()] == ' '))
			return true;
	return false;
}

// A token that does not fit the field is left out whole.
void token(survey_entry &e, std::string_view t)
{
	if (t.empty() || has_token(e.enc, t))
		return;
	// Counts the separating space: 120 bytes in enc still take a token of 6 but not one of 7. The
	// limit of 127 leaves a zero byte in the record's 128-byte field.
	size_t need = e.enc.size() + (e.enc.empty() ? 0 : 1) + t.size();
	if (need > 127)
		return;
	if (!e.enc.empty())
		e.enc += ' ';
	e.enc.append(t);
}

// Indexed by the suite's type byte, so the order is fixed and the limits in cipher must match the
// table's length.
constexpr const char *ciphers[] = {
	"Use group cipher suite", "WEP-40",      "TKIP",     "",         "CCMP",     "WEP-104",
	"AES-128-CMAC",           "NO-GROUP",    "GCMP-128", "GCMP-256", "CCMP-256", "AES-128-GMAC",
	"AES-256-GMAC",           "AES-256-CMAC"};

// A null wpa name makes security fall back to the rsn name; a type with no row adds no token.
constexpr struct {
	unsigned type;
	const char *rsn, *wpa;
} key_mgmt[] = {
	{1, "EAP/WPA2", "EAP/WPA"},       {2, "PSK2", "PSK"},
	{3, "FT/EAP", nullptr},           {4, "FT/PSK", nullptr},
	{5, "EAP/SHA-256", nullptr},      {6, "PSK/SHA-256", nullptr},
	{7, "TDLS/TPK", nullptr},         {8, "SAE/PSK3", nullptr},
	{9, "FT/SAE", nullptr},           {11, "EAP/SUITE-B", nullptr},
	{12, "EAP/SUITE-B-192", nullptr}, {14, "FILS/SHA256", nullptr},
	{15, "FILS/SHA384", nullptr},     {16, "FT-FILS/SHA256", nullptr},
	{17, "FT-FILS/SHA384", nullptr},  {18, "OWE", nullptr},
};

// A suite's OUI is one of the two that name these suites.
bool known_oui(std::string_view s)
{
	// The explicit length is needed because the literal starts with a zero byte, which would
	// otherwise end it at once.
	return s.substr(0, 3) == std::string_view("\x00\x50\xf2", 3) ||
	       s.substr(0, 3) == std::string_view("\x00\x0f\xac", 3);
}

void cipher(survey_entry &e, std::string_view s)
{
	unsigned type = byte(s, 3), limit = s[1] == 0x50 ? 5 : 13;
	if (known_oui(s) && type <= limit)
		token(e, ciphers[type]);
}

// An RSN element's body, or a WPA element's after its OUI and type.
void security(survey_entry &e, std::string_view d, bool wpa)
{
	if (d.size() < 2)
		return;
	// Two to five bytes cannot hold the version and a four-byte group suite, so a default cipher
	// is named.
	if (d.size() <= 5) {
		token(e, wpa ? "TKIP" : "CCMP");
		return;
	}
	cipher(e, d.substr(2, 4));
	size_t at = 6;
	// A suite list: a count, then that many four-byte suites, all present.
	auto list = [&](auto each) {
		if (at + 2 > d.size())
			return false;
		size_t n = u16(d, at);
		at += 2;
		// Dividing the bytes left bounds the count before any suite is read: 10 bytes left allow 2
		// suites.
		if (n > (d.size() - at) / 4)
			return false;
		for (size_t i = 0; i < n; i++, at += 4)
			each(d.substr(at, 4));
		return true;
	};
	if (!list([&](std::string_view s) { cipher(e, s); }))
		return;
	bool any = list([&](std::string_view s) {
		if (!known_oui(s))
			return;
		for (const auto &k : key_mgmt)
			if (k.type == byte(s, 3))
				token(e, wpa && k.wpa ? k.wpa : k.rsn);
	});
	// False means the list was absent or cut short; a count of zero or unknown suites still gives
	// true and adds nothing here.
	if (!any) {
		token(e, "IEEE 802.1X");
		return;
	}
	if (wpa || at + 2 > d.size())
		return;
	at += 2;  // capabilities
	// With one pairwise and one key-management suite the capabilities end at 20, so a 20-byte body
	// stops here.
	if (at + 2 > d.size())
		return;
	size_t pmkids = u16(d, at);
	at += 2;
	if (pmkids > (d.size() - at) / 16)
		return;
	at += 16 * pmkids;
	// What may follow the 16-byte PMKIDs is the group management cipher.
	if (at + 4 <= d.size())
		cipher(e, d.substr(at, 4));
}

void ht_caps(survey_entry &e, std::string_view d)
{
	e.features |= 0x02;
	unsigned cap = u16(d, 0);
	if (cap & 0x0002) {
		e.channel |= 0x2000;
		token(e, cap & 0x0040 ? "HT40SGI" : "HT40");
	} else {
		token(e, cap & 0x0020 ? "HT20SGI" : "HT20");
	}
	static constexpr int rates[] = {150, 300, 450, 600};
	// Each full byte from offset 3 is one more stream, up to the first that is not full: ff ff 00
	// 00 gives 300. If the first is not full, rate stays as it was.
	for (size_t i = 0; i < 4 && byte(d, 3 + i) == 0xff; i++)
		e.rate = rates[i];
}

void vht_caps(survey_entry &e, std::string_view d)
{
	e.features |= 0x04;
	unsigned cap = u16(d, 0), widths = (cap >> 2) & 3;
	if (widths == 2) {
		token(e, "VHT160");
		token(e, "VHT80+80");
		e.channel |= 0x1200;
	} else if (widths == 1) {
		token(e, cap & 0x40 ? "VHT160SGI" : "VHT160");
		e.channel |= 0x1100;
	} else if (widths == 0) {
		token(e, cap & 0x20 ? "VHT80SGI" : "VHT80");
	}
	// Two bits per stream, where 3 means unsupported: 0xfffa counts 2 streams.
	unsigned map = u16(d, 4), streams = 0;
	for (int i = 0; i < 8; i++)
		streams += ((map >> (2 * i)) & 3) != 3;
	e.rate = 150 * (8 + streams);
}

void vendor(survey_entry &e, std::string_view d)
{
	if (d.size() < 4)
		return;
	std::string_view oui = d.substr(0, 3);
	unsigned type = byte(d, 3);
	if (oui == std::string_view("\x00\x50\xf2", 3) && type == 1)
		security(e, d.substr(4), true);
	else if (oui == "\x50\x6f\x9a" && type == 28)
		token(e, "OWE");
	else if (oui == std::string_view("\x00\x10\x18", 3) && type == 2 && d.size() >= 9) {
		e.numsta = byte(d, 6);
		if (byte(d, 8) & 0x80)
			e.features |= 0x10;
	} else if (oui == std::string_view("\x00\x0c\x42", 3) && d.size() >= 11) {
		if (byte(d, 10) & 0x04)
			e.features |= 0x20;
		if (d.size() >= 20) {
			size_t n = byte(d, 19);
			// A length under 16 leaves room for the record's final zero; a longer or truncated
			// name leaves ap_name untouched.
			if (n < 16 && 20 + n <= d.size())
				e.ap_name = std::string(d.substr(20, n).substr(0, d.substr(20, n).find('\0')));
		}
	}
}

void he(survey_entry &e, std::string_view d)
{
	unsigned ext = byte(d, 0);
	if (ext == 35 && d.size() >= 21 && d.size() <= 54) {
		e.features |= 0x40;
		// The tested flags all lie in the high byte, d[7]: 0x200 is its bit 1. If d[7] is 0x06,
		// both first branches run and token drops the second "HE40".
		unsigned w = u16(d, 6);
		if (w & 0x200) {
			e.channel |= 0x1000;
			token(e, "HE40");
		}
		if (w & 0x400) {
			e.channel |= 0x1100;
			token(e, "HE40");
			token(e, "HE80");
		}
		if (w & 0x800) {
			e.channel |= 0x0200;
			token(e, "HE160");
		}
		if (w & 0x1000) {
			e.channel |= 0x0200;
			token(e, "HE80+80");
		}
	} else if (ext == 36 && d.size() >= 6 && d.size() <= 15) {
		e.features |= 0x40;
		if ((byte(d, 2) & 0x02) && d.size() > 10) {
			unsigned w = byte(d, 7);
			e.channel |= w == 3 ? 0x1200 : w == 1 ? 0x1000 : w == 2 ? 0x1100 : 0;
		}
	}
}

void element(survey_entry &e, unsigned id, std::string_view d)
{
	size_t n = d.size();
	switch (id) {
	case 0:
		// Once element 114 has set bit 0x01 its name stands, whichever of the two elements comes
		// first.
		if (n <= 32 && !(e.features & 0x01))
			e.ssid = d;
		break;
	case 114:
		if (n <= 32) {
			e.ssid = d;
			e.features |= 0x01;
		}
		break;
	case 3:
		// Replaces just the low byte, so width flags set by earlier elements survive.
		if (n == 1)
			e.channel = (e.channel & 0xff00) | byte(d, 0);
		break;
	case 1:
	case 50:
		// Counts the rates without reading them: 8 here and 4 in the other element make 12, until
		// a capability reader assigns rate outright.
		e.rate += int(n);
		break;
	case 45:
		if (n == 26)
			ht_caps(e, d);
		break;
	case 61:
		if (n == 22) {
			e.channel |= 0x1000;
			e.features |= (byte(d, 1) & 3) ? 0x0a : 0x02;
		}
		break;
	case 191:
		if (n >= 12)
			vht_caps(e, d);
		break;
	case 192:
		if (n >= 5) {
			unsigned w = byte(d, 0);
			// The flags combine by OR: width 1 gives 0x1100, 2 or 3 gives 0x1200, others 0x1000.
			e.channel |= 0x1000 | (w == 1 ? 0x1100 : w == 2 || w == 3 ? 0x0200 : 0);
			e.features |= 0x04;
		}
		break;
	case 48:
		if (n >= 2)
			security(e, d, false);
		break;
	case 133:
		if (n >= 30) {
			e.numsta = int(u16(d, 28));
			// The name field is 15 bytes and has no zero when full, hence the search within its
			// bounds.
			std::string_view name = d.substr(12, 15);
			e.ap_name = std::string(name.substr(0, name.find('\0')));
		}
		break;
	case 221:
		vendor(e, d);
		break;
	case 255:
		if (n >= 1)
			he(e, d);
		break;
	}
}

// Numbers in the host's byte order, as the user interface reads them.
template <class T> void put(std::string &r, size_t at, T v)
{
	// Copies bytes because the offset need not be aligned for T; the caller's cast fixes the width
	// written.
	memcpy(r.data() + at, &v, sizeof v);
}

void put_text(std::string &r, size_t at, std::string_view t, size_t room)
{
	// Replaces as many bytes as it inserts, so the record keeps its size and at least one zero
	// ends the text.
	r.replace(at, std::min(t.size(), room - 1), t.substr(0, room - 1));
}

// A text as the print shows it: printable ASCII as it stands, anything else
// (and the backslash) as \xHH, so that an SSID cannot forge or break a line.
std::string escaped(std::string_view t)
{
	std::string o;
	for (unsigned char c : t) {
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			o += char(c);
		} else {
			o += "\\x";
			o += "0123456789abcdef"[c >> 4];
			o += "0123456789abcdef"[c & 15];
		}
	}
	return o;
}

}  // namespace

void survey_elements(survey_entry &e, std::string_view ies)
{
	// Stops at the first element whose stated length overruns the block, keeping what was already
	// read. An empty body still advances by 2, so the loop ends.
	while (ies.size() >= 2 && size_t(byte(ies, 1)) + 2 <= ies.size()) {
		size_t n = byte(ies, 1);
		element(e, byte(ies, 0), ies.substr(2, n));
		ies.remove_prefix(2 + n);
	}
}

std::string survey_record(const survey_entry &e)
{
	// Zero filling supplies the text terminators and the unused bytes at 204 to 207 and 242 to
	// 247.
	std::string r(survey_record_size, '\0');
	put_text(r, 0, e.ssid, 33);
	put_text(r, 33, e.bssid, 19);
	put(r, 52, uint16_t(e.channel));
	put(r, 54, uint16_t(e.freq));
	put(r, 56, int16_t(e.signal));
	put(r, 58, int16_t(e.noise));
	put(r, 60, uint16_t(e.beacon));
	put(r, 62, uint16_t(e.capability));
	put(r, 64, uint16_t(e.features));
	put_text(r, 66, e.enc, 128);
	put(r, 196, int32_t(e.rate));
	put(r, 200, int32_t(e.dtim));
	put(r, 208, uint64_t(e.active));
	put(r, 216, uint64_t(e.busy));
	put(r, 224, int16_t(e.numsta));
	put_text(r, 226, e.ap_name, 16);
	return r;
}

std::string survey_line(int index, const survey_entry &e)
{
	// Percentage of time not busy, 0 when no active time is known: active 200 and busy 50 give 75.
	unsigned long long quality = e.active ? 100 - e.busy * 100 / e.active : 0;
	std::string ssid = e.ssid.empty() ? "hidden" : escaped(e.ssid);
	// The channel appears twice, as the bare number and with its flags: 0x1124 prints as 36/4388.
	return vx_sprintf("[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] noise[%d] "
	                  "active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s] "
	                  "extcap[0x%02X]\n",
	                  index, ssid.c_str(), e.bssid.c_str(), e.channel & 0xff, e.channel, e.freq, e.numsta, e.signal,
	                  e.noise, e.active, e.busy, quality, e.beacon, e.capability, e.dtim, e.rate,
	                  escaped(e.enc).c_str(), e.features);
}

std::string survey_legacy_line(int index, const survey_entry &e)
{
	unsigned long long quality = e.active ? 100 - e.busy * 100 / e.active : 0;
	// Unlike survey_line, an empty SSID prints as blanks, and channel flags, numsta and extcap are
	// left out.
	return vx_sprintf("[%2d] SSID[%20s] BSSID[%s] channel[%2d] frequency[%4d] rssi[%d] noise[%d] active[%llu] "
	                  "busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%d] enc[%s]\n",
	                  index, escaped(e.ssid).c_str(), e.bssid.c_str(), e.channel & 0xff, e.freq, e.signal, e.noise,
	                  e.active, e.busy, quality, e.beacon, e.capability, e.dtim, e.rate, e.enc.c_str());
}
