// The values of a sliding window kept in ascending order as values come and
// go, so an order statistic is one read instead of a sort.
//
// Why this design: a window of a few dozen values changes by one value in and
// one value out per step, so the ordered array only has to move the entries
// between where the leaving value was and where the new one belongs: two
// binary searches and a short move instead of a sort of the whole window.
// Values are held as integer keys in the total order of doubles (negative
// zero just below zero, not-a-number at the ends), so each value has exactly
// one place and the leaving value is always found by its bits; for all other
// values the order is the numeric order a sort gives.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

class CSortedWindow {
public:
    static constexpr std::int32_t kSize = 35;

    // Every entry `value`.
    void Fill(double value) noexcept;

    // `leaving` (a value now in the window) is replaced by `entering`.
    void Replace(double leaving, double entering) noexcept;

    // The k-th smallest value, k from 0.
    double At(std::int32_t k) const noexcept { return Value(keys_[static_cast<std::uint32_t>(k)]); }

private:
    // A bijection of the bits that orders as the doubles do, and its inverse
    // (the same mapping).
    static std::int64_t Key(double value) noexcept {
        const auto bits = std::bit_cast<std::int64_t>(value);
        return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
    }
    static double Value(std::int64_t key) noexcept {
        return std::bit_cast<double>(key ^
                                     ((key >> 63) & std::numeric_limits<std::int64_t>::max()));
    }

    std::array<std::int64_t, kSize> keys_{};  // all 0.0
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
