// The hosts file "/tmp/hosts", which dnsmasq serves to the LAN.
#include "lan/lan.h"

#include "platform/check.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <string>

void add_host_entry(std::string_view name, std::string_view address, bool with_domain)
{
	if (name.empty() || address.empty())
		return;
	std::string entry = vx_truncate(name, 99);
	std::string domain = nvram_safe_get("lan_domain");
	if (with_domain && !domain.empty() && entry != "localhost")
		entry = vx_sprintf("%s.%s", entry.c_str(), domain.c_str());
	// A blank or a control character would add names, or whole lines, to what
	// the LAN is told.
	if (!check_value("add_host_entry", "host name", entry, kind::word, "the hosts entry is skipped") ||
	    !check_value("add_host_entry", "host address", address, kind::ip_address, "the hosts entry is skipped"))
		return;
	std::string hosts = f_read("/tmp/hosts");
	for (std::string_view word : foreach(hosts, " \t\r\n"))
		if (word == entry)
			return;
	hosts += vx_sprintf("%.*s\t%s\n", int(address.size()), address.data(), entry.c_str());
	buf_to_file("/tmp/hosts", hosts);
}

void write_hosts_file()
{
	vx_unlink("/tmp/hosts");
	add_host_entry("localhost", "127.0.0.1", false);
	std::string host = nvram_safe_get("wan_hostname");
	if (host.empty())
		host = nvram_safe_get("router_name");
	if (host.empty())
		return;
	std::string lan_ip = get_lan_ipaddr();
	add_host_entry(host, lan_ip, false);
	add_host_entry(host, lan_ip, true);
}
