// OpenVPN live between two routers: the first runs the server, the second the
// client, each started by service, with certificates the test makes with
// openssl. The TLS tunnel comes up and carries a ping; the client's policy
// routing sends the listed LAN source through it (the ISP sees the server's
// address), its kill switch blocks that source once the tunnel is down, and
// hostile DNS servers pushed by the server run nothing. Then a static key.
#include "platform/utils.h"
#include "tests/e2e/firewall_lab.h"
#include "tests/e2e/harness.h"
#include "tests/need.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr const char *server_wan = "198.51.100.2", *client_wan = "198.51.101.2", *far_host = "203.0.113.80";
constexpr int far_port = 7000;

bool has(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// A program run on the machine itself (openssl making keys).
run_result here(const strings &argv)
{
	return e2e::run(place{0, 0, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/"}}, argv, 30);
}

template <class F> bool eventually(F f, int seconds)
{
	for (int i = 0; i < seconds * 5; i++) {
		if (f())
			return true;
		usleep(200 * 1000);
	}
	return false;
}

// The server router's WAN to the ISP's isp0, the client router's WAN to its
// isp1 and its LAN to the client; the ISP routes between them and holds the
// far host.
options two_routers()
{
	options o;
	o.second_router = true;
	o.links = {{isp, "wan0", "isp0", "198.51.100.1/24"},
	           {isp, "wan0", "isp1", "198.51.101.1/24", router2},
	           {client, "lan0", "cl0", "", router2}};
	return o;
}

void run_all(const lab &l, side s, const std::vector<strings> &cmds)
{
	for (const strings &c : cmds) {
		run_result r = l.run(s, c);
		ASSERT_EQ(r.status, 0) << side_names[s] << ": " << c[0] << " " << (c.size() > 1 ? c[1] : "") << " "
				       << r.err;
	}
}

void set_on(const lab &l, side s, const strings &settings)
{
	for (const std::string &kv : settings)
		ASSERT_EQ(l.run(s, {"nvram", "set", kv}).status, 0) << kv;
}

// Debian's openvpn lacks the firmware's scramble option: in each router's
// mounts openvpn is a wrapper that removes those lines from the configuration
// it is given, counts them in /tmp/scramble-stripped, and runs the real
// program under the name it was called by (the routers stop it by name).
void wrap_openvpn(const lab &l, side s)
{
	run_result r = l.run(s, {"sh", "-c",
	                         "mkdir -p /tmp/real && cp /usr/sbin/openvpn /tmp/real/openvpn && cp /usr/sbin/openvpn "
	                         "/tmp/real/openvpnserver && cat >/tmp/openvpn-wrap <<'EOF'\n"
	                         "#!/bin/sh\n"
	                         "grep -c '^scramble ' \"$2\" >>/tmp/scramble-stripped\n"
	                         "sed -i '/^scramble /d' \"$2\"\n"
	                         "exec /tmp/real/\"${0##*/}\" \"$@\"\n"
	                         "EOF\n"
	                         "chmod 755 /tmp/openvpn-wrap && mount --bind /tmp/openvpn-wrap /usr/sbin/openvpn"});
	ASSERT_EQ(r.status, 0) << r.err;
}

void bring_up(lab &l)
{
	ASSERT_TRUE(l.up()) << l.error;
	for (side s : {router, router2}) {
		ASSERT_NO_FATAL_FAILURE(quiet_module_tools(l, s));
		ASSERT_NO_FATAL_FAILURE(wrap_openvpn(l, s));
		ASSERT_NO_FATAL_FAILURE(run_all(l, s, {{"sh", "-c", "echo 1 >/proc/sys/net/ipv4/ip_forward"}}));
		ASSERT_NO_FATAL_FAILURE(set_on(l, s, {"wan_ifname=wan0", "wan_iface=wan0", "wan_proto=static"}));
	}
	ASSERT_NO_FATAL_FAILURE(run_all(l, isp,
	                                {{"sh", "-c", "echo 1 >/proc/sys/net/ipv4/ip_forward"},
	                                 {"ip", "addr", "add", std::string(far_host) + "/32", "dev", "lo"},
	                                 {"ip", "route", "add", "192.168.1.0/24", "via", client_wan}}));
	ASSERT_NO_FATAL_FAILURE(run_all(l, router,
	                                {{"ip", "addr", "add", std::string(server_wan) + "/24", "dev", "wan0"},
	                                 {"ip", "route", "add", "default", "via", "198.51.100.1"}}));
	ASSERT_NO_FATAL_FAILURE(run_all(l, router2,
	                                {{"ip", "addr", "add", std::string(client_wan) + "/24", "dev", "wan0"},
	                                 {"ip", "route", "add", "default", "via", "198.51.101.1"},
	                                 {"ip", "addr", "add", "192.168.1.1/24", "dev", "lan0"}}));
	ASSERT_NO_FATAL_FAILURE(run_all(l, client,
	                                {{"ip", "addr", "add", "192.168.1.100/24", "dev", "cl0"},
	                                 {"ip", "addr", "add", "192.168.1.101/24", "dev", "cl0"},
	                                 {"ip", "route", "add", "default", "via", "192.168.1.1"}}));
	serve(l, isp, far_port, "isp");
}

// Files of this machine's temporary directory for what the test makes.
struct scratch {
	std::string dir;
	scratch()
	{
		const char *t = getenv("TMPDIR");
		dir = std::string(t && *t ? t : "/tmp") + "/ovpn-XXXXXX";
		if (!mkdtemp(dir.data()))
			dir.clear();
	}
	~scratch()
	{
		if (!dir.empty())
			here({"rm", "-rf", dir});
	}
	std::string read(const std::string &name) const
	{
		return read_file(dir + "/" + name).value_or("");
	}
};

// A CA, a server certificate and a client certificate, as openssl makes them.
void make_certificates(const scratch &s)
{
	std::string script =
		"cd \"$1\" && set -e\n"
		"key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key 2>/dev/null; }\n"
		"key ca && openssl req -x509 -new -key ca.key -subj /CN=test-ca -days 2 -out ca.crt\n"
		"for who in server client; do\n"
		"  key $who && openssl req -new -key $who.key -subj /CN=$who -out $who.csr\n"
		"  printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature\\nextendedKeyUsage=%sAuth\\n' $who "
	        ">$who.ext\n"
		"  openssl x509 -req -in $who.csr -CA ca.crt -CAkey ca.key -set_serial 0x$(openssl rand -hex 8) -days "
	        "2 "
		"-extfile $who.ext -out $who.crt 2>/dev/null\n"
		"done\n";
	run_result r = here({"sh", "-c", script, "sh", s.dir});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The daemon's log, from its management port.
std::string management_log(const lab &l, side s, int port)
{
	// quit only once the history is out: openvpn answers after reading on.
	std::string ask = "(echo 'log all'; sleep 0.5; echo quit) | socat -T 2 - TCP:127.0.0.1:" + std::to_string(port);
	return l.run(s, {"sh", "-c", ask}, 10).out;
}

bool completed(const lab &l, side s, int port)
{
	return has(management_log(l, s, port), "Initialization Sequence Completed");
}

// No secret file is readable by anyone but its owner while the daemons run.
void secrets_private(const lab &l, side s, const strings &files)
{
	for (const std::string &f : files) {
		run_result r = l.run(s, {"stat", "-c", "%a", f});
		ASSERT_EQ(r.status, 0) << side_names[s] << " " << f << ": " << r.err;
		EXPECT_EQ(r.out, "600\n") << side_names[s] << " " << f;
	}
	for (const char *dir : {"/tmp/openvpn", "/tmp/openvpncl"}) {
		run_result r = l.run(s, {"find", dir, "-maxdepth", "0", "-perm", "/077"});
		EXPECT_EQ(r.out, "") << side_names[s] << " " << dir << " is open to others";
	}
}

}  // namespace

TEST(openvpn_live, tls_tunnel_routes_the_listed_source_and_its_kill_switch_holds)
{
	NEED_LAB("openvpn", "openssl", "socat", "ping", "busybox");
	scratch tmp;
	ASSERT_FALSE(tmp.dir.empty());
	ASSERT_NO_FATAL_FAILURE(make_certificates(tmp));
	lab l(two_routers());
	ASSERT_NO_FATAL_FAILURE(bring_up(l));
	ASSERT_NO_FATAL_FAILURE(
		set_on(l, router,
	               {"openvpn_enable=1", "openvpn_switch=1", "openvpn_port=1194", "openvpn_proto=udp",
	                "openvpn_tuntap=tun", "openvpn_net=10.8.0.0", "openvpn_tunmask=255.255.255.0",
	                "openvpn_lzo=off", "openvpn_scramble=xormask 5", "openvpn_tlscip=0", "openvpn_dh_btn=1",
	                "openvpn_dupcn=0", "openvpn_proxy=0", "openvpn_redirgate=0", "openvpn_allowcnwan=1",
	                "openvpn_fw=0", "openvpn_ca=" + tmp.read("ca.crt"), "openvpn_crt=" + tmp.read("server.crt"),
	                "openvpn_key=" + tmp.read("server.key"),
	                // Hostile name servers first: taken as they come, they would
	                // be the ones split DNS sends the listed source to.
	                "openvpn_config=push \"dhcp-option DNS 1.2.3.5;touch${IFS}/tmp/x\"\n"
	                "push \"dhcp-option DNS $(touch${IFS}/tmp/y)\"\npush \"dhcp-option DNS 10.8.0.1\"\n"
	                "explicit-exit-notify 1"}));
	ASSERT_NO_FATAL_FAILURE(set_on(
		l, router2,
		{"openvpncl_enable=1", "openvpncl_tuntap=tun", "openvpncl_proto=udp", "openvpncl_remoteip=198.51.100.2",
	         "openvpncl_remoteport=1194", "openvpncl_lzo=off", "openvpncl_scramble=obfuscate",
	         "openvpncl_scrmblpw=pw", "openvpncl_tlscip=0", "openvpncl_certtype=1", "openvpncl_spbr=1",
	         "openvpncl_killswitch=1", "openvpncl_splitdns=1", "openvpncl_nat=1", "openvpncl_route=192.168.1.100",
	         "wan_gateway=198.51.101.1", "openvpncl_ca=" + tmp.read("ca.crt"),
	         "openvpncl_client=" + tmp.read("client.crt"), "openvpncl_key=" + tmp.read("client.key")}));

	// The client router's system log, where its scripts' logger lines go.
	l.start(router2, {"busybox", "syslogd", "-n", "-O", "/tmp/messages"});
	ASSERT_EQ(l.service(router, {"openvpnserver", "start"}).status, 0);
	ASSERT_TRUE(eventually([&] { return l.run(router, {"pidof", "openvpnserver"}).status == 0; }, 10));
	ASSERT_EQ(l.service(router2, {"openvpn", "start"}).status, 0);
	EXPECT_TRUE(eventually([&] { return completed(l, router2, 16); }, 40))
		<< management_log(l, router2, 16) << management_log(l, router, 14);
	ASSERT_TRUE(completed(l, router, 14)) << management_log(l, router, 14);
	EXPECT_EQ(l.read(router, "/tmp/scramble-stripped").value_or(""), "1\n");
	EXPECT_EQ(l.read(router2, "/tmp/scramble-stripped").value_or(""), "1\n");

	ASSERT_NO_FATAL_FAILURE(
		secrets_private(l, router,
	                        {"/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key", "/tmp/openvpn/static.key",
	                         "/tmp/openvpn/cert.p12", "/tmp/openvpn/openvpn.conf"}));
	ASSERT_NO_FATAL_FAILURE(
		secrets_private(l, router2,
	                        {"/tmp/openvpncl/client.key", "/tmp/openvpncl/ta.key", "/tmp/openvpncl/static.key",
	                         "/tmp/openvpncl/cert.p12", "/tmp/openvpncl/openvpn.conf"}));

	// The scripts found nvram and service on their PATH.
	EXPECT_EQ(l.nvram_get(router, "dnsmasq_addifvpn"), "tun2");
	// A ping across the tunnel to the server's end.
	run_result ping = l.run(router2, {"ping", "-c", "1", "-W", "3", "10.8.0.1"});
	EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
	// The listed source leaves through the tunnel and the server's WAN; the
	// other goes out of the client router's own WAN.
	EXPECT_EQ(ask(l, client, far_host, far_port, "192.168.1.100").value_or("none"), "isp 198.51.100.2\n");
	EXPECT_EQ(ask(l, client, far_host, far_port, "192.168.1.101").value_or("none"), "isp 192.168.1.101\n");

	// The hostile pushed servers ran nothing; the plain one is the split
	// DNS server of the listed source.
	std::string fw = l.read(router2, "/tmp/openvpncl_fw.sh").value_or("");
	EXPECT_TRUE(has(fw, "-s 192.168.1.100 --dport 53 -j DNAT --to 10.8.0.1")) << fw;
	EXPECT_FALSE(has(fw, "touch")) << fw;
	std::string log = l.read(router2, "/tmp/messages").value_or("");
	for (const char *payload : {"1.2.3.5;touch${IFS}/tmp/x", "$(touch${IFS}/tmp/y)"})
		EXPECT_TRUE(
			has(log, std::string("OpenVPN pushed DNS server is not an IP address, dropped: ") + payload))
			<< log;
	EXPECT_FALSE(l.read(router2, "/tmp/x").has_value());
	EXPECT_FALSE(l.read(router2, "/tmp/y").has_value());
	run_result nat = l.run(router2, {"iptables-save", "-t", "nat"});
	EXPECT_TRUE(has(nat.out, "-s 192.168.1.100/32 -p udp -m udp --dport 53 -j DNAT --to-destination 10.8.0.1"))
		<< nat.out;

	// The server goes away (telling its clients): the tunnel is down, and
	// the listed source is blocked rather than sent out of the WAN.
	ASSERT_EQ(l.service(router, {"openvpnserver", "stop"}).status, 0);
	EXPECT_TRUE(eventually([&] { return l.run(router2, {"ip", "link", "show", "tun1"}).status != 0; }, 20));
	EXPECT_EQ(ask(l, client, far_host, far_port, "192.168.1.100").value_or("none"), "none");
	EXPECT_EQ(ask(l, client, far_host, far_port, "192.168.1.101").value_or("none"), "isp 192.168.1.101\n");
	EXPECT_FALSE(l.read(router, "/tmp/openvpn/key.pem").has_value());

	ASSERT_EQ(l.service(router2, {"openvpn", "stop"}).status, 0);
	EXPECT_FALSE(l.read(router2, "/tmp/openvpncl/client.key").has_value());
	// With the client stopped, table 10 and its rules are gone.
	EXPECT_EQ(ask(l, client, far_host, far_port, "192.168.1.100").value_or("none"), "isp 192.168.1.100\n");
}

TEST(openvpn_live, static_key_tunnel_carries_a_ping)
{
	NEED_LAB("openvpn", "socat", "ping");
	scratch tmp;
	ASSERT_FALSE(tmp.dir.empty());
	ASSERT_EQ(here({"openvpn", "--genkey", "secret", tmp.dir + "/static.key"}).status, 0);
	std::string key = tmp.read("static.key");
	lab l(two_routers());
	ASSERT_NO_FATAL_FAILURE(bring_up(l));
	// The server's own lines: with the switch on it would write "server",
	// which a static key does not allow.
	ASSERT_NO_FATAL_FAILURE(
		set_on(l, router,
	               {"openvpn_enable=1", "openvpn_switch=0", "openvpn_tls_btn=2", "openvpn_static=" + key,
	                "openvpn_config=dev tun2\nproto udp\nport 1194\nifconfig 10.9.0.1 10.9.0.2\n"
	                "cipher AES-256-CBC\nmanagement 127.0.0.1 14\nmanagement-log-cache 100\nverb 3"}));
	ASSERT_NO_FATAL_FAILURE(
		set_on(l, router2,
	               {"openvpncl_enable=1", "openvpncl_tuntap=tun", "openvpncl_proto=udp",
	                "openvpncl_remoteip=198.51.100.2", "openvpncl_remoteport=1194", "openvpncl_lzo=off",
	                "openvpncl_scramble=off", "openvpncl_tlscip=0", "openvpncl_tls_btn=2",
	                "openvpncl_static=" + key, "openvpncl_upauth=1", "openvpncl_user=u", "openvpncl_pass=p",
	                "openvpncl_certtype=1", "openvpncl_spbr=0", "openvpncl_config=ifconfig 10.9.0.2 10.9.0.1"}));
	ASSERT_EQ(l.service(router, {"openvpnserver", "start"}).status, 0);
	ASSERT_EQ(l.service(router2, {"openvpn", "start"}).status, 0);
	EXPECT_TRUE(eventually([&] { return completed(l, router2, 16) && completed(l, router, 14); }, 30))
		<< management_log(l, router2, 16) << management_log(l, router, 14);
	ASSERT_NO_FATAL_FAILURE(secrets_private(l, router, {"/tmp/openvpn/static.key"}));
	ASSERT_NO_FATAL_FAILURE(
		secrets_private(l, router2, {"/tmp/openvpncl/static.key", "/tmp/openvpncl/credentials"}));
	run_result ping = l.run(router2, {"ping", "-c", "1", "-W", "3", "10.9.0.1"});
	EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
	ASSERT_EQ(l.service(router2, {"openvpn", "stop"}).status, 0);
	ASSERT_EQ(l.service(router, {"openvpnserver", "stop"}).status, 0);
	EXPECT_FALSE(l.read(router2, "/tmp/openvpncl/credentials").has_value());
	EXPECT_FALSE(l.read(router, "/tmp/openvpn/static.key").has_value());
}
