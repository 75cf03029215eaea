// pppd's ip-up and ip-down hooks: a PPP link came up or went down. Its
// environment comes from the peer and pppd, so each value is checked by kind
// before it reaches an interface, a route or a setting.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "wan/wan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
constexpr int if_up = 4163;  // up, broadcast, running, multicast
constexpr const char *host_mask = "255.255.255.255";

// An environment value without its blanks, at most 127 bytes; "" when unset.
std::string ppp_env(const char *name)
{
	const char *v = getenv(name);
	std::string out;
	for (const char *p = v ? v : ""; *p; p++)
		if (*p != ' ')
			out += *p;
	return vx_truncate(out, 127);
}

// The value when it is present and of its kind, else "" (after a log line
// for a value that was not).
std::string ppp_env_checked(const char *name, const value_kind &kind, const char *skipped)
{
	std::string v = ppp_env(name);
	if (v.empty() || check_value("ipup", name, v, kind, skipped))
		return v;
	return "";
}

void local_address(const std::string &ifname, const std::string &proto)
{
	std::string ip = ppp_env_checked("IPLOCAL", kind::ipv4, "the local address is not applied");
	if (ip.empty())
		return;
	ifconfig(ifname.c_str(), if_up, ip.c_str(), host_mask);
	if (proto == "pppoe" || proto == "pppoe_dual") {
		nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
		nvram_set("wan_ipaddr", ip);
		nvram_set("wan_netmask", host_mask);
	} else if (proto == "pptp" || proto == "l2tp") {
		nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
		nvram_set(proto == "pptp" ? "pptp_get_ip" : "l2tp_get_ip", ip);
	}
}

void remote_address(const std::string &ifname, const std::string &proto)
{
	std::string ip = ppp_env_checked("IPREMOTE", kind::ipv4, "the peer address is not used");
	if (ip.empty())
		return;
	nvram_set("wan_gateway", ip);
	if (proto == "pptp") {
		eval_va("route", "del", "default");
		route_add(ifname.c_str(), 0, "0.0.0.0", ip.c_str(), "0.0.0.0");
	}
}

// The text is stored, and shown by the web interface: one line of it.
void store_text(const char *name, const char *key)
{
	std::string v = ppp_env(name);
	if (!v.empty())
		nvram_set(key, line_value("ipup", name, v));
}

// The kernel takes control characters in a name; a setting keeps none.
constexpr value_kind ppp_ifname{"an interface name",
                                [](std::string_view v) { return is_ifname(v) && no_control_chars(v); }};
constexpr value_kind mtu_kind{"an MTU", [](std::string_view v) { return is_decimal(v, 1, 65535); }};
// Up to 18 digits: within a 64-bit count.
bool is_byte_count(std::string_view v)
{
	return !v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string_view::npos;
}
constexpr value_kind byte_count{"a byte count", is_byte_count};

// A total of traffic, with the link's count added.
void add_traffic(const char *key, const char *env)
{
	long long total = strtoll(nvram_safe_get(key).c_str(), nullptr, 10);
	const char *v = getenv(env);
	long long count = 0;
	if (v && *v && check_value("ipdown", env, v, byte_count, "it counts 0"))
		count = strtoll(v, nullptr, 10);
	if (__builtin_add_overflow(total, count, &total))
		total = LLONG_MAX;
	nvram_set(key, vx_sprintf("%lld", total));
}
}  // namespace

int ipup_main(int argc, char **argv)
{
	const char *ifname_env = getenv("IFNAME");
	std::string ifname = ifname_env ? ifname_env : "";
	if (argc > 2 && std::string_view(argv[1]) == "wwan0" && std::string_view(argv[2]) == "fastpath") {
		wan_done("wwan0");
		return 0;
	}
	// The name becomes a setting, a route's device and the interface the
	// WAN is set up on.
	if (!check_value("ipup", "IFNAME", ifname, ppp_ifname, "the link is not taken up"))
		return EINVAL;
	stop_process("listen", "activity listener");
	nvram_set("wan_iface", ifname);
	if (check_action())
		return -1;

	const char *link = "/tmp/ppp/link";
	if (buf_to_file(link, f_read(link) + (argc > 1 ? argv[1] : "")) != 0) {
		int err = errno;
		perror(link);
		return err;
	}
	std::string proto = nvram_safe_get("wan_proto");
	nvram_set("pppd_pppifname", ifname);
	if (proto == "pppoe" || proto == "pppoe_dual")
		nvram_set("pppoe_ifname", ifname);

	local_address(ifname, proto);
	remote_address(ifname, proto);
	std::string dns;
	strspcattach(dns, ppp_env_checked("DNS1", kind::ipv4, "it is not used as a name server"));
	strspcattach(dns, ppp_env_checked("DNS2", kind::ipv4, "it is not used as a name server"));
	nvram_set("wan_get_dns", dns);
	store_text("AC_NAME", "ppp_get_ac");
	store_text("SRV_NAME", "ppp_get_srv");
	std::string mtu = ppp_env_checked("MTU", mtu_kind, "it is not stored");
	if (!mtu.empty())
		nvram_set("wan_run_mtu", mtu);

	wan_done(ifname.c_str());
	return 0;
}

int ipdown_main(int, char **)
{
	if (check_action())
		return -1;
	run_config_scripts(".ipdown");
	led_control(4, 1);
	run_config_scripts(".ipdown");
	stop_ddns();
	stop_ntpc();
	vx_unlink("/tmp/ppp/link");

	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "l2tp") {
		nvram_set("wan_get_dns", "");
		dns_to_resolv();
		std::string wan = nvram_safe_get("wan_ifname"), gw = nvram_safe_get("wan_gateway_buf");
		route_del(wan.c_str(), 0, nvram_safe_get("l2tp_server_ip").c_str(), gw.c_str(), host_mask);
		nvram_set("wan_gateway", gw);
		route_add(wan.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	} else if (proto == "pptp") {
		eval_va("route", "del", "default");
		std::string gw = nvram_safe_get("wan_gateway_buf");
		nvram_set("wan_gateway", gw);
		if (!gw.empty() &&
		    check_value("ipdown", "wan_gateway_buf", gw, kind::ipv4, "no default route is set through it"))
			eval_va("route", "add", "default", "gw", gw);
		std::string pptp_if = nvram_safe_get("pptp_ifname");
		if (!pptp_if.empty() &&
		    check_value("ipdown", "pptp_ifname", pptp_if, kind::ifname, "no masquerading rule is added"))
			eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", pptp_if, "-j", "MASQUERADE");
	}
	nvram_set("pppoe_ifname", "");
	nvram_set("pppd_pppifname", "");

	if (nvram_match("ppp_traffic", "1")) {
		add_traffic("ppp_byte_in", "BYTES_RCVD");
		add_traffic("ppp_byte_out", "BYTES_SENT");
		// A clock before mid-2004 was never set.
		long now = host::now();
		nvram_set("ppp_byte_stamp", vx_sprintf("%ld", now > 1087818159 ? now : 0));
		nvram_async_commit();
	}
	if (nvram_match("ppp_demand", "1") &&
	    (proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "pppoe")) {
		stop_process("listen", "activity listener");
		eval_va("listen", nvram_safe_get("lan_ifname"));
	}
	return 1;
}
