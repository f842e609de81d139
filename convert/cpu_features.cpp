/*
 * Decides at run time which kernels may run. The environment variable and the processor are
 * consulted once and the answer kept in function-local statics, while the two atomic flags are
 * read afresh on each call, so a test can flip them mid-process. The flags can only withhold
 * kernels, not enable disallowed ones.
 */
#include "convert/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace NativeAudio {

namespace {

bool PlainRequested() {
    const char* plain = std::getenv("TONVEL_PLAIN_KERNELS");
    return plain && *plain && std::strcmp(plain, "0") != 0;
}

bool Avx2Allowed() {
#if defined(TONVEL_CONVERT_AVX2)
    if (PlainRequested()) return false;
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Read on every kernel call, possibly from the audio threads.
std::atomic<bool> forcedPlain{false};
std::atomic<bool> vectorKernelsOnly{false};

}  // namespace

bool UseAvx2Kernels() {
    static const bool allowed = Avx2Allowed();
    // Relaxed order is enough because the flag publishes no other data.
    return allowed && !forcedPlain.load(std::memory_order_relaxed);
}

void ForcePlainKernels(bool plain) {
    forcedPlain.store(plain, std::memory_order_relaxed);
}

bool UseShortcuts() {
    static const bool allowed = !PlainRequested();
    return allowed && !forcedPlain.load(std::memory_order_relaxed) &&
           !vectorKernelsOnly.load(std::memory_order_relaxed);
}

void ForceVectorKernelsOnly(bool only) {
    vectorKernelsOnly.store(only, std::memory_order_relaxed);
}

}  // namespace NativeAudio
