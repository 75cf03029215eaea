// Fuzzes the list and record readers with arbitrary bytes.
// Input: one byte of index, then separators, list and marker parted by NUL.
#include "platform/utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// The separators check_record expects the two-argument getentrybyidx to split on, as it holds that
// result against getentrybyidx_d given this set.
static const std::string_view record_seps = "><:,";

// Aborts rather than returning a failure, since the fuzzing engine records a crash as a finding.
static void check(bool ok)
{
	if (!ok)
		abort();
}

static bool has_any(std::string_view text, std::string_view chars)
{
	return text.find_first_of(chars) != std::string_view::npos;
}

// A position at or past the end counts as no separator, so callers may probe there without a
// bounds check.
static bool is_sep(std::string_view seps, size_t pos, std::string_view text)
{
	return pos < text.size() && seps.find(text[pos]) != std::string_view::npos;
}

// Without a NUL the part is all that remains and the input becomes empty, so later calls give
// empty parts: "a\0b" yields "a", "b", "".
static std::string_view take_part(std::string_view &in)
{
	size_t nul = in.find('\0');
	std::string_view part = in.substr(0, nul);
	in = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);
	return part;
}

// Words are non-empty, free of separators, maximal, in order, and together
// they are the list with every separator taken out.
static void check_words(std::string_view list, std::string_view seps)
{
	std::string joined;
	const char *last = list.data();
	for (std::string_view w : foreach(list, seps)) {
		check(!w.empty());
		check(!has_any(w, seps));
		// Each word must be a view into the list itself, not a copy, starting no earlier than the
		// previous word's end; the offset below depends on it.
		check(w.data() >= last && w.data() + w.size() <= list.data() + list.size());
		size_t at = size_t(w.data() - list.data());
		check(at == 0 || is_sep(seps, at - 1, list));
		check(at + w.size() == list.size() || is_sep(seps, at + w.size(), list));
		last = w.data() + w.size();
		joined += w;
	}
	std::string stripped;
	for (char c : list)
		if (seps.find(c) == std::string_view::npos)
			stripped += c;
	// The loop alone would miss a skipped word; this comparison catches it.
	check(joined == stripped);
}

// The fields laid back with one separator between each give the record,
// less at most one trailing separator.
static void check_fields(std::string_view record, std::string_view seps)
{
	// Longer than any field, so it can only come back as the default.
	std::string def(record.size() + 1, 'x');
	size_t pos = 0;
	int idx = 0;
	for (;; idx++) {
		std::string f = getentrybyidx_d(record, seps, idx, def);
		if (f == def)
			break;
		check(!has_any(f, seps));
		if (idx > 0) {
			check(is_sep(seps, pos, record));
			pos++;
		}
		check(record.substr(pos, f.size()) == f);
		pos += f.size();
		check(idx <= int(record.size()));
	}
	// For "a:b:" with ":", the fields "a" and "b" leave pos at 3 of 4, and the last colon may stay
	// unread.
	check(pos == record.size() || (pos + 1 == record.size() && is_sep(seps, pos, record)));
	check(getentrybyidx_d(record, seps, idx + 1, def) == def);
	check(getentrybyidx_d(record, seps, -1, def) == def);
}

static void check_record(std::string_view record, int idx)
{
	std::optional<std::string> f = getentrybyidx(record, idx);
	std::string def(record.size() + 1, 'x');
	std::string d = getentrybyidx_d(record, record_seps, idx, def);
	if (f) {
		check(!has_any(*f, record_seps));
		check(*f == d);
	} else {
		check(d == def);
	}
}

static void check_pattern(std::string_view text, std::string_view marker)
{
	std::string def(text.size() + 1, 'x');
	std::string v = find_match_pattern(text, marker, def);
	size_t at = text.find(marker);
	// An empty marker would be found at 0, so it needs its own test to expect the default.
	if (marker.empty() || at == std::string_view::npos) {
		check(v == def);
		return;
	}
	check(v.find('$') == std::string::npos);
	size_t from = at + marker.size();
	check(text.substr(from, v.size()) == v);
	// The value ends at the first '$' after the marker or at the end of the text: "k=1$z" with
	// marker "k=" gives "1".
	check(from + v.size() == text.size() || text[from + v.size()] == '$');
}

static void check_edits(std::string_view list)
{
	std::string t(list);
	chomp(t);
	check(std::string_view(list).starts_with(t));
	check(t.empty() || (t.back() != '\n' && t.back() != '\r'));
	// The tail that chomp removed, possibly empty, must be accepted as a suffix of the list.
	check(endswith(list, list.substr(t.size())));

	for (std::string_view w : foreach(list, " \t\r\n"))
		check(strhas(list, w));
	check(!strhas(list, ""));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// Gives -2 to 37, so negative indexes and ones past the last field both occur.
	int idx = int(data[0] % 40) - 2;
	std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
	std::string_view seps = take_part(in);
	std::string_view list = take_part(in);
	std::string_view marker = take_part(in);

	check_words(list, seps);
	check_words(list, " ");
	check_fields(list, seps);
	check_fields(list, record_seps);
	check_record(list, idx);
	check_pattern(list, marker);
	check_edits(list);
	return 0;
}
