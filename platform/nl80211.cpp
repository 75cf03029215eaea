// nl80211 over generic netlink, through libnl: one dump request per reader
// (after the family's number), each answer's attributes checked against a
// policy before any is read.
#include "platform/nl80211.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <memory>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

namespace host::nl80211 {
namespace {

// ---- policies ----

struct rule {
	int attr;
	uint16_t type, minlen = 0, maxlen = 0;
};

// A policy table indexed by attribute, from the rules of the attributes read.
template <int Max> constexpr std::array<nla_policy, Max + 1> policy(std::initializer_list<rule> rules)
{
	std::array<nla_policy, Max + 1> p{};
	for (const rule &r : rules)
		p[size_t(r.attr)] = {r.type, r.minlen, r.maxlen};
	return p;
}

// The answers' top level: only what the readers take (a smaller table than
// all of nl80211's attributes; nla_parse passes over the others).
constexpr int top_max = std::max({NL80211_ATTR_MAC, NL80211_ATTR_STA_INFO, NL80211_ATTR_BSS, NL80211_ATTR_SURVEY_INFO});
constexpr auto top_policy = policy<top_max>({
	{NL80211_ATTR_MAC, NLA_UNSPEC, 6, 6},
	{NL80211_ATTR_STA_INFO, NLA_NESTED},
	{NL80211_ATTR_BSS, NLA_NESTED},
	{NL80211_ATTR_SURVEY_INFO, NLA_NESTED},
});

constexpr auto bss_policy = policy<NL80211_BSS_MAX>({
	{NL80211_BSS_BSSID, NLA_UNSPEC, 6, 6},
	{NL80211_BSS_FREQUENCY, NLA_U32},
	{NL80211_BSS_BEACON_INTERVAL, NLA_U16},
	{NL80211_BSS_CAPABILITY, NLA_U16},
	{NL80211_BSS_SIGNAL_MBM, NLA_U32},
});

constexpr auto station_policy = policy<NL80211_STA_INFO_MAX>({{NL80211_STA_INFO_SIGNAL, NLA_U8}});

constexpr auto survey_policy = policy<NL80211_SURVEY_INFO_MAX>({
	{NL80211_SURVEY_INFO_FREQUENCY, NLA_U32},
	{NL80211_SURVEY_INFO_NOISE, NLA_U8},
	{NL80211_SURVEY_INFO_IN_USE, NLA_FLAG},
	{NL80211_SURVEY_INFO_TIME, NLA_U64},
	{NL80211_SURVEY_INFO_TIME_BUSY, NLA_U64},
});

// A block of attributes by a policy; false when one does not fit it.
template <size_t N> bool parse_attrs(std::string_view attrs, nlattr *(&tb)[N], const std::array<nla_policy, N> &p)
{
	// nla_parse only reads the block; its parameter is not const.
	return nla_parse(tb, int(N - 1), reinterpret_cast<nlattr *>(const_cast<char *>(attrs.data())),
	                 int(attrs.size()), p.data()) == 0;
}

// A nested attribute by its policy; false when it is absent or does not fit.
template <size_t N> bool parse_nested(nlattr *(&tb)[N], nlattr *nested, const std::array<nla_policy, N> &p)
{
	return nested && nla_parse_nested(tb, int(N - 1), nested, p.data()) == 0;
}

std::string bytes_of(const nlattr *a)
{
	return a ? std::string(static_cast<const char *>(nla_data(a)), size_t(nla_len(a))) : std::string();
}

// ---- requests ----

struct dump_state {
	std::vector<std::string> answers;  // each answer's attributes
	int error = 0;                     // the kernel's errno, when it refused
};

int on_answer(nl_msg *msg, void *arg)
{
	nlmsghdr *h = nlmsg_hdr(msg);
	if (nlmsg_datalen(h) >= int(GENL_HDRLEN)) {
		auto *g = static_cast<genlmsghdr *>(nlmsg_data(h));
		static_cast<dump_state *>(arg)->answers.emplace_back(
			reinterpret_cast<const char *>(genlmsg_attrdata(g, 0)), size_t(genlmsg_attrlen(g, 0)));
	}
	return NL_OK;
}

int on_error(sockaddr_nl *, nlmsgerr *e, void *arg)
{
	static_cast<dump_state *>(arg)->error = -e->error;
	return NL_STOP;
}

// One request on the socket, with one attribute; the attributes of every
// answer, or -1 with errno set.
int request(nl_sock *s, int family, uint8_t cmd, int flags, int attr, const void *value, int len,
            std::vector<std::string> &answers)
{
	// Sized here: the program links libnl without its default-size constructor.
	std::unique_ptr<nl_msg, decltype(&nlmsg_free)> msg(nlmsg_alloc_size(4096), nlmsg_free);
	dump_state st;
	if (!msg) {
		errno = ENOMEM;
		return -1;
	}
	if (!genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, cmd, 1) ||
	    nla_put(msg.get(), attr, len, value) < 0 ||
	    nl_socket_modify_cb(s, NL_CB_VALID, NL_CB_CUSTOM, on_answer, &st) < 0 ||
	    nl_socket_modify_err_cb(s, NL_CB_CUSTOM, on_error, &st) < 0 || nl_send_auto(s, msg.get()) < 0 ||
	    nl_recvmsgs_default(s) < 0) {
		errno = st.error ? st.error : EIO;
		return -1;
	}
	answers = std::move(st.answers);
	return 0;
}

constexpr auto family_policy = policy<CTRL_ATTR_MAX>({{CTRL_ATTR_FAMILY_ID, NLA_U16}});

// A dump request of the nl80211 command for the interface: every answer's
// attributes, or -1 with errno set.
int dump(uint8_t cmd, const std::string &ifname, std::vector<std::string> &answers)
{
	uint32_t index = if_nametoindex(ifname.c_str());
	if (!index)
		return -1;
	std::unique_ptr<nl_sock, decltype(&nl_socket_free)> sock(nl_socket_alloc(), nl_socket_free);
	if (!sock) {
		errno = ENOMEM;
		return -1;
	}
	nl_sock *s = sock.get();
	// Requests and dumps end with their answers: no acknowledgements.
	nl_socket_disable_auto_ack(s);
	// The family's number, asked of the generic netlink controller by name
	// (the library's own lookup would bring its object caches along).
	static constexpr char name[] = "nl80211";
	std::vector<std::string> family;
	nlattr *tb[CTRL_ATTR_MAX + 1];
	if (genl_connect(s) < 0 ||
	    request(s, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, CTRL_ATTR_FAMILY_NAME, name, sizeof name, family) < 0 ||
	    family.empty() || !parse_attrs(family[0], tb, family_policy) || !tb[CTRL_ATTR_FAMILY_ID]) {
		errno = ENODEV;  // no nl80211 in this kernel
		return -1;
	}
	return request(s, nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]), cmd, NLM_F_DUMP, NL80211_ATTR_IFINDEX, &index,
	               sizeof index, answers);
}

