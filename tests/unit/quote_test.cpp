// Quoting per consumer: the forms written, and the real consumer reading the
// value back where a Debian program can say what it reads.
#include <gtest/gtest.h>

#include "platform/quote.h"
#include "platform/shutils.h"
#include "tests/need.h"

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Values a setting or a peer could hold: every byte that means something to
// one of the consumers.
const std::vector<std::string> hard_values = {
	"plain",
	"",
	"two words",
	"it's",
	"''",
	"say \"hi\"",
	"back\\slash",
	"trailing\\",
	"\\'",
	"$HOME",
	"$(id)",
	"`id`",
	"line1\nline2",
	"trailing\n",
	"tab\there",
	"cr\rlf",
	"ctl\x01\x1b\x7f",
	"caf\xc3\xa9",
	"\xff\xfe",
	"*?[a]",
	"a;b|c&d>e<f",
	"~root",
	"-n",
	"#not a comment",
	"100%",
	"a=b",
	"!x",
	"{a,b}",
};

struct run_output {
	int status = -1;
	std::string out;
};

run_output run(const std::vector<std::string> &argv)
{
	run_output r;
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0)
		return r;
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid;
	int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	close(fds[1]);
	if (err == 0) {
		char chunk[4096];
		ssize_t n;
		while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
			r.out.append(chunk, size_t(n));
		int st;
		waitpid(pid, &st, 0);
		r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	}
	close(fds[0]);
	return r;
}

// What a shell prints for "printf '%s' WORD": the value it read.
void expect_shell_reads_back(const char *shell, std::string (*quote)(std::string_view),
                             const std::vector<std::string> &values)
{
	NEED(access(shell, X_OK) == 0, shell << " is missing");
	for (const std::string &v : values) {
		std::string word = quote(v);
		run_output r = run({shell, "-c", "printf '%s' " + word});
		EXPECT_EQ(r.status, 0) << shell << ": " << word;
		EXPECT_EQ(r.out, v) << shell << ": " << word;
	}
}

struct form {
	std::string value, quoted;
};

void expect_forms(std::string (*quote)(std::string_view), const std::vector<form> &cases)
{
	for (const form &c : cases)
		EXPECT_EQ(quote(c.value), c.quoted) << "'" << c.value << "'";
}

}  // namespace

TEST(quote, shell_words)
{
	expect_forms(shell_quote, {{"eth0", "eth0"},
	                           {"/tmp/a.conf", "/tmp/a.conf"},
	                           {"a-b_c:d,e@f+g%h", "a-b_c:d,e@f+g%h"},
	                           {"", "''"},
	                           {"two words", "'two words'"},
	                           {"it's", "'it'\\''s'"},
	                           {"$HOME", "'$HOME'"},
	                           {"`id`", "'`id`'"},
	                           {"a=b", "'a=b'"},
	                           {"~root", "'~root'"},
	                           {"*", "'*'"},
	                           {"line1\nline2", "'line1\nline2'"}});
}

TEST(quote, shell_words_read_back_by_dash_and_bash)
{
	expect_shell_reads_back("/bin/dash", shell_quote, hard_values);
	expect_shell_reads_back("/bin/bash", shell_quote, hard_values);
}

// The common forms stay as they always were; a control character makes a
// $'...' word, so an entry never spans two lines.
TEST(quote, journal_words)
{
	expect_forms(journal_word, {{"eth0", "eth0"},
	                            {"a\\b", "a\\b"},
	                            {"$x;`y`", "$x;`y`"},
	                            {"", "''"},
	                            {"my net", "'my net'"},
	                            {"it's", "'it'\\''s'"},
	                            {"say \"hi\"", "'say \"hi\"'"},
	                            {"back\\ slash", "'back\\ slash'"},
	                            {"caf\xc3\xa9", "caf\xc3\xa9"},
	                            {"a\nb", "$'a\\nb'"},
	                            {"a\tb", "$'a\\tb'"},
	                            {"a\rb", "$'a\\rb'"},
	                            {"\x01\x1f\x7f", "$'\\x01\\x1F\\x7F'"},
	                            {"it's\n", "$'it\\'s\\n'"},
	                            {"a\\nb\n", "$'a\\\\nb\\n'"},
	                            {"\"q\"\t", "$'\\\"q\\\"\\t'"}});
	expect_forms(journal_text, {{"echo >/proc/sys/kernel/hotplug", "echo >/proc/sys/kernel/hotplug"},
	                            {"dnsmasq: it's 'quoted' \\n", "dnsmasq: it's 'quoted' \\n"},
	                            {"", ""},
	                            {"echo a\necho b", "$'echo a\\necho b'"},
	                            {"x: a\tb", "$'x: a\\tb'"}});
}

