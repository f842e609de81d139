// Feeds a converter `input` in blocks whose sizes cycle through `sizes` (each
// in units of `unit` bytes; the last block takes what is left), each block a
// copy of its own since the converter may work in it. Appends the output and
// each block's output size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "convert/format_converter.h"

namespace NativeAudio::test {

inline void ConvertInBlocks(CFormatConverter& converter, const std::vector<uint8_t>& input,
                            std::size_t unit, std::span<const int32_t> sizes,
                            std::vector<uint8_t>& bytes, std::vector<int32_t>& blockBytes) {
    std::size_t at = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
        const std::size_t n =
            std::min(static_cast<std::size_t>(sizes[k % sizes.size()]) * unit, input.size() - at);
        std::vector<uint8_t> block(input.begin() + static_cast<std::ptrdiff_t>(at),
                                   input.begin() + static_cast<std::ptrdiff_t>(at + n));
        uint8_t* out = nullptr;
        int32_t produced = 0;
        converter.Convert(block.data(), static_cast<int32_t>(n), out, produced);
        blockBytes.push_back(produced);
        if (produced > 0) bytes.insert(bytes.end(), out, out + produced);
        at += n;
    }
}

}  // namespace NativeAudio::test
