#pragma once
// What a fuzz target does when one of its invariants breaks: names it on standard error and
// aborts, so libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

namespace bipanel::fuzz {

inline void check(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

}  // namespace bipanel::fuzz
