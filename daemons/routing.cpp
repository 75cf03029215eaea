// Dynamic routing: the mesh daemon olsrd for the "olsr" working mode, and
// bird (its 1.x syntax) for RIP version 2, OSPF and BGP.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <string>

namespace {

constexpr const char *bird_conf = "/tmp/bird/bird.conf";

// Both daemons read an interface name between double quotes that know no
// escapes.
constexpr value_kind quoted_ifname{"an interface name without double quotes",
                                   [](std::string_view v) { return is_ifname(v) && is_plain_quoted(v); }};
// bird takes 4-byte AS numbers: 1 to 4294967295.
constexpr value_kind as_number{"an AS number", [](std::string_view v) {
				       return plain_decimal(v, 10, false).value_or(0) > 0 &&
	                                      (v.size() < 10 || v <= "4294967295");
			       }};

// One line of a setting's value; a value that is not one word of olsrd's
// file leaves its line out.
void olsrd_value(conf_file &c, const char *fmt, const char *key)
{
	std::string v = nvram_safe_get(key);
	if (check_value("olsrd", key, v, kind::word, "its line is left out"))
		conf_printf(c, fmt, v.c_str());
}

constexpr struct {
	const char *key;
	const value_kind *kind;
} bgp_keys[] = {{"routing_bgp_as", &as_number},
                {"routing_bgp_neighbor_ip", &kind::ipv4},
                {"routing_bgp_neighbor_as", &as_number}};

// The working modes of bird's protocols, and the flag of each.
constexpr struct {
	const char *mode, *flag;
} protocols[] = {{"ospf", "routing_ospf"}, {"bgp", "routing_bgp"}, {"router", "routing_rip2"}};

constexpr const char *olsrd_intervals[] = {"HelloInterval", "HelloValidityTime", "TcInterval",  "TcValidityTime",
                                           "MidInterval",   "MidValidityTime",   "HnaInterval", "HnaValidityTime"};

// An "olsrd_interfaces" record: the name, eight intervals and the link-quality
// multiplier, separated by ">". A record with a field that does not fit
// leaves its block out.
void olsrd_interface(conf_file &c, std::string_view record)
{
	std::string f[10];
	for (int i = 0; i < 10; i++)
		f[i] = getentrybyidx_d(record, ">", i, "");
	if (!check_value("olsrd", "olsrd_interfaces", f[0], quoted_ifname, "its interface block is left out"))
		return;
	for (int i = 1; i < 10; i++)
		if (!check_value("olsrd", "olsrd_interfaces", f[i], kind::word, "its interface block is left out"))
			return;
	conf_printf(c, "Interface \"%s\"\n{\n", f[0].c_str());
	for (int i = 1; i < 9; i++)
		conf_printf(c, "\t%s\t%s\n", olsrd_intervals[i - 1], f[i].c_str());
	conf_printf(c, "\tLinkQualityMult\tdefault\t%s\n}\n", f[9].c_str());
}

void write_olsrd_conf(conf_file &c, const std::string &lan, const std::string &net)
{
	conf_put(c, "DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n");
	olsrd_value(c, "Pollrate\t%s\n", "olsrd_pollsize");
	olsrd_value(c, "TcRedundancy\t%s\n", "olsrd_redundancy");
	olsrd_value(c, "MprCoverage\t%s\n", "olsrd_coverage");
	conf_printf(c, "MainIp %s\n", lan.c_str());
	if (nvram_matchi("olsrd_smartgw", 1)) {
		// The smart gateway tunnels need IPv6.
		nvram_seti("ipv6_enable", 1);
		start_ipv6();
		conf_put(c, "RtTable auto\nRtTableDefault auto\nRtTableTunnel auto\nRtTablePriority auto\n"
		            "RtTableDefaultOlsrPriority auto\nRtTableTunnelPriority auto\nRtTableDefaultPriority auto\n"
		            "SmartGateway yes\nSmartGatewayAllowNAT yes\nSmartGatewayUplink \"both\"\n"
		            "SmartGatewayUplinkNAT yes\nSmartGatewaySpeed 128 1024\n");
	} else {
		conf_put(c, "SmartGateway no\n");
	}
	olsrd_value(c, "LinkQualityFishEye\t%s\n", "olsrd_lqfisheye");
	olsrd_value(c, "LinkQualityAging\t%s\n", "olsrd_lqaging");
	conf_put(c, "LinkQualityAlgorithm    \"etx_ff\"\n");
	conf_printf(c, "UseHysteresis\t%s\n", nvram_matchi("olsrd_hysteresis", 1) ? "yes" : "no");
	if (nvram_matchi("olsrd_hysteresis", 0))
		olsrd_value(c, "LinkQualityLevel\t%s\n", "olsrd_lqlevel");
	else
		conf_put(c, "LinkQualityLevel\t0\n");
	conf_put(c, "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n"
	            "\tPlParam \"ping\"\t\"8.8.8.8\"\tPlParam \"ping\"\t\"8.8.4.4\"\tPlParam \"ping\"\t\"141.1.1.1\"}\n"
	            "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n\tPlParam "
	            "\"Host\"\t\"127.0.0.1\"\n");
	conf_printf(c,
	            "\tPlParam \"Net\"\t\"%s 255.255.255.0\"\n}\n"
	            "IpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n\tNet\t%s 255.255.255.0\n}\n",
	            net.c_str(), net.c_str());
	std::string records = nvram_safe_get("olsrd_interfaces");
	for (std::string_view record : foreach (records))
		olsrd_interface(c, record);
	std::string hna = nvram_safe_get("olsrd_hna");
	if (!hna.empty())
		conf_printf(c, "Hna4{\n%s\n}\n", hna.c_str());
}

// An interface line of a protocol block, left out when the name does not fit
// between bird's quotes.
bool bird_interface(const char *key, const std::string &name)
{
	return check_value("zebra", key, name, quoted_ifname, "its interface line is left out");
}

void write_bird_conf(conf_file &c, const std::string &lan_addr, const std::string &mode)
{
	bool rip = mode == "router", ospf = mode == "ospf", bgp = mode == "bgp";
	bool wan_on = nvram_match("routing_wan", "on"), lan_on = nvram_match("routing_lan", "on");
	std::string lan = nvram_safe_get("lan_ifname"), wan = nvram_safe_get("wan_ifname");
	conf_printf(c,
	            "router id %s;\n"
	            "protocol kernel { learn; persist; scan time 10; import all; export all; }\n"
	            "protocol device { scan time 10; } \n"
	            "protocol direct { interface \"*\";}\n",
	            lan_addr.c_str());
	if (rip) {
		// bird 1.6 has no "honor" option: the whole file would be refused.
		conf_put(c, "protocol rip NORDLY_rip {\n");
		// A wireless client's interface is the WAN.
		std::string sta = getSTA(), rip_wan = sta.empty() ? wan : sta;
		if (lan_on && bird_interface("lan_ifname", lan))
			conf_printf(c, "\tinterface \"%s\" { };\n", lan.c_str());
		if (wan_on && bird_interface("wan_ifname", rip_wan))
			conf_printf(c, "\tinterface \"%s\" { };\n", rip_wan.c_str());
		conf_put(c, "\timport filter { print \"importing\"; accept; };\n"
		            "\texport filter { print \"exporting\"; accept; };\n}\n");
	}
	if (ospf) {
		conf_put(c, "protocol ospf NORDLY_ospf {\narea 0 {\n");
		std::string pw = nvram_safe_get("routing_ospf_passwd");
		auto line = [&](bool on, const char *key, const std::string &name) {
			if (on && bird_interface(key, name))
				conf_printf(c,
				            "interface \"%s\" { cost 1; authentication simple; password \"%s\"; };\n",
				            name.c_str(), pw.c_str());
		};
		if (check_value("zebra", "routing_ospf_passwd", pw, kind::plain_quoted,
		                "the OSPF interfaces are left out")) {
			line(wan_on, "wan_ifname", wan);
			line(lan_on, "lan_ifname", lan);
		}
		conf_put(c, "};\n}\n");
	}
	if (!bgp)
		return;
	// bird refuses a session without its AS numbers and neighbour.
	std::string v[3];
	for (int i = 0; i < 3; i++) {
		v[i] = nvram_safe_get(bgp_keys[i].key);
		if (!check_value("zebra", bgp_keys[i].key, v[i], *bgp_keys[i].kind, "no BGP session is configured"))
			return;
	}
	conf_printf(c, "protocol bgp {\nlocal as %s;\nneighbor %s as %s;\nexport all;\nimport all;\n}\n", v[0].c_str(),
	            v[1].c_str(), v[2].c_str());
}

}  // namespace

