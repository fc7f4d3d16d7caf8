#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that every input must keep: when it
// fails, the target aborts and libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
