// The command-line utilities, through their links and through "service ... main".
#include "device.h"

TEST(ipfmt, prints_the_address_asked_for)
{
	const struct {
		std::vector<std::string> args;
		const char *out;
	} cases[] = {
		{{"b", "10.0.0.1/8"}, "10.255.255.255\n"},
		{{"n", "10.1.2.3", "255.255.0.0"}, "10.1.0.0\n"},
		{{"N", "10.0.0.1/30"}, "255.255.255.252\n"},
		{{"b", "192.168.1.77", "255.255.255.0"}, "192.168.1.255\n"},
		{{"c", "192.168.1.77", "255.255.255.0"}, "192.168.1.77/24\n"},
		{{"n", "10.1.2.3", "255.255.0.0", "ignored"}, "10.1.0.0\n"},
		{{"bogus", "10.0.0.1/32"}, "10.0.0.1\n"},  // only the first letter counts
	};
	device d;
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"ipfmt"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		EXPECT_EQ(r.status, 0) << c.args[1];
		EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
		EXPECT_EQ(r.err, "");
	}
}

TEST(ipfmt, errors_and_usage)
{
	const std::string usage = "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\n"
	                          "print options:\n        b  : broadcast\n        n  : network\n        c  : cidr\n"
	                          "        N  : netmask\n\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out, err;
	} cases[] = {
		{{}, 0, usage + "\n", ""},
		{{"b"}, 0, usage + "\n", ""},
		{{"b", "10.0.0.1"}, 1, "", "invalid cidr string\n"},
		{{"b", "10.0.0.1/33"}, 1, "", "invalid cidr string\n"},
		{{"b", "ten/8"}, 1, "", "invalid cidr string\n"},
		{{"b", "10.0.0.x", "255.0.0.0"}, 1, "", "invalid address\n"},
		{{"b", "10.0.0.1", "mask"}, 1, "", "invalid netmask\n"},
		{{"x", "10.0.0.1/8"}, 0, "", "invalid option\n" + usage},
	};
	device d;
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"ipfmt"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		run_result r = d.run(argv);
		EXPECT_EQ(r.status, c.status) << argv.size();
		EXPECT_EQ(r.out, c.out) << argv.size();
		EXPECT_EQ(r.err, c.err) << argv.size();
	}
}

TEST(ipfmt, through_the_service_command_the_arguments_shift)
{
	device d;
	run_result r = d.service({"ipfmt", "main", "n", "10.1.2.3", "255.255.0.0"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "10.1.0.0\n");
	// Two shifted arguments are the address/prefix form.
	EXPECT_EQ(d.service({"ipfmt", "main", "N", "10.0.0.1/30"}).out, "255.255.255.252\n");
}
