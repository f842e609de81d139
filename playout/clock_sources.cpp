/*
 * Keeps registered tick sources in a list and points Diag::PlayoutClock at the newest.
 * Unregistering that one hands the clock back to the source before it, or leaves it with none. The
 * list holds plain pointers, so a source must unregister before it dies.
 */
#include "playout/clock_sources.h"

#include <algorithm>
#include <vector>

namespace NativeAudio::PlayoutClockSources {

namespace {

struct TSources {
    std::vector<CTickTime*> live;  // oldest first; the last is the clock's source
};

TSources& Sources() {
    static TSources sources;
    return sources;
}

}  // namespace

void Register(CTickTime* source) {
    auto& live = Sources().live;
    live.reserve(live.size() + 1);  // may throw before anything changes
    if (!live.empty()) Diag::PlayoutClock::Now();
    live.push_back(source);
    Diag::PlayoutClock::SetSource(source);
}

void Unregister(CTickTime* source) noexcept {
    auto& live = Sources().live;
    const auto found = std::find(live.begin(), live.end(), source);
    if (found == live.end()) return;
    // With A, B, C registered, removing B leaves C current; removing C makes B current.
    const bool current = found + 1 == live.end();
    if (current) Diag::PlayoutClock::Now();
    live.erase(found);
    if (!current) return;
    if (live.empty()) {
        Diag::PlayoutClock::ForgetSource(source);
        return;
    }
    live.back()->Rebaseline();
    Diag::PlayoutClock::SetSource(live.back());
}

}  // namespace NativeAudio::PlayoutClockSources
