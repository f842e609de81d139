#include "playout/tick_time.h"

#include "component/runtime_services.h"

namespace NativeAudio {

CTickTime::CTickTime() noexcept : createdTick_(GetTickCount64()), lastTick_(createdTick_) {}

std::uint32_t CTickTime::ElapsedSinceLastReading() noexcept {
    const std::uint64_t now = GetTickCount64();
    const auto elapsed = static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(lastTick_);
    lastTick_ = now;
    return elapsed;
}

std::uint32_t CTickTime::ElapsedSinceStart() noexcept {
    return static_cast<std::uint32_t>(GetTickCount64()) - static_cast<std::uint32_t>(createdTick_);
}

void CTickTime::Rebaseline() noexcept {
    lastTick_ = GetTickCount64();
}

}  // namespace NativeAudio
