// Configuration lines the OpenVPN server and client write alike.
#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "vpn/openvpn.h"

#include <string>

// Supplies the configuration lines, scripts and commands that the OpenVPN client and server share.
// A caller turns settings into condition bits with ovpn_conditions; ovpn_rows then writes the
// table rows those bits allow and fills in their values, and ovpn_write does so for a whole file.
// The helpers for keys, ciphers, compression and MTU take a prefix, "openvpncl" or "openvpn", to
// find the right settings.
void ovpn_modprobe(std::string_view before_chacha, std::string_view after_chacha)
{
	constexpr const char *chacha =
		"chacha20_generic chacha20_x86_64 chacha20_ssse3-x86_64 chacha20_avx512vl-x86_64 "
		"chacha20_avx2-x86_64 poly1305_generic poly1305_x86_64 chacha20poly1305";
	for (std::string_view list : {before_chacha, std::string_view(chacha), after_chacha})
		for (std::string_view m : foreach (list, " "))
			eval_va("modprobe", m);
}

std::string ovpn_value(const char *prefix, const char *key)
{
	std::string name = vx_sprintf("%s_%s", prefix, key);
	const char *routine = std::string_view(prefix) == "openvpncl" ? "start_openvpn" : "start_openvpnserver";
	return line_value(routine, name.c_str(), nvram_safe_get(name));
}

void ovpn_rows(conf_file &c, unsigned have, const ovpn_row *rows, size_t n)
{
	for (const ovpn_row *r = rows; r < rows + n; r++) {
		// A row needs every bit of "all" and no bit of "none"; 0 in both makes it unconditional.
		if ((have & r->all) != r->all || (have & r->none))
			continue;
		// Must come before text is read, as rows with a writer have a null text.
		if (r->write) {
			r->write(c);
			continue;
		}
		std::string line;
		std::string_view text = r->text;
		bool empty = false;
		// Each key fills the next "%s", so a row needs one per key. "remote %s %s" with "h" and
		// "1194" gives "remote h 1194"; one empty value drops the whole row.
		for (std::string_view key : foreach (r->key ? r->key : "", " ")) {
			size_t pct = text.find("%s");
			std::string name(key), v = line_value("openvpn", name.c_str(), nvram_safe_get(name));
			empty = empty || v.empty();
			line.append(text.substr(0, pct)).append(v);
			text.remove_prefix(pct + 2);
		}
		if (!empty)
			conf_put(c, line.append(text));
	}
}

// The text of own_key goes in last and as it stands, so it may span lines. A result other than 0
// means failure.
int ovpn_write(const char *path, unsigned mode, unsigned have, const ovpn_row *rows, size_t n, const char *head,
               const char *own_key)
{
	conf_file c(path, mode);
	conf_put(c, head);
	ovpn_rows(c, have, rows, n);
	if (own_key) {
		conf_put(c, nvram_safe_get(own_key));
		conf_put(c, "\n");
	}
	return conf_write(c);
}

// A static key excludes all other lines, and a PKCS#12 bundle stands in for ca, cert and key. The
// DH line precedes the bundle's return, so a server with a bundle keeps it.
void ovpn_key_lines(conf_file &c, const ovpn_keys &k)
{
	auto set = [&](const char *key) { return !nvram_empty(vx_sprintf("%s_%s", k.prefix, key)); };
	if (nvram_nmatch("2", "%s_tls_btn", k.prefix) && set("static")) {
		conf_printf(c, "secret %s/static.key\n", k.dir);
		return;
	}
	// Only the server has a DH file.
	if (set("dh") && nvram_nmatch("0", "%s_dh_btn", k.prefix))
		conf_printf(c, "dh %s/dh.pem\n", k.dir);
	if (nvram_nmatch("1", "%s_pkcs", k.prefix) && set("pkcs12")) {
		conf_printf(c, "pkcs12 %s/cert.p12\n", k.dir);
		return;
	}
	if (set("ca"))
		conf_printf(c, "ca %s/ca.crt\n", k.dir);
	if (set(k.cert_key))
		conf_printf(c, "cert %s/%s\n", k.dir, k.cert_file);
	if (set(k.key_key))
		conf_printf(c, "key %s/%s\n", k.dir, k.key_file);
}

unsigned ovpn_conditions(const ovpn_cond *conds, size_t n)
{
	unsigned have = 0;
	// The bit is the index, so a table must not exceed the 32 bits of the word.
	for (size_t i = 0; i < n; i++)
		if (nvram_match(conds[i].key, conds[i].value))
			have |= 1u << i;
	return have;
}

// No shell is involved: pipes and redirections do not work here, and a "%s" in fmt takes the next
// value.
int ovpn_run(const char *fmt, std::initializer_list<std::string_view> values, bool logged)
{
	return (logged ? _log_evalpid : _evalpid)(argv_of(fmt, values), nullptr, 0, nullptr);
}

bool ovpn_is_udp(std::string_view proto)
{
	return proto == "udp" || proto == "udp4" || proto == "udp6";
}

void ovpn_data_ciphers(conf_file &c, const char *prefix)
{
	std::string list = ovpn_value(prefix, "dc1");
	for (const char *k : {"dc2", "dc3"})
		if (std::string v = ovpn_value(prefix, k); !v.empty())
			list += ":" + v;
	list = vx_truncate(list, 127);
	if (!list.empty())
		conf_printf(c, "data-ciphers %s\n", list.c_str());
}

void ovpn_compression(conf_file &c, const char *prefix)
{
	std::string lzo = ovpn_value(prefix, "lzo");
	if (lzo == "off")
		return;
	if (lzo == "compress lz4" || lzo == "compress lz4-v2" || lzo == "compress")
		conf_printf(c, "%s\n", lzo.c_str());
	else
		conf_printf(c, "comp-lzo %s\n", lzo.c_str());
}

void ovpn_mtu(conf_file &c, const char *prefix, bool udp)
{
	if (std::string mtu = ovpn_value(prefix, "mtu"); !mtu.empty() && mtu != "0")
		conf_printf(c, "tun-mtu %s\n", mtu.c_str());
	std::string fragment = ovpn_value(prefix, "fragment");
	// openvpn accepts "fragment" over UDP alone, and mssfix is written just along with it.
	if (!udp || fragment.empty()) {
		conf_put(c, "mtu-disc yes\n");
		return;
	}
	conf_printf(c, "fragment %s\n", fragment.c_str());
	if (nvram_matchi(vx_sprintf("%s_mssfix", prefix), 1))
		conf_put(c, "mssfix\n");
}

// The two ends of tls-auth need opposite directions: the client passes 1, the server 0.
void ovpn_tls_key(conf_file &c, const char *prefix, const char *dir, int direction)
{
	if (nvram_empty(vx_sprintf("%s_tlsauth", prefix)))
		return;
	int button = nvram_geti(vx_sprintf("%s_tls_btn", prefix));
	if (button == 1)
		conf_printf(c, "tls-crypt %s/ta.key\n", dir);
	else if (button == 4)
		conf_printf(c, "tls-crypt-v2 %s/ta.key\n", dir);
	else if (button == 0)
		conf_printf(c, "tls-auth %s/ta.key %d\n", dir, direction);
}
