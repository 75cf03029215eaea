// A fresh simulated device for one test: made by the simulated-device helper,
// driven through the installed program and its links, inspected through its
// files, its journal and its settings store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct run_result {
	int status = -1;  // exit status; 128+signal when killed
	std::string out, err;
};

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

	// The journal without its crash-tag lines, which tags() lists.
	std::string journal() const;
	std::vector<std::string> journal_lines() const;
	std::vector<std::string> tags() const;
	void clear_journal() const;
	// Index of the first journal line that starts with prefix, -1 when none.
	int journal_find(const std::string &prefix) const;

	std::string get(const std::string &key) const;  // through the nvram command
	void set(const std::string &key, const std::string &value) const;

	// Settings stored in one go (through the platform library, so any value).
	void seed(const std::vector<std::pair<std::string, std::string>> &settings) const;

	// A stand-in program under sim/bin.
	void standin(const std::string &name, const std::string &script) const;
};

// The command line of platform_probe with these operation words.
std::vector<std::string> probe(std::vector<std::string> args);

// The directory holding the built programs.
std::string build_dir();
std::string source_dir();

// A signal's number on the target the tests were built for, by name: Linux
// numbers some signals differently on MIPS (SIGUSR1 is 16 there, 10 on x86),
// and journal lines and exit statuses hold the target's numbers.
int target_signal(const std::string &name);
