// Which kernels the converter runs: the AVX2 ones where the processor has
// AVX2, the plain C++ ones everywhere else. The plain kernels define the
// arithmetic; every AVX2 kernel reproduces them bit for bit.
#pragma once

namespace NativeAudio {

// True when the AVX2 kernels were built, the processor has AVX2, the
// environment variable TONVEL_PLAIN_KERNELS is unset, empty or "0" (read once,
// at the first call), and ForcePlainKernels has not asked for the plain ones.
bool UseAvx2Kernels();

// Exists for tests: forces the plain kernels in this whole process (true), so
// one run can hold the converter's output against them, or returns to what
// the processor and TONVEL_PLAIN_KERNELS choose (false).
void ForcePlainKernels(bool plain);

}  // namespace NativeAudio
