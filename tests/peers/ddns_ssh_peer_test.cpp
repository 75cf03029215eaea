// Dynamic DNS and SSH files read by Debian's programs: inadyn checks the
// file of every provider row and reads quoted values back as it sends them;
// dropbearkey reads the host keys the router made and kept.
#include "tests/peers/peers.h"

#include "platform/quote.h"
#include "tests/need.h"

#include <string>
#include <unistd.h>

namespace {

bool has_program(const char *name)
{
	return spawn({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}).status == 0;
}

// The rows whose IPv6 service the file uses, as the table gives them.
bool has_ipv6_service(int row)
{
	for (int r : {2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 24, 25, 26, 27, 29, 32,
	              33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 55, 57, 60, 61, 63, 64, 65})
		if (r == row)
			return true;
	return false;
}

std::string base64_decode(const std::string &in)
{
	const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0, n = 0;
	for (char ch : in) {
		size_t v = abc.find(ch);
		if (v == std::string::npos)
			break;
		bits = bits << 6 | unsigned(v);
		if ((n += 6) >= 8) {
			n -= 8;
			out += char(bits >> n & 0xff);
		}
	}
	return out;
}

// Stand-ins that run Debian's key tools on the device's files.
void real_key_tools(const device &d)
{
	for (const char *tool : {"dropbearkey", "dropbearconvert"})
		d.standin(tool,
		          std::string("#!/bin/sh\n"
		                      "n=$#\n"
		                      "for a; do case $a in /*) a=$ORVANE_ROOT$a;; esac; set -- \"$@\" \"$a\"; done\n"
		                      "shift $n\nexec ") +
		                  tool + " \"$@\"\n");
}

// "ssh-ed25519 AAAA..." of dropbearkey -y's output (without the comment).
std::string public_half(const std::string &text)
{
	size_t at = text.find("ssh-ed25519 ");
	if (at == std::string::npos)
		return "";
	size_t end = text.find_first_of(" \n", at + 12);
	return text.substr(at, end - at);
}

}  // namespace

// Every row's file passes inadyn's own check: the services it names are
// inadyn's, the custom block, the forced update and the address check by
// this program are in its syntax.
TEST(inadyn_peer, the_file_of_every_provider_row_passes_its_check)
{
	for (int row = 1; row <= 65; row++) {
		device d;
		std::string suf = row == 1 ? "" : "_" + std::to_string(row);
		bool v6 = row % 2 == 0;
		d.seed({{"ddns_enable", std::to_string(row)},
		        {"ddns_once", "1"},
		        {"ddns_force", row % 3 ? "10" : "0"},
		        {"ddns_username" + suf, "user\"$x"},
		        {"ddns_passwd" + suf, "p\\w${HOME}"},
		        {"ddns_hostname" + suf, "a.example.net b.example.net"},
		        {"ddns_wildcard" + suf, row % 5 ? "0" : "1"},
		        {"ddns_wan_ip", row % 4 ? "1" : "0"},
		        {"ipv6_enable", v6 ? "1" : "0"},
		        {"ddns_ipv6", "1"},
		        {"ddns_custom_5", "ddns.example.org"},
		        {"ddns_path_5", "/update?domain=%u&password=%p&host=%h"}});
		d.service({"ddns", "start"});
		peer_run r = run_peer("inadyn", d, "/tmp/ddns/inadyn.conf");
		NEED_PEER(r);
		EXPECT_TRUE(accepted(r)) << "row " << row << ":\n" << d.read("/tmp/ddns/inadyn.conf");
		EXPECT_EQ(r.stripped, v6 && has_ipv6_service(row) ? 1 : 0) << "row " << row;
	}
}

