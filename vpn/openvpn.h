// What the OpenVPN server and client share: the daemon's launch, the lines
// both configurations write alike and the start of their scripts.
#pragma once

#include "platform/conf.h"

#include <string>
#include <string_view>

// Routing table 10 emptied: its routes and every rule that leads to it.
void flush_vpn_table();

// openvpn from "/tmp/NAME/openvpn.conf", as a daemon, under program's name.
void launch_openvpn(const char *program, const char *name);

// The kernel modules of the tunnel's ciphers, one modprobe each, in order;
// failures do not matter (a module may be built in or missing).
void ovpn_modprobe(std::string_view before_chacha, std::string_view after_chacha);

// The setting PREFIX_KEY of one side ("openvpn", "openvpncl"), for a line of
// its configuration: it never starts a line of its own.
std::string ovpn_value(const char *prefix, const char *key);
bool ovpn_is_udp(std::string_view proto);

// "data-ciphers A:B:C", compression, "tun-mtu" and fragment or "mtu-disc",
// and the TLS key line ("tls-auth DIR/ta.key DIRECTION" and the crypt forms).
void ovpn_data_ciphers(conf_file &c, const char *prefix);
void ovpn_compression(conf_file &c, const char *prefix);
void ovpn_mtu(conf_file &c, const char *prefix, bool udp);
void ovpn_tls_key(conf_file &c, const char *prefix, const char *dir, int direction);

// The lines of a generated file as a table: a row is written when every
// condition bit of `all` is set and none of `none`. Its text is written as it
// stands, or, with keys (blank-separated), with each "%s" the value of the
// next of those settings (and the row left out while one is empty); a row
// with a writer calls it instead.
struct ovpn_row {
	unsigned all, none;
	const char *text;
	const char *key = nullptr;
	void (*write)(conf_file &) = nullptr;
};
void ovpn_rows(conf_file &c, unsigned have, const ovpn_row *rows, size_t n);
template <size_t N> void ovpn_rows(conf_file &c, unsigned have, const ovpn_row (&rows)[N])
{
	ovpn_rows(c, have, rows, N);
}

// Condition bit i is set when setting conds[i].key equals conds[i].value.
struct ovpn_cond {
	const char *key, *value;
};
unsigned ovpn_conditions(const ovpn_cond *conds, size_t n);
template <size_t N> unsigned ovpn_conditions(const ovpn_cond (&conds)[N])
{
	return ovpn_conditions(conds, N);
}

// A program run with the words of a format (argv_of), each "%s" a value;
// logged, for a daemon.
int ovpn_run(const char *fmt, std::initializer_list<std::string_view> values = {}, bool logged = false);

// A generated file: head, the rows, then the user's own text (the setting
// own_key, when given) and a line end.
int ovpn_write(const char *path, unsigned mode, unsigned have, const ovpn_row *rows, size_t n, const char *head,
               const char *own_key = nullptr);
template <size_t N> int ovpn_write(const char *path, unsigned mode, unsigned have, const ovpn_row (&rows)[N],
                                   const char *head, const char *own_key = nullptr)
{
	return ovpn_write(path, mode, have, rows, N, head, own_key);
}

// The key lines both configurations start with: the static key, else the
// PKCS#12 bundle, else CA, certificate and key, each file DIR/NAME of a
// setting that is not empty; the server's DH file goes before the last two.
struct ovpn_keys {
	const char *prefix, *dir, *cert_key, *cert_file, *key_key, *key_file;
};
void ovpn_key_lines(conf_file &c, const ovpn_keys &k);

// Every generated script starts so: openvpn runs its scripts with neither a
// PATH nor its own environment, and they call nvram, service, get_wanface
// and the firmware commands.
inline constexpr const char ovpn_script_head[] = "#!/bin/sh\nPATH=/sbin:/usr/sbin:/bin:/usr/bin\nexport PATH\n";

// The lines of a route-up script that keep multicast out of a tap tunnel.
inline constexpr const char ovpn_block_multicast[] =
	"insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n"
	"ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n"
	"ebtables -t nat -I POSTROUTING -o $dev --pkttype-type multicast -j DROP\n";
