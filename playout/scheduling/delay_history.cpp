#include "playout/scheduling/delay_history.h"

#include <algorithm>
#include <cmath>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

CDelayHistory::CDelayHistory() noexcept : windowStart_(values_.data() + kWindowSize) {}

void CDelayHistory::FillMs(double delayMs) noexcept {
    values_.fill(delayMs);
    sorted_.fill(0.0);
    windowStart_ = values_.data() + windowSize_;
}

void CDelayHistory::PushMs(double delayMs) noexcept {
    if (windowStart_ == values_.data()) {
        // The window reached the front: the 34 newest values move up behind
        // the slot the new value takes.
        std::copy_backward(values_.data(), values_.data() + windowSize_ - 1,
                           values_.data() + 2 * windowSize_ - 1);
        windowStart_ = values_.data() + windowSize_ - 1;
    } else {
        --windowStart_;
    }
    *windowStart_ = delayMs;
}

double CDelayHistory::Percentile() noexcept {
    const std::int32_t n = windowSize_;
    double sum = 0.0;
    for (std::int32_t k = 0; k < n; ++k) sum += windowStart_[k];
    const double mean = sum / n;
    double squares = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double d = windowStart_[k] - mean;
        squares += d * d;
    }
    const double sd = std::sqrt(squares / (n - 1));

    std::copy(windowStart_, windowStart_ + n, sorted_.begin() + 1);
    std::sort(sorted_.begin() + 1, sorted_.begin() + 1 + n);
    const double low = sorted_[1] - 2.0 * sd;
    sorted_[0] = low < 0.0 ? 0.0 : low;
    sorted_[n + 1] = sorted_[n] + 2.0 * sd;

    const double pos = (n + 1) * (1.0 - quantile_);
    const auto i = static_cast<std::int32_t>(pos);
    return sorted_[i] + (pos - i) * (sorted_[i + 1] - sorted_[i]);
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
