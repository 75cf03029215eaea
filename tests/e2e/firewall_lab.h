// The router of the live firewall tests: a factory-fresh router with a
// static WAN address on wan0 towards an ISP host, its LAN started on the
// generic board's vlan1 and vlan2, and a client on vlan1 routed through it;
// with the connections that show what the loaded tables let through.
#pragma once

#include "tests/e2e/harness.h"

#include <optional>
#include <string>

namespace e2e {

constexpr const char *wan_addr = "198.51.100.2", *isp_addr = "198.51.100.1", *lan_addr = "192.168.1.1",
		     *client_addr = "192.168.1.100";

// The links of that lab: wan0 to the ISP's isp0, vlan1 and vlan2 to the
// client's cl1 and cl2.
options firewall_lab_options();

// The router brought up with these settings ("key=value") added to its WAN
// and LAN settings before the LAN start; the ISP routes the LAN through the
// WAN address, and the module tools do nothing in the router. Fails the test
// fatally when a step fails.
void bring_up_firewall_lab(const lab &l, const strings &settings = {});

// The module tools in the router's mounts made to do nothing: the router
// lacks the right to load modules, and the tests do not depend on whether
// the machine has the tools.
void quiet_module_tools(const lab &l, side s = router);

// Settings made with the router's nvram command.
void set(const lab &l, const strings &settings);

// What a TCP server at to:port answers, from the address from when given;
// nullopt when no connection is made within two seconds.
std::optional<std::string> ask(const lab &l, side s, const std::string &to, int port, const std::string &from = "");

// A server on port that answers each connection with its name and the
// address it sees the connection come from.
void serve(lab &l, side s, int port, const std::string &name);

// The ISP's DHCP server (Debian's dnsmasq) on isp0, its address isp_addr:
// ten-minute leases from 198.51.100.50-59 with isp_addr as gateway and DNS,
// in /tmp/isp.leases.
void serve_isp_dhcp(lab &l);

// How often part occurs in text.
int count(const std::string &text, const std::string &part);

// The firewall started, and its filter table in the kernel whole: as many
// FORWARD rules as the buffer holds once the kernel-list check has left out
// what this kernel lacks.
void start_firewall(const lab &l);

}  // namespace e2e
