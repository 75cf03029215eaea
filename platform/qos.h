// The firmware's QoS library: the shaping trees of the shaped devices, the
// client classes, and the packet marks that select their classes. The tc
// commands of a start are collected and run by one tc process (tc -force
// -batch), the mangle rules of the QoS chains by one restore per family.
#pragma once

#include "platform/utils.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// ---- marks ----
// A QoS mark is a number in bits 8 to 19 of the packet mark (0xfff00):
// the firewall's 0x100000 and the dual-link mark 1 are outside it, and
// the forward and hotspot marks have fields of their own. Every text is
// VALUE/MASK, so a MARK --set-mark with it changes its own field only.
inline constexpr unsigned qos_mark_mask = 0xfff00, qos_mark_max = 0xfff;
// The value of a number's mark, and the text of qos_nfmark in a format for
// the line writers (a start writes thousands): QOS_MARK with QOS_MARK_OF(n).
constexpr unsigned qos_mark(unsigned n)
{
	return n << 8;
}
#define QOS_MARK "0x%x/0xfff00"
#define QOS_MARK_OF(n) qos_mark(n)
// The text of qos_nfmark(0), LEVEL0: what no classifier has marked yet.
#define QOS_LEVEL0 "0x0/0xfff00"
static_assert(qos_mark_mask == 0xfff00, "QOS_MARK and QOS_LEVEL0 hold the mask");

// The mark text of a level or class number ("0x6400/0xfff00" for 100); the
// text of 0, "0x0/0xfff00", matches packets no classifier has marked yet.
std::string qos_nfmark(unsigned long x);
// The mark text of a service ("QOS", "FORWARD", "HOTSPOT") and number; ""
// for another service or a number beyond its field.
std::string get_NFServiceMark(const char *service, unsigned long x);
// The u32 match of the class the mark text of x selects: part 1 the value
// ("0x6400"), 2 the mask ("0xfff00").
std::string get_tcfmark(unsigned long x, int part);

// ---- the trees ----
// The classes of a shaped device, by level: the flow id 1:LEVEL, the share
// of the device's rate and the priority. Unmarked traffic goes to 1:30.
struct qos_level {
	unsigned level, share, prio;
};
inline constexpr qos_level qos_levels[] = {
	{100, 30, 0}, {10, 25, 1}, {20, 20, 2}, {30, 15, 3}, {40, 10, 4},
};

// Builds the tree (discipline "htb" or "hfsc") on the WAN (upload, unless
// imq1 is given: then the upload is shaped on imq1), on imq0 (download);
// rates in kbit/s. The old trees of these devices are removed first (so a
// start rebuilds), with what qos_tc_clear collected before.
void init_qos(const char *type, int uplink, int downlink, const char *wandev, int mtu, const char *imq0,
              const char *aqd, const char *imq1);
// The trees of these devices removed ("xx" or null: none).
void deinit_qos(const char *wandev, const char *imq0, const char *imq1);
// Small TCP acknowledgements on the WAN go to the highest class.
void init_ackprio(const char *wandev);

// ---- clients ----
// A client's classes on each shaped device: 1:BASE under the device's root
// class, limited by the client's upload (WAN, imq1) or download (imq0)
// ceiling, and 1:BASE+3, its unclassified traffic, at the priority of
// level; a ceiling of 0 or above the link's is the link's rate, a
// guaranteed rate of 0 is 1 kbit/s. Rates in kbit/s.
void add_client_classes(unsigned base, unsigned upload, unsigned download, unsigned guaranteed, unsigned level);
// One service of a client into the client's class of its level (1:BASE+1
// for 100 up to 1:BASE+5 for 40): proto is a word of the service list
// ("tcp", "udp", "both", "l7", "p2p"), ports a port or range.
void add_client_mac_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                              const char *mac);
void add_client_ip_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                             const char *addr);
void add_client_dev_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                              const char *chain);
// The client's class BASE+slot on every shaped device, made once.
void qos_client_service_class(unsigned base, unsigned slot);
// What a service's protocol word holds, tested by substring as the lists'
// readers do: a bit per word, in one pass over it.
enum : unsigned { qos_udp = 1, qos_tcp = 2, qos_both = 4, qos_l7 = 8, qos_p2p = 16 };
unsigned qos_proto_kinds(std::string_view proto);
// The ipp2p option of a p2p service name (any case), null when none.
const char *qos_p2p_option(std::string_view name);
// Where a client's address is matched: both chains, either direction (the
// match with the blanks around it, as it stands between chain and address).
inline constexpr struct {
	const char *chain, *match;
} qos_addr_matches[] = {{"FILTER_OUT", " -s "}, {"FILTER_OUT", " -d "}, {"FILTER_IN", " -s "}, {"FILTER_IN", " -d "}};
// The class slot of a level (1 for 100 ... 5 for 40), 0 for no level.
unsigned qos_level_slot(unsigned level);

