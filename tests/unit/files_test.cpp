// The device's files: paths resolved inside a simulated device, the one safe
// create behind every file the program makes, and the configuration-file
// writer over it.
#include <gtest/gtest.h>
#include "core/routines.h"
#include "core/daemon.h"
#include "platform/conf.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Host path of a device path, written by the test itself (no resolution).
std::string at(const std::string &device_path)
{
	return host::sim_root() + device_path;
}

std::string content(const std::string &device_path)
{
	return host::read_host_file(at(device_path));
}

void put(const std::string &device_path, const std::string &text)
{
	int fd = open(at(device_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0) << device_path;
	ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
	close(fd);
}

std::vector<std::string> entries(const std::string &device_dir)
{
	std::vector<std::string> names;
	EXPECT_TRUE(vx_listdir(device_dir.c_str(), names));
	return names;
}

// Every way the program makes a file, with the mode it must have.
struct writer {
	const char *name;
	std::string path;
	unsigned mode;
	std::function<int(const char *path)> write;  // 0 on success
};

std::vector<writer> writers()
{
	nvram_set("files_test_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
	nvram_set("rc_files_test", "echo hi\n");
	auto conf = [](const char *path, unsigned mode) {
		conf_file c(path, mode);
		conf_printf(c, "line %d\n", 1);
		return conf_write(c);
	};
	return {
		{"buf_to_file", "/tmp/plain", 0644, [](const char *p) { return buf_to_file(p, "text\n"); }},
		{"buf_to_file of pieces", "/tmp/pieces", 0644,
	         [](const char *p) {
			 return buf_to_file(p, std::vector<std::string_view>{"te", "", "xt\n"});
		 }},
		{"write_nvram", "/tmp/key.pem", 0600, [](const char *p) { return write_nvram(p, "files_test_key"); }},
		{"writenvram", "/tmp/key2.pem", 0600, [](const char *p) { return writenvram("files_test_key", p); }},
		{"nvram2file", "/tmp/key3.pem", 0600, [](const char *p) { return nvram2file("files_test_key", p); }},
		{"write_nvram_file", "/tmp/key4.pem", 0600,
	         [](const char *p) { return write_nvram_file("files_test_key", p); }},
		{"create_rc_file", "/tmp/.rc_files_test", 0700,
	         [](const char *) {
			 create_rc_file("rc_files_test");
			 return f_exists("/tmp/.rc_files_test") ? 0 : -1;
		 }},
		{"vx_fcreate", "/tmp/script", 0700,
	         [](const char *p) {
			 FILE *f = vx_fcreate(p, 0700);
			 return f && fputs("#!/bin/sh\n", f) >= 0 && fclose(f) == 0 ? 0 : -1;
		 }},
		{"conf_write 0600", "/tmp/secrets", 0600, [=](const char *p) { return conf(p, 0600); }},
		{"conf_write 0644", "/tmp/daemon.conf", 0644, [=](const char *p) { return conf(p, 0644); }},
	};
}

}  // namespace

TEST(device_paths, links_and_dots_resolve_inside_the_device)
{
	const std::string &root = host::sim_root();
	ASSERT_FALSE(root.empty());
	for (const char *d : {"/etc", "/tmp/var", "/tmp/deep"})
		mkdir(at(d).c_str(), 0755);
	const std::pair<const char *, const char *> links[] = {
		{"/var", "/tmp/var"},          // as in a router image: absolute, meant for the device
		{"/tmp/deep/up", "../../../.."},  // climbs past the top
		{"/tmp/etc", "/etc"},
		{"/tmp/chain", "deep/up/tmp/etc"},
		{"/tmp/loop", "loop"},
	};
	for (const auto &l : links) {
		unlink(at(l.first).c_str());
		ASSERT_EQ(symlink(l.second, at(l.first).c_str()), 0) << l.first;
	}
	const struct {
		const char *device_path;
		const char *followed;  // relative to the root
		const char *entry;     // the last component left alone
	} cases[] = {
		{"/var/log/messages", "/tmp/var/log/messages", "/tmp/var/log/messages"},
		{"/var", "/tmp/var", "/var"},
		{"/../../etc/passwd", "/etc/passwd", "/etc/passwd"},
		{"/tmp/../../../etc/hosts", "/etc/hosts", "/etc/hosts"},
		{"/tmp/deep/up/etc", "/etc", "/etc"},
		{"/tmp/etc/hosts", "/etc/hosts", "/etc/hosts"},
		{"/tmp/chain/x", "/etc/x", "/etc/x"},
		{"/tmp/chain", "/etc", "/tmp/chain"},
		{"//tmp/./var//x/", "/tmp/var/x", "/tmp/var/x"},
		{"/missing/../var/x", "/tmp/var/x", "/tmp/var/x"},
		{"/", "", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(host::path(c.device_path), root + c.followed) << c.device_path;
		EXPECT_EQ(host::entry_path(c.device_path), root + c.entry) << c.device_path;
	}
	EXPECT_EQ(host::path("relative/name"), "relative/name");
	// Whether a device path names something is stat's answer for where it
	// leads, through links, dots and the kept walk of the one asked before.
	ASSERT_EQ(buf_to_file("/tmp/var/there", "x"), 0);
	const struct {
		const char *device_path;
		bool there;
	} present[] = {
		{"/tmp/deep/up/tmp/var/there", true},
		{"/tmp/var/there", true},
		{"/var/there", true},
		{"/tmp/var", true},
		{"/tmp/etc/../var/there", true},
		{"//tmp/var/there", true},
		{"/tmp/var/there/x", false},
		{"/tmp/var/missing", false},
		{"/missing/there", false},
		{"/tmp/loop", false},
		{"/var/missing/x", false},
		{"/", true},
	};
	for (const auto &c : present)
		EXPECT_EQ(host::exists(c.device_path), c.there) << c.device_path;
	EXPECT_EQ(host::path("/tmp/var/there"), root + "/tmp/var/there");
	// A loop fails as on the device: nothing can be made through it.
	for (const char *p : {"/tmp/loop", "/tmp/loop/x"}) {
		std::string h = host::path(p);
		EXPECT_LT(open(h.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0) << p << " -> " << h;
	}
	EXPECT_NE(buf_to_file("/tmp/loop/x", "x"), 0);
}

// Where a program makes a secret: a new directory only its owner enters,
// inside the device, under a name no other caller gets.
TEST(private_dirs, new_private_and_inside_the_device)
{
	mkdir(at("/tmp").c_str(), 01777);
	std::string a = vx_mkdtemp("/tmp/sshkey"), b = vx_mkdtemp("/tmp/sshkey");
	ASSERT_EQ(a.rfind("/tmp/sshkey.", 0), 0u) << a;
	EXPECT_EQ(a.size(), std::string("/tmp/sshkey.XXXXXX").size());
	EXPECT_NE(a, b);
	struct stat st;
	ASSERT_EQ(lstat(at(a).c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	for (const std::string &d : {a, b})
		EXPECT_EQ(vx_rmdir(d.c_str()), 0);
	EXPECT_NE(access(at(a).c_str(), F_OK), 0);
	EXPECT_EQ(vx_mkdtemp("/missing/dir/x"), "");
}

TEST(safe_create, the_mode_comes_from_creation_whatever_the_umask)
{
	for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
		mode_t old = umask(mask);
		for (const writer &w : writers()) {
			unlink(at(w.path).c_str());
			EXPECT_EQ(w.write(w.path.c_str()), 0) << w.name;
			struct stat st;
			ASSERT_EQ(lstat(at(w.path).c_str(), &st), 0) << w.name;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << w.name;
			EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name << " under umask " << std::oct << mask;
		}
		umask(old);
	}
}

TEST(safe_create, a_link_or_an_old_file_is_replaced_never_written_through)
{
	for (const writer &w : writers()) {
		// A link planted at the path: its target stays as it was.
		put("/tmp/victim", "untouched");
		unlink(at(w.path).c_str());
		ASSERT_EQ(symlink(at("/tmp/victim").c_str(), at(w.path).c_str()), 0);
		EXPECT_EQ(w.write(w.path.c_str()), 0) << w.name;
		EXPECT_EQ(content("/tmp/victim"), "untouched") << w.name;
		struct stat st;
		ASSERT_EQ(lstat(at(w.path).c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode)) << w.name;
		// An old file is replaced whole: one who holds it (here a second
		// name) keeps the old text, not a truncated or half-written one.
		unlink(at("/tmp/held").c_str());
		ASSERT_EQ(link(at(w.path).c_str(), at("/tmp/held").c_str()), 0);
		std::string before = content(w.path);
		EXPECT_EQ(w.write(w.path.c_str()), 0) << w.name;
		EXPECT_EQ(content("/tmp/held"), before) << w.name;
		EXPECT_EQ(content(w.path), before) << w.name;
	}
}

TEST(safe_create, a_failed_write_keeps_the_old_file_and_says_so_once)
{
	mkdir(at("/tmp/full").c_str(), 0755);
	put("/tmp/full/resolv.conf", "old");
	// The store is made and the settings of earlier tests written before the
	// limit, which is for the files under test alone.
	nvram_exists("files_test_key");
	ASSERT_EQ(nvram_flush(), 0);
	// A file may not grow past 3 bytes: every write of more fails.
	signal(SIGXFSZ, SIG_IGN);
	// (The hard limit stays, so the old limit can be put back.)
	rlimit lim;
	getrlimit(RLIMIT_FSIZE, &lim);
	rlimit small = {3, lim.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	// Standard error into a pipe, which the limit does not cover.
	int pipe_fds[2], saved_err = dup(2);
	ASSERT_EQ(pipe(pipe_fds), 0);
	dup2(pipe_fds[1], 2);
	conf_file c("/tmp/full/resolv.conf");
	conf_put(c, "nameserver 10.0.0.1\n");
	int rc = conf_write(c);
	FILE *f = vx_fcreate("/tmp/full/resolv.conf", 0644);
	ASSERT_NE(f, nullptr);
	fputs("nameserver 10.0.0.2\n", f);
	int closed = fclose(f);
	int plain = buf_to_file("/tmp/full/resolv.conf", "nameserver 10.0.0.3\n");
	setrlimit(RLIMIT_FSIZE, &lim);
	dup2(saved_err, 2);
	close(pipe_fds[1]);
	char buf[512];
	ssize_t n = read(pipe_fds[0], buf, sizeof buf);
	close(pipe_fds[0]);
	std::string err(buf, size_t(n > 0 ? n : 0));
	EXPECT_NE(rc, 0);
	// One line from each writer that reports (buf_to_file only returns).
	EXPECT_EQ(err, "/tmp/full/resolv.conf: File too large\n"
	               "/tmp/full/resolv.conf: File too large\n");
	EXPECT_EQ(closed, EOF);
	EXPECT_NE(plain, 0);
	EXPECT_EQ(content("/tmp/full/resolv.conf"), "old");
	EXPECT_EQ(entries("/tmp/full"), std::vector<std::string>{"resolv.conf"});  // no temporary left behind

	// What cannot be replaced (a directory) keeps its mode too.
	nvram_set("rc_files_test", "echo hi\n");
	unlink(at("/tmp/.rc_files_test").c_str());
	ASSERT_EQ(mkdir(at("/tmp/.rc_files_test").c_str(), 0755), 0);
	chmod(at("/tmp/.rc_files_test").c_str(), 0755);
	testing::internal::CaptureStderr();
	create_rc_file("rc_files_test");
	testing::internal::GetCapturedStderr();
	struct stat st;
	ASSERT_EQ(lstat(at("/tmp/.rc_files_test").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0755u);
	rmdir(at("/tmp/.rc_files_test").c_str());
}

// A text of many pieces (a shaping start's megabytes): each line whole, in
// order, and written whole after what goes before it.
TEST(text_pieces, lines_of_megabytes_land_whole_and_in_order)
{
	text_pieces t;
	std::string want = "head\n";
	for (int i = 0; i < 40000; i++) {
		std::string line =
			"class add dev eth0 classid 1:" + std::to_string(i) + (i % 7 ? "" : std::string(900, 'x'));
		vx_appendf<"%s\n">(t.tail(), line);
		want += line + '\n';
	}
	EXPECT_GT(t.pieces.size(), 10u);
	for (const std::string &p : t.pieces)
		EXPECT_TRUE(p.empty() || p.back() == '\n');
	ASSERT_EQ(buf_to_file("/tmp/pieces.big", t.views({"head\n"})), 0);
	EXPECT_TRUE(content("/tmp/pieces.big") == want);
}

TEST(conf_writer, lines_pairs_and_a_stream_land_in_the_order_written)
{
	nvram_set("files_test_options", "log-queries\nbogus-priv");
	unlink(at("/tmp/out.conf").c_str());
	{
		conf_file c("/tmp/out.conf");
		conf_printf(c, "port=%d\n", 53);
		fputs("domain-needed\n", conf_stream(c));
		conf_kv(c, "resolv-file", "/tmp/resolv.dnsmasq");
		fwritenvram("files_test_options", conf_stream(c));
		conf_put(c, "\n");
		conf_kv(c, "listen-address", "192.168.1.1", " ");
		EXPECT_EQ(access(at("/tmp/out.conf").c_str(), F_OK), -1);  // nothing before the write
		EXPECT_EQ(conf_write(c), 0);
	}
	EXPECT_EQ(content("/tmp/out.conf"), "port=53\ndomain-needed\nresolv-file=/tmp/resolv.dnsmasq\n"
	                                    "log-queries\nbogus-priv\nlisten-address 192.168.1.1\n");
	{
		conf_file dropped("/tmp/out.conf");  // never written: the old file stays
		conf_put(dropped, "x");
	}
	EXPECT_EQ(content("/tmp/out.conf").substr(0, 8), "port=53\n");
}

TEST(kernel_files, written_in_place_and_made_in_a_simulated_device)
{
	// A simulated kernel's files are plain files made on their first write.
	ASSERT_EQ(system(("mkdir -p " + at("/proc/sys/net/ipv4")).c_str()), 0);
	unlink(at("/proc/sys/net/ipv4/ip_forward").c_str());
	EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", "1"), 0);
	EXPECT_EQ(content("/proc/sys/net/ipv4/ip_forward"), "1");
	// The kernel's file is written in place, never replaced.
	unlink(at("/tmp/held").c_str());
	ASSERT_EQ(link(at("/proc/sys/net/ipv4/ip_forward").c_str(), at("/tmp/held").c_str()), 0);
	EXPECT_EQ(writeprocsysnet("ipv4/ip_forward", "0"), 0);
	EXPECT_EQ(content("/tmp/held"), "0");
}
