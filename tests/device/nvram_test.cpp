// The settings store, through the nvram command and the platform library,
// in simulated devices.
#include "tests/device/device.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The names in a device directory, sorted.
std::vector<std::string> names_in(const device &d, const std::string &dir)
{
	std::vector<std::string> out;
	if (DIR *h = opendir(d.path(dir).c_str())) {
		while (dirent *e = readdir(h))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				out.push_back(e->d_name);
		closedir(h);
	}
	std::sort(out.begin(), out.end());
	return out;
}

size_t line_count(const std::string &text)
{
	return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::string key_of(int i)
{
	char k[16];
	snprintf(k, sizeof k, "key%03d", i);
	return k;
}

}  // namespace

TEST(nvram_store, values_round_trip_byte_for_byte)
{
	const std::string pem = "-----BEGIN CERTIFICATE-----\r\nMIIBszCCAVmgAwIBAgIUQ8==\r\n-----END CERTIFICATE-----\r\n";
	const std::string script = "#!/bin/sh\n# start\nfor i in 1 2; do\n  echo \"$i\" >>/tmp/x\ndone\nexit 0\n";
	const std::pair<const char *, std::string> cases[] = {
		{"plain", "10.0.0.1"},
		{"empty", ""},
		{"crlf", "line1\r\nline2\r\n"},
		{"quotes", "it's \"quoted\" `x` $HOME"},
		{"equals", "a=b=c"},
		{"spaces", "  lead and trail  "},
		{"script", script},
		{"pem", pem},
		{"utf8", "caf\xc3\xa9 \xe2\x82\xac"},
		{"separators", "a>b<c:d,e|f\tg"},
	};
	device d;
	for (const auto &[key, value] : cases)
		EXPECT_EQ(d.run(probe({"nvset", key, value})).status, 0) << key;
	for (const auto &[key, value] : cases) {
		run_result r = d.run({"nvram", "get", key});
		EXPECT_EQ(r.out, value + "\n") << key;
	}
	// And through the command's own "set".
	d.set("viacmd", pem);
	EXPECT_EQ(d.run({"nvram", "get", "viacmd"}).out, pem + "\n");
}

TEST(nvram_store, unset_key_prints_nothing_and_show_lists_pairs)
{
	device d;
	d.set("b", "2");
	d.set("a", "1");
	EXPECT_EQ(d.run({"nvram", "get", "nothere"}).out, "");
	d.run({"nvram", "unset", "b"});
	EXPECT_EQ(d.run({"nvram", "show"}).out, "a=1\n");
}

// A set to the value the store holds, or an unset of a key it lacks, leaves
// the store file alone: every firewall start and DHCP event sets keys back
// to what they were, and each rewrite would copy the whole store.
TEST(nvram_store, writes_that_change_nothing_leave_the_file_alone)
{
	device d;
	d.set("a", "1");
	auto inode = [&] {
		struct stat st {};
		stat(d.path("/tmp/nvram/nvram.db").c_str(), &st);
		return st.st_ino;
	};
	ino_t before = inode();
	ASSERT_NE(before, 0u);
	d.run({"nvram", "set", "a=1"});
	d.run({"nvram", "unset", "gone"});
	EXPECT_EQ(inode(), before);
	d.run({"nvram", "set", "a=2"});
	EXPECT_NE(inode(), before) << "a change is written";
	EXPECT_EQ(d.get("a"), "2");
	d.run({"nvram", "unset", "a"});
	EXPECT_EQ(d.run({"nvram", "show"}).out, "");
}

TEST(nvram_store, bad_usage_is_one_line_and_nonzero)
{
	device d;
	const std::vector<std::vector<std::string>> bad = {
		{"nvram"}, {"nvram", "get"}, {"nvram", "set", "novalue"}, {"nvram", "set", "=x"}, {"nvram", "frob", "x"},
	};
	for (const auto &argv : bad) {
		run_result r = d.run(argv);
		EXPECT_NE(r.status, 0) << argv.back();
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
		EXPECT_EQ(r.out, "");
	}
}

