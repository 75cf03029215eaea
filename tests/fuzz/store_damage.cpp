// The store fuzz target's entry point fed damaged store files of every kind
// a broken flash or a killed writer makes, where no fuzzing engine runs (a
// cross build under emulation): truncations, changed header bytes, huge
// counts, offsets past the end, records without their NUL or '='. Each is
// tried as it is and with its size and checksum made to match. Beyond what
// the entry point checks, the records the damage left whole must come back.
//
//   store_damage            the generated images
//   store_damage FILE...    inputs of the fuzz target (a crash it found)
#include "platform/kvstore.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The entry point, its file reader and the records it read the last input
// to hold (fuzz_store.cpp).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
std::string read_file(const std::string &file);
extern size_t fuzz_store_listed;

namespace {

int failures;

void put32(std::string &image, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		image[at + size_t(i)] = char(v >> (8 * i));
}

uint32_t get32(const std::string &image, size_t at)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= uint32_t(uint8_t(image[at + size_t(i)])) << (8 * i);
	return v;
}

// One image through the entry point; at least `whole` records must be listed
// afterwards.
void feed(const std::string &what, const std::string &image, bool seal, size_t whole)
{
	std::string input(1, char(seal));
	input += image;
	fuzz_store_listed = 0;
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
	size_t n = fuzz_store_listed;
	if (n < whole) {
		fprintf(stderr, "store_damage: %s%s: %zu records listed, %zu were whole\n", what.c_str(),
		        seal ? " (sealed)" : "", n, whole);
		failures++;
	}
}

void both(const std::string &what, const std::string &image, size_t whole)
{
	feed(what, image, false, whole);
	feed(what, image, true, whole);
}

// An image of the earlier format: no checksum, no size.
std::string earlier_format(const kv_records_map &records)
{
	std::string out = "NVS1";
	out.append(4 + 4 * records.size(), '\0');
	put32(out, 4, uint32_t(records.size()));
	size_t i = 0;
	for (const auto &[k, v] : records) {
		put32(out, 8 + 4 * i++, uint32_t(out.size()));
		out.append(k).append(1, '=').append(v).append(1, '\0');
	}
	return out;
}

void damage(const std::string &name, const std::string &good, size_t index, size_t count)
{
	const size_t n = good.size();
	size_t first = index + 4 * count;
	std::vector<size_t> offsets;
	for (size_t i = 0; i < count; i++)
		offsets.push_back(get32(good, index + 4 * i));
	offsets.push_back(n);

	both(name + " intact", good, count);
	for (size_t len = 0; len < n; len++) {
		// Records wholly before the cut survive it.
		size_t whole = 0;
		while (len >= first && whole < count && offsets[whole + 1] <= len)
			whole++;
		both(name + " cut to " + std::to_string(len), good.substr(0, len), whole);
	}
	for (size_t at = 0; at < first; at++)
		for (uint8_t flip : {0x01, 0x80, 0xff}) {
			std::string bad = good;
			bad[at] = char(bad[at] ^ flip);
			// A changed count or checksum loses nothing; a changed offset at
			// most the two records it delimits.
			size_t whole = at < index ? count : count >= 2 ? count - 2 : 0;
			both(name + " header byte " + std::to_string(at) + " ^ " + std::to_string(flip), bad, whole);
		}
	for (uint32_t huge : {0xffffffffu, 0x80000000u, 0x40000000u, 0x40000001u, uint32_t(count + 1)}) {
		std::string bad = good;
		put32(bad, index - 4, huge);
		both(name + " count " + std::to_string(huge), bad, count);
	}
	for (size_t i = 0; i < count; i++)
		for (uint32_t off : {uint32_t(n), uint32_t(n + 1), 0xffffffffu, 0u, uint32_t(index - 1)}) {
			std::string bad = good;
			put32(bad, index + 4 * i, off);
			both(name + " offset " + std::to_string(i) + " = " + std::to_string(off), bad, count - 2);
		}
	for (size_t at = first; at < n; at++) {
		if (good[at] != '\0' && good[at] != '=')
			continue;
		std::string bad = good;
		bad[at] = 'x';
		both(name + " record byte " + std::to_string(at) + " to x", bad, count - 2);
	}
	// An erased flash page over the middle of the records: those wholly
	// outside it survive.
	std::string erased = good;
	size_t lo = first + (n - first) / 3, hi = first + 2 * (n - first) / 3;
	for (size_t at = lo; at < hi; at++)
		erased[at] = char(0xff);
	size_t outside = 0;
	for (size_t i = 0; i < count; i++)
		outside += offsets[i + 1] <= lo || offsets[i] >= hi;
	both(name + " erased middle", erased, outside);
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc > 1) {
		for (int i = 1; i < argc; i++) {
			std::string input = read_file(argv[i]);
			LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
		}
		return 0;
	}
	const kv_records_map records = {
		{"a", ""},
		{"dhcp_start", "100"},
		{"equals", "x=y=z"},
		{"lan_ipaddr", "192.168.1.1"},
		{"rc_startup", "#!/bin/sh\necho \"$1\"\r\n"},
		{"wan_proto", "dhcp"},
		{"z", std::string(70, 'v')},
	};
	damage("current", kv_image(records), 20, records.size());
	damage("earlier", earlier_format(records), 8, records.size());
	if (failures)
		fprintf(stderr, "store_damage: %d damaged images lost whole records\n", failures);
	return failures ? 1 : 0;
}
