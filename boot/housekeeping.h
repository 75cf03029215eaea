// The list repairs of the store's housekeeping.
#pragma once

#include <string>

// A QoS client list ("svqos_macs": 6 fields, "svqos_ips": 5) with old short
// records completed; records of the WAN daemons dropped when asked.
std::string rebuild_qos_list(const std::string &value, size_t fields, bool drop_daemons);
// A port's VLAN list with the old tagged numbers 16..31 in the new form.
std::string recode_port_vlans(const std::string &value);