// The services a per-interface class can name: the access-restriction
// services (get_filter_services) whose protocol has an index here.
struct qos_filter {
	std::string name;
	int proto;  // 0 tcp, 1 udp, 2 both, 3 l7, 4 dpi, 5 p2p, 6 risk
	int first, last;
};
inline constexpr const char *qos_filter_protocols[] = {"tcp", "udp", "both", "l7", "dpi", "p2p", "risk"};
std::vector<qos_filter> get_filters_list();
void free_filters(std::vector<qos_filter> &list);

// ---- what a start collects ----
// Lines are written with printf-style formats that carry their newlines;
// their values are checked by kind before they get here (a device name is
// one word of a batch line, a port range a range, ...).
// The batch of tc commands of the build, or of the removal that init_qos
// runs first (failures expected).
std::string &qos_tc_batch(bool removal = false);
// A tc command, a batch line ("class add dev eth0 ...\n").
template <vx_format F, class... A> void qos_tc(const A &...values)
{
	vx_appendf<F>(qos_tc_batch(), values...);
}
template <vx_format F, class... A> void qos_tc_clear(const A &...values)
{
	vx_appendf<F>(qos_tc_batch(true), values...);
}
// The u32 filter that sends class id's mark to the class, IPv4 at prio
// and (IPv6 on) IPv6 at prio + 1.
void qos_mark_filter(const char *dev, unsigned id, int prio);
// The collected build lines run in one tc process (the file
// /tmp/qos.tc); the number of lines that failed, after a log line.
int qos_tc_run();

// A mangle rule of the QoS chains for IPv4 (families bit 1) and IPv6 (bit
// 2) in the mangle block the start loads.
enum : unsigned { qos_v4 = 1, qos_v6 = 2 };
// The block a rule of these families is written into first (null: none);
// then the rule written there from at is kept where the kernel offers it
// and copied to the other family's block.
std::string *qos_rule_block(unsigned families);
void qos_rule_written(unsigned families, size_t at);
template <vx_format F, class... A> void qos_rule(unsigned families, const A &...values)
{
	if (std::string *block = qos_rule_block(families)) {
		size_t at = block->size();
		vx_appendf<F>(*block, values...);
		qos_rule_written(families, at);
	}
}
// The same from a format of a table.
void qos_rule(unsigned families, const char *fmt, ...) VX_PRINTF(2, 3);
// The format's "%s" replaced by the values, appended to line: the words of
// a command (argv_of); false (after a log line) when a value is not one word.
bool qos_format(std::string &line, std::string_view fmt, std::initializer_list<std::string_view> values);
// A chain declared in the block (made, or emptied when it exists).
void qos_chain(unsigned families, std::string_view chain);
// Which families get rules at all (IPv6 only when it is on); set by start.
extern unsigned qos_families;
// Whether a rule (its words joined) may load in the running kernel; the
// start sets it, a rule it refuses is left out. Null: every rule loads.
extern bool (*qos_rule_offered)(bool ipv6, std::string_view rule);
// The collected blocks loaded, /tmp/qos.ipt with iptables-restore and
// /tmp/qos.ip6t with ip6tables-restore, without flushing the rest.
void qos_rules_load();