void start_olsrd()
{
	if (!nvram_match("wk_mode", "olsr"))
		return;
	stop_olsrd();
	insmod("ipip");
	std::string lan = get_lan_ipaddr();
	if (!check_value("olsrd", "lan_ipaddr", lan, kind::ipv4, "olsrd is not started"))
		return;
	conf_file c("/tmp/olsrd.conf");
	std::string own = nvram_safe_get("olsrd_conf");
	if (!own.empty())
		conf_put(c, own);
	else
		write_olsrd_conf(c, lan, lan.substr(0, lan.rfind('.')) + ".0");
	if (conf_write(c) == 0)
		log_eval_va("olsrd");
}

void stop_olsrd()
{
	stop_process("olsrd", "daemon");
}

void start_zebra()
{
	if (has_gateway())
		return;
	std::string mode = nvram_safe_get("wk_mode");
	bool any = false;
	for (const auto &p : protocols) {
		any |= mode == p.mode;
		nvram_set(p.flag, mode == p.mode ? "on" : "off");
	}
	// "dr_setting": 0 none, 1 WAN, 2 LAN, 3 both.
	std::string dr = nvram_safe_get("dr_setting");
	if (dr.size() == 1 && dr[0] >= '0' && dr[0] <= '3') {
		int n = dr[0] - '0';
		nvram_set("routing_wan", n & 1 ? "on" : "off");
		nvram_set("routing_lan", n & 2 ? "on" : "off");
	}
	if (!any)
		return;
	std::string lan_addr = get_lan_ipaddr();
	if (!check_value("zebra", "lan_ipaddr", lan_addr, kind::ipv4, "bird is not started"))
		return;
	for (const char *dir : {"/tmp/bird", "/tmp/bird/run"})
		if (!f_exists(dir))
			vx_mkdir(dir, 0744);
	// The OSPF password is in the file.
	conf_file c(bird_conf, 0600);
	write_bird_conf(c, lan_addr, mode);
	if (conf_write(c))
		return;
	// A second bird would find the control socket taken and exit, leaving the
	// old one on its old file.
	stop_zebra();
	log_eval_va("bird", "-c", bird_conf);
}

void stop_zebra()
{
	stop_process("bird", "daemon");
}
