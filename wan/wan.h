// WAN routines that other subsystems call and that are no registry rows.
#pragma once

#include <string>

// The MAC the WAN port has by default: the system MAC, one up on boards whose
// WAN has an address of its own.
std::string wan_default_mac();
// The interface the PPP types run over: the wireless client interface when
// there is one, else "wan_ifname".
std::string wan_lower_interface();

// The WAN brought up; redial 1 when it is dialled again after a drop (any
// other value is a fresh start).
void start_wan(int redial);

// The common "WAN is up" sequence, for the interface that now carries the WAN.
void wan_done(const char *ifname);
// udhcpc on ifname; a null pid file means the WAN or LAN client
// ("/var/run/udhcpc.pid", with the WAN-only options), a null script "/tmp/dhcpc".
void start_dhcpc(const char *ifname, const char *pidfile, const char *script);
// "/tmp/udhcpc.expires" for a lease of that many seconds.
void write_lease_expiry(unsigned long lease);
// Policy-routing rules of a list setting; verb "add" or "del".
void apply_pbr_rules(const char *verb, const char *list);
void start_ipv6in4_tunnel(const char *wanface);
void stop_ipv6_tunnel(const char *wanface);

// The PPP-based clients; redial 1 means the link is dialled again.
void start_pppoe_dual(int redial);
void start_l2tp(int redial);
// Dials the L2TP tunnel of that name (a name checked as l2tp_section).
void dial_l2tp(const std::string &server);
void start_heartbeat(int redial);
// pppoecd for instance 0 or 1 (the keys of instance 1 end in "_1").
void start_pppoecd_instance(int instance);
// "/tmp/ppp/options.pppoe" for PPPoE over nic; dual: beside a second
// network (never on demand). 0, or -1 when it could not be written.
int write_pppoe_options(const std::string &nic, bool dual);
// "/tmp/ppp/pap-secrets" and "chap-secrets" for the account; 0, or -1 after
// the path of the one that could not be written.
int write_ppp_secrets(const char *user, const char *passwd);
// A PPP type's static underlay up: the address of ip_key and mask_key on
// ifname, the resolver files, and host routes to the DNS servers through the
// gateway of gw_key, which is returned.
std::string static_underlay_up(const std::string &ifname, const char *ip_key, const char *mask_key,
                               const char *gw_key);
// A VPN server's name (name_key) looked up over that underlay through a
// default route via gw that lasts only for the lookup, as the DNS host
// routes; the address goes to ip_key and gets a host route through gw.
void resolve_vpn_server(const std::string &ifname, const std::string &gw, const char *name_key, const char *ip_key);
// "/tmp/ppp/options.pptp" for that server and user.
void write_pptp_options(const char *server, const char *user);
