// The station file of a client, mesh or ad-hoc interface,
// "/tmp/<if>_wpa_supplicant.conf", and its certificate files.
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "wireless/wifi.h"

#include <cstdlib>

namespace {

constexpr const char *tag = "write_supplicant_conf";

// The network name a legacy station is started for, in place of "%s_ssid".
const char *given_ssid;

bool vht_allowed(std::string_view m, bool axg)
{
	return strhas("ac-only acn-mixed ax-only ax6-only ax5-only xacn-mixed mixed", m) || (axg && m == "axg-only");
}

bool ht_allowed(std::string_view m)
{
	return strhas("n-only n2-only ac-only acn-mixed xacn-mixed ax-only ax6-only ax5-only n5-only na-only ng-only "
	              "mixed axg-only",
	              m);
}

// A setting as wpa_supplicant reads it back (quoted or hex).
std::string str(std::string_view s, const char *name)
{
	return supplicant_string(given_ssid && std::string_view(name) == "ssid" ? given_ssid : wl_get(s, name));
}

void sgi_line(conf_file &c, const std::string &s)
{
	if ((is_mt7615(s) || is_mt7915(s) || is_mt7921(s) || is_mt7603(s) || is_mt76x0(s) || is_mt76x2(s)) &&
	    has_ac(s) && strhas("ac-only ax-only ax5-only acn-mixed xacn-mixed mixed", wl_get(s, "net_mode"))) {
		wl_def(s, "subf", "0");
		wl_def(s, "mubf", "0");
		wl_def(s, "shortgi", "1");
	}
	if (is_mac80211(s) && wl_is(s, "shortgi", "0"))
		conf_put(c, "\tdisable_sgi=1\n");
}

void bssid_line(conf_file &c, const std::string &s)
{
	std::string b = vx_truncate(wl_get(s, "bssid"), 31), packed;
	for (char ch : b)
		if (ch != ' ')
			packed += ch;
	if (packed.size() == 17 && packed != "00:00:00:00:00:00" && is_mac(packed))
		conf_printf(c, "\tbssid=%s\n", packed.c_str());
}

void ibss_mesh_params(conf_file &c, const std::string &s, bool adhoc, bool mesh)
{
	int f = atoi(wl_def(s, "channel", "0").c_str());
	int beacon = atoi(wl_def(s, "bcn", "100").c_str());
	if (!wl_get(s, "vifs").empty() && has_beacon_limit(s) && beacon < 100)
		beacon = 100;
	conf_printf(c, "\tbeacon_int=%d\n\tdtim_period=%d\n", beacon, atoi(wl_def(s, "dtim", "2").c_str()));
	if (mesh) {
		conf_printf(c, "\tmode=5\n\tmesh_fwding=%d\n", wl_defi(s, "mesh_fwding", 1));
		conf_printf(c, "\tmesh_basic_rates=%s\n", rates_for(s, f, true).basic);
	} else {
		conf_put(c, "\tmode=1\n");
	}
	conf_printf(c, "\tfixed_freq=1\n\tfrequency=%d\n", f);
	std::string bw = wl_def(s, "channelbw", "20"), width = "20";
	int sign = 0, steps = 0;
	if (strhas("40 2040 80 80+80 160", bw)) {
		std::string d = get_channeloffset(s, sign, steps);
		// No pair (an automatic channel) keeps 20 MHz.
		if (d.size() > 2) {
			width = d.substr(2);
			conf_put(c, "\tht40=1\n");
		}
	}
	conf_printf(c, "\thtmode=HT%s\n", width.c_str());
	if (width != "20" && strhas("80 80+80 160", bw)) {
		int centre = f + 5 * steps;
		conf_printf(c, "\tvht=1\n\tmax_oper_chwidth=%d\n\tvht_center_freq1=%d\n",
		            bw == "80"    ? 1
		            : bw == "160" ? 2
		                          : 3,
		            centre);
		if (bw == "80+80")
			conf_printf(c, "\tvht_center_freq2=%d\n", wl_geti(s, "channel2"));
	}
	std::string cell = wl_get(s, "cellid");
	if (adhoc && is_mac(cell))
		conf_printf(c, "\tbssid=%s\n", cell.c_str());
}

void network_head(conf_file &c, const std::string &s, bool adhoc, bool mesh)
{
	sgi_line(c, s);
	conf_printf(c, "\tssid=%s\n", str(s, "ssid").c_str());
	if (adhoc || mesh) {
		ibss_mesh_params(c, s, adhoc, mesh);
	} else {
		bssid_line(c, s);
		conf_put(c, "\tscan_ssid=1\n");
	}
}

void cipher_lines(conf_file &c, const std::string &s, bool mesh)
{
	std::string pairwise, group;
	build_cipher_lists(s, pairwise, &group, mesh);
	if (!pairwise.empty()) {
		conf_printf(c, "\tpairwise=%s\n\tgroup=%s\n", pairwise.c_str(), group.c_str());
		return;
	}
	static constexpr struct {
		const char *crypto, *flags, *pairwise, *group;
	} forms[] = {
		{"aes", "ccmp", "CCMP", nullptr},
		{"tkip", "tkip", "TKIP", "TKIP"},
		{"ccmp-256", "ccmp-256", "CCMP-256", "CCMP-256"},
		{"gcmp", "gcmp", "GCMP", "GCMP"},
		{"gcmp-256", "gcmp-256", "GCMP-256", "GCMP-256"},
		{"tkip+aes", "ccmp tkip", "CCMP TKIP", "CCMP TKIP"},
	};
	std::string crypto = wl_get(s, "crypto");
	for (const auto &f : forms)
		if (crypto == f.crypto) {
			for (std::string_view flag : foreach (f.flags))
				wl_set(s, std::string(flag).c_str(), "1");
			conf_printf(c, "\tpairwise=%s\n\tgroup=%s\n", f.pairwise,
			            f.group ? f.group
			            : mesh  ? "CCMP"
			                    : "CCMP TKIP");
		}
}

constexpr akm_token client_tokens[] = {
	{AKM_PERSONAL, "WPA-PSK ", false}, {AKM_PSK2_SHA256, "WPA-PSK-SHA256 ", false},
	{AKM_PSK3, "SAE ", false},         {AKM_PSK3, "FT-SAE ", true},
	{AKM_PERSONAL, "FT-PSK ", true},
};

constexpr unsigned eap_words =
	AKM_WPA | AKM_WPA2 | AKM_WPA3 | AKM_WPA3_192 | AKM_WPA3_128 | AKM_WPA2_SHA256 | AKM_WPA2_SHA384;

constexpr akm_token eap_tokens[] = {
	{AKM_ENTERPRISE, "WPA-EAP ", false},
	{AKM_WPA2_SHA256, "WPA-EAP-SHA256 ", false},
	{AKM_WPA2_SHA384, "WPA-EAP-SHA384 ", false},
	{AKM_WPA3_128, "WPA-EAP-SUITE-B ", false},
	{AKM_WPA3_192, "WPA-EAP-SUITE-B-192 ", false},
	{AKM_WPA3_128 | AKM_WPA2_SHA256 | AKM_ENTERPRISE, "FT-EAP ", true},
	{AKM_WPA3_192 | AKM_WPA2_SHA384, "FT-EAP-SHA384 ", true},
	{AKM_8021X, "IEEE8021X ", false},
};

void eap_key_mgmt(conf_file &c, const std::string &s)
{
	unsigned akm = akm_of(s);
	std::string pairwise, group;
	build_cipher_lists(s, pairwise, &group, false);
	if (!pairwise.empty() && (akm & eap_words))
		conf_printf(c, "\tpairwise=%s\n\tgroup=%s\n", pairwise.c_str(), group.c_str());
	std::string tokens = akm_tokens(eap_tokens, std::size(eap_tokens), akm, wl_is(s, "ft", "1"));
	// An empty list is refused; without the line the daemon tries WPA-EAP.
	if (!tokens.empty())
		conf_printf(c, "\tkey_mgmt=%s\n", tokens.c_str());
	if (!(akm & eap_words))
		return;
	int mfp = wl_defi(s, "mfp", 0);
	unsigned modern = AKM_WPA3 | AKM_WPA3_192 | AKM_WPA3_128 | AKM_WPA2_SHA256 | AKM_WPA2_SHA384;
	if (mfp == 1 || ((akm & modern) && !(akm & (AKM_PERSONAL | AKM_WPA | AKM_WPA2))))
		conf_put(c, "\tieee80211w=2\n");
	else if ((akm & modern) || mfp == -1)
		conf_put(c, "\tieee80211w=1\n");
	else if (mfp == 0)
		conf_put(c, "\tieee80211w=0\n");
}

// A credential of S's EAP settings ("tls8021xuser" of S).
std::string cred(const std::string &s, const char *name)
{
	return nvram_prefix_get(name, s);
}

void string_line(conf_file &c, const char *key, const std::string &value)
{
	conf_printf(c, "\t%s=%s\n", key, supplicant_string(value).c_str());
}

void optional_lines(conf_file &c, const std::string &s, const char *method)
{
	std::string phase2 = cred(s, vx_sprintf("%s8021xphase2", method).c_str());
	std::string anon = cred(s, vx_sprintf("%s8021xanon", method).c_str());
	if (!phase2.empty())
		string_line(c, "phase2", phase2);
	if (!anon.empty())
		string_line(c, "anonymous_identity", anon);
}

// The certificate directory "/tmp/<if>", private to root.
std::string cert_dir(const std::string &s)
{
	std::string dir = "/tmp/" + s;
	vx_mkdir(dir.c_str(), 0700);
	vx_chmod(dir.c_str(), 0700);
	return dir;
}

void ca_cert(conf_file &c, const std::string &s, const char *key)
{
	std::string path = cert_dir(s) + "/ca.pem";
	write_nvram(path.c_str(), s + "_" + key);
	conf_printf(c, "\tca_cert=\"%s\"\n", path.c_str());
}

void eap_networks(conf_file &c, const std::string &s, bool with_sgi)
{
	unsigned akm = akm_of(s);
	static constexpr struct {
		unsigned bit;
		const char *method, *eap;
	} methods[] = {{AKM_TLS, "tls", "TLS"},
	               {AKM_PEAP, "peap", "PEAP"},
	               {AKM_TTLS, "ttls", "TTLS"},
	               {AKM_LEAP, "leap", "LEAP"}};
	for (const auto &m : methods) {
		if (!(akm & m.bit))
			continue;
		conf_put(c, "network={\n");
		if (with_sgi)
			sgi_line(c, s);
		conf_printf(c, "\tssid=%s\n", str(s, "ssid").c_str());
		bssid_line(c, s);
		conf_put(c, "\tscan_ssid=1\n");
		eap_key_mgmt(c, s);
		conf_printf(c, "\teap=%s\n", m.eap);
		std::string prefix = m.method;
		if (m.bit == AKM_LEAP)
			conf_put(c, "\tauth_alg=LEAP\n\tproto=WPA RSN\n");
		string_line(c, "identity", cred(s, (prefix + "8021xuser").c_str()));
		if (m.bit == AKM_TLS) {
			std::string dir = cert_dir(s);
			static constexpr const char *files[][2] = {
				{"tls8021xca", "ca.pem"}, {"tls8021xpem", "user.pem"}, {"tls8021xprv", "user.prv"}};
			for (const auto &f : files)
				write_nvram((dir + "/" + f[1]).c_str(), s + "_" + f[0]);
			conf_printf(c,
			            "\tca_cert=\"%s/ca.pem\"\n\tclient_cert=\"%s/user.pem\"\n\tprivate_key=\"%s/"
			            "user.prv\"\n",
			            dir.c_str(), dir.c_str(), dir.c_str());
			string_line(c, "private_key_passwd", cred(s, "tls8021xpasswd"));
			conf_put(c, "\teapol_flags=3\n");
		} else {
			string_line(c, "password", cred(s, (prefix + "8021xpasswd").c_str()));
		}
		if (m.bit == AKM_PEAP) {
			if (!cred(s, "peap8021xca").empty())
				ca_cert(c, s, "peap8021xca");
			std::string phase1 = cred(s, "peap8021xphase1");
			string_line(c, "phase1", phase1.empty() ? "peapver=0" : phase1);
		}
		if (m.bit == AKM_TTLS && !cred(s, "ttls8021xca").empty())
			ca_cert(c, s, "ttls8021xca");
		optional_lines(c, s, m.method);
		std::string addopt = cred(s, (prefix + "8021xaddopt").c_str());
		if (!addopt.empty())
			conf_printf(c, "\t%s\n", addopt.c_str());
		conf_put(c, "}\n");
	}
}

void personal_network(conf_file &c, const std::string &s, unsigned akm, bool adhoc, bool mesh, bool legacy)
{
	std::string mode = wl_get(s, "net_mode");
	// A legacy driver takes no width lines.
	if (!legacy) {
		if (!vht_allowed(mode, true))
			conf_put(c, "\tdisable_vht=1\n");
		if (!ht_allowed(mode))
			conf_put(c, "\tdisable_ht=1\n");
		else
			conf_printf(c, "\tsmps=%d\n", wl_defi(s, "smps", 0));
		if (atoi(wl_get(s, "channelbw").c_str()) < 40)
			conf_put(c, "\tdisable_ht40=1\n");
	}
	network_head(c, s, adhoc, mesh);
	std::string bg = legacy ? "" : wl_get(s, "bgscan_mode");
	if (bg == "simple" || bg == "learn") {
		int shortint = wl_geti(s, "bgscan_short_int"), threshold = wl_geti(s, "bgscan_threshold"),
		    longint = wl_geti(s, "bgscan_long_int");
		conf_printf(c, "\tbgscan=\"%s:%d:%d:%d", bg.c_str(), shortint ? shortint : 30,
		            threshold ? threshold : -45, longint ? longint : 300);
		if (bg == "learn")
			conf_printf(c, ":/tmp/%s_bgscan.db", s.c_str());
		conf_put(c, "\"\n");
	}
	bool ft = wl_is(s, "ft", "1");
	conf_printf(c, "\tkey_mgmt=%s\n", akm_tokens(client_tokens, std::size(client_tokens), akm, ft).c_str());
	int mfp = wl_defi(s, "mfp", 0);
	bool sae_sha = !legacy && (akm & (AKM_PSK2_SHA256 | AKM_PSK3)), personal = akm & AKM_PERSONAL;
	if (mfp == 1 || (sae_sha && !personal))
		conf_put(c, "\tieee80211w=2\n");
	else if (mfp == -1 || sae_sha)
		conf_put(c, "\tieee80211w=1\n");
	else if (mfp == 0)
		conf_put(c, "\tieee80211w=0\n");
	if (mesh)
		conf_put(c, "\tnoscan=1\n");
	cipher_lines(c, s, mesh && !legacy);
	bool rsn = akm & (AKM_PSK2 | AKM_PSK2_SHA256 | AKM_PSK3);
	conf_printf(c, "\tproto=%s\n", (akm & AKM_PSK) ? (rsn ? "WPA RSN" : "WPA") : "RSN");
	if ((akm & AKM_PSK3) && !(akm & (AKM_PERSONAL | AKM_PSK2_SHA256))) {
		conf_printf(c, "\tsae_password=%s\n", str(s, "sae_key").c_str());
	} else {
		std::string p = wl_get(s, "wpa_psk");
		conf_printf(c, p.size() == 64 ? "\tpsk=%s\n" : "\tpsk=\"%s\"\n", p.c_str());
	}
	conf_put(c, "}\n");
}

constexpr value_kind ssid_kind{"an SSID of 1 to 32 bytes",
                               [](std::string_view v) { return !v.empty() && v.size() <= 32; }};
constexpr const char *refused = "no station file is written";

bool setting_ok(const std::string &s, const char *name, const value_kind &kind)
{
	return wl_setting_ok(tag, s, name, kind, refused);
}

bool values_ok(const std::string &s, unsigned akm)
{
	bool sae_only = (akm & AKM_PSK3) && !(akm & (AKM_PERSONAL | AKM_PSK2_SHA256));
	return setting_ok(s, "ssid", ssid_kind) &&
	       (!(akm & (AKM_PSK_ANY | AKM_EAP_METHODS)) || setting_ok(s, "eapol_version", wl_eapol_kind)) &&
	       (!(akm & AKM_PSK_ANY) || sae_only || setting_ok(s, "wpa_psk", wl_psk_kind)) &&
	       (!(akm & AKM_WEP) || wep_keys_ok(tag, s, refused));
}

}  // namespace

