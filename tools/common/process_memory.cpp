/*
 * Reads the process's own memory figures from /proc and prints them on stderr beside a byte count
 * from the caller.
 */
#include "tools/common/process_memory.h"

#include <cstdio>

namespace tonvel::tool {

TProcessMemory ProcessMemory() {
    TProcessMemory memory;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return memory;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned long long kB = 0;
        // sscanf gives 1 only when the label matched and a number followed, so other lines change
        // nothing. The blank in the pattern matches any run of spaces or tabs.
        if (std::sscanf(line, "VmRSS: %llu kB", &kB) == 1) memory.residentKb = kB;
        if (std::sscanf(line, "VmHWM: %llu kB", &kB) == 1) memory.peakKb = kB;
    }
    std::fclose(status);
    return memory;
}

void PrintMemory(const char* tool, std::uint64_t ms, std::size_t keptBytes) {
    const TProcessMemory memory = ProcessMemory();
    std::fprintf(stderr, "%s: memory at %llu ms: resident %llu kB, peak %llu kB, kept %llu kB\n",
                 tool, static_cast<unsigned long long>(ms),
                 static_cast<unsigned long long>(memory.residentKb),
                 static_cast<unsigned long long>(memory.peakKb),
                 static_cast<unsigned long long>(keptBytes / 1024));
}

}  // namespace tonvel::tool
