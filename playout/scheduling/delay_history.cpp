#include "playout/scheduling/delay_history.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

std::atomic<bool> g_forcePlain{false};

// One expression for both paths, so they round alike.
double Interpolate(double low, double high, double fraction) noexcept {
    return low + fraction * (high - low);
}

// Where the quantile falls in guard, sorted window, guard: between entries
// kLow and kLow + 1, both inside the window, never on a guard.
constexpr double kPosition = (CDelayHistory::kWindowSize + 1) * (1.0 - CDelayHistory::kQuantile);
constexpr auto kLow = static_cast<std::int32_t>(kPosition);
static_assert(kLow >= 1 && kLow + 1 <= CDelayHistory::kWindowSize);
static_assert(CDelayHistory::kWindowSize == CSortedWindow::kSize);

}  // namespace

void ForcePlainEstimation(bool plain) noexcept {
    g_forcePlain.store(plain, std::memory_order_relaxed);
}

TEstimationPath DefaultEstimationPath() noexcept {
    return g_forcePlain.load(std::memory_order_relaxed) ? TEstimationPath::kPlain
                                                        : TEstimationPath::kFast;
}

CDelayHistory::CDelayHistory(TEstimationPath path) noexcept
    : path_(path), windowStart_(values_.data() + kWindowSize) {}

void CDelayHistory::FillMs(double delayMs) noexcept {
    values_.fill(delayMs);
    sorted_.fill(0.0);
    windowStart_ = values_.data() + windowSize_;
    viewPending_ = false;
    if (path_ == TEstimationPath::kFast) ordered_.Fill(delayMs);
}

void CDelayHistory::PushMs(double delayMs) noexcept {
    const double leaving = windowStart_[windowSize_ - 1];
    if (windowStart_ == values_.data()) {
        // The move below overwrites the window a pending view is owed.
        if (viewPending_ && viewStart_ != viewCopy_.data()) {
            std::copy(viewStart_, viewStart_ + windowSize_, viewCopy_.begin());
            viewStart_ = viewCopy_.data();
        }
        // The window reached the front: the 34 newest values move up behind
        // the slot the new value takes.
        std::copy_backward(values_.data(), values_.data() + windowSize_ - 1,
                           values_.data() + 2 * windowSize_ - 1);
        windowStart_ = values_.data() + windowSize_ - 1;
    } else {
        --windowStart_;
    }
    *windowStart_ = delayMs;
    if (path_ == TEstimationPath::kFast) ordered_.Replace(leaving, delayMs);
}

void CDelayHistory::SortWithGuards(const double* window) const noexcept {
    const std::int32_t n = windowSize_;
    double sum = 0.0;
    for (std::int32_t k = 0; k < n; ++k) sum += window[k];
    const double mean = sum / n;
    double squares = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double d = window[k] - mean;
        squares += d * d;
    }
    const double sd = std::sqrt(squares / (n - 1));

    std::copy(window, window + n, sorted_.begin() + 1);
    std::sort(sorted_.begin() + 1, sorted_.begin() + 1 + n);
    const double low = sorted_[1] - 2.0 * sd;
    sorted_[0] = low < 0.0 ? 0.0 : low;
    sorted_[n + 1] = sorted_[n] + 2.0 * sd;
}

double CDelayHistory::Percentile() noexcept {
    if (path_ == TEstimationPath::kFast) {
        viewPending_ = true;
        viewStart_ = windowStart_;
        // Entry kLow of guard, window, guard is the window's (kLow - 1)-th.
        return Interpolate(ordered_.At(kLow - 1), ordered_.At(kLow), kPosition - kLow);
    }
    SortWithGuards(windowStart_);
    viewPending_ = false;
    const std::int32_t n = windowSize_;
    const double pos = (n + 1) * (1.0 - quantile_);
    const auto i = static_cast<std::int32_t>(pos);
    return Interpolate(sorted_[i], sorted_[i + 1], pos - i);
}

std::span<const double, CDelayHistory::kWindowSize + 2> CDelayHistory::Sorted() const noexcept {
    if (viewPending_) {
        SortWithGuards(viewStart_);
        viewPending_ = false;
    }
    return sorted_;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
