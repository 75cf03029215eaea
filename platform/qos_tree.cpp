// The QoS library's trees: the root and level classes of each shaped device,
// the client classes, and the tc batch that creates them in one process.
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/qos.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <algorithm>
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
// (set by each start)
const char *leaf_words = "";
lasting<std::string> quantum_keep;
std::string &quantum = quantum_keep.make();  // the HTB classes' quantum, as text
// The clients of this start, indexed by base / 10: the class slots made
// (a bit per slot) and the ceilings.
struct client {
	unsigned char slots;
	unsigned upload, download;
};
lasting<std::vector<client>> clients_keep;
std::vector<client> &clients = clients_keep.make();
lasting<text_pieces> build_keep, clear_keep;
text_pieces &build_batch = build_keep.make(), &clear_batch = clear_keep.make();

// The leaf disciplines a class may get; another name gets the first.
constexpr struct {
	const char *name, *words;
} leaf_disciplines[] = {
	{"sfq", "sfq perturb 10"},
	{"fq_codel", "fq_codel"},
	{"pie", "pie"},
	{"codel", "codel"},
};

// A class of the tree under parent (1:1 or a client's class), with its
// guaranteed rate and ceiling (0 is written as 1); a leaf (prio 0 to 4)
// gets its discipline, an inner class none.
// (A client's lines go through one writer: a start writes thousands.)
void add_class(vx_writer &w, const std::string &dev, unsigned parent, unsigned id, unsigned rate, unsigned ceil,
               int prio)
{
	rate += !rate;
	ceil += !ceil;
	if (hfsc)
		// The highest level gets real-time service too; the others share.
		vx_put<"class add dev %s parent 1:%u classid 1:%u hfsc %s rate %ukbit ul rate %ukbit\n">(
			w, dev, parent, id, prio == 0 ? "sc" : "ls", rate, ceil);
	else if (prio < 0)
		vx_put<"class add dev %s parent 1:%u classid 1:%u htb rate %ukbit ceil %ukbit quantum %s\n">(
			w, dev, parent, id, rate, ceil, quantum);
	else
		vx_put<"class add dev %s parent 1:%u classid 1:%u htb rate %ukbit ceil %ukbit prio %d quantum %s\n">(
			w, dev, parent, id, rate, ceil, prio, quantum);
	if (prio >= 0)
		vx_put<"qdisc add dev %s parent 1:%u handle %u: %s\n">(w, dev, id, id, leaf_words);
}

// The filter that sends the class's mark to the class, for IPv4 and IPv6:
// the value and mask of get_tcfmark.
void mark_filter(vx_writer &w, std::string_view dev, unsigned id, int prio)
{
	static_assert(qos_mark_mask == 0xfff00);
	vx_put<"filter add dev %s protocol ip parent 1: prio %d u32 match mark 0x%x 0xfff00 flowid 1:%u\n">(
		w, dev, prio, qos_mark(id), id);
	if (qos_families & qos_v6)
		vx_put<"filter add dev %s protocol ipv6 parent 1: prio %d u32 match mark 0x%x 0xfff00 flowid 1:%u\n">(
			w, dev, prio + 1, qos_mark(id), id);
}

bool named(const char *dev)
{
	return dev && *dev && strcmp(dev, "xx") != 0;
}

// The batch in one tc process; the lines that failed, counted from tc's
// "Command failed FILE:N" lines.
int run_batch(text_pieces &batch, const char *file, bool expect_failures)
{
	if (batch.empty())
		return 0;
	if (buf_to_file(file, batch.views()) != 0)
		vx_loginfo("qos", "cannot write %s", file);
	std::string log = std::string(file) + ".log";
	_evalpid({"tc", "-force", "-batch", file}, log.c_str(), 0, nullptr);
	std::string out = f_read(log.c_str());
	vx_unlink(log.c_str());
	int failed = 0;
	std::string_view first;
	for (std::string_view l : foreach (out, "\n")) {
		if (l.starts_with("Command failed "))
			failed++;
		else if (first.empty())
			first = l;
	}
	if (failed && !expect_failures) {
		size_t lines = 0;
		for (const std::string &p : batch.pieces)
			lines += size_t(std::count(p.begin(), p.end(), '\n'));
		vx_loginfo("qos", "%d of %d tc commands failed (%s): %.*s", failed, int(lines), file, int(first.size()),
		           first.data());
	}
	batch.pieces.clear();
	return expect_failures ? 0 : failed;
}

}  // namespace

