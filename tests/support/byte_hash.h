// FNV-1a over 64 bits: what the tests pin an output's bytes with, enough to
// notice any changed sample.
#pragma once

#include <cstdint>
#include <string_view>

namespace tonvel::test {

inline std::uint64_t HashBytes(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace tonvel::test
