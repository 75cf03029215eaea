// The QoS library's mangle rules: the QoS chains' rules collected into one
// restore block per family, the client service rules, and the service table.
#include "platform/lasting.h"
#include "platform/nvram.h"
#include "platform/qos.h"
#include "platform/quote.h"
#include "platform/shutils.h"
#include "platform/utils.h"

#include <cstring>
#include <strings.h>

// Gathers mangle rules as text and loads them in one restore run per IP family, rather than one
// command per rule. Chain declarations and rule lines are appended to two shared blocks, narrowed
// to the families switched on here and to what the offer hook accepts. The client service
// functions feed the same blocks and queue the matching tc classes on the way. Loading writes out
// and empties both blocks, so every chain and rule has to be queued before it. Apart from that,
// the stored service table is parsed into a list of filters.
unsigned qos_families = qos_v4;
// Null accepts every rule. Otherwise it is asked separately for each family, and a refusal drops
// the line from that family alone.
bool (*qos_rule_offered)(bool ipv6, std::string_view rule) = nullptr;

namespace {

// The chain declarations are kept apart from the rules because a restore file must declare a chain
// before a rule appends to it, whatever order the calls came in.
struct family_block {
	const char *restore, *file;
	std::string chains;
	text_pieces rules;
};
struct family_blocks {
	family_block of[2];
};
// Made at the first use and never destroyed (platform/lasting.h): most runs
// of the program never shape.
family_block (&blocks())[2]
{
	// Index 0 is IPv4 and 1 is IPv6, the same as the bit numbers that qos_chain tests.
	static lasting<family_blocks> keep;
	static family_block(&made)[2] = keep.make(family_blocks{{{"iptables-restore", "/tmp/qos.ipt", {}, {}},
	                                                         {"ip6tables-restore", "/tmp/qos.ip6t", {}, {}}}})
	                                        .of;
	return made;
}

// Matches of the firmware's own kernel that a stock kernel may lack without
// saying so: a restore that fails is tried again without their rules.
constexpr const char *own_matches[] = {"-m layer7 ", "-m ipp2p "};

bool uses_own_match(std::string_view line)
{
	for (const char *m : own_matches)
		if (line.find(m) != std::string_view::npos)
			return true;
	return false;
}

constexpr struct {
	const char *name, *option;
} p2p_options[] = {
	{"applejuice", "apple"}, {"ares", "ares"},     {"bearshare", "gnu"}, {"bittorrent", "bit"},
	{"directconnect", "dc"}, {"edonkey", "edk"},   {"gnutella", "gnu"},  {"kazaa", "kazaa"},
	{"mute", "mute"},        {"soulseek", "soul"}, {"waste", "waste"},   {"winmx", "winmx"},
	{"xdcc", "xdcc"},
};

// A value for a command's words: one word, since it is split at blanks.
bool one_word(std::string_view v)
{
	// A line end in a value would end the rule and start another line in the restore file. The
	// cast keeps bytes above ASCII, negative where char is signed, from counting as control
	// characters.
	for (char c : v)
		if (c == ' ' || c == '"' || c == '\'' || c == '\\' || (unsigned char)c < 0x20) {
			vx_loginfo("qos", "a rule value holds a blank or a quote; the rule is skipped");
			return false;
		}
	return true;
}

bool offered(int family, std::string_view line)
{
	return !qos_rule_offered || qos_rule_offered(family == 1, line);
}

// The rules that put one service of a client (the match "WHO VALUE", WHO a
// fixed text with the blanks around it, or both empty) into the client's
// class of the level, in chain.
void client_service_rules(unsigned families, std::string_view chain, std::string_view who, std::string_view value,
                          const char *name, const char *proto, const char *ports, unsigned level, unsigned base)
{
	// Slots count from 1, so 0 is free to mean that no class has this level.
	unsigned slot = qos_level_slot(level);
	if (!slot) {
		vx_loginfo("qos", "service %s: level %u is not a class; skipped", name, level);
		return;
	}
	// The class and its mark filter must exist for the mark set below to have an effect. A slot
	// already made is left as it is. With base 120 and slot 2, both the class and the mark number
	// are 122.
	qos_client_service_class(base, slot);
	unsigned mark = base + slot;
// MARK does not end the walk through the chain, so each rule tests for the level 0 mark: once a
// service has set its class, later service rules no longer match the packet.
#define CLIENT_RULE(MATCH) "-A %s%s%s " MATCH " -m mark --mark " QOS_LEVEL0 " -j MARK --set-mark " QOS_MARK "\n"
#define CLIENT_MARKS QOS_MARK_OF(mark)
	// multiport refuses a range of one port ("80:80").
	std::string_view range = ports;
	size_t colon = range.find(':');
	if (colon != std::string_view::npos && range.substr(0, colon) == range.substr(colon + 1))
		range = range.substr(0, colon);
	// One service may give several rules: "both" writes one for udp and one for tcp, while a text
	// with no known word writes none.
	unsigned kinds = qos_proto_kinds(proto);
	for (const char *p : {"udp", "tcp"})
		if (kinds & (qos_both | (*p == 'u' ? qos_udp : qos_tcp)))
			qos_rule<CLIENT_RULE("-p %s -m multiport --ports %s")>(families, chain, who, value, p, range,
			                                                       CLIENT_MARKS);
	if (kinds & qos_l7)
		qos_rule<CLIENT_RULE("-m layer7 --l7proto %s")>(families, chain, who, value, name, CLIENT_MARKS);
	if (kinds & qos_p2p) {
		if (const char *o = qos_p2p_option(name))
			qos_rule<CLIENT_RULE("-p tcp -m ipp2p --%s")>(families, chain, who, value, o, CLIENT_MARKS);
		else
			vx_loginfo("qos", "service %s: no such p2p protocol; skipped", name);
	}
#undef CLIENT_RULE
#undef CLIENT_MARKS
}

}  // namespace