char write_supplicant_conf(const std::string &s, bool adhoc, bool legacy, const char *ssid)
{
	given_ssid = ssid;
	wl_def(s, "akm", "disabled");
	wl_def(s, "eapol_version", "1");
	unsigned akm = akm_of(s);
	bool mesh = wl_is(s, "mode", "mesh");
	store_akm_flags(s, akm, AKM_PSK_ANY);
	load_crypto_modules(s);
	std::string path = "/tmp/" + s + "_wpa_supplicant.conf";
	bool open = wl_is(s, "akm", "disabled") || wl_is(s, "akm", "wep");
	if (!(akm & (AKM_PSK_ANY | AKM_EAP_METHODS)) && !open)
		return 0;
	if (!values_ok(s, akm))
		return 0;
	char kind = akm & AKM_PSK_ANY ? 'P' : akm & AKM_EAP_METHODS ? 'E' : 'O';
	conf_file c(path, 0600);  // it holds the key
	std::string eapol = wl_get(s, "eapol_version");
	const char *scan = adhoc && !legacy ? "ap_scan=2\n" : "ap_scan=1\n";
	// A legacy station's file always opens with its control socket and scan mode.
	if (legacy) {
		conf_printf(c, "ctrl_interface=/var/run/wpa_supplicant\n%s", scan);
		mesh = false;
		scan = "";
	}
	if (akm & AKM_PSK_ANY) {
		wl_radio_led(s, 30, 0);
		if (!mesh)
			conf_put(c, scan);
		conf_printf(c, "%sfast_reauth=1\neapol_version=%s\n",
		            legacy ? "" : "ctrl_interface=/var/run/wpa_supplicant\n", eapol.c_str());
		if (akm & AKM_PSK3)
			conf_put(c, legacy ? "\tsae_groups=19 20 21\n" : "sae_groups=19 20 21\n");
		conf_put(c, "network={\n");
		personal_network(c, s, akm, adhoc, mesh, legacy);
		if ((akm & AKM_PSK3) && wl_is(s, "ssid_protection", "1"))
			conf_put(c, "ssid_protection=1\n");
	} else if (akm & AKM_EAP_METHODS) {
		wl_radio_led(s, 30, 0);
		conf_printf(c, "%sfast_reauth=1\neapol_version=%s\n",
		            legacy ? "" : "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\n", eapol.c_str());
		eap_networks(c, s, !legacy);
	} else {
		bool wep = wl_is(s, "akm", "wep");
		if (wep)
			wl_radio_led(s, 30, 0);
		if (!legacy)
			conf_put(c, "ctrl_interface=/var/run/wpa_supplicant\n");
		if (!mesh)
			conf_put(c, scan);
		conf_put(c, "network={\n");
		std::string mode = wl_get(s, "net_mode");
		if (!vht_allowed(mode, false))
			conf_put(c, "\tdisable_vht=1\n");
		if (!ht_allowed(mode))
			conf_put(c, "\tdisable_ht=1\n");
		else if (atoi(wl_get(s, "channelbw").c_str()) < 40)
			conf_put(c, "\tdisable_ht40=1\n");
		network_head(c, s, adhoc, mesh);
		conf_put(c, "\tkey_mgmt=NONE\n");
		if (wep) {
			conf_printf(c, "auth_alg=%s\n", wl_is(s, "authmode", "shared") ? "SHARED" : "OPEN");
			// A legacy station numbers the keys it has from 0; the
			// transmit key keeps pointing at the same key.
			int tx = wep_default_index(s), n = 0, tx_at = 0;
			for (int i = 1; i <= 4; i++) {
				std::string key = wep_key_value(wl_get(s, vx_sprintf("key%d", i).c_str()));
				if (key.empty())
					continue;
				if (i - 1 == tx)
					tx_at = n;
				conf_printf(c, "wep_key%d=%s\n", legacy ? n : i - 1, key.c_str());
				n++;
			}
			conf_printf(c, "wep_tx_keyidx=%d\n", legacy ? tx_at : tx);
		}
		conf_put(c, "}\n");
	}
	fwritenvram(s + "_supplicantext", conf_stream(c));
	return conf_write(c) ? 0 : kind;
}
