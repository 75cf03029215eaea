// The rule writers, the deferred filter lines, the targets and the values
// that every table builder reads.
#include "firewall/firewall.h"
#include "platform/check.h"
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/quote.h"

#include <cstdarg>

namespace {

// Never destroyed (platform/lasting.h): most runs of the program build no rules.
lasting<std::string> buffer_keep;
std::string &buffer = buffer_keep.make();

// Counts over unsigned bytes: as signed char, a byte from 0x80 up would be negative and pass for a
// control character.
size_t control_chars(std::string_view text)
{
	size_t n = 0;
	for (unsigned char c : text)
		n += c < 0x20 || c == 0x7f;
	return n;
}

// Formats one line straight onto the end of the string, then checks it there. A refused line is
// taken off again whole, so the string holds complete lines only.
void append_line(std::string &to, const char *prefix, const char *fmt, va_list ap)
{
	size_t start = to.size();
	if (prefix && *prefix) {
		to += prefix;
		to += ' ';
	}
	// The check starts after the prefix, which is the code's own text.
	size_t text_at = to.size();
	vx_vappendf(to, fmt, ap);
	// Taken only after the append, which may move the string's storage.
	std::string_view text(to.data() + text_at, to.size() - text_at);
	// Line ends belong to the format (a table header); one that came with a
	// value would start a rule of its own.
	if (!no_control_chars(text) && control_chars(text) != control_chars(fmt)) {
		// Logged before the resize, since the view still points at the bytes being cut off.
		vx_loginfo("firewall", "rule refused, it holds a control character: %s", log_value(text).c_str());
		to.resize(start);
		return;
	}
	to += '\n';
}

}  // namespace

const std::string &rule_buffer()
{
	return buffer;
}

// Drops the deferred lines as well, so that none left from an earlier build turn up in the next
// one.
void clear_rule_buffer()
{
	buffer.clear();
	deferred_rules.clear();
}

void ipt_write_line(const char *prefix, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	append_line(buffer, prefix, fmt, ap);
	va_end(ap);
}

// A variadic function cannot pass its arguments on to another one, so each writer opens its own
// va_list and gives that to append_line.
#define RULE_WRITER(name, prefix)                                                                                      \
	void name(const char *fmt, ...)                                                                                \
	{                                                                                                              \
		va_list ap;                                                                                            \
		va_start(ap, fmt);                                                                                     \
		append_line(buffer, prefix, fmt, ap);                                                                          \
		va_end(ap);                                                                                            \
	}
// ipt_write adds no prefix and suits whole lines such as table headers. ipt_append leaves the
// chain to the caller: "trigger_out -p tcp" becomes "-A trigger_out -p tcp".
RULE_WRITER(ipt_write, nullptr)
RULE_WRITER(ipt_prerouting, "-A PREROUTING")
RULE_WRITER(ipt_postrouting, "-A POSTROUTING")
RULE_WRITER(ipt_forward, "-A FORWARD")
RULE_WRITER(ipt_upnp, "-A upnp")
RULE_WRITER(ipt_security, "-A SECURITY")
RULE_WRITER(ipt_input, "-A INPUT")
RULE_WRITER(ipt_append, "-A")
#undef RULE_WRITER

void ipt_ttl65(const char *ifname)
{
	// -I puts the rule at the head of the chain, where the other writers append.
	ipt_write_line("-I POSTROUTING", "-o %s -j TTL --ttl-set 65", ifname);
}

static lasting<std::string> deferred_keep;
std::string &deferred_rules = deferred_keep.make();

// Adds no prefix, so the format must name the chain itself, as in "-A FORWARD ...".
void defer_rule(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	append_line(deferred_rules, nullptr, fmt, ap);
	va_end(ap);
}

// Call it while the filter table is the one being written. The lines keep the order in which they
// were deferred, and a second call adds nothing.
void ipt_write_deferred()
{
	buffer += deferred_rules;
	deferred_rules.clear();
	deferred_rules.shrink_to_fit();
}

const char *drop_target = "DROP", *accept_target = "ACCEPT", *reject_target = "REJECT",
	   *reject_tcp_target = "REJECT --reject-with tcp-reset";