// Looks for the words at every position, so "tcp/udp" sets two bits. A word's place in the table
// is its bit number (udp 1, tcp 2, both 4, l7 8, p2p 16), which the qos_ flags have to match.
unsigned qos_proto_kinds(std::string_view proto)
{
	static constexpr const char *words[] = {"udp", "tcp", "both", "l7", "p2p"};
	unsigned kinds = 0;
	for (size_t i = 0; i < proto.size(); i++)
		for (unsigned k = 0; k < std::size(words); k++)
			if (proto[i] == words[k][0] && proto.substr(i).starts_with(words[k]))
				kinds |= 1u << k;
	return kinds;
}

const char *qos_p2p_option(std::string_view name)
{
	// The lengths are compared first because strncasecmp looks at name.size() bytes only: without
	// that, "gnu" would pass for "gnutella".
	for (const auto &p : p2p_options)
		if (name.size() == strlen(p.name) && strncasecmp(name.data(), p.name, name.size()) == 0)
			return p.option;
	return nullptr;
}

// Fills each "%s" with the next value; one without a value left becomes empty. On false the line
// keeps what was appended so far, so the caller must cut it back.
bool qos_format(std::string &line, std::string_view fmt, std::initializer_list<std::string_view> values)
{
	const std::string_view *next = values.begin();
	for (size_t pct; (pct = fmt.find("%s")) != std::string_view::npos; fmt.remove_prefix(pct + 2)) {
		line.append(fmt.substr(0, pct));
		if (next == values.end())
			continue;
		if (!one_word(*next))
			return false;
		line.append(*next++);
	}
	line.append(fmt);
	return true;
}

// A rule for both families is formatted once, in the IPv4 block, and qos_rule_written copies it to
// the other. Null means that none of the families asked for is switched on.
std::string *qos_rule_block(unsigned families)
{
	families &= qos_families;
	return families ? &blocks()[families & qos_v4 ? 0 : 1].rules.tail() : nullptr;
}

// Finishes the line that starts at offset "at" of the block given by qos_rule_block; nothing else
// may be appended in between.
void qos_rule_written(unsigned families, size_t at)
{
	families &= qos_families;
	int f = families & qos_v4 ? 0 : 1;
	family_block *b = blocks();
	std::string &rules = b[f].rules.pieces.back();
	std::string_view line(rules.data() + at, rules.size() - at);
	// The copy comes before the resize below, since line is a view into the text that the resize
	// cuts off. A rule refused for IPv4 can thus still reach IPv6.
	if (f == 0 && (families & qos_v6) && offered(1, line))
		b[1].rules.tail().append(line);
	if (!offered(f, line))
		rules.resize(at);
}

void qos_rule(unsigned families, const char *fmt, ...)
{
	if (std::string *block = qos_rule_block(families)) {
		size_t at = block->size();
		va_list ap;
		va_start(ap, fmt);
		vx_vappendf(*block, fmt, ap);
		va_end(ap);
		qos_rule_written(families, at);
	}
}

void qos_chain(unsigned families, std::string_view chain)
{
	families &= qos_families;
	for (int f = 0; f < 2; f++)
		if (families & (1u << f)) {
			// In a restore file this line creates a user chain, or empties it if it exists, so
			// loading again does not double its rules.
			blocks()[f].chains += ':';
			blocks()[f].chains += chain;
			blocks()[f].chains += " - [0:0]\n";
		}
}

