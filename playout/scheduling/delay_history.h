// The last 35 lateness values of a stream and their upper quantile.
//
// Why this design: the window slides through an array twice its size, so a
// push is one index step and only every 35th push copies the 34 newest
// values back up; there is no ring arithmetic in the statistics. The quantile
// interpolates in the sorted window bordered by two guard values (two
// deviations below the smallest, never below 0, and two above the largest),
// so the estimate stays inside the observed spread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

class CDelayHistory {
public:
    static constexpr std::int32_t kWindowSize = 35;
    static constexpr double kQuantile = 0.1;  // the upper tail fraction

    CDelayHistory() noexcept;
    // The window points into this object's own values.
    CDelayHistory(const CDelayHistory&) = delete;
    CDelayHistory& operator=(const CDelayHistory&) = delete;

    // Sets every value to `delayMs` and the window to the upper half.
    void FillMs(double delayMs) noexcept;

    // The new value becomes the newest; the oldest leaves the window.
    void PushMs(double delayMs) noexcept;

    // The (1 - quantile) point of the window: 0.4 of the way from the 32nd to
    // the 33rd smallest of the 35 values.
    double Percentile() noexcept;

    // For tests: the window, newest first.
    std::span<const double, kWindowSize> Window() const noexcept {
        return std::span<const double, kWindowSize>(windowStart_, kWindowSize);
    }
    // For tests: as the last Percentile left it: guard, the sorted window, guard.
    std::span<const double, kWindowSize + 2> Sorted() const noexcept { return sorted_; }

private:
    std::array<double, 2 * kWindowSize> values_{};
    std::array<double, kWindowSize + 2> sorted_{};
    double* windowStart_;
    std::int32_t windowSize_ = kWindowSize;
    double quantile_ = kQuantile;
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