// A quoted journal word is what a person would type: bash reads it back.
TEST(quote, journal_words_read_back_by_bash)
{
	expect_shell_reads_back("/bin/bash", journal_word, {"plain", "", "my net", "it's", "say \"hi\"", "back\\ slash",
	                                                    "a b\\nc", "line1\nline2", "tab\there", "it's\n", "\\\n",
	                                                    "ctl\x01\x1b\x7f", "\x01" "f", "caf\xc3\xa9\n"});
}

TEST(quote, cron_commands)
{
	expect_forms(cron_command_quote, {{"/sbin/check_ps", "/sbin/check_ps"},
	                                  {"date +%H:%M", "date +\\%H:\\%M"},
	                                  {"100%", "100\\%"},
	                                  {"%%", "\\%\\%"},
	                                  {"a\\b", "a\\b"},
	                                  {"", ""}});
}

// pppd's files: a quote or a backslash inside quotes is escaped, so the word
// does not end early and the rest of the line is no option of its own; "#"
// and blanks are quoted so that they neither start a comment nor a word.
TEST(quote, pppd_words)
{
	expect_forms(pppd_quoted, {{"alice", "alice"},
	                           {"o'neil", "o\\'neil"},
	                           {"say \"hi\"", "say \\\"hi\\\""},
	                           {"back\\slash", "back\\\\slash"},
	                           {"a b #c", "a b #c"},
	                           {"", ""}});
	expect_forms(pppd_word, {{"isp-1", "isp-1"},
	                         {"a.b@c:d,e/f_g=h+i%", "a.b@c:d,e/f_g=h+i%"},
	                         {"isp one", "'isp one'"},
	                         {"#tag", "'#tag'"},
	                         {"it's", "'it\\'s'"},
	                         {"$x;`y`", "'$x;`y`'"},
	                         {"", "''"}});
}

// inadyn's quoted values: a quote, backslash or "$" escaped, so that the
// value neither ends its quotes early nor expands a variable.
TEST(quote, inadyn_values)
{
	expect_forms(inadyn_quoted, {{"alice", "alice"},
	                             {"say \"hi\"", "say \\\"hi\\\""},
	                             {"back\\slash", "back\\\\slash"},
	                             {"trailing\\", "trailing\\\\"},
	                             {"$HOME ${PATH}", "\\$HOME \\${PATH}"},
	                             {"x\" checkip-command = \"/bin/reboot", "x\\\" checkip-command = \\\"/bin/reboot"},
	                             {"it's #1 {a, b}", "it's #1 {a, b}"},
	                             {"", ""}});
}

// snmpd's communities: a blank, quote or backslash puts the community in
// double quotes, escaped for both of snmpd's readings (the snmpd peer test
// reads them back).
TEST(quote, snmpd_communities)
{
	expect_forms(snmpd_community, {{"public", "public"},
	                               {"read only", R"("read only")"},
	                               {"tab\there", "\"tab\there\""},
	                               {R"(say "hi")", R"("say \"hi\"")"},
	                               {"it's", R"("it\\'s")"},
	                               {R"(back\slash)", R"("back\\\\slash")"},
	                               {"#x%$", "#x%$"},
	                               {"", R"("")"}});
}

TEST(quote, url_query_values)
{
	expect_forms(url_query_encode, {{"op-1._~", "op-1._~"},
	                                {"op 1", "op%201"},
	                                {"loc/2&x=y", "loc%2F2%26x%3Dy"},
	                                {"100%", "100%25"},
	                                {"caf\xc3\xa9", "caf%C3%A9"},
	                                {"a\nb", "a%0Ab"},
	                                {"`$'\"\\", "%60%24%27%22%5C"},
	                                {"", ""}});
	// Python's decoder, all values in one run: each printed with a NUL after it.
	NEED(access("/usr/bin/python3", X_OK) == 0, "python3 is missing");
	std::vector<std::string> argv = {"/usr/bin/python3", "-c",
	                                 "import sys, urllib.parse\n"
	                                 "for a in sys.argv[1:]:\n"
	                                 "    sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(a) + b'\\0')"};
	std::string expected;
	for (const std::string &v : hard_values) {
		std::string encoded = url_query_encode(v);
		EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
		          std::string::npos)
			<< encoded;
		argv.push_back(encoded);
		expected += v + '\0';
	}
	run_output r = run(argv);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, expected);
}