void qos_rules_load()
{
	for (family_block &b : blocks()) {
		// A family with nothing queued starts no process.
		if (b.chains.empty() && b.rules.empty())
			continue;
		// These are views into the block, which must stay unchanged until the attempts are over.
		std::vector<std::string_view> text = b.rules.views({"*mangle\n", b.chains});
		text.push_back("COMMIT\n");
		std::string kept;
		for (int attempt = 0; attempt < 2; attempt++) {
			if (buf_to_file(b.file, text) != 0)
				vx_loginfo("qos", "cannot write %s", b.file);
			std::string log = std::string(b.file) + ".log";
			// Without --noflush the restore would wipe the rules that others keep in the mangle
			// table.
			int status = _evalpid({b.restore, "--noflush", b.file}, log.c_str(), 0, nullptr);
			std::string out = f_read(log.c_str());
			vx_unlink(log.c_str());
			if (status == 0)
				break;
			chomp(out);
			vx_loginfo("qos", "%s %s failed (status %d): %s", b.restore, b.file, status,
			           log_value(out).c_str());
			// Once more without the rules of the firmware's own matches.
			std::string without;
			// Counts the lines dropped: with 3 layer7 rules in the text, left is 3 and all other
			// lines, "*mangle" and "COMMIT" included, are kept.
			int left = 0;
			for (std::string_view piece : text)
				for (std::string_view l : foreach (piece, "\n"))
					if (uses_own_match(l))
						left++;
					else
						without.append(l).push_back('\n');
			// With no such rule the second try would load the same text and fail again.
			if (!left || attempt)
				break;
			vx_loginfo("qos", "the kernel refused the layer7 and ipp2p matches: %d rules left out", left);
			// The new views point into kept, so it is declared outside the loop to outlive this
			// pass.
			kept = std::move(without);
			text = {kept};
		}
		// Emptied after a failure too, so that the next load does not repeat these rules.
		b.chains.clear();
		b.rules.pieces.clear();
	}
}

void add_client_mac_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                              const char *mac)
{
	// A MAC address says nothing of the IP version, so the rules go to both families.
	client_service_rules(qos_v4 | qos_v6, "FILTER_IN", " -m mac --mac-source ", mac, name, proto, ports, level,
	                     base);
}

void add_client_ip_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                             const char *addr)
{
	// An address of one family goes to that family's table only.
	unsigned families = strchr(addr, ':') ? qos_v6 : qos_v4;
	// The class is made on the first pass; later passes find its slot taken and add only rules.
	for (const auto &a : qos_addr_matches)
		client_service_rules(families, a.chain, a.match, addr, name, proto, ports, level, base);
}

void add_client_dev_srvfilter(const char *name, const char *proto, const char *ports, unsigned level, unsigned base,
                              const char *chain)
{
	// With no client match, the rules apply to all that reaches the chain, so the chain itself has
	// to select the client.
	client_service_rules(qos_v4 | qos_v6, chain, "", "", name, proto, ports, level, base);
}

std::vector<qos_filter> get_filters_list()
{
	std::vector<qos_filter> out;
	std::string all = get_filter_services();
	// "$NAME:%03d:NAME$PROT:%03d:PROTOCOL$PORT:%03d:PORTS", joined by "<&nbsp;>".
	auto field = [](std::string_view def, std::string_view marker) -> std::string_view {
		// In "$NAME:004:http" the marker takes 6 characters, the length 3 and a colon 1, so the
		// value starts at 10 and runs for 4. A length past the end gives an empty field.
		size_t at = def.find(marker);
		if (at == std::string_view::npos || at + marker.size() + 4 > def.size())
			return {};
		auto n = plain_decimal(def.substr(at + marker.size(), 3), 3, true);
		size_t from = at + marker.size() + 4;
		if (!n || from + *n > def.size())
			return {};
		return def.substr(from, *n);
	};
	for (size_t at = 0; at < all.size();) {
		size_t end = all.find("<&nbsp;>", at);
		if (end == std::string::npos)
			end = all.size();
		std::string_view def(all.data() + at, end - at);
		// Skips the 8 characters of the separator; after the last entry this passes the end and
		// stops the loop.
		at = end + 8;
		std::string_view name = field(def, "$NAME:"), proto = field(def, "$PROT:"),
				 ports = field(def, "$PORT:");
		// The index is stored as the protocol; an entry with no name or an unknown protocol is
		// left out.
		for (int i = 0; i < int(std::size(qos_filter_protocols)); i++)
			if (!name.empty() && proto == qos_filter_protocols[i]) {
				// "80:90" gives 80 and 90, a single "443" gives 443 twice, and a port that is not
				// a plain number gives 0.
				size_t colon = ports.find(':');
				auto first = plain_decimal(ports.substr(0, colon), 5, false);
				auto last = colon == std::string_view::npos
				                    ? first
				                    : plain_decimal(ports.substr(colon + 1), 5, false);
				out.push_back({std::string(name), i, first ? int(*first) : 0, last ? int(*last) : 0});
			}
	}
	return out;
}

void free_filters(std::vector<qos_filter> &list)
{
	list.clear();
}
