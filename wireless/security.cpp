// The security lines of an access-point section (WEP, the WPA family, 802.1X
// with RADIUS), the cipher lists both daemons share, and the settings helpers
// of the subsystem.
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"

#include <cstdarg>
#include <cstdlib>

// ---- settings ----

namespace {

// Every setting of an interface is named this way: "wlan0.1" and "akm" give "wlan0.1_akm". The
// helpers below all go through it.
std::string key_of(std::string_view s, const char *name)
{
	std::string k(s);
	k += '_';
	k += name;
	return k;
}

}  // namespace

std::string wl_get(std::string_view s, const char *name)
{
	return nvram_safe_get(key_of(s, name));
}

std::string wl_def(std::string_view s, const char *name, const char *def)
{
	return nvram_default_get(key_of(s, name), def);
}

int wl_geti(std::string_view s, const char *name)
{
	return nvram_geti(key_of(s, name));
}

int wl_defi(std::string_view s, const char *name, long def)
{
	return nvram_default_geti(key_of(s, name), def);
}

bool wl_is(std::string_view s, const char *name, std::string_view value)
{
	return nvram_match(key_of(s, name), value);
}

void wl_set(std::string_view s, const char *name, std::string_view value)
{
	nvram_set(key_of(s, name), value);
}

// Gives the setting as text once it has been tested as a number from -1000000 to 1000000. On a bad
// value the default is returned and logged, but the stored setting is left alone; the default
// itself is not tested.
std::string wl_num(std::string_view s, const char *name, const char *def)
{
	std::string v = wl_def(s, name, def);
	if (is_decimal(v, -1000000, 1000000))
		return v;
	vx_loginfo("write_hostapd_conf", "%s '%s' is not a number; %s is used", key_of(s, name).c_str(),
	           log_value(v).c_str(), def);
	return def;
}

// The number is passed on as text, so fmt must hold exactly one %s, even though a number is
// printed.
void wl_num_line(conf_file &c, std::string_view s, const char *fmt, const char *name, const char *def)
{
	conf_printf(c, fmt, wl_num(s, name, def).c_str());
}

// Runs a command without a shell. The format is split into words before the values go in, so a
// network name "my net" stays one argument and shell characters mean nothing. Only %s is
// understood and each takes a C string; a number has to be turned into text first. An empty value
// that fills a whole word is passed as an empty argument.
int wl_run(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vector<std::string> argv;
	for (std::string_view w : foreach (fmt)) {
		std::string &arg = argv.emplace_back();
		// Each round copies the text before a %s and the value, then cuts both off the word; what
		// is left after the last one is added below.
		for (size_t pct; (pct = w.find("%s")) != std::string_view::npos; w.remove_prefix(pct + 2))
			arg.append(w.substr(0, pct)).append(va_arg(ap, const char *));
		arg.append(w);
	}
	va_end(ap);
	return _evalpid(argv, nullptr, 0, nullptr);
}

// The second radio uses the LED number after that of the first: base 30 with "wlan1.2" gives 31.
// Virtual interfaces count towards their radio because only the start of the name is compared;
// further radios have no LED.
void wl_radio_led(std::string_view s, int led0, int action)
{
	if (s.starts_with("wlan0"))
		led_control(led0, action);
	else if (s.starts_with("wlan1"))
		led_control(led0 + 1, action);
}

// ---- key management ----

namespace {

// In the order their flags are stored.
constexpr struct {
	// Serves twice: as a word of the "akm" setting and as the name of the flag that
	// store_akm_flags writes, so a changed word changes the stored setting as well.
	const char *word;
	unsigned bit;
} akm_words[] = {
	{"psk", AKM_PSK},
	{"psk2", AKM_PSK2},
	{"psk2-sha256", AKM_PSK2_SHA256},
	{"psk3", AKM_PSK3},
	{"owe", AKM_OWE},
	{"wpa", AKM_WPA},
	{"wpa2", AKM_WPA2},
	{"wpa2-sha256", AKM_WPA2_SHA256},
	{"wpa2-sha384", AKM_WPA2_SHA384},
	{"wpa3", AKM_WPA3},
	{"wpa3-128", AKM_WPA3_128},
	{"wpa3-192", AKM_WPA3_192},
	{"wep", AKM_WEP},
	{"radius", AKM_RADIUS},
	{"802.1x", AKM_8021X},
	{"leap", AKM_LEAP},
	{"peap", AKM_PEAP},
	{"tls", AKM_TLS},
	{"ttls", AKM_TTLS},
};

}  // namespace

