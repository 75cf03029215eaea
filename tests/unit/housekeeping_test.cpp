/*
 * Checks two string conversions against tables of inputs and expected outputs: one rebuilds lists
 * of "|"-ended records, the other renumbers port VLAN words. The tests share no state and need no
 * set-up.
 */
#include "boot/housekeeping.h"

#include <gtest/gtest.h>

TEST(housekeeping, qos_lists_are_completed_and_filtered)
{
	// With drop set, a record whose fourth word is hostapd or pppd vanishes; with it clear, the
	// record stays and is only cut or filled to the field count.
	const struct {
		const char *in;
		size_t fields;
		bool drop;
		const char *out;
	} cases[] = {
		{"a b c d e f |", 6, true, "a b c d e f |"},
		{"a b c d |", 6, true, "a b c d 0 0 |"},  // old record, last of the list
		{"a b c d e |", 6, true, "a b c d e 0 |"},
		{"a b c d | g h i j k l |", 6, true, "a b c d 0 0 | g h i j k l |"},
		{"a b c hostapd e f | g h i pppd k l | m n o p q r |", 6, true, "m n o p q r |"},
		{"a b c hostapd e f |", 5, false, "a b c hostapd e |"},
		{"a b c |", 6, true, ""},                  // too short: the list ends
		{"a b c d e f | x |", 6, true, "a b c d e f |"},
		{"a b c d e f g |", 6, true, "a b c d e f |"},  // extra words skipped
		{"a b c d e f", 6, true, "a b c d e f |"},      // no final "|"
		{"a b c |", 5, false, "a b c 0 0 |"},
		{"", 6, true, ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(rebuild_qos_list(c.in, c.fields, c.drop), c.out) << c.in;
}

TEST(housekeeping, old_port_vlan_numbers_are_recoded)
{
	// The mapping is no plain multiplication by 1000: 18, 19 and 20 become 19000, 20000 and 21000,
	// while 21 becomes 18000.
	const struct {
		const char *in, *out;
	} cases[] = {
		{"1 18 21", "1 19000 18000"},
		{"16 19 20 31", "16000 20000 21000 31000"},
		{"0 15 32 2", "0 15 32 2"},
		{"1 2 16000", "1 2 16000"},
		{"", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(recode_port_vlans(c.in), c.out) << c.in;
}
