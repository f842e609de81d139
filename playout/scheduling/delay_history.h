// The last 35 lateness values of a stream and their upper quantile.
//
// Why this design: the window slides through an array twice its size, so a
// push is one index step and only every 35th push copies the 34 newest
// values back up; there is no ring arithmetic in the statistics. The quantile
// interpolates in the sorted window bordered by two guard values (two
// deviations below the smallest, never below 0, and two above the largest),
// so the estimate stays inside the observed spread.
//
// Sorting the whole window at every frame defines the quantile, and the
// history can still work that way; by default it keeps the window in order
// as values come and go instead (CSortedWindow), which gives the same
// values. With 35 values and a tail of 0.1 the quantile lies between the
// 32nd and 33rd smallest, never on a guard, so the guards (and the deviation
// behind them) are only worked out when Sorted() is read.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "playout/scheduling/sorted_window.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

// How a stream's delay estimation runs. The plain path is the definition:
// the window sorted at every Percentile, the estimator's lateness found by
// a scan of its arrivals that skips the entries out of play. The fast path
// keeps the window in order and scans every arrival slot without branches;
// it gives the same bits.
enum class TEstimationPath : std::uint8_t { kPlain, kFast };

// Exists for tests and benchmarks: histories and estimators made after a
// call with true take the plain path; false returns to the fast path.
void ForcePlainEstimation(bool plain) noexcept;
// The path ForcePlainEstimation has chosen for new histories and estimators.
TEstimationPath DefaultEstimationPath() noexcept;

class CDelayHistory {
public:
    static constexpr std::int32_t kWindowSize = 35;
    static constexpr double kQuantile = 0.1;  // the upper tail fraction

    explicit CDelayHistory(TEstimationPath path = DefaultEstimationPath()) noexcept;
    // The window points into this object's own values.
    CDelayHistory(const CDelayHistory&) = delete;
    CDelayHistory& operator=(const CDelayHistory&) = delete;

    TEstimationPath Path() const noexcept { return path_; }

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
    std::span<const double, kWindowSize + 2> Sorted() const noexcept;

private:
    // Today's statistics over `window` (35 values, newest first): the sorted
    // copy and its guards in sorted_.
    void SortWithGuards(const double* window) const noexcept;

    TEstimationPath path_;
    std::array<double, 2 * kWindowSize> values_{};
    mutable std::array<double, kWindowSize + 2> sorted_{};
    double* windowStart_;
    std::int32_t windowSize_ = kWindowSize;
    double quantile_ = kQuantile;
    CSortedWindow ordered_;  // fast path: the window's values in order
    // Fast path: sorted_ is owed the window the last Percentile saw, which
    // starts at viewStart_ (in values_, or in viewCopy_ once a push has had
    // to move the values it lay in).
    mutable bool viewPending_ = false;
    const double* viewStart_ = nullptr;
    std::array<double, kWindowSize> viewCopy_{};
};

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