// What inadyn sends is what the setting held: each value in a custom block
// of its own, sent as the user name of a request to a server in a network
// namespace of the test's.
TEST(inadyn_peer, quoted_values_read_back_as_they_were)
{
	NEED(geteuid() == 0, "the read-back needs root for its network namespace");
	NEED(has_program("inadyn") && has_program("socat"), "inadyn or socat is not installed (tools/deps)");
	const std::vector<std::string> values = {"plain",          "two words", "it's",  "say \"hi\"", "back\\slash",
	                                         "trailing\\",     "\\\"",      "$HOME", "${HOME}",    "$(id)`id`",
	                                         "#not a comment", "{a, b}",    "100%",  "caf\xc3\xa9"};
	std::string dir = temp_dir("inadyn-peer"), conf;
	for (size_t i = 0; i < values.size(); i++)
		conf += "custom c" + std::to_string(i) + " {\nssl = false\nusername = \"" + inadyn_quoted(values[i]) +
		        "\"\npassword = \"p\"\nhostname = {\"h" + std::to_string(i) +
		        ".example.net\"}\nddns-server = \"127.0.0.1:8053\"\nddns-path = \"/" + std::to_string(i) +
		        "\"\ncheckip-command = \"echo 192.0.2.1\"\n}\n";
	write_file(dir + "/inadyn.conf", conf);
	// Each request's lines into a file of its own; every answer a success.
	std::string handler = "f=$(mktemp " + dir +
	                      "/req.XXXXXX)\n"
	                      "while read -r l; do l=${l%$(printf '\\r')}; [ -z \"$l\" ] && break; "
	                      "echo \"$l\" >>\"$f\"; done\n"
	                      "printf 'HTTP/1.0 200 OK\\r\\n\\r\\ngood\\n'\n";
	write_file(dir + "/handler", handler, 0755);
	run_result r = spawn({"unshare", "--net", "sh", "-c",
	                      "ip link set lo up || exit 125\n"
	                      "socat TCP-LISTEN:8053,fork,reuseaddr EXEC:" +
	                              dir +
	                              "/handler & s=$!\n"
	                              "sleep 0.3\n"
	                              "inadyn -1 -n --force --cache-dir=" +
	                              dir + "/cache -f " + dir +
	                              "/inadyn.conf -l info\n"
	                              "st=$?; kill $s; wait; exit $st"},
	                     {"HOME=/wrong-home"}, 30);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	std::vector<std::string> got(values.size());
	std::string requests = spawn({"sh", "-c", "cat " + dir + "/req.*"}).out;
	for (size_t at = 0; (at = requests.find("GET /", at)) != std::string::npos; at++) {
		size_t i = std::stoul(requests.substr(at + 5));
		size_t auth = requests.find("Authorization: Basic ", at);
		ASSERT_NE(auth, std::string::npos) << requests;
		std::string b64 = requests.substr(auth + 21, requests.find('\n', auth) - auth - 21);
		if (i < got.size())
			got[i] = base64_decode(b64);
	}
	for (size_t i = 0; i < values.size(); i++)
		EXPECT_EQ(got[i], values[i] + ":p") << inadyn_quoted(values[i]);
	remove_tree(dir);
}

// The key the router made with Debian's tools, and the key it kept, read by
// dropbearkey; a public half made again from the kept key is the same.
TEST(dropbearkey_peer, reads_the_made_and_the_kept_host_key)
{
	device d;
	d.seed({{"http_username", "$1$aaaaaaaa$user"},
	        {"http_passwd", "$1$bbbbbbbb$pass"},
	        {"sshd_enable", "1"},
	        {"sshd_port", "22"}});
	real_key_tools(d);
	d.service({"sshd", "start"});
	const std::string key = "/tmp/root/.ssh/ssh_host_ed25519_key";
	peer_run r = run_peer("dropbearkey", d, key);
	NEED_PEER(r);
	ASSERT_TRUE(accepted(r));
	std::string made = public_half(r.output);
	ASSERT_FALSE(made.empty()) << r.output;
	EXPECT_EQ(public_half(d.get("sshd_ed25519_pub_key")), made);
	EXPECT_NE(d.get("sshd_ed25519_host_key").find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);

	// A reboot: the kept key, converted again, is the same key; without its
	// public half stored, the half is made from it.
	d.power_cycle();
	real_key_tools(d);
	d.set("sshd_ed25519_pub_key", "");
	d.service({"sshd", "start"});
	r = run_peer("dropbearkey", d, key);
	ASSERT_TRUE(accepted(r));
	EXPECT_EQ(public_half(r.output), made);
	EXPECT_EQ(public_half(d.get("sshd_ed25519_pub_key")), made);
	EXPECT_EQ(public_half(d.read(key + ".pub")), made);
}