template <class T>
int collect(uint8_t cmd, const std::string &ifname, std::vector<T> &out, int (*decode)(std::string_view, T &))
{
	std::vector<std::string> answers;
	if (dump(cmd, ifname, answers) < 0)
		return -1;
	for (const std::string &a : answers) {
		T record;
		if (decode(a, record) > 0)
			out.push_back(std::move(record));
	}
	return 0;
}

}  // namespace

// ---- the answers ----

int scan_answer(std::string_view attrs, scan_bss &out)
{
	nlattr *tb[top_max + 1], *bss[NL80211_BSS_MAX + 1];
	if (!parse_attrs(attrs, tb, top_policy) || !tb[NL80211_ATTR_BSS]) {
		fputs("bss info missing!\n", stderr);
		return 0;
	}
	if (!parse_nested(bss, tb[NL80211_ATTR_BSS], bss_policy)) {
		fputs("failed to parse nested attributes!\n", stderr);
		return 0;
	}
	if (!bss[NL80211_BSS_BSSID])
		return 0;
	auto u32 = [&](int a) { return bss[a] ? nla_get_u32(bss[a]) : 0u; };
	auto u16 = [&](int a) { return bss[a] ? nla_get_u16(bss[a]) : 0; };
	out.bssid = bytes_of(bss[NL80211_BSS_BSSID]);
	out.freq = int(u32(NL80211_BSS_FREQUENCY));
	out.beacon = u16(NL80211_BSS_BEACON_INTERVAL);
	out.capability = u16(NL80211_BSS_CAPABILITY);
	out.signal_mbm = int32_t(u32(NL80211_BSS_SIGNAL_MBM));
	out.ies = bytes_of(bss[NL80211_BSS_INFORMATION_ELEMENTS]);
	out.beacon_ies = bytes_of(bss[NL80211_BSS_BEACON_IES]);
	return 1;
}

int station_answer(std::string_view attrs, station_info &out)
{
	nlattr *tb[top_max + 1], *sta[NL80211_STA_INFO_MAX + 1];
	if (!parse_attrs(attrs, tb, top_policy) || !tb[NL80211_ATTR_MAC])
		return 0;
	out.mac = bytes_of(tb[NL80211_ATTR_MAC]);
	// A station whose counters do not parse is still associated.
	bool info = parse_nested(sta, tb[NL80211_ATTR_STA_INFO], station_policy);
	out.signal = info && sta[NL80211_STA_INFO_SIGNAL] ? int8_t(nla_get_u8(sta[NL80211_STA_INFO_SIGNAL])) : 0;
	return 1;
}

int survey_answer(std::string_view attrs, channel_info &out)
{
	nlattr *tb[top_max + 1], *s[NL80211_SURVEY_INFO_MAX + 1];
	if (!parse_attrs(attrs, tb, top_policy) || !parse_nested(s, tb[NL80211_ATTR_SURVEY_INFO], survey_policy) ||
	    !s[NL80211_SURVEY_INFO_FREQUENCY])
		return 0;
	auto time = [&](int a) { return s[a] ? (long long)nla_get_u64(s[a]) : -1LL; };
	out.freq = int(nla_get_u32(s[NL80211_SURVEY_INFO_FREQUENCY]));
	out.noise = s[NL80211_SURVEY_INFO_NOISE] ? int8_t(nla_get_u8(s[NL80211_SURVEY_INFO_NOISE])) : 0;
	out.in_use = s[NL80211_SURVEY_INFO_IN_USE];
	out.active = time(NL80211_SURVEY_INFO_TIME);
	out.busy = time(NL80211_SURVEY_INFO_TIME_BUSY);
	return 1;
}

// ---- the readers ----

int scan_results(const std::string &ifname, std::vector<scan_bss> &out)
{
	return collect(NL80211_CMD_GET_SCAN, ifname, out, scan_answer);
}

int stations(const std::string &ifname, std::vector<station_info> &out)
{
	return collect(NL80211_CMD_GET_STATION, ifname, out, station_answer);
}

int channel_survey(const std::string &ifname, std::vector<channel_info> &out)
{
	return collect(NL80211_CMD_GET_SURVEY, ifname, out, survey_answer);
}

}  // namespace host::nl80211
