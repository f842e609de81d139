// The G.726 dispatch switch; codecs/ keeps its own, apart from the
// converter's, since the layers do not let it include convert/.
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(TONVEL_G726_AVX2)
#include <cpuid.h>
#endif

#include "codecs/g726/g726.h"
#include "codecs/g726/g726_kernels.h"

namespace NativeAudio {

namespace {

bool Avx2Allowed() {
#if defined(TONVEL_G726_AVX2)
    const char* plain = std::getenv("TONVEL_PLAIN_KERNELS");
    if (plain && *plain && std::strcmp(plain, "0") != 0) return false;
    __builtin_cpu_init();
    // LZCNT is asked of the processor itself (leaf 0x80000001, ECX bit 5):
    // not every compiler knows it by name.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && lzcnt;
#else
    return false;
#endif
}

// Read on every encode and decode call, possibly from the audio threads.
std::atomic<bool> forcedPlain{false};

}  // namespace

bool G726UseAvx2Kernels() {
    static const bool allowed = Avx2Allowed();
    return allowed && !forcedPlain.load(std::memory_order_relaxed);
}

bool G726RunsAvx2(const TG726Half& half) {
    return G726UseAvx2Kernels() && half.row == G726SelectRateRow(32000) && half.y >= 0 &&
           half.yl >= 0 && half.ap >= 0 && half.td == (half.a[1] < -11776 ? 1 : 0);
}

void G726ForcePlainKernels(bool plain) {
    forcedPlain.store(plain, std::memory_order_relaxed);
}

}  // namespace NativeAudio
