// A record of the site survey's file (/tmp/site_survey: 256 records of 248
// bytes), its fields read at their offsets, numbers in the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct survey_rec {
	std::string raw;
	std::string text(size_t at, size_t n) const
	{
		return std::string(raw.c_str() + at, strnlen(raw.c_str() + at, n));
	}
	template <class T> T num(size_t at) const
	{
		T v;
		memcpy(&v, raw.data() + at, sizeof v);
		return v;
	}
	unsigned u16(size_t at) const
	{
		return num<uint16_t>(at);
	}
	int i16(size_t at) const
	{
		return num<int16_t>(at);
	}
	uint64_t u64(size_t at) const
	{
		return num<uint64_t>(at);
	}
};

inline survey_rec survey_record_of(const std::string &file, size_t i)
{
	return {file.substr(i * 248, 248)};
}