// Logging needs both log_enable and a log_level of at least 1. Run this before any rule is
// written: the writers copy the target's name into the text, so a later change does not reach
// earlier lines.
void choose_targets()
{
	bool logging = nvram_matchi("log_enable", 1) && nvram_geti("log_level") >= 1;
	drop_target = logging ? "logdrop" : "DROP";
	accept_target = logging ? "logaccept" : "ACCEPT";
	reject_target = logging ? "logreject" : "REJECT";
	reject_tcp_target = logging ? "logreject_tcp" : "REJECT --reject-with tcp-reset";
}

int web_lan_port = 80;

// Returns the port without storing it in web_lan_port. A setting below 1 falls back to the
// protocol's usual port, 443 or 80.
int compute_web_lan_port()
{
	if (nvram_matchi("remote_mgt_https", 1)) {
		int port = nvram_geti("https_lanport");
		return port < 1 ? 443 : port;
	}
	int port = nvram_geti("http_lanport");
	return port < 1 ? 80 : port;
}

namespace {

// Neither empty nor "0".
bool set_nonzero(const char *key)
{
	return nvram_invmatch(key, "") && nvram_invmatch(key, "0");
}

// "%d.%d.%d." of the LAN address, when it is four numbers.
std::string lan_prefix_of(const std::string &addr)
{
	std::optional<uint32_t> a = ipv4_value(addr);
	if (!a)
		return "xxx.xxx.xxx.";
	return vx_sprintf("%u.%u.%u.", unsigned(*a >> 24), unsigned(*a >> 16 & 255), unsigned(*a >> 8 & 255));
}

// A name longer than the kernel takes is refused, not cut: cut, it could be
// the name of another interface.
std::string interface_name(const char *what, std::string name)
{
	// An empty name passes without a log line, and a refused one becomes empty, so callers have
	// one case to test.
	if (!name.empty() && !check_value("firewall", what, name, kind::ifname, "rules on it are left out"))
		name.clear();
	return name;
}

// One bit for each filter, so they combine: block_java and block_cookie together give 5.
constexpr struct {
	const char *key;
	unsigned bit;
} webfilter_bits[] = {{"block_java", 1}, {"block_activex", 2}, {"block_cookie", 4}, {"block_proxy", 8}};

}  // namespace

firewall_params compute_firewall_params()
{
	firewall_params p;
	p.wanface = safe_get_wan_face();
	// While PPTP has no address yet, the rules go on the interface from getSTA(), or on wan_ifname
	// if that is empty.
	if (nvram_match("wan_proto", "pptp") && nvram_match("pptp_get_ip", "")) {
		std::string sta = getSTA();
		p.wanface = sta.empty() ? nvram_safe_get("wan_ifname") : sta;
	}
	// Checked after the PPTP choice, so that whichever name won is covered.
	p.wanface = interface_name("the WAN interface", p.wanface);
	p.lanface = interface_name("lan_ifname", nvram_safe_get("lan_ifname"));
	// 15 characters hold the longest dotted address, 255.255.255.255.
	p.wanaddr = vx_truncate(get_wan_ipaddr(), 15);
	p.lan_prefix = lan_prefix_of(get_lan_ipaddr());
	p.dmz = has_gateway() && nvram_matchi("dmz_enable", 1) && set_nonzero("dmz_ipaddr");
	p.remote_web = nvram_matchi("remote_management", 1) && set_nonzero("http_wanport");
	p.remote_ssh =
		nvram_matchi("remote_mgt_ssh", 1) && set_nonzero("sshd_wanport") && nvram_matchi("sshd_enable", 1);
	p.remote_telnet = nvram_matchi("remote_mgt_telnet", 1) && set_nonzero("telnet_wanport") &&
	                  nvram_matchi("telnetd_enable", 1);
	for (const auto &b : webfilter_bits)
		if (nvram_matchi(b.key, 1))
			p.webfilter_flags |= b.bit;
	p.iflist = vx_truncate(getIfList(), 511);
	return p;
}
