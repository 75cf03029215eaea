// The program as /sbin/rc: the service door under that name, and the event
// programs' file names (links to /sbin/rc) reaching their rows; the device
// has the program under exactly the names the build listed.
#include "tests/device/device.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace {

TEST(rc, is_the_service_command)
{
	device d;
	run_result svc = d.service({"ipfmt", "main", "n", "10.1.2.3", "255.255.0.0"});
	run_result rc = d.run({"rc", "ipfmt", "main", "n", "10.1.2.3", "255.255.0.0"});
	EXPECT_EQ(rc.status, 0) << rc.err;
	EXPECT_EQ(rc.out, "10.1.0.0\n");
	EXPECT_EQ(rc.out, svc.out);

	// With ORVANE_DEBUG=1 the dispatcher names the method and row it calls on stderr, which is how
	// the test sees that "lan" was reached.
	rc = d.run({"rc", "lan", "start"}, {"ORVANE_DEBUG=1"});
	EXPECT_EQ(rc.status, 0);
	EXPECT_NE(rc.err.find("call start for lan\n"), std::string::npos) << rc.err;

	rc = d.run({"rc", "nosuch", "stop"});
	EXPECT_EQ(rc.status, 255);
	EXPECT_EQ(rc.err, "method nosuch not found\n");

	rc = d.run({"rc"});
	EXPECT_EQ(rc.status, 255);
	EXPECT_EQ(rc.out.substr(0, rc.out.find('\n')),
	          d.path("/sbin/rc") + " servicename start|stop|restart|shutdown|main args... [-f]");
}

TEST(rc, event_file_names_reach_their_rows)
{
	device d;
	struct Case {
		const char *file;  // as the event program runs it
		const char *row;
	} cases[] = {
		{"/tmp/dhcpc", "dhcpc"},
		{"/tmp/dhcpc_tv", "dhcpc_tv"},
		{"/tmp/ppp/ip-up", "ipup"},
		{"/tmp/ppp/ip-down", "ipdown"},
		{"/sbin/dhcp6c-state", "dhcp6c_state"},
		{"/sbin/hb_connect", "hb_connect"},
		{"/sbin/ddns_success", "ddns_success"},
	};
	// symlink() creates no directories, so /tmp/ppp has to exist before the ip-up and ip-down
	// links are made.
	d.write("/tmp/ppp/.keep", "");
	for (const Case &c : cases) {
		// A name the device already has is used as it is, because symlink() fails on an existing
		// path.
		if (!d.exists(c.file)) {
			ASSERT_EQ(symlink(d.path("/sbin/rc").c_str(), d.path(c.file).c_str()), 0) << c.file;
		}
		run_result r = d.run({d.path(c.file), "ppp0", "/dev/ttyS0"}, {"ORVANE_DEBUG=1"});
		EXPECT_NE(r.err.find(std::string("call main for ") + c.row + "\n"), std::string::npos)
			<< c.file << ": " << r.err;
		// Naming the row is not enough: the row must also have a main method to call.
		EXPECT_EQ(r.err.find("cannot find method"), std::string::npos) << c.file << ": " << r.err;
	}
}

TEST(rc, device_has_the_program_under_the_listed_names_only)
{
	device d;
	std::vector<std::string> listed;
	std::ifstream f(build_dir() + "/service.links");
	for (std::string line; std::getline(f, line);)
		listed.push_back(line);
	ASSERT_FALSE(listed.empty());
	listed.push_back("service");

	std::vector<std::string> present;
	DIR *dir = opendir(d.path("/sbin").c_str());
	ASSERT_NE(dir, nullptr);
	// The dot test drops "." and "..", which readdir returns along with the programs.
	while (dirent *e = readdir(dir))
		if (e->d_name[0] != '.')
			present.push_back(e->d_name);
	closedir(dir);
	// readdir gives no fixed order, so both lists are sorted; the comparison then catches missing
	// and extra names alike.
	std::sort(listed.begin(), listed.end());
	std::sort(present.begin(), present.end());
	EXPECT_EQ(present, listed);
	for (const std::string &n : listed) {
		// realpath returns null for a dangling link, so both pointers are tested before a string
		// is built from them. Freeing null is harmless.
		char *real = realpath(d.path("/sbin/" + n).c_str(), nullptr);
		char *program = realpath(d.path("/sbin/service").c_str(), nullptr);
		EXPECT_TRUE(real && program && std::string(real) == program) << n;
		free(real);
		free(program);
	}
}

}  // namespace
