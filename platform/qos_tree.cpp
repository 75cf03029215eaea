// The QoS library's trees: the root and level classes of each shaped device,
// the client classes, and the tc batch that creates them in one process.
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/qos.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstring>

namespace {

struct shaped_device {
	std::string name;
	unsigned rate;  // kbit/s
	bool upload;
};

// Never destroyed (platform/lasting.h): most runs of the program never shape.
lasting<std::vector<shaped_device>> shaped_keep;
std::vector<shaped_device> &shaped = shaped_keep.make();
bool hfsc = false;
lasting<std::string> leaf_words_keep, quantum_keep;
// (set by each start)
std::string &leaf_words = leaf_words_keep.make(), &quantum = quantum_keep.make();
// The clients of this start, indexed by base / 10: the class slots made
// (a bit per slot) and the ceilings.
struct client {
	unsigned char slots;
	unsigned upload, download;
};
lasting<std::vector<client>> clients_keep;
std::vector<client> &clients = clients_keep.make();
lasting<std::string> build_keep, clear_keep;
std::string &build_batch = build_keep.make(), &clear_batch = clear_keep.make();
int build_lines = 0;

// The leaf disciplines a class may get; another name gets the first.
constexpr struct {
	const char *name, *words;
} leaf_disciplines[] = {
	{"sfq", "sfq perturb 10"},
	{"fq_codel", "fq_codel"},
	{"pie", "pie"},
	{"codel", "codel"},
};

void append_line(std::string &batch, std::initializer_list<std::string_view> words)
{
	bool first = true;
	for (std::string_view w : words) {
		if (!first)
			batch += ' ';
		batch += w;
		first = false;
	}
	batch += '\n';
}

std::string num(unsigned long v)
{
	return std::to_string(v);
}

std::string kbit(unsigned long v)
{
	return std::to_string(v ? v : 1) + "kbit";
}

// A class of the tree: under parent, with its guaranteed rate and ceiling;
// a leaf (prio 0 to 4) gets its discipline, an inner class none.
void add_class(const std::string &dev, unsigned parent, unsigned id, unsigned rate, unsigned ceil, int prio)
{
	std::string c = num(id), parent_id = "1:", class_id = "1:" + c;
	if (parent)
		parent_id += num(parent);
	std::string r = kbit(rate), u = kbit(ceil);
	if (hfsc)
		// The highest level gets real-time service too; the others share.
		qos_tc({"class add dev", dev, "parent", parent_id, "classid", class_id, "hfsc", prio == 0 ? "sc" : "ls",
		        "rate", r, "ul rate", u});
	else if (prio < 0)
		qos_tc({"class add dev", dev, "parent", parent_id, "classid", class_id, "htb rate", r, "ceil", u,
		        "quantum", quantum});
	else
		qos_tc({"class add dev", dev, "parent", parent_id, "classid", class_id, "htb rate", r, "ceil", u,
		        "prio", num(prio), "quantum", quantum});
	if (prio >= 0) {
		std::string handle = c + ':';
		qos_tc({"qdisc add dev", dev, "parent", class_id, "handle", handle, leaf_words});
	}
}

bool named(const char *dev)
{
	return dev && *dev && strcmp(dev, "xx") != 0;
}

// The batch in one tc process; the lines that failed, counted from tc's
// "Command failed FILE:N" lines.
int run_batch(std::string &batch, const char *file, bool expect_failures)
{
	if (batch.empty())
		return 0;
	if (buf_to_file(file, batch) != 0)
		vx_loginfo("qos", "cannot write %s", file);
	batch.clear();
	std::string log = std::string(file) + ".log";
	_evalpid({"tc", "-force", "-batch", file}, log.c_str(), 0, nullptr);
	std::string out = f_read(log.c_str());
	vx_unlink(log.c_str());
	if (expect_failures)
		return 0;
	int failed = 0;
	std::string_view first;
	for (std::string_view l : foreach (out, "\n")) {
		if (l.starts_with("Command failed "))
			failed++;
		else if (first.empty())
			first = l;
	}
	if (failed)
		vx_loginfo("qos", "%d of %d tc commands failed (%s): %.*s", failed, build_lines, file,
		           int(first.size()), first.data());
	return failed;
}

}  // namespace

// The filter that sends the class's mark to the class, for IPv4 and IPv6.
void qos_mark_filter(std::string_view dev, unsigned id, int prio)
{
	std::string flow = "1:";
	flow += num(id);
	std::string value = get_tcfmark(id, 1), mask = get_tcfmark(id, 2);
	qos_tc({"filter add dev", dev, "protocol ip parent 1: prio", num(prio), "u32 match mark", value, mask, "flowid",
	        flow});
	if (qos_families & qos_v6)
		qos_tc({"filter add dev", dev, "protocol ipv6 parent 1: prio", num(prio + 1), "u32 match mark", value,
		        mask, "flowid", flow});
}

