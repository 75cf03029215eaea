// 802.1X without a radio: the router's access-point file for RADIUS run by
// Debian's hostapd on the router's LAN port (its driver rewritten to the
// wired one), a RADIUS server beside it, and the router's station files run
// by wpa_supplicant on the client's port: PEAP and TLS authenticate.
#include "tests/e2e/harness.h"
#include "tests/need.h"
#include "tests/peers/wifi_refused.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

// A file written inside a side's namespaces (its private /tmp).
void put(const lab &l, side s, const std::string &path, const std::string &text)
{
	run_result r = l.run(s, {"sh", "-c", "mkdir -p \"${1%/*}\" && printf %s \"$2\" >\"$1\"", "sh", path, text});
	ASSERT_EQ(r.status, 0) << path << ": " << r.err;
}

// Waits up to seconds for text in a side's file.
bool appears(const lab &l, side s, const std::string &path, const std::string &text, int seconds)
{
	for (int i = 0; i < seconds * 10; i++) {
		if (l.read(s, path).value_or("").find(text) != std::string::npos)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return false;
}

// The router's file with the lines Debian's 2.10 lacks removed, and the
// replacements made.
std::string adapted(const std::string &text, const std::vector<std::pair<std::string, std::string>> &replace,
                    const char *const *refused, size_t n)
{
	std::istringstream in(text);
	std::string out;
	for (std::string line; std::getline(in, line);) {
		bool drop = line.starts_with("bridge=");
		for (size_t i = 0; i < n; i++)
			drop |= line.find_first_not_of("\t") != std::string::npos &&
			        line.compare(line.find_first_not_of("\t"), strlen(refused[i]) + 1,
			                     std::string(refused[i]) + "=") == 0;
		for (const auto &[from, to] : replace)
			if (line == from)
				line = to;
		if (!drop)
			out += line + "\n";
	}
	return out;
}

// A test certificate authority with a server and a client certificate, in
// the router's /tmp/pki.
constexpr const char *make_pki =
	"set -e; mkdir -p /tmp/pki; cd /tmp/pki\n"
	"openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null\n"
	"for n in server client; do\n"
	"  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null\n"
	"  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2 2>/dev/null\n"
	"done\n";

constexpr const char *radius_conf = "driver=none\ninterface=lo\nlogger_stdout=-1\nlogger_stdout_level=1\n"
				    "eap_server=1\neap_user_file=/tmp/radius/users\nca_cert=/tmp/pki/ca.pem\n"
				    "server_cert=/tmp/pki/server.pem\nprivate_key=/tmp/pki/server.key\n"
				    "radius_server_clients=/tmp/radius/clients\nradius_server_auth_port=1812\n";

}  // namespace

