#include "playout/scheduling/sorted_window.h"

#include <algorithm>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

// The first index whose key is not below `key` (kSize when none): a
// branch-free binary search, as the window's values come in no order a
// predictor could learn.
std::int32_t LowerBound(const std::array<std::int64_t, CSortedWindow::kSize>& keys,
                        std::int64_t key) noexcept {
    const std::int64_t* base = keys.data();
    std::int32_t n = CSortedWindow::kSize;
    while (n > 1) {
        const std::int32_t half = n / 2;
        base = base[half] < key ? base + half : base;
        n -= half;
    }
    return static_cast<std::int32_t>(base - keys.data()) + (*base < key ? 1 : 0);
}

}  // namespace

void CSortedWindow::Fill(double value) noexcept {
    keys_.fill(Key(value));
}

void CSortedWindow::Replace(double leaving, double entering) noexcept {
    const std::int64_t out = Key(leaving);
    const std::int64_t in = Key(entering);
    if (out == in) return;
    // Where the leaving value is; one that is not there (never the case for
    // the history) gives up the nearest entry, so the order still holds.
    const std::int32_t r = std::min(LowerBound(keys_, out), kSize - 1);
    const std::int32_t p = LowerBound(keys_, in);
    auto* keys = keys_.data();
    if (p <= r) {
        // The entries from p up to the leaving one move up by one.
        std::copy_backward(keys + p, keys + r, keys + r + 1);
        keys[p] = in;
    } else {
        // The entries above the leaving one and below the new one move down.
        std::copy(keys + r + 1, keys + p, keys + r);
        keys[p - 1] = in;
    }
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
