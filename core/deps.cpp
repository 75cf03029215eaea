// The key lists and process names of the services that start only when
// something changed or their daemon is gone.
#include "core/routines.h"

const char *notifier_deps()
{
	return "warn_enabled";
}
const char *notifier_proc()
{
	return "notifier";
}
const char *snmp_deps()
{
	return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity snmpd_rwcommunity";
}
const char *snmp_proc()
{
	return "snmpd";
}
const char *sshd_deps()
{
	return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw "
	       "sshd_passwd_auth sshd_forwarding";
}
const char *sshd_proc()
{
	return "dropbear";
}
const char *syslog_deps()
{
	return "syslogd_enable syslogd_rem_ip klogd_enable";
}
const char *syslog_proc()
{
	return "syslogd";
}
const char *telnetd_deps()
{
	return "telnetd_enable http_username http_passwd";
}
const char *telnetd_proc()
{
	return "telnetd";
}
const char *ttraff_deps()
{
	return "ttraff_enable ttraff_iface wan_proto";
}
const char *ttraff_proc()
{
	return "ttraff";
}
const char *vpn_modules_deps()
{
	return "pptp_pass";
}
const char *wol_deps()
{
	return "wol_enable";
}
const char *wol_proc()
{
	return "wol";
}
