// What the DNS and DHCP services share with the DHCP relay and the WAN events.
#pragma once

#include <string>

// dnsmasq serves the LAN: no DHCP relay there, or encrypted DNS in front.
bool dnsmasq_on_lan();
// The router is the LAN's DHCP server.
bool lan_dhcp_server_on();
// Field 0 to 4 of the index-th "mdhcpd" record (from 0): interface, state,
// first host number, address count, lease minutes ("3660" when missing);
// "" for a missing record or field.
std::string mdhcpd_field(int field, int index);
