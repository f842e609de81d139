// What the process holds in memory, as the system tells it, for the tools'
// diagnostics: the long runs print it now and then so that a reader can tell
// growth by design from a leak.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tonvel::tool {

// The process's resident set now and at its peak (VmRSS, VmHWM); 0 where
// the system does not say.
struct TProcessMemory {
    std::uint64_t residentKb = 0;
    std::uint64_t peakKb = 0;
};
TProcessMemory ProcessMemory();

// One line on stderr: the memory at `ms` of the tool's time, with `keptBytes`,
// what the tool holds by design at that time (its recordings and logs, which
// grow with the run), so that a reader can tell growth from a leak.
void PrintMemory(const char* tool, std::uint64_t ms, std::size_t keptBytes);

}  // namespace tonvel::tool
