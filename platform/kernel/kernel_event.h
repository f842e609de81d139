// An unnamed kernel event: manual reset (stays signalled until reset, releases
// every waiter) or auto reset (each successful wait consumes the signal).
#pragma once

#include <condition_variable>
#include <mutex>

#include "component/runtime_services.h"
#include "platform/kernel/tick_source.h"

namespace tonvel::kernel {

class KernelEvent final : public ClockWaiter {
public:
    KernelEvent(bool manualReset, bool initiallySignalled)
        : signalled_(initiallySignalled), manualReset_(manualReset) {}

    void Set();
    void Reset();
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; 0 polls, INFINITE never times out, any
    // other time-out is measured on the tick source. Throws std::bad_alloc.
    DWORD Wait(DWORD timeoutMs);

    void OnClockChanged() override;

private:
    bool TryConsumeLocked();
    DWORD WaitTimed(DWORD timeoutMs);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    const bool manualReset_;
};

}  // namespace tonvel::kernel
