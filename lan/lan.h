// LAN routines that other subsystems call and that are no registry rows.
#pragma once

#include <string_view>

// One member candidate into service: into its bridge, or on its own address
// when its "%s_bridged" is 0.
void attach_lan_interface(const char *name);
// "lan_hwaddr" and "et0macaddr" settled, and the LAN MAC given to the bridge.
void set_lan_hwaddr(const char *bridge);
// One "/tmp/hosts" line, unless the name is there already; with_domain adds
// "lan_domain" to the name.
void add_host_entry(std::string_view name, std::string_view address, bool with_domain);
// "/tmp/hosts" rebuilt: localhost and the router's own name.
void write_hosts_file();