// Turns the words of the setting into bits. Whole words are compared, so "psk2" does not also
// match "psk". Unknown words, "disabled" among them, add no bit, and repeated ones change nothing.
unsigned akm_of(std::string_view s)
{
	std::string akm = wl_get(s, "akm");
	unsigned bits = 0;
	for (std::string_view w : foreach (akm))
		for (const auto &a : akm_words)
			if (w == a.word)
				bits |= a.bit;
	return bits;
}

// Stores a flag for each chosen word that mask lets through. It only ever sets flags to 1.
void store_akm_flags(std::string_view s, unsigned akm, unsigned mask)
{
	for (const auto &a : akm_words)
		if (akm & mask & a.bit)
			wl_set(s, a.word, "1");
}

// Every token carries its own trailing space, so they are simply joined. Rows marked ft count only
// with fast transition on: for psk3 alone the table of this file gives "SAE ", and with ft "SAE
// FT-SAE ".
std::string akm_tokens(const akm_token *table, size_t n, unsigned akm, bool ft)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		if ((akm & table[i].words) && (!table[i].ft || ft))
			out += table[i].token;
	return out;
}

// ---- values ----

namespace {

// True for an empty text too, so callers test the length as well.
bool all_hex(std::string_view v)
{
	return v.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string hex_of(std::string_view v)
{
	std::string out;
	// The unsigned type matters: a signed byte above 127 would be widened to a negative number and
	// printed with more than two digits.
	for (unsigned char ch : v)
		out += vx_sprintf("%02x", ch);
	return out;
}

}  // namespace

// The supplicant reads quoted values as text and unquoted ones as hex. A value with a quote or a
// control character cannot be written between quotes and goes out as hex: a"b becomes 612262.
std::string supplicant_string(std::string_view v)
{
	if (no_control_chars(v) && v.find('"') == std::string_view::npos)
		return "\"" + std::string(v) + "\"";
	return hex_of(v);
}

// The length decides how a key is read: 10, 26 or 32 places must be hex digits and go out bare, 5,
// 13 or 16 are text and go out quoted. Ten characters that are not all hex are refused. The empty
// result means unusable, and wep_keys_ok uses it as its test.
std::string wep_key_value(std::string_view key)
{
	size_t n = key.size();
	if ((n == 10 || n == 26 || n == 32) && all_hex(key))
		return std::string(key);
	if ((n == 5 || n == 13 || n == 16) && no_control_chars(key))
		return "\"" + std::string(key) + "\"";
	return "";
}

int wep_default_index(std::string_view s)
{
	// The setting counts keys from 1, the files from 0. Unset or out of range falls back to the
	// first key.
	int k = wl_geti(s, "key");
	return k >= 1 && k <= 4 ? k - 1 : 0;
}

// ---- ciphers and modules ----

namespace {

constexpr struct {
	// The setting that switches the cipher on when it is "1".
	const char *flag;
	unsigned akm;  // selects the cipher without its flag
	// The group lists also name ciphers below the pairwise one, because the group cipher follows
	// the weakest member of a network. The mesh list differs in the first row only, where TKIP is
	// left out.
	const char *pairwise, *group, *mesh_group;
} ciphers[] = {
	{"ccmp", 0, "CCMP", "CCMP TKIP", "CCMP"},
	{"tkip", 0, "TKIP", "TKIP", "TKIP"},
	{"ccmp-256", 0, "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP", "CCMP-256 GCMP-256 GCMP CCMP"},
	{"gcmp-256", AKM_WPA3_192, "GCMP-256", "GCMP-256 GCMP CCMP", "GCMP-256 GCMP CCMP"},
	{"gcmp", AKM_WPA3_128, "GCMP", "GCMP CCMP", "GCMP CCMP"},
};

}  // namespace

// Fills the lists in the order of the table, from the flags and from key types that imply a
// cipher. A caller that needs no group list passes null.
void build_cipher_lists(std::string_view s, std::string &pairwise, std::string *group, bool mesh)
{
	unsigned akm = akm_of(s);
	pairwise.clear();
	if (group)
		group->clear();
	for (const auto &c : ciphers) {
		// A row with 0 for akm can be chosen by its flag alone.
		if (!wl_is(s, c.flag, "1") && !(akm & c.akm))
			continue;
		strspcattach(pairwise, c.pairwise);
		if (group)
			for (std::string_view w : foreach (mesh ? c.mesh_group : c.group))
				if (!strhas(*group, w))
					strspcattach(*group, w);
	}
}

void load_crypto_modules(std::string_view s)
{
	insmod("crypto_hash crypto_null aead ctr ccm cmac");
	// Protected management frames, optional (-1) or required (1), and the newer key types may ask
	// for GCM-based ciphers, so those modules are loaded only then.
	int mfp = wl_defi(s, "mfp", 0);
	if (mfp == 1 || mfp == -1 ||
	    (akm_of(s) & (AKM_PSK3 | AKM_OWE | AKM_WPA3 | AKM_WPA3_192 | AKM_WPA3_128 | AKM_SHA_CLASS)))
		insmod("gf128mul ghash-generic gcm");
}

// ---- checks ----

const value_kind wl_eapol_kind{"an EAPOL version (1 to 3)", [](std::string_view v) { return is_decimal(v, 1, 3); }};
// A length of 64 is what tells a key from a passphrase. write_ap_security makes the same
// distinction when it chooses between wpa_psk and wpa_passphrase, so the two must stay in step.
const value_kind wl_psk_kind{"a passphrase of 8 to 63 characters or a key of 64 hex digits", [](std::string_view v) {
				     return no_control_chars(v) &&
	                                    (v.size() == 64 ? all_hex(v) : v.size() >= 8 && v.size() <= 63);
			     }};

bool wl_setting_ok(const char *routine, std::string_view s, const char *name, const value_kind &kind,
                   const char *skipped)
{
	// Reads the setting as it is stored and knows no default; a caller that wants one has to apply
	// it before.
	std::string key = key_of(s, name);
	return check_value(routine, key.c_str(), nvram_safe_get(key), kind, skipped);
}

// Empty keys are allowed, even all four. The check ends at the first bad key, so later ones are
// not logged.
bool wep_keys_ok(const char *routine, std::string_view s, const char *skipped)
{
	static constexpr value_kind wep_kind{"a WEP key (5, 13 or 16 characters, or 10, 26 or 32 hex digits)",
	                                     [](std::string_view v) { return !wep_key_value(v).empty(); }};
	for (const char *name : {"key1", "key2", "key3", "key4"})
		if (!wl_get(s, name).empty() && !wl_setting_ok(routine, s, name, wep_kind, skipped))
			return false;
	return true;
}

namespace {

constexpr value_kind domain_kind{"a mobility domain (4 hex digits)",
                                 [](std::string_view v) { return v.size() == 4 && all_hex(v); }};
// hostapd reads what follows a '|' as options of the password.
constexpr value_kind sae_kind{"an SAE password without '|'", [](std::string_view v) {
				      return !v.empty() && no_control_chars(v) && v.find('|') == std::string_view::npos;
			      }};
// The configuration has one setting per line, so a line break inside a value would end it and
// begin another setting.
constexpr value_kind secret_kind{"a shared secret on one line",
                                 [](std::string_view v) { return !v.empty() && no_control_chars(v); }};
// 802.11r allows the identifier of the key holder at most 48 bytes.
constexpr value_kind nas_kind{"a NAS identifier (1 to 48 characters)",
                              [](std::string_view v) { return !v.empty() && v.size() <= 48 && no_control_chars(v); }};

bool setting_ok(const char *routine, std::string_view s, const char *name, const value_kind &kind)
{
	std::string skipped = "the interface " + std::string(s) + " is left out";
	return wl_setting_ok(routine, s, name, kind, skipped.c_str());
}

}  // namespace

// The writers further down put these values into the file without testing them again. The
// conditions here therefore have to match theirs: a setting that is written under some condition
// must be checked under the same one.
bool ap_security_ok(const char *routine, std::string_view s)
{
	unsigned akm = akm_of(s);
	if (akm & AKM_WEP)
		return wep_keys_ok(routine, s, ("the interface " + std::string(s) + " is left out").c_str());
	if (wl_is(s, "akm", "disabled") || !(akm & (AKM_WPA_FAMILY | AKM_RADIUS)))
		return true;
	// RADIUS is needed for the enterprise key types, and also when the radius word stands without
	// any of the WPA family. The first part is the same set of bits that makes write_ap_security
	// call radius_lines.
	bool radius = (akm & (AKM_WPA3_192 | AKM_WPA3_128 | AKM_WPA2_SHA256 | AKM_WPA2_SHA384 | AKM_ENTERPRISE)) ||
	              !(akm & AKM_WPA_FAMILY);
	if (radius &&
	    !(setting_ok(routine, s, "radius_ipaddr", kind::ip_address) &&
	      setting_ok(routine, s, "radius_port", kind::port) && setting_ok(routine, s, "radius_key", secret_kind)))
		return false;
	if (!(akm & AKM_WPA_FAMILY))
		return true;
	// The result is dropped on purpose: the call is there to apply the default, because the check
	// below reads the stored setting.
	wl_def(s, "eapol_version", "1");
	// The SAE password is used only when no other passphrase type is chosen. With psk2 and psk3
	// together, both use wpa_psk, and that is the one checked.
	bool sae_only = (akm & AKM_PSK3) && !(akm & (AKM_PERSONAL | AKM_PSK2_SHA256));
	// Each line passes when its condition does not apply or the setting is good. The first failure
	// ends the chain, so a single setting is logged.
	return setting_ok(routine, s, "eapol_version", wl_eapol_kind) &&
	       (!sae_only || setting_ok(routine, s, "sae_key", sae_kind)) &&
	       (sae_only || !(akm & AKM_PSK_ANY) || setting_ok(routine, s, "wpa_psk", wl_psk_kind)) &&
	       (!wl_is(s, "ft", "1") || !(akm & AKM_WPA_FAMILY & ~AKM_OWE) ||
	        (setting_ok(routine, s, "domain", domain_kind) && setting_ok(routine, s, "nas", nas_kind)));
}

// ---- the lines ----

namespace {

constexpr const char *tag = "write_hostapd_conf";

// hostapd's level 0 is the most talkative, hence a setting of "3" becomes 0. An unset value gives
// 2, while one that is set to something else writes no level line at all.
void logger_lines(conf_file &c, std::string_view s)
{
	conf_put(c, "logger_syslog=-1\n");
	std::string key = key_of(s, "wpa_debug");
	if (!nvram_exists(key)) {
		conf_put(c, "logger_syslog_level=2\n");
	} else {
		std::string d = nvram_safe_get(key);
		const char *level = d == "1" ? "1" : d == "2" ? "2" : d == "3" ? "0" : nullptr;
		if (level)
			conf_printf(c, "logger_syslog_level=%s\n", level);
	}
	conf_put(c, "logger_stdout=-1\nlogger_stdout_level=2\n");
}

void wep_lines(conf_file &c, std::string_view s)
{
	wl_radio_led(s, 30, 0);
	logger_lines(c, s);
	std::string mode = wl_get(s, "authmode");
	// A bit field: 1 is open, 2 is shared key, 3 allows both.
	conf_printf(c, "auth_algs=%s\n", mode == "shared" ? "2" : mode == "auto" ? "3" : "1");
	for (int i = 1; i <= 4; i++) {
		std::string key = wep_key_value(wl_get(s, vx_sprintf("key%d", i).c_str()));
		if (!key.empty())
			conf_printf(c, "wep_key%d=%s\n", i - 1, key.c_str());
	}
	conf_printf(c, "wep_default_key=%d\n", wep_default_index(s));
}

// A server of the RADIUS lines, when its settings are usable; an optional
// one that is not is left out with a log line.
bool server_lines(conf_file &c, std::string_view s, const char *kind, const char *prefix, bool required)
{
	std::string addr = wl_get(s, vx_sprintf("%s_ipaddr", prefix).c_str());
	std::string port = wl_get(s, vx_sprintf("%s_port", prefix).c_str());
	std::string secret = wl_get(s, vx_sprintf("%s_key", prefix).c_str());
	if (!required &&
	    !((is_ipv4(addr) || is_ipv6(addr)) && is_port(port) && !secret.empty() && no_control_chars(secret))) {
		vx_loginfo(tag, "the %s server %s of %s is not usable; it is left out", prefix, log_value(addr).c_str(),
		           std::string(s).c_str());
		return false;
	}
	conf_printf(c, "%s_server_addr=%s\n%s_server_port=%s\n%s_server_shared_secret=%s\n", kind, addr.c_str(), kind,
	            port.c_str(), kind, secret.c_str());
	return true;
}

void radius_lines(conf_file &c, std::string_view s)
{
	// The address hostapd reports as its own is the configured one, else that of the WAN, else
	// that of the LAN. Only a configured one is also bound as the client address.
	std::string local = wl_def(s, "local_ip", "0.0.0.0"), own;
	if (local != "0.0.0.0" && is_ipv4(local)) {
		conf_printf(c, "radius_client_addr=%s\n", local.c_str());
		own = local;
	} else if (nvram_match("wan_proto", "disabled") || (own = get_wan_ipaddr()).empty() || own == "0.0.0.0") {
		own = get_lan_ipaddr();
	}
	std::string retry = wl_def(s, "radius_retry", "600");
	conf_printf(c, "own_ip_addr=%s\neap_server=0\nauth_algs=1\nradius_retry_primary_interval=%s\n", own.c_str(),
	            is_decimal(retry, 0, 86400) ? retry.c_str() : "600");
	conf_put(c, hostapd_eap_get_types());
	server_lines(c, s, "auth", "radius", true);
	std::string second = wl_def(s, "radius2_ipaddr", "0.0.0.0");
	// An unset second server is passed over here, so that it causes no log line.
	if (!second.empty() && second != "0.0.0.0" && !wl_get(s, "radius2_port").empty())
		server_lines(c, s, "auth", "radius2", false);
	if (wl_is(s, "acct", "1"))
		server_lines(c, s, "acct", "acct", false);
}

// A row is added once however many of its bits are set, so psk2-sha256 next to a personal type
// still gives a single FT-PSK.
constexpr akm_token ap_tokens[] = {
	{AKM_PERSONAL, "WPA-PSK ", false},
	{AKM_PSK3, "SAE ", false},
	{AKM_OWE, "OWE ", false},
	{AKM_PSK2_SHA256, "WPA-PSK-SHA256 ", false},
	{AKM_ENTERPRISE, "WPA-EAP ", false},
	{AKM_WPA2_SHA256, "WPA-EAP-SHA256 ", false},
	{AKM_WPA2_SHA384, "WPA-EAP-SHA384 ", false},
	{AKM_WPA3_128, "WPA-EAP-SUITE-B ", false},
	{AKM_WPA3_192, "WPA-EAP-SUITE-B-192 ", false},
	{AKM_PSK3, "FT-SAE ", true},
	{AKM_PSK2_SHA256 | AKM_PERSONAL, "FT-PSK ", true},
	{AKM_WPA3_192, "FT-EAP-SHA384 ", true},
	{AKM_WPA2_SHA256 | AKM_WPA3_128 | AKM_WPA2_SHA384 | AKM_ENTERPRISE, "FT-EAP ", true},
};

// Cached keys let a station return without the whole exchange. They stay allowed for the listed
// key types; for the others both forms of caching are switched off.
void caching_rule(conf_file &c, unsigned akm)
{
	conf_put(c,
	         akm & (AKM_SAE_CLASS | AKM_WPA3_192 | AKM_WPA3_128) ? "okc=1\n" : "okc=0\ndisable_pmksa_caching=1\n");
}

// A number setting's line, left out when the value is no number.
void number_line(conf_file &c, std::string_view s, const char *line_key, const char *name, const char *def)
{
	std::string v = def ? wl_def(s, name, def) : wl_get(s, name);
	if (is_decimal(v, -1000000000, 1000000000))
		conf_printf(c, "%s=%s\n", line_key, v.c_str());
}

// Writes the part of a section that belongs to WPA, in one pass over the settings. It relies on
// ap_security_ok for passphrases, domain and RADIUS values.
void write_ap_security(conf_file &c, std::string_view s)
{
	unsigned akm = akm_of(s);
	wl_radio_led(s, 30, 0);
	std::string br = getBridge(std::string(s).c_str());
	if (wl_is(s, "bridged", "1") && !br.empty())
		conf_printf(c, "bridge=%s\n", br.c_str());
	logger_lines(c, s);
	conf_printf(c, "eapol_version=%s\neapol_key_index_workaround=0\n", wl_def(s, "eapol_version", "1").c_str());
	if (wl_defi(s, "disable_eapol_key_retries", 0) == 1)
		conf_put(c, "wpa_disable_eapol_key_retries=1\n");
	if (wl_is(s, "ssid_protection", "1"))
		conf_put(c, "ssid_protection=1\n");
	// A bit field: 1 for the first WPA, 2 for all later types. "psk psk2" gives 3 and psk3 alone
	// gives 2.
	conf_printf(c, "wpa=%d\n",
	            (akm & (AKM_WPA | AKM_PSK) ? 1 : 0) + (akm & AKM_WPA_FAMILY & ~AKM_WPA & ~AKM_PSK ? 2 : 0));
	store_akm_flags(s, akm, AKM_WPA_FAMILY);

	// w is the value for protected management frames, and -1 means that no line is written.
	int mfp = wl_defi(s, "mfp", 0), w = -1;
	bool modern = akm & AKM_MODERN, strict = true;
	// The first match wins. Modern types alone require protection; mixed with legacy ones they
	// only offer it, unless mfp is 1. Thus psk2 with psk3 and mfp 0 gives 1, so that older
	// stations can still join.
	if (modern && !(akm & AKM_LEGACY))
		w = 2;
	else if (mfp == 1)
		w = 2;
	else if (mfp == -1 || modern)
		w = 1;
	else if (strict = false; wl_defi(s, "mbo", 0) == 1)
		w = 1;
	else if (mfp == 0)
		w = 0;
	if (w >= 0)
		conf_printf(c, "ieee80211w=%d\n", w);
	// Where protection is merely offered, this still demands it of stations that use SAE.
	if (strict && (akm & AKM_WPA3_CLASS))
		conf_put(c, "sae_require_mfp=1\n");

	// The same split as sae_only in ap_security_ok, which has tested whichever value is used here.
	if ((akm & AKM_PSK3) && !(akm & (AKM_PERSONAL | AKM_PSK2_SHA256))) {
		conf_printf(c, "sae_password=%s\n", wl_get(s, "sae_key").c_str());
	} else if (akm & AKM_PSK_ANY) {
		std::string p = wl_get(s, "wpa_psk");
		conf_printf(c, "%s=%s\n", p.size() == 64 ? "wpa_psk" : "wpa_passphrase", p.c_str());
	}
	bool ft = wl_is(s, "ft", "1");
	conf_printf(c, "wpa_key_mgmt=%s\n", akm_tokens(ap_tokens, std::size(ap_tokens), akm, ft).c_str());
	if (akm & AKM_OWE) {
		std::string o = wl_get(s, "owe_ifname");
		if (is_ifname(o))
			conf_printf(c, "owe_transition_ifname=%s\n", o.c_str());
		conf_put(c, "owe_groups=19 20 21\n");
	}
	if (akm & AKM_PSK3)
		conf_put(c, "sae_groups=19 20 21\n");
	// OWE has no fast transition, so a section with OWE alone gets none of these lines.
	if (ft && (akm & (AKM_WPA_FAMILY & ~AKM_OWE))) {
		conf_printf(c,
		            "nas_identifier=%s\nmobility_domain=%s\nft_over_ds=%d\nft_psk_generate_local=1\npmk_r1_"
		            "push=1\n",
		            wl_get(s, "nas").c_str(), wl_get(s, "domain").c_str(), wl_defi(s, "ft_over_ds", 0) ? 1 : 0);
		conf_printf(c, "reassociation_deadline=%d\n", wl_defi(s, "deadline", 1000));
	}
	if (akm & (AKM_WPA3_192 | AKM_WPA3_128 | AKM_WPA2_SHA256 | AKM_WPA2_SHA384 | AKM_ENTERPRISE)) {
		conf_put(c, "ieee8021x=1\n");
		radius_lines(c, s);
	}

	std::string pairwise;
	// The flags come first; only if they yield nothing is the single "crypto" setting used further
	// down.
	build_cipher_lists(s, pairwise, nullptr, false);
	if (!pairwise.empty()) {
		conf_printf(c, "wpa_pairwise=%s\n", pairwise.c_str());
		// With both suites chosen the 192-bit one decides, as only one management cipher can be
		// named.
		if (akm & AKM_WPA3_192)
			conf_put(c, "group_mgmt_cipher=BIP-GMAC-256\nokc=1\n");
		else if (akm & AKM_WPA3_128)
			conf_put(c, "group_mgmt_cipher=BIP-GMAC-128\nokc=1\n");
		else if (mfp == -1 || mfp == 1 || (akm & (AKM_SAE_CLASS | AKM_SHA_CLASS))) {
			conf_put(c, "group_mgmt_cipher=AES-128-CMAC\n");
			caching_rule(c, akm);
		} else {
			conf_put(c, "okc=0\ndisable_pmksa_caching=1\n");
		}
	} else {
		// hostapd keeps HT off for a TKIP-only BSS by itself; a line here
		// would switch it off for the whole radio.
		static constexpr struct {
			// The value of "crypto", the flags that stand for it and the cipher words for the
			// line.
			const char *crypto, *flags, *line;
		} forms[] = {
			{"aes", "ccmp", "CCMP"},  {"ccmp-256", "ccmp-256", "CCMP-256"},
			{"gcmp", "gcmp", "GCMP"}, {"gcmp-256", "gcmp-256", "GCMP-256"},
			{"tkip", "tkip", "TKIP"}, {"tkip+aes", "ccmp tkip", "TKIP CCMP"},
		};
		std::string crypto = wl_get(s, "crypto");
		for (const auto &f : forms)
			if (crypto == f.crypto) {
				// Stores the matching flags as well, so the next run finds them through
				// build_cipher_lists. For "tkip+aes" these are ccmp and tkip. A value outside the
				// table writes no pairwise line.
				for (std::string_view flag : foreach (f.flags))
					wl_set(s, std::string(flag).c_str(), "1");
				conf_printf(c, "wpa_pairwise=%s\n", f.line);
			}
		caching_rule(c, akm);
	}
	number_line(c, s, "wpa_group_rekey", "wpa_gtk_rekey", nullptr);
	number_line(c, s, "wpa_strict_rekey", "wpa_strict_rekey", "0");
}

}  // namespace

// The branches are tried in the same order as in ap_security_ok: WEP wins over everything else,
// and RADIUS counts by itself only without a WPA type, giving plain 802.1X. With no known word
// nothing is written and the network is open.
void write_ap_section_security(conf_file &c, std::string_view s)
{
	unsigned akm = akm_of(s);
	if (akm & AKM_WEP)
		wep_lines(c, s);
	else if (wl_is(s, "akm", "disabled"))
		return;
	else if (akm & AKM_WPA_FAMILY)
		write_ap_security(c, s);
	else if (akm & AKM_RADIUS) {
		conf_put(c, "ieee8021x=1\n");
		radius_lines(c, s);
	}
}
