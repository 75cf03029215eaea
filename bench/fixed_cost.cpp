// The fixed cost of the C and C++ runtimes on the router: a static program of
// the same toolchain and flags that uses only what every program here uses
// (strings, vectors, maps, a formatted line). bench/run prints its size beside
// the program's.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
	std::map<std::string, std::vector<std::string>> seen;
	for (int i = 0; i < argc; i++)
		seen[argv[i]].push_back(argv[0]);
	for (const auto &[arg, times] : seen)
		printf("%s %zu\n", arg.c_str(), times.size());
	return 0;
}
