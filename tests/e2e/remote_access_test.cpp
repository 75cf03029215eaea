// Dynamic DNS and SSH live: inadyn updates an HTTPS provider on the ISP side
// with the router's WAN address and stored account, and the real dropbear
// takes logins from the LAN by the stored password and an authorised key,
// refuses a wrong password, and cannot be reached from the WAN.
#include "tests/e2e/firewall_lab.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace e2e;

namespace {

// A file written inside a side's namespaces (its private /tmp, /etc).
void put(const lab &l, side s, const std::string &path, const std::string &text)
{
	run_result r = l.run(s, {"sh", "-c", "printf '%s' \"$1\" >\"$2\"", "sh", text, path});
	ASSERT_EQ(r.status, 0) << path << ": " << r.err;
}

// The account files of the firmware image: /etc/passwd and /etc/group are
// the generated ones, there is no shadow file, and names come from those
// files alone (the machine's shadow file and name-service modules would
// answer for the router's users with the machine's passwords).
void image_accounts(const lab &l)
{
	run_result r =
		l.run(router,
	              {"sh", "-c",
	               "ln -sf /tmp/etc/passwd /etc/passwd && ln -sf /tmp/etc/group /etc/group && rm -f /etc/shadow && "
	               "printf 'passwd: files\\ngroup: files\\nshadow: files\\nhosts: files\\n' "
	               ">/etc/nsswitch.conf"});
	ASSERT_EQ(r.status, 0) << r.err;
}

std::string base64(const std::string &in)
{
	static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	for (size_t i = 0; i < in.size(); i += 3) {
		size_t n = std::min<size_t>(3, in.size() - i);
		unsigned v = 0;
		for (size_t k = 0; k < 3; k++)
			v = v << 8 | (k < n ? (unsigned char)in[i + k] : 0u);
		for (size_t k = 0; k < 4; k++)
			out += k <= n ? abc[v >> (18 - 6 * k) & 63] : '=';
	}
	return out;
}

// Waits up to seconds for check to hold.
template <class F> bool within(int seconds, F check)
{
	for (int i = 0; i < seconds * 10; i++) {
		if (check())
			return true;
		usleep(100 * 1000);
	}
	return check();
}

}  // namespace

TEST(e2e_ddns, the_custom_provider_gets_the_wan_address_and_the_account_over_https)
{
	NEED_LAB("socat", "openssl", "inadyn");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	const std::string user = "gw-user", pass = "pa\"ss$w\\d ${HOME}";
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l, {"ddns_once=1", "wanup=1", "ddns_wan_ip=1"}));
	ASSERT_EQ(l.run(router, {"nvram", "set", "ddns_enable=5"}).status, 0);
	for (const std::string &s :
	     {"ddns_username_5=" + user, "ddns_passwd_5=" + pass, std::string("ddns_hostname_5=gw.example.net"),
	      std::string("ddns_custom_5=") + isp_addr, std::string("ddns_path_5=/nic/update?hostname=%h&myip=%i")})
		ASSERT_EQ(l.run(router, {"nvram", "set", s}).status, 0) << s;

	// The provider: a certificate of a test CA for its address, a server that
	// answers "good" only to the stored account and keeps what it was sent.
	run_result ca = l.run(
		isp, {"sh", "-c",
	              "cd /tmp && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
	              "-subj /CN=test-ca -keyout ca.key -out ca.pem 2>/dev/null && "
	              "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=ddns "
	              "-keyout srv.key -out srv.csr 2>/dev/null && "
	              "printf 'subjectAltName=IP:198.51.100.1\\n' >ext && "
	              "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext "
	              "-out srv.pem 2>/dev/null && cat srv.key >>srv.pem"});
	ASSERT_EQ(ca.status, 0) << ca.err;
	ASSERT_NO_FATAL_FAILURE(
		put(l, isp, "/tmp/handler",
	            "#!/bin/sh\nauth=\nwhile read -r l; do l=${l%$(printf '\\r')}; [ -z \"$l\" ] && break\n"
	            "echo \"$l\" >>/tmp/requests\n"
	            "case $l in 'Authorization: Basic '*) auth=${l#Authorization: Basic };; esac\n"
	            "done\n"
	            "if [ \"$auth\" = '" +
	                    base64(user + ":" + pass) +
	                    "' ]; then\n"
	                    "printf 'HTTP/1.0 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\ngood 198.51.100.2\\n'\n"
	                    "else printf 'HTTP/1.0 401 Unauthorized\\r\\n\\r\\nbadauth\\n'; fi\n"));
	ASSERT_EQ(l.run(isp, {"chmod", "755", "/tmp/handler"}).status, 0);
	l.start(isp, {"socat", "OPENSSL-LISTEN:443,reuseaddr,fork,cert=/tmp/srv.pem,verify=0", "EXEC:/tmp/handler"});
	ASSERT_TRUE(within(5, [&] {
		return l.run(isp, {"ss", "-Hltn", "sport = :443"}).out.find("LISTEN") != std::string::npos;
	}));

	// The router trusts the test CA alone: it is bound over its CA bundle.
	ASSERT_NO_FATAL_FAILURE(image_accounts(l));
	ASSERT_NO_FATAL_FAILURE(put(l, router, "/tmp/test-ca.pem", l.read(isp, "/tmp/ca.pem").value_or("")));
	run_result bound = l.run(router, {"mount", "--bind", "/tmp/test-ca.pem", "/etc/ssl/certs/ca-certificates.crt"});
	ASSERT_EQ(bound.status, 0) << bound.err;

	run_result start = l.service({"ddns", "start"});
	ASSERT_EQ(start.status, 0) << start.out << start.err;
	EXPECT_EQ(l.read(router, "/tmp/ddns/inadyn.conf").value_or("").find(pass), std::string::npos)
		<< "the password is written escaped";
	bool updated = within(20, [&] { return l.nvram_get("ddns_cache") == wan_addr; });
	std::string requests = l.read(isp, "/tmp/requests").value_or("");
	EXPECT_TRUE(updated) << "ddns_cache '" << l.nvram_get("ddns_cache") << "'; the provider saw:\n" << requests;
	EXPECT_NE(requests.find("GET /nic/update?hostname=gw.example.net&myip=198.51.100.2 "), std::string::npos)
		<< requests;
	EXPECT_NE(requests.find("Authorization: Basic " + base64(user + ":" + pass)), std::string::npos) << requests;
	// inadyn's own cache file is the one the router keeps.
	EXPECT_EQ(l.read(router, "/tmp/ddns/gw.example.net.cache").value_or("").substr(0, 12), wan_addr);
	EXPECT_EQ(l.nvram_get("ddns_hostname_buf"), "gw.example.net");

	l.service({"ddns", "stop"});
	EXPECT_TRUE(within(5, [&] { return l.run(router, {"pidof", "inadyn"}).status != 0; }));
	EXPECT_FALSE(l.read(router, "/tmp/ddns/gw.example.net.cache"));
}

