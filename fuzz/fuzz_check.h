#pragma once
#include <cstdio>
#include <cstdlib>

// Stops the fuzzer on a broken property, saying which one: an abort is what libFuzzer records as
// a finding, with the input that caused it.
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)