// What stays of a value on a configuration line: everything before the first
// control character, every other byte as it was.
TEST(quote, values_cut_at_their_first_control_character)
{
	expect_forms([](std::string_view v) { return std::string(cut_at_control(v)); },
	             {{"br0,eth1", "br0,eth1"},
	              {"eth1\nport=0", "eth1"},
	              {"a\tb", "a"},
	              {"x\r\n", "x"},
	              {"\ninterface=lo", ""},
	              {"del\x7f", "del"},
	              {"caf\xc3\xa9 #1 'q'", "caf\xc3\xa9 #1 'q'"},
	              {std::string("a\0b", 3), "a"},
	              {"", ""}});
}

// One line, unambiguous: different values never show the same.
TEST(quote, log_values)
{
	const std::string long_value(log_value_max + 10, 'x');
	expect_forms(log_value, {{"eth0", "eth0"},
	                         {"two words", "two words"},
	                         {"it's", "it\\'s"},
	                         {"\"", "\\\""},
	                         {"a\\nb", "a\\\\nb"},
	                         {"a\nb", "a\\nb"},
	                         {"a\tb\r", "a\\tb\\r"},
	                         {"\x01\x7f", "\\x01\\x7F"},
	                         {"caf\xc3\xa9", "caf\\xC3\\xA9"},
	                         {std::string(log_value_max, 'x'), std::string(log_value_max, 'x')},
	                         {long_value, std::string(log_value_max, 'x') + "\\..."},
	                         {std::string(log_value_max - 1, 'x') + "\n\n",
	                          std::string(log_value_max - 1, 'x') + "\\n\\..."}});
	std::vector<std::string> shown;
	for (const std::string &v : hard_values) {
		std::string s = log_value(v);
		for (unsigned char c : s)
			EXPECT_TRUE(c >= 0x20 && c < 0x7f) << s;
		// A quote inside is escaped: an odd run of backslashes before it.
		for (size_t q = s.find('\''); q != std::string::npos; q = s.find('\'', q + 1)) {
			size_t run = 0;
			while (run < q && s[q - 1 - run] == '\\')
				run++;
			EXPECT_EQ(run % 2, 1u) << s;
		}
		shown.push_back(s);
	}
	std::sort(shown.begin(), shown.end());
	EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
}

// An argument list from a format: one argument a word of the format, whatever
// the values hold.
TEST(argv_of, each_word_of_the_format_is_one_argument)
{
	using strings = std::vector<std::string>;
	EXPECT_EQ(argv_of("-A INPUT -i %s -p tcp --dport %s -j ACCEPT", {"eth1", "22"}),
	          (strings{"-A", "INPUT", "-i", "eth1", "-p", "tcp", "--dport", "22", "-j", "ACCEPT"}));
	EXPECT_EQ(argv_of("  --limit %s/s  --log-prefix %s", {"5", "DROP "}),
	          (strings{"--limit", "5/s", "--log-prefix", "DROP "}));
	EXPECT_EQ(argv_of("%s:%s", {"a", "b", "unused"}), strings{"a:b"});
	EXPECT_EQ(argv_of("-i %s", {}), (strings{"-i", ""}));
	for (const std::string &v : hard_values) {
		strings got = argv_of("-s %s -j ACCEPT", {v});
		EXPECT_EQ(got, (strings{"-s", v, "-j", "ACCEPT"})) << v;
	}
}