TEST(e2e_sshd, dropbear_takes_the_stored_password_and_an_authorised_key_and_not_the_wan)
{
	NEED_LAB("socat", "ss", "dropbear", "dropbearkey", "dropbearconvert", "dbclient", "iptables-restore");
	lab l(firewall_lab_options());
	ASSERT_TRUE(l.up()) << l.error;
	ASSERT_NO_FATAL_FAILURE(bring_up_firewall_lab(l));
	ASSERT_NO_FATAL_FAILURE(image_accounts(l));
	ASSERT_NO_FATAL_FAILURE(put(l, router, "/tmp/loginprompt", "gw\n"));

	// The client's own key, authorised on the router.
	run_result key = l.run(client, {"sh", "-c",
	                                "dropbearkey -t ed25519 -f /tmp/id >/dev/null 2>&1 && "
	                                "dropbearkey -y -f /tmp/id | grep '^ssh-ed25519 '"});
	ASSERT_EQ(key.status, 0) << key.err;
	set(l, {"sshd_enable=1", "sshd_port=22", "sshd_passwd_auth=1", "sshd_forwarding=0", "remote_mgt_ssh=0",
	        "sshd_authorized_keys=" + key.out});
	// The administrator's login: the router's accounts follow it.
	run_result login = l.run(router, {"setuserpasswd", "admin", "s3cret pass"});
	ASSERT_EQ(login.status, 0) << login.err;
	run_result sshd = l.service({"sshd", "start"});
	ASSERT_EQ(sshd.status, 0) << sshd.out << sshd.err;
	ASSERT_NE(l.nvram_get("sshd_ed25519_host_key").find("OPENSSH PRIVATE KEY"), std::string::npos);
	ASSERT_TRUE(within(5, [&] {
		return l.run(router, {"ss", "-Hltn", "sport = :22"}).out.find("LISTEN") != std::string::npos;
	})) << l.run(router, {"ps", "-ef"}).out;
	start_firewall(l);

	auto ssh = [&](const strings &extra, const std::string &password) {
		strings argv = {"dbclient", "-y", "-y", "-p", "22"};
		argv.insert(argv.end(), extra.begin(), extra.end());
		argv.insert(argv.end(), {std::string("root@") + lan_addr, "echo logged-in as $(id -un)"});
		return l.run(client, argv, 20, {"HOME=/tmp", "DROPBEAR_PASSWORD=" + password});
	};
	run_result by_password = ssh({}, "s3cret pass");
	EXPECT_EQ(by_password.status, 0) << by_password.err;
	EXPECT_EQ(by_password.out, "logged-in as root\n") << by_password.err;
	// The key alone: the password given is a wrong one.
	run_result by_key = ssh({"-i", "/tmp/id"}, "wrong");
	EXPECT_EQ(by_key.status, 0) << by_key.err;
	EXPECT_EQ(by_key.out, "logged-in as root\n") << by_key.err;
	run_result refused = ssh({}, "wrong");
	EXPECT_NE(refused.status, 0);
	EXPECT_EQ(refused.out, "");

	// The server speaks to the LAN; with remote management off the WAN side
	// does not reach the port.
	std::optional<std::string> lan = ask(l, client, lan_addr, 22);
	ASSERT_TRUE(lan);
	EXPECT_EQ(lan->substr(0, 8), "SSH-2.0-");
	EXPECT_FALSE(ask(l, isp, wan_addr, 22));

	// The host key is kept: a restart serves the same one.
	std::string kept = l.nvram_get("sshd_ed25519_pub_key");
	ASSERT_EQ(l.service({"sshd", "restart"}).status, 0);
	EXPECT_EQ(l.nvram_get("sshd_ed25519_pub_key"), kept);
}