// A client's ceiling on a device: its own, or the link's when 0 or above.
unsigned client_ceil(const client &c, const shaped_device &d)
{
	unsigned ceil = d.upload ? c.upload : c.download;
	return ceil == 0 || ceil > d.rate ? d.rate : ceil;
}

void qos_tc(std::initializer_list<std::string_view> words)
{
	append_line(build_batch, words);
	build_lines++;
}

void qos_tc_clear(std::initializer_list<std::string_view> words)
{
	append_line(clear_batch, words);
}

int qos_tc_run()
{
	int failed = run_batch(build_batch, "/tmp/qos.tc", false);
	build_lines = 0;
	return failed;
}

unsigned qos_level_slot(unsigned level)
{
	for (size_t i = 0; i < std::size(qos_levels); i++)
		if (qos_levels[i].level == level)
			return i + 1;
	return 0;
}

void init_qos(const char *type, int uplink, int downlink, const char *wandev, int mtu, const char *imq0,
              const char *aqd, const char *imq1)
{
	shaped.clear();
	clients.clear();
	hfsc = strcmp(type, "hfsc") == 0;
	leaf_words = leaf_disciplines[0].words;
	for (const auto &l : leaf_disciplines)
		if (aqd && strcmp(aqd, l.name) == 0)
			leaf_words = l.words;
	quantum = num(mtu >= 576 && mtu <= 9000 ? mtu : 1500);
	if (named(imq1))
		shaped.push_back({imq1, unsigned(uplink), true});
	else if (named(wandev))
		shaped.push_back({wandev, unsigned(uplink), true});
	if (named(imq0))
		shaped.push_back({imq0, unsigned(downlink), false});
	for (const char *dev : {wandev, imq0, imq1})
		if (named(dev))
			qos_tc_clear({"qdisc del dev", dev, "root"});
	run_batch(clear_batch, "/tmp/qos_clear.tc", true);
	for (const shaped_device &d : shaped) {
		if (hfsc)
			qos_tc({"qdisc add dev", d.name, "root handle 1: hfsc default 30"});
		else
			qos_tc({"qdisc add dev", d.name, "root handle 1: htb default 30"});
		add_class(d.name, 0, 1, d.rate, d.rate, -1);
		for (const qos_level &l : qos_levels)
			add_class(d.name, 1, l.level, d.rate * l.share / 100, d.rate, l.prio);
	}
}

void deinit_qos(const char *wandev, const char *imq0, const char *imq1)
{
	for (const char *dev : {wandev, imq0, imq1})
		if (named(dev))
			qos_tc_clear({"qdisc del dev", dev, "root"});
	run_batch(clear_batch, "/tmp/qos_clear.tc", true);
	shaped.clear();
}

void init_ackprio(const char *wandev)
{
	for (const shaped_device &d : shaped)
		if (d.name == wandev)
			// IPv4, TCP, a 20-byte header, under 64 bytes, only the ACK flag.
			qos_tc({"filter add dev", d.name,
			        "parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match u8 "
			        "0x05 0x0f at 0 match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 "
			        "flowid 1:100"});
}

void add_client_classes(unsigned base, unsigned upload, unsigned download, unsigned guaranteed, unsigned level)
{
	if (base + 5 > qos_mark_max) {
		vx_loginfo("qos", "client class %u is beyond the mark field; its classes are skipped", base);
		return;
	}
	if (clients.size() <= base / 10)
		clients.resize(base / 10 + 1);
	client &c = clients[base / 10];
	c = {1u << 3, upload, download};
	unsigned slot = qos_level_slot(level);
	for (const shaped_device &d : shaped) {
		unsigned ceil = client_ceil(c, d);
		unsigned rate = !guaranteed ? 1 : guaranteed < ceil ? guaranteed : ceil;
		add_class(d.name, 1, base, rate, ceil, -1);
		add_class(d.name, base, base + 3, rate, ceil, qos_levels[slot ? slot - 1 : 3].prio);
		qos_mark_filter(d.name, base + 3, 5);
	}
}

void qos_client_service_class(unsigned base, unsigned slot)
{
	if (base / 10 >= clients.size() || !slot)
		return;
	client &c = clients[base / 10];
	if (!c.slots || (c.slots & 1u << slot))
		return;
	c.slots |= 1u << slot;
	const qos_level &l = qos_levels[slot - 1];
	for (const shaped_device &d : shaped) {
		unsigned ceil = client_ceil(c, d);
		add_class(d.name, base, base + slot, ceil * l.share / 100, ceil, l.prio);
		qos_mark_filter(d.name, base + slot, 5);
	}
}
