// The rate table's 32 kbit/s row, the only one this adapter runs. Thresholds
// are padded with the sentinel so the quantiser can count over a fixed width.
#include <cstdint>
#include <limits>

#include "codecs/g726/g726.h"

namespace NativeAudio {

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kZero = std::numeric_limits<int32_t>::min();

constexpr TG726RateRow kRow32k = {
    4,
    {-125, 79, 177, 245, 299, 348, 399, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax},
    {kZero, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, kZero},
    {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12},
    {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0},
};

}  // namespace

const TG726RateRow* G726SelectRateRow(int32_t bitRate) {
    // Rows are numbered bit rate / 8000 - 2; the 16, 24 and 40 kbit/s rows
    // are not carried.
    return bitRate / 8000 - 2 == 2 && bitRate % 8000 == 0 ? &kRow32k : nullptr;
}

}  // namespace NativeAudio
