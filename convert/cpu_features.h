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
// the processor and TONVEL_PLAIN_KERNELS choose (false). The shortcuts below
// are plain kernels' equals too, so they follow it.
void ForcePlainKernels(bool plain);

// True when the shortcuts that hold for particular steps and filters run:
// frames copied where the to-device step is whole, interpolation positions
// laid out in closed form, to-device samples scaled eight at a time. Some need
// no particular instruction set; all are off under TONVEL_PLAIN_KERNELS,
// ForcePlainKernels(true) and ForceVectorKernelsOnly(true).
bool UseShortcuts();

// Exists for benchmarks and tests: keeps the AVX2 kernels but turns the
// shortcuts off (true), so the converter runs as it did before them.
void ForceVectorKernelsOnly(bool only);

}  // namespace NativeAudio
