// What the DNS and DHCP services share with the DHCP relay and the WAN events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// dnsmasq serves the LAN: no DHCP relay there, or encrypted DNS in front.
bool dnsmasq_on_lan();
// The router is the LAN's DHCP server.
bool lan_dhcp_server_on();
// Field 0 to 4 of the index-th "mdhcpd" record (from 0): interface, state,
// first host number, address count, lease minutes ("3660" when missing);
// "" for a missing record or field.
std::string mdhcpd_field(int field, int index);

// A learnt value stored only when it differs: 1 when the store changed. No
// value (nullopt) unsets a key that exists.
int nvram_set_if_changed(std::string_view key, const std::optional<std::string> &value);
// The LAN side's MAC: the system MAC, or with "port_swap" 1 "et1macaddr" (the
// system MAC plus one when that is empty).
std::string lan_default_mac();