TEST(nvram_store, concurrent_writers_of_distinct_keys_lose_none)
{
	device d;
	d.set("existing", "kept");
	std::vector<pid_t> kids;
	for (int i = 0; i < 64; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			setenv("ORVANE_ROOT", d.root.c_str(), 1);
			std::string kv = "writer" + std::to_string(i) + "=v" + std::to_string(i);
			std::string nv = d.root + "/usr/sbin/nvram";
			execl(nv.c_str(), "nvram", "set", kv.c_str(), (char *)nullptr);
			_exit(127);
		}
		kids.push_back(pid);
	}
	for (pid_t p : kids) {
		int st;
		waitpid(p, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}
	std::string all = d.run({"nvram", "show"}).out;
	for (int i = 0; i < 64; i++)
		EXPECT_NE(all.find("writer" + std::to_string(i) + "=v" + std::to_string(i) + "\n"), std::string::npos) << i;
	EXPECT_NE(all.find("existing=kept\n"), std::string::npos);
}

TEST(nvram_store, a_read_sees_another_process_write_without_restarting)
{
	device d;
	// The stand-in writes the key through the device's own nvram command while
	// the probe is running; the probe's second read must see it.
	d.standin("setter", "#!/bin/sh\n\"$ORVANE_ROOT/usr/sbin/nvram\" set dhcpc_done=1\n");
	run_result r = d.run(probe({"nvget", "dhcpc_done", ";", "run", "setter", ";", "nvget", "dhcpc_done"}));
	EXPECT_EQ(r.out, "\n1\n");
}

TEST(nvram_store, own_writes_are_visible_to_a_program_it_runs)
{
	device d;
	d.standin("reader", "#!/bin/sh\n\"$ORVANE_ROOT/usr/sbin/nvram\" get wan_proto >\"$ORVANE_ROOT/tmp/seen\"\n");
	d.run(probe({"nvset", "wan_proto", "pppoe", ";", "run", "reader"}));
	EXPECT_EQ(d.read("/tmp/seen"), "pppoe\n");
}

TEST(nvram_store, commit_survives_loss_of_the_ram_copy)
{
	device d;
	d.set("router_name", "kept");
	EXPECT_EQ(d.run({"nvram", "commit"}).status, 0);
	d.set("router_name", "uncommitted");
	d.run({"rm", "-rf", d.path("/tmp/nvram")});  // power cycle: RAM store gone
	EXPECT_EQ(d.get("router_name"), "kept");
}

