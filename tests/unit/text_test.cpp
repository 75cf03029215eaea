// Words, records and text edits of the NVRAM list formats.
#include <gtest/gtest.h>

#include "platform/utils.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Walks the list with the same range-for that callers use and copies each view into a string, so
// the result can be compared and does not depend on the list staying alive.
static std::vector<std::string> words_of(std::string_view list, std::string_view seps)
{
	std::vector<std::string> out;
	for (std::string_view w : foreach(list, seps))
		out.emplace_back(w);
	return out;
}

TEST(Foreach, SplitsOnAnySeparatorAndSkipsEmptyWords)
{
	// Runs of separators and separators at either end give no word: "a,b;;c," split at ",;" gives
	// three words, with nothing for the gap between the semicolons or after the last comma. The
	// record readers tested below differ, as they count empty fields.
	struct Case {
		const char *list, *seps;
		std::vector<std::string> words;
	} cases[] = {
		{"a b c", " ", {"a", "b", "c"}},
		{"  lan   wan  ", " ", {"lan", "wan"}},
		{"single", " ", {"single"}},
		{"", " ", {}},
		{"    ", " ", {}},
		{"a,b;;c,", ",;", {"a", "b", "c"}},
		{">a>b<c<", "<>", {"a", "b", "c"}},
		{"l1\n\nl2\r\nl3", "\r\n", {"l1", "l2", "l3"}},
		// Only the given characters separate: ">" stays inside the word.
		{"br0>1 br1>0", " ", {"br0>1", "br1>0"}},
		// With no separators the whole list is one word.
		{"a b", "", {"a b"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "list=\"" << c.list << "\" seps=\"" << c.seps << "\"");
		EXPECT_EQ(words_of(c.list, c.seps), c.words);
	}
}

TEST(Foreach, DefaultSeparatorIsSpaceOnly)
{
	std::vector<std::string> out;
	// Called without separators: the tab stays inside the first word and just the blank splits.
	for (std::string_view w : foreach("a\tb c"))
		out.emplace_back(w);
	EXPECT_EQ(out, (std::vector<std::string>{"a\tb", "c"}));
}

TEST(Foreach, WordsAreViewsIntoTheListAndEndHasNoWord)
{
	// The leading blank puts the words at offsets 1 and 6. The checks compare addresses, not text,
	// so they fail if a word is a copy; it follows that the list must outlive its words and stay
	// unchanged while they are used.
	std::string list = " eth0 eth1";
	word_list wl = foreach(list, " ");
	word_list::iterator it = wl.begin();
	ASSERT_TRUE(it != wl.end());
	EXPECT_EQ((*it).data(), list.data() + 1);
	++it;
	EXPECT_EQ((*it).data(), list.data() + 6);
	++it;
	EXPECT_FALSE(it != wl.end());
	EXPECT_EQ(it.word.data(), nullptr);
	EXPECT_EQ(wl.end().word.data(), nullptr);
	// A list of nothing but separators starts at its end, so a loop over it does not run. The two
	// iterators come from separate calls and still compare equal.
	EXPECT_FALSE(foreach("  ", " ").begin() != foreach("  ", " ").end());
}

TEST(GetEntryByIdx, FieldsAtAnyOfTheRecordSeparators)
{
	using opt = std::optional<std::string>;
	// The index counts from 0, and the optional keeps an empty field apart from a missing one: in
	// "a>>c" field 1 is present and empty, while in "a>b>" field 2 is missing.
	struct Case {
		const char *record;
		int idx;
		opt field;
	} cases[] = {
		{"a>b<c:d,e", 0, "a"},
		{"a>b<c:d,e", 1, "b"},
		{"a>b<c:d,e", 2, "c"},
		{"a>b<c:d,e", 3, "d"},
		{"a>b<c:d,e", 4, "e"},
		{"a>b<c:d,e", 5, std::nullopt},
		{"a>b<c:d,e", -1, std::nullopt},
		// Empty fields between separators are present.
		{"a>>c", 1, ""},
		{"a>>c", 2, "c"},
		{">b", 0, ""},
		{">b", 1, "b"},
		{",,", 0, ""},
		{",,", 1, ""},
		// Nothing after a trailing separator: that field is missing.
		{",,", 2, std::nullopt},
		{"a>b>", 1, "b"},
		{"a>b>", 2, std::nullopt},
		{"a>b", 2, std::nullopt},
		{"", 0, std::nullopt},
		// Blanks are field content, not separators.
		{"wl0 x>1", 0, "wl0 x"},
		// A MAC inside a record falls apart into fields, by design.
		{"br0>aa:bb:cc:dd:ee:ff>1", 1, "aa"},
		{"br0>aa:bb:cc:dd:ee:ff>1", 7, "1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "record=\"" << c.record << "\" idx=" << c.idx);
		EXPECT_EQ(getentrybyidx(c.record, c.idx), c.field);
	}
}

TEST(GetEntryByIdx, DefaultedFormUsesTheGivenSeparators)
{
	// The default replaces a missing field but not an empty one: field 1 of "a;;c" is "", field 1
	// of "a;" is "DEF". With no separators the whole record is field 0. No record contains "DEF",
	// so that text can come from the default alone.
	struct Case {
		const char *record, *seps;
		int idx;
		const char *want;
	} cases[] = {
		{"a>b:c", "><:,", 2, "c"},
		{"a>b:c", ">", 1, "b:c"},
		{"a>b:c", ">", 2, "DEF"},
		{"a b;c", "; ", 1, "b"},
		{"a;;c", ";", 1, ""},
		{"a;", ";", 1, "DEF"},
		{"", ";", 0, "DEF"},
		{"whole>rec", "", 0, "whole>rec"},
		{"whole>rec", "", 1, "DEF"},
		{"a>b", ">", -3, "DEF"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "record=\"" << c.record << "\" seps=\"" << c.seps << "\" idx=" << c.idx);
		EXPECT_EQ(getentrybyidx_d(c.record, c.seps, c.idx, "DEF"), c.want);
	}
}

TEST(FindMatchPattern, ValueUpToTheNextDollar)
{
	// The marker carries its own "$" and ":". For "$NAME:" the value starts at offset 6 and ends
	// before the "$" at offset 9, giving "foo". A marker that is found with nothing after it gives
	// an empty value; the default is for a marker that is absent or empty.
	const char *rule = "$NAME:foo$STAT:1$DENY:0$$";
	struct Case {
		const char *text, *marker, *want;
	} cases[] = {
		{rule, "$NAME:", "foo"},
		{rule, "$STAT:", "1"},
		{rule, "$DENY:", "0"},
		{rule, "$TIME:", "def"},
		{"$NAME:$STAT:1$$", "$NAME:", ""},
		// A value running to the end of the text, with no closing "$".
		{"$NAME:foo$STAT:12", "$STAT:", "12"},
		{"$STAT:", "$STAT:", ""},
		// The first occurrence wins.
		{"$STAT:1$STAT:2$$", "$STAT:", "1"},
		{"", "$STAT:", "def"},
		{rule, "", "def"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\" marker=\"" << c.marker << "\"");
		EXPECT_EQ(find_match_pattern(c.text, c.marker, "def"), c.want);
	}
}

TEST(TextEdits, Strspcattach)
{
	struct Case {
		const char *list, *word, *want;
	} cases[] = {
		{"", "eth0", "eth0"},
		{"eth0", "eth1", "eth0 eth1"},
		{"eth0 eth1", "vlan2", "eth0 eth1 vlan2"},
		{"eth0", "", "eth0"},
		{"", "", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "list=\"" << c.list << "\" word=\"" << c.word << "\"");
		// The word is appended in place, so the literal is copied first. A blank is added just
		// between two non-empty parts: an empty list gets no leading blank and an empty word no
		// trailing one.
		std::string list = c.list;
		strspcattach(list, c.word);
		EXPECT_EQ(list, c.want);
	}
}

TEST(TextEdits, Chomp)
{
	// The whole trailing run of CR and LF goes, in whatever order they stand. Line ends inside the
	// text stay, and a blank before the newline stops the cut.
	struct Case {
		const char *text, *want;
	} cases[] = {
		{"value\n", "value"},
		{"value\r\n", "value"},
		{"value\n\n\r", "value"},
		{"value", "value"},
		{"a\nb\n", "a\nb"},
		{"value \n", "value "},
		{"\n", ""},
		{"", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\"");
		std::string t = c.text;
		chomp(t);
		EXPECT_EQ(t, c.want);
	}
}

TEST(TextEdits, Endswith)
{
	// An empty suffix matches, and a suffix longer than the text does not, which a comparison
	// counted back from the end must check first.
	struct Case {
		const char *text, *suffix;
		bool want;
	} cases[] = {
		{"wl0.1", ".1", true},
		{"wl0.1", "wl0.1", true},
		{"wl0.1", "", true},
		{"wl0.1", "0.2", false},
		{".1", "wl0.1", false},
		{"", "x", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\" suffix=\"" << c.suffix << "\"");
		EXPECT_EQ(endswith(c.text, c.suffix), c.want);
	}
}

TEST(TextEdits, StrhasMatchesWholeWordsOnly)
{
	// Tabs and newlines separate words here, unlike in foreach's default. A word that itself holds
	// a blank cannot match, and an empty word is not found even in an empty list.
	struct Case {
		const char *list, *word;
		bool want;
	} cases[] = {
		{"eth0 eth1 vlan2", "eth1", true},
		{"eth0 eth1 vlan2", "eth0", true},
		{"eth0 eth1 vlan2", "vlan2", true},
		{"  eth0   eth1 ", "eth1", true},
		{"eth0\teth1\n", "eth1", true},
		// Prefixes, suffixes and substrings are not words.
		{"eth0 eth10", "eth1", false},
		{"eth10", "eth1", false},
		{"xeth1", "eth1", false},
		{"eth0 eth1", "eth0 eth1", false},
		{"eth0", "", false},
		{"", "", false},
		{"", "eth0", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "list=\"" << c.list << "\" word=\"" << c.word << "\"");
		EXPECT_EQ(strhas(c.list, c.word), c.want);
	}
}

// vx_sprintf appends the common conversions itself and leaves the rest to the
// C library: both must give the library's text.
static std::string libc_text(const char *fmt, ...) VX_PRINTF(1, 2);
static std::string libc_text(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// The expected text must stay under 4096 bytes: vsnprintf returns the full length even when it
	// cuts the text, so a longer one would no longer compare correctly. The resize drops the
	// unused NULs.
	std::string out(4096, '\0');
	int n = vsnprintf(out.data(), out.size(), fmt, ap);
	va_end(ap);
	out.resize(size_t(n));
	return out;
}

// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define SAME_AS_LIBC(...) EXPECT_EQ(vx_sprintf(__VA_ARGS__), libc_text(__VA_ARGS__))

TEST(VxSprintf, GivesTheTextOfTheCLibrary)
{
	const std::string long_word(300, 'x');
	SAME_AS_LIBC("COMMIT");
	SAME_AS_LIBC("100%% of %s", "it");
	SAME_AS_LIBC("-A FORWARD -i %s -p %s -m %s -d %s --dport %s -j %s", "eth1", "tcp", "tcp", "192.168.1.2", "80",
	             "logaccept");
	// INT_MIN has no positive counterpart in an int, so a conversion that negates first and then
	// writes digits would overflow.
	SAME_AS_LIBC("%d %d %d %u %u", 0, -7, INT_MIN, 42u, UINT_MAX);
	// The precision is taken from the arguments: 3 cuts to "192", 0 writes nothing, 10 is more
	// than "abc" has, and a negative one counts as none given. The text is "[192||abc|whole]".
	SAME_AS_LIBC("[%.*s|%.*s|%.*s|%.*s]", 3, "192.168.0.0/16", 0, "abc", 10, "abc", -1, "whole");
	SAME_AS_LIBC("%s:%d", long_word.c_str(), 65535);
	// Left to the library, after the plain conversions before them.
	SAME_AS_LIBC("%s %5d|%-4s|%x|%02u", "a", 42, "ab", 255u, 7u);
	SAME_AS_LIBC("%ld %lu %c %.1f", -3L, 3UL, 'z', 0.25);
}

// The compile-time form writes what the C library writes, for the numbers
// at the edges of its short cases and for text longer than a writer's room.
TEST(VxSprintf, TheCompileTimeFormGivesTheTextOfTheCLibrary)
{
	// The values sit on both sides of the points where the decimal text gains a digit, and
	// 0xffffff and 0x1000000 do the same for the hexadecimal.
	const unsigned numbers[] = {0,       9,       10,       99,       100,       101,       999,
	                            1000,    9999,    10000,    65535,    99999,     100000,    999999,
	                            1000000, 9999999, 10000000, 0xffffff, 0x1000000, 123456789, UINT_MAX};
	// Past a writer's room, as a line of a long value may be.
	const std::string long_word(1500, 'y');
	for (unsigned n : numbers) {
		std::string out = "> ";
		// The text in front checks that the call appends and does not overwrite. The remainder
		// keeps the negated number within six digits: 123456789 is written as -456789, and 1000000
		// as 0.
		vx_appendf<"%u|%x|%d|%d|%s %u\n">(out, n, n, int(n), -int(n % 1000000), long_word, n);
		EXPECT_EQ(out, "> " + libc_text("%u|%x|%d|%d|%s %u\n", n, n, int(n), -int(n % 1000000),
		                                long_word.c_str(), n));
	}
	std::string out;
	// The view covers two characters of a longer literal, with no NUL after them, so the writer
	// must go by its length and stop at "vi". The -2 is written by %x as its unsigned bits,
	// fffffffe.
	vx_appendf<"%d %s %x %x">(out, INT_MIN, std::string_view("view", 2), 0u, -2);
	EXPECT_EQ(out, libc_text("%d %s %x %x", INT_MIN, "vi", 0u, -2));
}
