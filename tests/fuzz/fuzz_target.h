#pragma once
// A fuzz target is built two ways: as a libFuzzer binary (clang, PLUKORA_FUZZ=ON), and into the
// replay runner that CI runs on the seed corpus and on mutations of it.
#include <cstddef>
#include <cstdint>

#ifdef PLUKORA_LIBFUZZER
#define PLUKORA_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
namespace plukora::fuzz {
using Target = int (*)(const uint8_t*, size_t);
struct Registration {
    Registration(const char* name, Target target);
};
} // namespace plukora::fuzz
#define PLUKORA_FUZZ_TARGET(name)                                                                            \
    static int fuzz_##name(const uint8_t* data, size_t size);                                                \
    static const plukora::fuzz::Registration registration_##name(#name, fuzz_##name);                        \
    static int fuzz_##name(const uint8_t* data, size_t size)
#endif

// Fails loudly in every build type: an invariant broken under fuzzing is a finding.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            __builtin_trap();                                                                                \
    } while (0)