// Killing a commit at any moment leaves the flash copy whole: the old version
// or the new one, never a mix or a truncated file.
TEST(nvram_store, commit_killed_at_random_moments_keeps_old_or_new)
{
	device d;
	std::string keys_a, keys_b;
	for (int i = 0; i < 3000; i++) {
		std::string k = "key" + std::to_string(i);
		keys_a += k + "=old" + std::to_string(i) + "\n";
		keys_b += k + "=new" + std::to_string(i) + std::string(20, 'x') + "\n";
	}
	// Fill both versions through the probe in one process each.
	auto fill = [&](const char *tag, size_t pad) {
		std::vector<std::string> argv = probe({});
		for (int i = 0; i < 3000; i++) {
			if (i)
				argv.push_back(";");
			argv.insert(argv.end(), {"nvset", "key" + std::to_string(i),
			                         tag + std::to_string(i) + std::string(pad, 'x')});
		}
		ASSERT_EQ(d.run(argv).status, 0);
	};
	fill("old", 0);
	ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
	fill("new", 20);

	std::mt19937 rng(12345);
	int saw_old = 0, saw_new = 0;
	for (int round = 0; round < 40; round++) {
		pid_t pid = fork();
		if (pid == 0) {
			setenv("ORVANE_ROOT", d.root.c_str(), 1);
			std::string nv = d.root + "/usr/sbin/nvram";
			execl(nv.c_str(), "nvram", "commit", (char *)nullptr);
			_exit(127);
		}
		std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
		kill(pid, SIGKILL);
		int st;
		waitpid(pid, &st, 0);
		// Read the flash copy alone in a second device.
		device check;
		check.run({"cp", d.path("/etc/nvram/nvram.db"), check.path("/etc/nvram/nvram.db")});
		std::string shown = check.run({"nvram", "show"}).out;
		bool is_old = shown == keys_a, is_new = shown == keys_b;
		// "nvram show" sorts by key; compare as sorted sets of lines.
		if (!is_old && !is_new) {
			auto sorted = [](const std::string &s) {
				std::vector<std::string> v;
				size_t p = 0;
				while (p < s.size()) {
					size_t e = s.find('\n', p);
					v.push_back(s.substr(p, e - p));
					p = e + 1;
				}
				std::sort(v.begin(), v.end());
				return v;
			};
			is_old = sorted(shown) == sorted(keys_a);
			is_new = sorted(shown) == sorted(keys_b);
		}
		ASSERT_TRUE(is_old || is_new) << "round " << round << ": flash copy is neither version";
		saw_old += is_old;
		saw_new += is_new;
		if (is_new) {
			// Put the old version back on flash for the next round.
			fill("old", 0);
			d.run({"nvram", "commit"});
			fill("new", 20);
		}
	}
	// What the killed commits left behind goes with the next one.
	ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
	for (const std::string &name : names_in(d, "/etc/nvram"))
		EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
	RecordProperty("old", saw_old);
	RecordProperty("new", saw_new);
}

TEST(nvram_store, recorded_states_report_changes_and_stay_out_of_the_listing)
{
	device d;
	const std::string list = "sshd_enable sshd_port";
	auto states = [&] { return d.run(probe({"states", list})).out; };
	EXPECT_EQ(states(), "1\n");  // never recorded
	EXPECT_EQ(states(), "0\n");
	d.set("sshd_port", "22");    // unset -> set
	EXPECT_EQ(states(), "1\n");
	EXPECT_EQ(states(), "0\n");
	d.set("sshd_port", "");      // set -> empty is a change too
	EXPECT_EQ(states(), "1\n");
	d.set("unrelated", "x");
	EXPECT_EQ(states(), "0\n");
	d.run(probe({"delstates", list}));
	EXPECT_EQ(states(), "1\n");
	std::string all = d.run({"nvram", "show"}).out;
	EXPECT_EQ(all.find("sshd_enable sshd_port"), std::string::npos) << all;
}

