// The CPU rating, measured with the Dhrystone 2.1 loop.
#include "core/routines.h"
#include "platform/nvram.h"
#include "platform/utils.h"

#include <cstdio>
#include <string>

namespace {

// ---- Dhrystone 2.1 ----
//
// The published synthetic benchmark: its record type, its three strings and
// its procedures, so that the rating compares with the figures known for
// other boards. The procedures must stay real calls: a compiler that folded
// them into the loop would measure nothing.

#if defined(__clang__)
#define DHRY_PROC __attribute__((noinline))
#else
// GCC's noipa goes further than noinline: it also stops cloning and constant propagation across
// the call, which would otherwise specialise these procedures for their fixed arguments. Clang
// gets the nearest attribute it has.
#define DHRY_PROC __attribute__((noipa))
#endif

enum enumeration { Ident_1, Ident_2, Ident_3, Ident_4, Ident_5 };

// The variant part as three plain members; the loop uses only the first.
struct record {
	record *ptr_comp;
	enumeration discr;
	struct {
		enumeration enum_comp;
		int int_comp;
		std::string str_comp;
	} var_1;
	struct {
		enumeration e_comp_2;
		std::string str_2_comp;
	} var_2;
	struct {
		char ch_1_comp, ch_2_comp;
	} var_3;
};

constexpr const char *some_string = "DHRYSTONE PROGRAM, SOME STRING";
constexpr const char *first_string = "DHRYSTONE PROGRAM, 1'ST STRING";
constexpr const char *second_string = "DHRYSTONE PROGRAM, 2'ND STRING";
constexpr const char *third_string = "DHRYSTONE PROGRAM, 3'RD STRING";

// Both point into dhrystone()'s stack frame, so they are valid only while it runs; it nulls them
// before it returns.
record *ptr_glob, *next_ptr_glob;
int int_glob;
bool bool_glob;
char ch_1_glob, ch_2_glob;
int arr_1_glob[50];
int arr_2_glob[50][50];
// Volatile, so that the final store must happen and the values summed into it stay needed.
volatile long dhry_sink;

// Ident_2 means the characters match, and only then is ch_1_glob overwritten. The loop's arguments
// differ in each call, so ch_1_glob keeps the 'A' of Proc_5(), on which Proc_2() relies.
DHRY_PROC enumeration Func_1(char ch_1_par_val, char ch_2_par_val)
{
	char ch_1_loc = ch_1_par_val;
	char ch_2_loc = ch_1_loc;
	if (ch_2_loc != ch_2_par_val)
		return Ident_1;
	ch_1_glob = ch_1_loc;
	return Ident_2;
}

DHRY_PROC bool Func_2(const std::string &str_1_par_ref, const std::string &str_2_par_ref)
{
	int int_loc = 2;
	char ch_loc = 0;
	// Ends only when the two characters differ, since a match changes neither int_loc nor the
	// strings. Here index 2 of the first string is 'R' and index 3 of the second is 'Y', so one
	// round is enough and leaves int_loc at 3.
	while (int_loc <= 2)
		if (Func_1(str_1_par_ref[size_t(int_loc)], str_2_par_ref[size_t(int_loc) + 1]) == Ident_1) {
			ch_loc = 'A';
			int_loc += 1;
		}
	if (ch_loc >= 'W' && ch_loc < 'Z')
		int_loc = 7;
	if (ch_loc == 'R')
		return true;
	// "1'ST" sorts before "2'ND", so with the loop's strings this is not taken and int_glob stays
	// untouched.
	if (str_1_par_ref.compare(str_2_par_ref) > 0) {
		int_loc += 7;
		int_glob = int_loc;
		return true;
	}
	return false;
}

DHRY_PROC bool Func_3(enumeration enum_par_val)
{
	enumeration enum_loc = enum_par_val;
	return enum_loc == Ident_3;
}

DHRY_PROC void Proc_7(int int_1_par_val, int int_2_par_val, int *int_par_ref)
{
	int int_loc = int_1_par_val + 2;
	*int_par_ref = int_2_par_val + int_loc;
}

DHRY_PROC void Proc_6(enumeration enum_val_par, enumeration *enum_ref_par)
{
	*enum_ref_par = enum_val_par;
	// Ident_4 is a preset for values other than Ident_3; case Ident_4 below leaves it in place,
	// while the other cases assign their own result.
	if (!Func_3(enum_val_par))
		*enum_ref_par = Ident_4;
	switch (enum_val_par) {
	case Ident_1:
		*enum_ref_par = Ident_1;
		break;
	case Ident_2:
		*enum_ref_par = int_glob > 100 ? Ident_1 : Ident_4;
		break;
	case Ident_3:
		*enum_ref_par = Ident_2;
		break;
	case Ident_4:
		break;
	case Ident_5:
		*enum_ref_par = Ident_3;
		break;
	}
}

DHRY_PROC void Proc_3(record **ptr_ref_par)
{
	if (ptr_glob)
		*ptr_ref_par = ptr_glob->ptr_comp;
	// With int_glob at 5 from Proc_8(), the first record's int_comp becomes 5 + 10 + 2 = 17.
	Proc_7(10, int_glob, &ptr_glob->var_1.int_comp);
}

// Copies the first record over the second, then patches the copy. The copied discr is Ident_1, so
// the first branch runs: Proc_6() turns Ident_3 into Ident_2, and int_comp ends as 10 + 6 + 2 =
// 18.
DHRY_PROC void Proc_1(record *ptr_val_par)
{
	record *next_record = ptr_val_par->ptr_comp;
	*ptr_val_par->ptr_comp = *ptr_glob;
	ptr_val_par->var_1.int_comp = 5;
	next_record->var_1.int_comp = ptr_val_par->var_1.int_comp;
	next_record->ptr_comp = ptr_val_par->ptr_comp;
	Proc_3(&next_record->ptr_comp);
	if (next_record->discr == Ident_1) {
		next_record->var_1.int_comp = 6;
		Proc_6(ptr_val_par->var_1.enum_comp, &next_record->var_1.enum_comp);
		next_record->ptr_comp = ptr_glob->ptr_comp;
		Proc_7(next_record->var_1.int_comp, 10, &next_record->var_1.int_comp);
	} else {
		*ptr_val_par = *ptr_val_par->ptr_comp;
	}
}

DHRY_PROC void Proc_2(int *int_par_ref)
{
	int int_loc = *int_par_ref + 10;
	enumeration enum_loc = Ident_2;
	// Terminates only if ch_1_glob is 'A', so Proc_5() must have run before. The loop passes in 1
	// and gets back 1 + 10 - 1 - 5 = 5.
	do
		if (ch_1_glob == 'A') {
			int_loc -= 1;
			*int_par_ref = int_loc - int_glob;
			enum_loc = Ident_1;
		}
	while (enum_loc != Ident_1);
}

DHRY_PROC void Proc_4()
{
	bool bool_loc = ch_1_glob == 'A';
	bool_glob = bool_loc | bool_glob;
	// The upper bound of the character loop in dhrystone(), which therefore runs for 'A' and 'B'.
	ch_2_glob = 'B';
}

DHRY_PROC void Proc_5()
{
	ch_1_glob = 'A';
	bool_glob = false;
}

// With 3 and 7 from the loop, int_loc is 8: elements 8, 9 and 38 of the first array and rows 8 and
// 28 of the second are written. The arrays have 50 elements a side, so int_1_par_val may be at
// most 14.
DHRY_PROC void Proc_8(int *arr_1_par_ref, int (*arr_2_par_ref)[50], int int_1_par_val, int int_2_par_val)
{
	int int_loc = int_1_par_val + 5;
	arr_1_par_ref[int_loc] = int_2_par_val;
	arr_1_par_ref[int_loc + 1] = arr_1_par_ref[int_loc];
	arr_1_par_ref[int_loc + 30] = int_loc;
	for (int int_index = int_loc; int_index <= int_loc + 1; ++int_index)
		arr_2_par_ref[int_loc][int_index] = int_loc;
	arr_2_par_ref[int_loc][int_loc - 1] += 1;
	arr_2_par_ref[int_loc + 20][int_loc] = arr_1_par_ref[int_loc];
	int_glob = 5;
}

void dhrystone(long long passes)
{
	record glob{}, next_glob{};
	next_ptr_glob = &next_glob;
	ptr_glob = &glob;
	ptr_glob->ptr_comp = next_ptr_glob;
	ptr_glob->discr = Ident_1;
	ptr_glob->var_1.enum_comp = Ident_3;
	ptr_glob->var_1.int_comp = 40;
	ptr_glob->var_1.str_comp = some_string;
	std::string str_1_loc = first_string, str_2_loc;
	// All the strings have 30 characters, so the assignments in the loop reuse this buffer and the
	// allocator is not timed.
	str_2_loc.reserve(str_1_loc.size());
	// The array outlives a call, so the count that Proc_8() raises once a pass is restarted here;
	// 50000 passes leave 50010.
	arr_2_glob[8][7] = 10;

	int int_1_loc = 0, int_2_loc = 0, int_3_loc = 0;
	enumeration enum_loc = Ident_1;
	for (long long run_index = 1; run_index <= passes; ++run_index) {
		Proc_5();
		Proc_4();
		int_1_loc = 2;
		int_2_loc = 3;
		str_2_loc = second_string;
		enum_loc = Ident_2;
		bool_glob = !Func_2(str_1_loc, str_2_loc);
		// One round: 2 < 3, Proc_7() sets int_3_loc to 3 + 2 + 2 = 7, and int_1_loc becomes 3.
		while (int_1_loc < int_2_loc) {
			int_3_loc = 5 * int_1_loc - int_2_loc;
			Proc_7(int_1_loc, int_2_loc, &int_3_loc);
			int_1_loc += 1;
		}
		Proc_8(arr_1_glob, arr_2_glob, int_1_loc, int_3_loc);
		Proc_1(ptr_glob);
		for (char ch_index = 'A'; ch_index <= ch_2_glob; ++ch_index) {
			if (enum_loc == Func_1(ch_index, 'C')) {
				Proc_6(Ident_1, &enum_loc);
				str_2_loc = third_string;
				int_2_loc = int(run_index);
				int_glob = int(run_index);
			}
		}
		// In numbers: 3 * 3 = 9, then 9 / 7 = 1, then 7 * (9 - 7) - 1 = 13.
		int_2_loc = int_2_loc * int_1_loc;
		int_1_loc = int_2_loc / int_3_loc;
		int_2_loc = 7 * (int_2_loc - int_3_loc) - int_1_loc;
		Proc_2(&int_1_loc);
	}
	// The results are looked at, so the work cannot be left out.
	dhry_sink = int_glob + bool_glob + ch_1_glob + ch_2_glob + arr_1_glob[8] + arr_2_glob[8][7] + int_1_loc +
	            int_2_loc + int_3_loc + enum_loc + long(str_2_loc.size()) + next_glob.var_1.int_comp;
	ptr_glob = next_ptr_glob = nullptr;
}

long user_ticks()
{
	return vx_cpu_ticks();
}

constexpr const char rating_label[] = "Dhrystones per Second:                      ";
static_assert(sizeof rating_label - 1 == 44);

}  // namespace

void start_benchmark()
{
	if (!nvram_empty("cpu_rating"))
		return;
	// Ten times the passes until the run takes at least two seconds of CPU
	// (and no further than a count a clock that never moves would reach: the
	// counter stays within 64 bits and the rating finite).
	long long passes = 50000;
	long ticks;
	for (;;) {
		long before = user_ticks();
		dhrystone(passes);
		ticks = user_ticks() - before;
		// At 100 ticks a second, 200 ticks are the two seconds. The cap is reached after six
		// multiplications, so there are at most seven runs.
		if (ticks >= 200 || passes >= 50000000000LL)
			break;
		passes *= 10;
	}
	// Only the last run counts: 500000 passes in 250 ticks give 200000 a second. Zero ticks are
	// taken as one, to keep the division defined.
	double rating = double(passes) * 100 / double(ticks > 0 ? ticks : 1);
	fputs(rating_label, stderr);
	fputs(vx_sprintf("%10.0f \n", rating).c_str(), stderr);
	nvram_set("cpu_rating", vx_sprintf("%.1f", rating));
}
