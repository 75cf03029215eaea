// What the PPTP and PPPoE servers share.
#include "vpn/ppp_server.h"

#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"

bool flash_store_usable()
{
	return (nvram_match("usb_enable", "1") && nvram_match("usb_storage", "1") && nvram_match("usb_automnt", "1") &&
	        nvram_match("usb_mntpoint", "jffs")) ||
	       jffs_mounted();
}

void copy_totals(const char *from, const char *to)
{
	_evalpid({"/bin/cp", from, to}, nullptr, 0, nullptr);
}

void conf_checked(conf_file &c, const char *routine, std::initializer_list<checked_option> options)
{
	for (const checked_option &o : options) {
		std::string v = nvram_safe_get(o.key);
		if (v.empty() || (o.none && v == o.none))
			continue;
		if (check_value(routine, o.key, v, *o.kind, vx_sprintf("the %s option is left out", o.option).c_str()))
			conf_printf(c, "%s %s\n", o.option, v.c_str());
	}
}

const char radius_speed_limits[] =
	"IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
	"OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
	"if [ ! -z $IN ] && [ $IN -gt 0 ]\n"
	"then tc qdisc del dev $1 ingress\n"
	"\t tc qdisc add dev $1 handle ffff: ingress\n"
	"\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate \"$IN\"kbit "
	"burst \"$IN\"kbit drop flowid :1\n"
	"fi\n"
	"if [ ! -z $OUT ] && [ $OUT -gt 0 ]\n"
	"then\ttc qdisc del root dev $1\n"
	"\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
	"fi\n";

int edit_records(const char *path, record_test drop, std::string_view value, std::string_view add)
{
	std::string old = f_read(path);
	conf_file c(path);
	for (std::string_view line : foreach (old, "\n"))
		if (!drop || !drop(line, value)) {
			conf_put(c, line);
			conf_put(c, "\n");
		}
	conf_put(c, add);
	return conf_write(c);
}

bool field_is(std::string_view line, std::string_view sep, int idx, std::string_view value)
{
	for (; idx > 0; idx--) {
		size_t at = line.find(sep);
		if (at == std::string_view::npos)
			return false;
		line.remove_prefix(at + sep.size());
	}
	return line.substr(0, line.find(sep)) == value;
}
