// A playout clock source measured on the platform's tick count, as a playout
// instance is; on the virtual tick source it moves only when a test says so.
#pragma once

#include <cstdint>

#include "component/runtime_services.h"
#include "diag/playout_clock.h"

namespace tonvel::test {

class TickTime final : public Oskel::Kettan::Time::ITime {
public:
    TickTime() : created_(GetTickCount64()), last_(created_) {
        NativeAudio::Diag::PlayoutClock::SetSource(this);
    }
    ~TickTime() { NativeAudio::Diag::PlayoutClock::ForgetSource(this); }
    TickTime(const TickTime&) = delete;
    TickTime& operator=(const TickTime&) = delete;

    std::uint32_t ElapsedSinceLastReading() override {
        const std::uint64_t now = GetTickCount64();
        const auto elapsed = static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(last_);
        last_ = now;
        return elapsed;
    }
    std::uint32_t ElapsedSinceStart() override {
        return static_cast<std::uint32_t>(GetTickCount64()) - static_cast<std::uint32_t>(created_);
    }

private:
    std::uint64_t created_;
    std::uint64_t last_;
};

}  // namespace tonvel::test
