// The nat table of a firewall start and stop in a simulated device: what
// reaches the rule file and which commands and kernel settings go with it.
#include "tests/device/device.h"

#include <utility>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// A static WAN, so its address is known from the settings alone. The second test leaves these out,
// and that is all its missing WAN address consists of.
const settings wan = {{"wan_proto", "static"},
                      {"wan_ipaddr", "203.0.113.2"},
                      {"wan_netmask", "255.255.255.0"},
                      {"wan_gateway", "203.0.113.1"},
                      {"wan_ifname", "eth1"}};

// What the factory settings give the LAN and the nat table.
const settings lan = {{"lan_ipaddr", "192.168.1.1"},
                      {"lan_netmask", "255.255.255.0"},
                      {"lan_ifname", "br0"},
                      {"dnsmasq_enable", "1"},
                      {"br0_nat", "1"},
                      {"block_loopback", "0"}};

// The nat table of the rule file, header to COMMIT.
lines nat_table(const device &d)
{
	lines out;
	// Turns true at the *nat header and stays so until the loop ends, so the lines of tables
	// written before it are passed over.
	bool in = false;
	std::string text = d.read("/tmp/.ipt");
	for (size_t at = 0, end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		// A blank line inside the table comes out as an empty string and is kept, which is why the
		// expected lists hold "" before ":upnp - [0:0]".
		std::string line = text.substr(at, end - at);
		in = in || line == "*nat";
		if (in)
			out.push_back(line);
		if (in && line == "COMMIT")
			break;
	}
	return out;
}

}  // namespace

TEST(firewall_nat, a_start_with_a_wan_address_writes_the_nat_table_and_its_aliases)
{
	device d;
	d.seed(lan);
	d.seed(wan);
	d.write("/proc/sys/net/ipv4/conf/br0/.dir", "");
	// Record a is on and b is off, so the start must make nothing of b. dmz_ipaddr holds just the
	// last part of the address: 50 with the LAN's 192.168.1 gives 192.168.1.50.
	d.seed({{"forward_ip", "a:on:203.0.113.10:192.168.1.10 b:off:203.0.113.11:192.168.1.11"},
	        {"forward_spec", "web:on:tcp:8080>192.168.1.20:80"},
	        {"dmz_enable", "1"},
	        {"dmz_ipaddr", "50"}});
	run_result r = d.service({"firewall", "start"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(d.journal_has({
		"run ifconfig eth1:0 203.0.113.10 netmask 255.255.255.255 up",
		"run iptables -t raw -D PREROUTING -j NOTRACK",
		"run iptables-restore /tmp/.ipt",
	}));
	EXPECT_EQ(d.journal_find("run ifconfig eth1:1 "), -1);
	EXPECT_EQ(nat_table(d),
	          (lines{"*nat", ":PREROUTING ACCEPT [0:0]", ":POSTROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]", "",
	                 ":upnp - [0:0]", "-A PREROUTING -p icmp -d 203.0.113.2 -j DNAT --to-destination 192.168.1.1",
	                 "-A PREROUTING -i eth1 -d 203.0.113.10 -j DNAT --to-destination 192.168.1.10",
	                 "-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
	                 "192.168.1.20:80",
	                 "-A PREROUTING -j upnp", "-A PREROUTING -d 203.0.113.2 -j TRIGGER --trigger-type dnat",
	                 "-A PREROUTING -d 203.0.113.2 -j DNAT --to-destination 192.168.1.50",
	                 "-A POSTROUTING -o eth1 -s 192.168.1.10 -j SNAT --to-source 203.0.113.10",
	                 "-A POSTROUTING -s 192.168.1.1/24 -o eth1 -j SNAT --to-source 203.0.113.2",
	                 "-A POSTROUTING -o br0 -m pkttype --pkt-type broadcast -j RETURN",
	                 "-A POSTROUTING -o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE", "COMMIT"}))
		<< d.read("/tmp/.ipt");
	EXPECT_EQ(d.read("/proc/sys/net/ipv4/conf/br0/loop"), "1");
	d.clear_journal();
	d.service({"firewall", "stop"});
	// Stop resets eth1:1 as well, although the record behind it is off and the start never raised
	// that alias.
	EXPECT_TRUE(d.journal_has({"run ifconfig eth1:0 0.0.0.0", "run ifconfig eth1:1 0.0.0.0"}));
}

TEST(firewall_nat, without_a_wan_address_only_dns_redirection_is_written)
{
	device d;
	d.seed(lan);
	// The forward rule would have to match on a WAN address, so without one it must leave no trace
	// in the table.
	d.seed({{"dns_redirect", "1"}, {"forward_spec", "web:on:tcp:8080>192.168.1.20:80"}});
	d.service({"firewall", "start"});
	EXPECT_EQ(nat_table(d),
	          (lines{"*nat", ":PREROUTING ACCEPT [0:0]", ":POSTROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]", "",
	                 ":upnp - [0:0]", "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1",
	                 "-A PREROUTING -i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1", "COMMIT"}));
}
