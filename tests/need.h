// What a test needs of the machine: missing, it fails the test in CI
// (CI=true, where no test may skip) and skips it elsewhere, with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool in_ci()
{
	const char *c = getenv("CI");
	return c && !strcmp(c, "true");
}

#define NEED(ok, why)                                                  \
	do {                                                           \
		if (!(ok)) {                                           \
			if (in_ci())                                   \
				FAIL() << why << " (CI=true: required)"; \
			GTEST_SKIP() << why;                           \
		}                                                      \
	} while (0)
