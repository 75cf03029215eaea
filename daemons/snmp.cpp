// The SNMP agent: snmpd's file from the identity and community settings.
#include "core/daemon.h"
#include "core/routines.h"
#include "platform/check.h"
#include "platform/conf.h"
#include "platform/nvram.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"

namespace {

// snmpd keeps the rest of the line for the identity (quotes included), but
// reads a community as one word of its own.
constexpr struct {
	const char *word, *key;
	bool community;
} snmpd_lines[] = {
	{"syslocation", "snmpd_syslocation", false}, {"syscontact", "snmpd_syscontact", false},
	{"sysname", "snmpd_sysname", false},         {"rocommunity", "snmpd_rocommunity", true},
	{"rwcommunity", "snmpd_rwcommunity", true},
};

}  // namespace

void start_snmp()
{
	std::string path = getdefaultconfig("snmp", "snmpd.conf");
	if (nvram_matchi("snmpd_enable", 0)) {
		stop_snmp();
		return;
	}
	// The communities are the agent's passwords.
	conf_file c(path, 0600);
	for (const auto &l : snmpd_lines) {
		std::string v = nvram_safe_get(l.key);
		// A line end would start a line of snmpd's own (an "extend" runs
		// a command as root).
		if (!v.empty() && check_value("snmpd", l.key, v, kind::text_line, "its line is left out"))
			conf_printf(c, "%s %s\n", l.word, l.community ? snmpd_community(v).c_str() : v.c_str());
	}
	conf_put(c, "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
	if (conf_write(c))
		return;
	if (reload_process("snmpd") < 0)
		_log_evalpid({"snmpd", "-c", path}, nullptr, 0, nullptr);
}

void stop_snmp()
{
	stop_process("snmpd", "daemon");
	nvram_delstates(snmp_deps());
}

void restart_snmp()
{
	start_snmp();
}