// A damaged store file is kept aside, said so once, and every whole record in
// it is read, kept by the next write, and (on flash) by the next commit.
TEST(nvram_store, damaged_store_is_kept_aside_and_its_whole_records_recovered)
{
	using cut = std::function<void(std::string &image)>;
	auto at = [](const std::string &image, int i) { return image.find(key_of(i) + "="); };
	const struct {
		const char *what;
		const char *file;
		bool power_cycle;  // first use after power-on: loaded from flash
		cut damage;
		std::function<bool(int)> whole;
	} cases[] = {
		{"working store cut inside record 60", "/tmp/nvram/nvram.db", false,
		 [&](std::string &img) { img.resize(at(img, 60) + 4); }, [](int i) { return i < 60; }},
		{"empty working store", "/tmp/nvram/nvram.db", false, [](std::string &img) { img.clear(); },
		 [](int) { return false; }},
		{"flash record count changed", "/etc/nvram/nvram.db", true, [](std::string &img) { img[16] ^= 1; },
		 [](int) { return true; }},
		{"flash page erased over records 30 to 39", "/etc/nvram/nvram.db", true,
		 [&](std::string &img) { std::fill(&img[at(img, 30)], &img[at(img, 40)], char(0xff)); },
		 [](int i) { return i < 30 || i >= 40; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		device d;
		std::vector<std::pair<std::string, std::string>> keys;
		for (int i = 0; i < 100; i++)
			keys.emplace_back(key_of(i), "value " + std::to_string(i));
		d.seed(keys);
		ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
		std::string damaged = d.read(c.file);
		c.damage(damaged);
		d.write(c.file, damaged, 0600);
		if (c.power_cycle)
			d.run({"rm", "-rf", d.path("/tmp/nvram")});
		std::string expected;
		for (int i = 0; i < 100; i++)
			if (c.whole(i))
				expected += key_of(i) + "=value " + std::to_string(i) + "\n";

		run_result r = d.run({"nvram", "get", "key000"});
		EXPECT_EQ(r.out, c.whole(0) ? "value 0\n" : "");
		EXPECT_EQ(line_count(r.err), 1u) << r.err;
		EXPECT_EQ(r.err.rfind(std::string("nvram: ") + c.file + " is damaged (", 0), 0u) << r.err;
		EXPECT_NE(d.journal().find(std::string("log nvram: ") + c.file + " is damaged ("), std::string::npos)
			<< d.journal();
		std::string dir = std::string(c.file).substr(0, std::string(c.file).rfind('/'));
		std::vector<std::string> aside;
		for (const std::string &name : names_in(d, dir))
			if (name.rfind("nvram.db.damaged-", 0) == 0)
				aside.push_back(name);
		ASSERT_EQ(aside.size(), 1u);
		EXPECT_EQ(d.read(dir + "/" + aside[0]), damaged);
		EXPECT_EQ(d.run({"nvram", "show"}).out, expected);

		d.set("other", "1");
		expected += "other=1\n";
		EXPECT_EQ(d.run({"nvram", "show"}).out, expected);
		if (c.power_cycle) {
			ASSERT_EQ(d.run({"nvram", "commit"}).status, 0);
			d.run({"rm", "-rf", d.path("/tmp/nvram")});
			r = d.run({"nvram", "show"});
			EXPECT_EQ(r.out, expected);
			EXPECT_EQ(line_count(r.err), 1u) << r.err;  // the count alone: flash is sound again
		}
	}
}

TEST(nvram_store, flash_store_of_the_earlier_format_is_loaded)
{
	device d;
	// "NVS1", the count, the offsets, the records: no size, no checksum.
	const char image[] = "NVS1\2\0\0\0\20\0\0\0\24\0\0\0a=1\0b=22";
	d.write("/etc/nvram/nvram.db", std::string(image, sizeof image), 0600);
	run_result r = d.run({"nvram", "show"});
	EXPECT_EQ(r.out, "a=1\nb=22\n");
	EXPECT_EQ(line_count(r.err), 1u) << r.err;
	EXPECT_EQ(d.read("/tmp/nvram/nvram.db").substr(0, 4), "NVS2");
}

// A writer that cannot take the store's lock writes nothing and says so.
TEST(nvram_store, writer_without_its_lock_fails_and_writes_nothing)
{
	const struct {
		const char *lock;
		std::vector<std::string> argv;
		const char *file;  // that must stay as it was
	} cases[] = {
		{"/tmp/nvram/.lock", {"nvram", "set", "blocked=1"}, "/tmp/nvram/nvram.db"},
		{"/tmp/nvram/.lock", {"nvram", "unset", "kept"}, "/tmp/nvram/nvram.db"},
		{"/tmp/nvram/.lock", probe({"nvset", "blocked", "1"}), "/tmp/nvram/nvram.db"},  // the exit flush
		{"/etc/nvram/.lock", {"nvram", "commit"}, "/etc/nvram/nvram.db"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
		device d;
		d.set("kept", "1");
		d.run({"nvram", "commit"});
		d.set("uncommitted", "1");
		std::string before = d.read(c.file);
		d.run({"rm", "-f", d.path(c.lock)});
		d.run({"mkdir", d.path(c.lock)});
		run_result r = d.run(c.argv);
		EXPECT_NE(r.status, 0);
		EXPECT_EQ(line_count(r.err), 1u) << r.err;
		EXPECT_EQ(r.err.rfind(std::string("nvram: cannot lock ") + c.lock + ": ", 0), 0u) << r.err;
		EXPECT_EQ(d.read(c.file), before);
	}
}

// A store file that is there but cannot be read (a directory in its place
// here) is not an empty store: reads say so and fail, and nothing built
// without it reaches flash.
TEST(nvram_store, an_unreadable_store_is_not_an_empty_one)
{
	const struct {
		const char *file;                // made unreadable
		std::vector<std::string> argv;   // fails with one line
	} cases[] = {
		{"/tmp/nvram/nvram.db", {"nvram", "get", "kept"}},
		{"/tmp/nvram/nvram.db", {"nvram", "show"}},
		{"/tmp/nvram/nvram.db", {"nvram", "commit"}},
		{"/tmp/nvram/nvram.db", {"nvram", "set", "new=1"}},
		// at the first use after power-on
		{"/etc/nvram/nvram.db", {"nvram", "get", "kept"}},
		{"/etc/nvram/nvram.db", {"nvram", "set", "new=1"}},
		{"/etc/nvram/nvram.db", {"nvram", "commit"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.file) + ": " + c.argv[1]);
		device d;
		d.set("kept", "1");
		d.run({"nvram", "commit"});
		std::string flash = d.read("/etc/nvram/nvram.db");
		ASSERT_FALSE(flash.empty());
		bool power_on = std::string(c.file) == "/etc/nvram/nvram.db";
		if (power_on) {
			d.power_cycle();
			d.run({"mv", d.path(c.file), d.path("/etc/nvram/saved")});
		} else {
			d.run({"mv", d.path(c.file), d.path("/tmp/nvram/saved")});
		}
		d.run({"mkdir", d.path(c.file)});
		run_result r = d.run(c.argv);
		EXPECT_NE(r.status, 0);
		EXPECT_EQ(r.err.rfind(std::string("nvram: cannot read ") + c.file + ": ", 0), 0u) << r.err;
		EXPECT_EQ(r.out, "");
		if (power_on) {
			EXPECT_FALSE(d.exists("/tmp/nvram/nvram.db")) << "a working store made without flash";
			d.run({"rmdir", d.path(c.file)});
			d.run({"mv", d.path("/etc/nvram/saved"), d.path(c.file)});
		}
		EXPECT_EQ(d.read("/etc/nvram/nvram.db"), flash);
		if (power_on) {
			EXPECT_EQ(d.get("kept"), "1") << "read again once flash can be read";
		}
	}
}

// Temporary files of writers that died go with the next write; a live
// writer's stays.
TEST(nvram_store, next_write_removes_dead_writers_temporaries)
{
	const struct {
		const char *dir;
		std::vector<std::string> argv;
	} cases[] = {
		{"/tmp/nvram", {"nvram", "set", "a=2"}},
		{"/etc/nvram", {"nvram", "commit"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.dir);
		device d;
		d.set("a", "1");
		d.run({"nvram", "commit"});
		std::string dir = c.dir;
		d.write(dir + "/nvram.db.tmp-77-0badf00d", "killed writer", 0600);
		d.write(dir + "/nvram.db.tmp4242", "killed writer of the earlier naming", 0600);
		d.write(dir + "/nvram.db.tmp-88-cafef00d", "live writer", 0600);
		int live = open(d.path(dir + "/nvram.db.tmp-88-cafef00d").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_EQ(flock(live, LOCK_EX), 0);
		std::vector<std::string> before = names_in(d, dir);
		ASSERT_EQ(d.run(c.argv).status, 0);
		std::vector<std::string> after = names_in(d, dir);
		close(live);
		EXPECT_EQ(std::count(after.begin(), after.end(), "nvram.db.tmp-77-0badf00d"), 0);
		EXPECT_EQ(std::count(after.begin(), after.end(), "nvram.db.tmp4242"), 0);
		EXPECT_EQ(std::count(after.begin(), after.end(), "nvram.db.tmp-88-cafef00d"), 1);
		EXPECT_EQ(after.size(), before.size() - 2);
	}
}
