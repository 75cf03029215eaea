// Words, records and small text edits over the NVRAM list formats.
// Kept free of the host and the store so the fuzz target can link it alone.
#include "platform/utils.h"

static const std::string_view record_seps = "><:,";
// Blank-separated lists come from NVRAM and from files; a tab or line end
// between words is a blank too.
static const std::string_view blanks = " \t\r\n";

// The first position from start whose character is (or, with in false, is
// not) one of seps, or npos. A plain scan: the library's find_first_of calls
// memchr once per character, and the firewall walks lists of many kilobytes.
static size_t scan(std::string_view text, std::string_view seps, size_t start, bool in = true)
{
	if (in && seps.size() == 1)
		return text.find(seps[0], start);
	for (size_t i = start; i < text.size(); i++) {
		bool sep = false;
		for (char c : seps)
			sep |= text[i] == c;
		if (sep == in)
			return i;
	}
	return std::string_view::npos;
}

void word_list::iterator::next()
{
	size_t start = scan(rest, seps, 0, false);
	if (start == std::string_view::npos) {
		rest = {};
		word = {};
		return;
	}
	size_t end = scan(rest, seps, start);
	if (end == std::string_view::npos)
		end = rest.size();
	word = rest.substr(start, end - start);
	rest = rest.substr(end);
}

word_list::iterator word_list::begin() const
{
	iterator it{text, seps, {}};
	it.next();
	return it;
}

word_list::iterator word_list::end() const
{
	return iterator{{}, seps, {}};
}

word_list foreach(std::string_view list, std::string_view seps)
{
	return word_list{list, seps};
}

// Field idx of record split at every single separator. A final empty piece
// (after a trailing separator, or the whole of an empty record) is no field.
static std::optional<std::string_view> field_at(std::string_view record, std::string_view seps, int idx)
{
	if (idx < 0)
		return std::nullopt;
	size_t start = 0;
	for (int i = 0; i < idx; i++) {
		size_t sep = scan(record, seps, start);
		if (sep == std::string_view::npos)
			return std::nullopt;
		start = sep + 1;
	}
	size_t end = scan(record, seps, start);
	if (end == std::string_view::npos) {
		if (start == record.size())
			return std::nullopt;
		end = record.size();
	}
	return record.substr(start, end - start);
}

std::optional<std::string> getentrybyidx(std::string_view record, int idx)
{
	std::optional<std::string_view> f = field_at(record, record_seps, idx);
	if (!f)
		return std::nullopt;
	return std::string(*f);
}

std::string getentrybyidx_d(std::string_view record, std::string_view seps, int idx, std::string_view def)
{
	std::optional<std::string_view> f = field_at(record, seps, idx);
	return std::string(f ? *f : def);
}

std::string find_match_pattern(std::string_view text, std::string_view marker, std::string_view def)
{
	if (marker.empty())
		return std::string(def);
	size_t at = text.find(marker);
	if (at == std::string_view::npos)
		return std::string(def);
	std::string_view value = text.substr(at + marker.size());
	return std::string(value.substr(0, value.find('$')));
}

void strspcattach(std::string &list, std::string_view word)
{
	// An empty word would only leave a stray blank behind.
	if (word.empty())
		return;
	if (!list.empty())
		list += ' ';
	list += word;
}

void chomp(std::string &text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
}

bool endswith(std::string_view text, std::string_view suffix)
{
	return text.ends_with(suffix);
}

bool strhas(std::string_view list, std::string_view word)
{
	if (word.empty())
		return false;
	for (std::string_view w : foreach(list, blanks))
		if (w == word)
			return true;
	return false;
}

std::optional<unsigned> plain_decimal(std::string_view text, size_t max_digits, bool zero_lead)
{
	if (text.empty() || text.size() > max_digits || (!zero_lead && text.size() > 1 && text[0] == '0'))
		return std::nullopt;
	unsigned n = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return std::nullopt;
		n = n * 10 + unsigned(c - '0');
	}
	return n;
}