TEST(e2e_wired_8021x, peap_and_tls_clients_authenticate_through_the_routers_files)
{
	NEED_LAB("hostapd", "wpa_supplicant", "openssl");
	lab l;
	ASSERT_TRUE(l.up()) << l.error;
	for (const strings &cmd : std::vector<strings>{{"ip", "link", "set", "lo", "up"},
	                                               {"ip", "link", "set", "lan0", "up"},
	                                               {"service", "defaults", "start"},
	                                               {"sh", "-c", make_pki}})
		ASSERT_EQ(l.run(router, cmd, 60).status, 0) << cmd[0];
	ASSERT_EQ(l.run(client, {"ip", "link", "set", "cl0", "up"}).status, 0);
	std::string ca = l.read(router, "/tmp/pki/ca.pem").value_or("");
	std::string cert = l.read(router, "/tmp/pki/client.pem").value_or("");
	std::string key = l.read(router, "/tmp/pki/client.key").value_or("");
	ASSERT_FALSE(ca.empty() || cert.empty() || key.empty());

	// The router's files: an access point whose clients RADIUS authenticates,
	// then a PEAP and a TLS client.
	auto configure = [&](const strings &settings) {
		for (const std::string &kv : settings)
			ASSERT_EQ(l.run(router, {"nvram", "set", kv}).status, 0) << kv;
		l.service({"configurewifi", "start"}, 60);
	};
	configure({"wlan0_akm=radius", "wlan0_radius_ipaddr=127.0.0.1", "wlan0_radius_port=1812",
	           "wlan0_radius_key=radius-secret", "wlan0_local_ip=127.0.0.1"});
	std::string ap = l.read(router, "/tmp/wlan0_hostap.conf").value_or("");
	ASSERT_NE(ap.find("ieee8021x=1"), std::string::npos) << ap;
	configure({"wlan0_mode=sta", "wlan0_akm=peap 802.1x", "wlan0_peap8021xuser=alice",
	           "wlan0_peap8021xpasswd=alice-pass", "wlan0_peap8021xca=" + ca});
	std::string peap = l.read(router, "/tmp/wlan0_wpa_supplicant.conf").value_or("");
	ASSERT_NE(peap.find("eap=PEAP"), std::string::npos) << peap;
	configure({"wlan0_akm=tls 802.1x", "wlan0_tls8021xuser=alice", "wlan0_tls8021xca=" + ca,
	           "wlan0_tls8021xpem=" + cert, "wlan0_tls8021xprv=" + key, "wlan0_tls8021xpasswd="});
	std::string tls = l.read(router, "/tmp/wlan0_wpa_supplicant.conf").value_or("");
	ASSERT_NE(tls.find("eap=TLS"), std::string::npos) << tls;

	// The RADIUS server, then the router's access point on its LAN port.
	put(l, router, "/tmp/radius/radius.conf", radius_conf);
	put(l, router, "/tmp/radius/users", "\"alice\" PEAP,TLS\n\"alice\" MSCHAPV2 \"alice-pass\" [2]\n");
	put(l, router, "/tmp/radius/clients", "127.0.0.1/32 radius-secret\n");
	l.start(router, {"sh", "-c", "exec hostapd /tmp/radius/radius.conf >/tmp/radius.log 2>&1"});
	ASSERT_TRUE(appears(l, router, "/tmp/radius.log", "AP-ENABLED", 10))
		<< l.read(router, "/tmp/radius.log").value_or("");
	put(l, router, "/tmp/ap.conf",
	    adapted(ap, {{"driver=nl80211", "driver=wired"}, {"interface=wlan0", "interface=lan0"}},
	            hostapd_refused_keys, std::size(hostapd_refused_keys)));
	l.start(router, {"sh", "-c", "exec hostapd /tmp/ap.conf >/tmp/ap.log 2>&1"});
	ASSERT_TRUE(appears(l, router, "/tmp/ap.log", "AP-ENABLED", 10))
		<< l.read(router, "/tmp/ap.log").value_or("") << l.read(router, "/tmp/ap.conf").value_or("");

	const struct {
		const char *method;
		std::string file;
	} clients[] = {{"PEAP", peap}, {"TLS", tls}};
	for (const auto &c : clients) {
		SCOPED_TRACE(c.method);
		// A wired port is not scanned for; the certificates go where the
		// router's file names them.
		put(l, client, "/tmp/sta.conf",
		    adapted(c.file, {{"ap_scan=1", "ap_scan=0"}}, supplicant_refused_keys,
		            std::size(supplicant_refused_keys)));
		put(l, client, "/tmp/wlan0/ca.pem", ca);
		put(l, client, "/tmp/wlan0/user.pem", cert);
		put(l, client, "/tmp/wlan0/user.prv", key);
		put(l, client, "/tmp/sta.log", "");
		int sta = l.start(
			client, {"sh", "-c", "exec wpa_supplicant -Dwired -icl0 -c /tmp/sta.conf >/tmp/sta.log 2>&1"});
		bool ok = appears(l, client, "/tmp/sta.log", "CTRL-EVENT-EAP-SUCCESS", 20);
		l.stop(sta);
		EXPECT_TRUE(ok) << l.read(client, "/tmp/sta.log").value_or("") << "\n"
				<< l.read(router, "/tmp/ap.log").value_or("")
				<< l.read(client, "/tmp/sta.conf").value_or("");
	}
}
