// SPDX-License-Identifier: MIT
// What every fuzz target shares: the entry point's declaration and a check that stops the
// run with a message, so that a broken promise counts as a crash for the fuzzer and is
// kept as a reproducer, in optimised builds as much as in debug ones.
#ifndef TOOLS_FUZZ_FUZZ_CHECK_H
#define TOOLS_FUZZ_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
