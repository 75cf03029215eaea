// Kernel tunables from the settings, and the CPU rating.
#include "tests/device/device.h"

#include <cmath>
#include <sys/resource.h>

namespace {

using settings = std::vector<std::pair<std::string, std::string>>;

// The kernel's files under /proc/sys/net, as a simulated device keeps them.
std::string net(const device &d, const std::string &file)
{
	return d.read("/proc/sys/net/" + file);
}

double children_cpu_seconds()
{
	rusage u{};
	getrusage(RUSAGE_CHILDREN, &u);
	return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

}  // namespace

TEST(conntrack, limits_and_timeouts_reach_old_and_new_kernel_names)
{
	device d;
	d.write("/proc/sys/net/ipv4/netfilter/.dir", "");
	d.write("/proc/sys/net/netfilter/.dir", "");
	d.seed({{"ip_conntrack_max", "32768"}, {"ip_conntrack_udp_timeouts", "90"}});
	EXPECT_EQ(d.service({"conntrack", "start"}).status, 0);
	const struct {
		const char *file, *value;
	} files[] = {
		{"ipv4/ip_conntrack_max", "32768"},
		{"ipv4/netfilter/ip_conntrack_max", "32768"},
		{"nf_conntrack_max", "32768"},
		{"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "3600"},
		{"netfilter/nf_conntrack_tcp_timeout_established", "3600"},
		{"ipv4/netfilter/ip_conntrack_udp_timeout", "90"},
		{"netfilter/nf_conntrack_udp_timeout", "90"},
	};
	for (const auto &f : files)
		EXPECT_EQ(net(d, f.file), f.value) << f.file;
	// The time-out defaults are stored; a set value is left as it is.
	EXPECT_EQ(d.get("ip_conntrack_tcp_timeouts"), "3600");
	EXPECT_EQ(d.get("ip_conntrack_udp_timeouts"), "90");
}

TEST(tune_network, old_kernels_get_one_switch_per_algorithm)
{
	const struct {
		settings s;
		const char *westwood, *vegas, *bic, *alpha, *beta;
	} cases[] = {
		{{{"tcp_congestion_control", "bic"}}, "0", "0", "1", "3", "3"},
		{{{"tcp_congestion_control", "westwood"}}, "1", "0", "0", "3", "3"},
		{{{"tcp_congestion_control", "vegas"}, {"net.ipv4.vegas_alpha", "2"}, {"net.ipv4.vegas_beta", "6"}},
		 "0", "1", "0", "2", "6"},
		{{{"tcp_congestion_control", "reno"}}, "0", "1", "0", "3", "3"},
		{{}, "1", "0", "0", "3", "3"},  // unset: the default algorithm
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		d.set("ip_conntrack_max", "4096");
		EXPECT_EQ(d.run(probe({"tune_network"})).status, 0);
		std::string label = c.s.empty() ? "unset" : c.s[0].second;
		EXPECT_EQ(net(d, "ipv4/tcp_westwood"), c.westwood) << label;
		EXPECT_EQ(net(d, "ipv4/tcp_vegas_cong_avoid"), c.vegas) << label;
		EXPECT_EQ(net(d, "ipv4/tcp_bic"), c.bic) << label;
		EXPECT_EQ(net(d, "ipv4/tcp_vegas_alpha"), c.alpha) << label;
		EXPECT_EQ(net(d, "ipv4/tcp_vegas_beta"), c.beta) << label;
		EXPECT_EQ(d.get("net.ipv4.vegas_alpha"), c.alpha) << label;
		EXPECT_FALSE(d.exists("/proc/sys/net/ipv4/tcp_congestion_control")) << label;
		// Only a kernel that can switch algorithms gets the default stored.
		EXPECT_EQ(d.get("tcp_congestion_control"), c.s.empty() ? "" : c.s[0].second) << label;
		EXPECT_EQ(net(d, "ipv4/ip_conntrack_max"), "4096") << label;
	}
}

TEST(tune_network, new_kernels_get_the_algorithm_name)
{
	const struct {
		const char *setting, *written;
	} cases[] = {{nullptr, "westwood"}, {"cubic", "cubic"}};
	for (const auto &c : cases) {
		device d;
		d.write("/proc/sys/net/ipv4/tcp_available_congestion_control", "reno cubic westwood\n");
		if (c.setting)
			d.set("tcp_congestion_control", c.setting);
		EXPECT_EQ(d.run(probe({"tune_network"})).status, 0);
		EXPECT_EQ(net(d, "ipv4/tcp_congestion_control"), c.written);
		EXPECT_EQ(d.get("tcp_congestion_control"), c.written);
		EXPECT_EQ(net(d, "ipv4/tcp_available_congestion_control"), "reno cubic westwood\n");
		for (const char *old : {"tcp_westwood", "tcp_vegas_cong_avoid", "tcp_bic", "tcp_vegas_alpha"})
			EXPECT_FALSE(d.exists(std::string("/proc/sys/net/ipv4/") + old)) << old;
	}
}

// Without a change of the clock setting a stored rating stands: nothing is
// measured and nothing printed.
TEST(overclocking, a_stored_rating_is_not_measured_again)
{
	const struct {
		const char *row;
		settings s;
		const char *prev_after;
	} cases[] = {
		{"benchmark", {{"cpu_rating", "1234.5"}}, ""},
		{"overclocking", {{"cpu_rating", "1234.5"}, {"overclocking", "300"}}, "300"},
		{"overclocking",
		 {{"cpu_rating", "1234.5"}, {"overclocking", "300"}, {"prev_overclocking", "300"}},
		 "300"},
	};
	for (const auto &c : cases) {
		device d;
		d.seed(c.s);
		run_result r = d.service({c.row, "start"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "") << c.row;
		EXPECT_EQ(d.get("cpu_rating"), "1234.5") << c.row;
		EXPECT_EQ(d.get("prev_overclocking"), c.prev_after) << c.row;
	}
}

// The one real measurement (seconds of CPU): a new clock setting drops the
// old rating; the loop runs ten times more passes until a run takes 200
// ticks, and the rating is passes per second of that run. The simulated CPU
// is four times slower than this machine's, which the CPU time shows.
TEST(overclocking, a_new_clock_setting_is_measured_once)
{
	const double scale = 4;
	device d("name=Bench\ncpu_scale=4\n");
	d.seed({{"overclocking", "400"}, {"prev_overclocking", "300"}, {"cpu_rating", "1.0"}});
	double before = children_cpu_seconds();
	run_result r = d.service({"overclocking", "start"});
	double cpu = (children_cpu_seconds() - before) * scale;
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(d.get("prev_overclocking"), "400");

	std::string stored = d.get("cpu_rating");
	ASSERT_FALSE(stored.empty());
	double rating = std::stod(stored);
	char one_decimal[64];
	snprintf(one_decimal, sizeof one_decimal, "%.1f", rating);
	EXPECT_EQ(stored, one_decimal);

	const std::string label = "Dhrystones per Second:                      ";
	ASSERT_EQ(label.size(), 44u);
	ASSERT_GE(r.err.size(), label.size() + 12) << r.err;
	EXPECT_EQ(r.err.substr(0, 44), label);
	std::string figure = r.err.substr(44, r.err.size() - 46);
	EXPECT_EQ(r.err.substr(r.err.size() - 2), " \n");
	EXPECT_GE(figure.size(), 10u);
	EXPECT_NEAR(std::stod(figure), rating, 1.0) << r.err;

	// The last run alone took at least two seconds, and all runs together
	// did 50000 * 1.11...*10^k passes at the rating's speed.
	EXPECT_GE(cpu, 1.95);
	double passes = rating * cpu / 50000;
	double ratio = passes / std::pow(10.0, std::round(std::log10(passes / 1.05)));
	EXPECT_GT(ratio, 0.8) << rating << " per second, " << cpu << " s";
	EXPECT_LT(ratio, 1.3) << rating << " per second, " << cpu << " s";

	r = d.service({"overclocking", "start"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(d.get("cpu_rating"), stored);
}
