// A fresh simulated device for one test: made by the simulated-device helper,
// driven through the installed program and its links, inspected through its
// files, its journal and its settings store.
#pragma once

#include "tests/spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lines = std::vector<std::string>;

struct device {
	std::string root;

	explicit device(const std::string &board_profile = "");
	~device();
	device(const device &) = delete;
	device &operator=(const device &) = delete;

	// Run a program of the device ("service", "nvram", a link name, or a path)
	// with ORVANE_ROOT set; env entries are "NAME=value".
	run_result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) const;
	run_result service(const std::vector<std::string> &args) const;

	std::string path(const std::string &device_path) const;  // host path of a device path
	std::string read(const std::string &device_path) const;
	void write(const std::string &device_path, const std::string &text, unsigned mode = 0644) const;
	bool exists(const std::string &device_path) const;
	unsigned mode(const std::string &device_path) const;         // permission bits, 0 when missing
	std::string link_target(const std::string &device_path) const;  // empty when not a link

	// The journal without its crash-tag lines, which tags() lists.
	std::string journal() const;
	std::vector<std::string> journal_lines() const;
	std::vector<std::string> tags() const;
	void clear_journal() const;
	// Index of the first journal line that starts with prefix, -1 when none.
	int journal_find(const std::string &prefix) const;
	// The journal holds these lines in this order (others may come between).
	::testing::AssertionResult journal_has(const lines &in_order) const;
	// The file holds exactly these lines, each ended by a newline.
	::testing::AssertionResult file_is(const std::string &device_path, const lines &expected) const;

	// A power cycle: RAM (/tmp, /var) and the kernel's state are gone, flash
	// (the persistent store, /jffs) stays.
	void power_cycle() const;

	std::string get(const std::string &key) const;  // through the nvram command
	void set(const std::string &key, const std::string &value) const;

	// Settings stored in one go (through the platform library, so any value).
	void seed(const std::vector<std::pair<std::string, std::string>> &settings) const;

	// A stand-in program under sim/bin.
	void standin(const std::string &name, const std::string &script) const;
};

// A process holding an exclusive flock on a device file (made with "L" when
// missing), as a live run holds a lock, until the end of the scope.
struct flock_holder {
	pid_t pid = -1;
	flock_holder(const device &d, const std::string &device_path);
	~flock_holder();
	flock_holder(const flock_holder &) = delete;
	flock_holder &operator=(const flock_holder &) = delete;
};

// The command line of platform_probe with these operation words.
std::vector<std::string> probe(std::vector<std::string> args);

// The lines hold these in this order, others may come between them.
::testing::AssertionResult has_in_order(const lines &have, const lines &in_order);
// The text is exactly these lines, each ended by a newline; on failure the
// message is a line diff ("-" expected, "+" found).
::testing::AssertionResult same_lines(const std::string &text, const lines &expected);
// Two files' contents the same, with a line diff on failure.
::testing::AssertionResult same_file(const std::string &file, const std::string &expected_file);