void qos_mark_filter(const char *dev, unsigned id, int prio)
{
	vx_writer w{qos_tc_batch()};
	mark_filter(w, dev, id, prio);
}

// A client's ceiling on a device: its own, or the link's when 0 or above.
unsigned client_ceil(const client &c, const shaped_device &d)
{
	unsigned ceil = d.upload ? c.upload : c.download;
	return ceil == 0 || ceil > d.rate ? d.rate : ceil;
}

std::string &qos_tc_batch(bool removal)
{
	return (removal ? clear_batch : build_batch).tail();
}

int qos_tc_run()
{
	return run_batch(build_batch, "/tmp/qos.tc", false);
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
	quantum = std::to_string(mtu >= 576 && mtu <= 9000 ? mtu : 1500);
	if (named(imq1))
		shaped.push_back({imq1, unsigned(uplink), true});
	else if (named(wandev))
		shaped.push_back({wandev, unsigned(uplink), true});
	if (named(imq0))
		shaped.push_back({imq0, unsigned(downlink), false});
	for (const char *dev : {wandev, imq0, imq1})
		if (named(dev))
			qos_tc_clear<"qdisc del dev %s root\n">(dev);
	run_batch(clear_batch, "/tmp/qos_clear.tc", true);
	for (const shaped_device &d : shaped) {
		const char *dev = d.name.c_str();
		unsigned rate = d.rate + !d.rate;
		if (hfsc)
			qos_tc<"qdisc add dev %s root handle 1: hfsc default 30\n"
			       "class add dev %s parent 1: classid 1:1 hfsc ls rate %ukbit ul rate %ukbit\n">(
				dev, dev, rate, rate);
		else
			qos_tc<"qdisc add dev %s root handle 1: htb default 30\n"
			       "class add dev %s parent 1: classid 1:1 htb rate %ukbit ceil %ukbit quantum %s\n">(
				dev, dev, rate, rate, quantum);
		vx_writer w{qos_tc_batch()};
		for (const qos_level &l : qos_levels)
			add_class(w, d.name, 1, l.level, d.rate * l.share / 100, d.rate, l.prio);
	}
}

void deinit_qos(const char *wandev, const char *imq0, const char *imq1)
{
	for (const char *dev : {wandev, imq0, imq1})
		if (named(dev))
			qos_tc_clear<"qdisc del dev %s root\n">(dev);
	run_batch(clear_batch, "/tmp/qos_clear.tc", true);
	shaped.clear();
}

void init_ackprio(const char *wandev)
{
	for (const shaped_device &d : shaped)
		if (d.name == wandev)
			// IPv4, TCP, a 20-byte header, under 64 bytes, only the ACK flag.
			qos_tc<"filter add dev %s parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match u8 "
			       "0x05 0x0f at 0 match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid 1:100\n">(
				d.name);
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
	vx_writer w{qos_tc_batch()};
	for (const shaped_device &d : shaped) {
		unsigned ceil = client_ceil(c, d);
		unsigned rate = !guaranteed ? 1 : guaranteed < ceil ? guaranteed : ceil;
		add_class(w, d.name, 1, base, rate, ceil, -1);
		add_class(w, d.name, base, base + 3, rate, ceil, qos_levels[slot ? slot - 1 : 3].prio);
		mark_filter(w, d.name, base + 3, 5);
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
	vx_writer w{qos_tc_batch()};
	for (const shaped_device &d : shaped) {
		unsigned ceil = client_ceil(c, d);
		add_class(w, d.name, base, base + slot, ceil * l.share / 100, ceil, l.prio);
		mark_filter(w, d.name, base + slot, 5);
	}
}
