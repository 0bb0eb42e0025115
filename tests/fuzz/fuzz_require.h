// The check that ends a fuzz input as a finding, for every fuzz target.
#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the input as a finding: libFuzzer keeps it as a crash artifact.
#define FUZZ_REQUIRE(condition, ...)                                                               \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "\nfuzz check failed: %s (%s:%d)\n  ", #condition, __FILE__, __LINE__); \
      std::fprintf(stderr, __VA_ARGS__);                                                           \
      std::fprintf(stderr, "\n");                                                                  \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
