// An unnamed kernel event: manual reset (stays signalled until reset, releases
// every waiter) or auto reset (each successful wait consumes the signal).
#pragma once

#include <condition_variable>
#include <mutex>

#include "component/runtime_services.h"
#include "platform/kernel/run_state.h"
#include "platform/kernel/tick_source.h"

namespace tonvel::kernel {

class KernelEvent final : public ClockWaiter {
public:
    KernelEvent(bool manualReset, bool initiallySignalled)
        : signalled_(initiallySignalled), manualReset_(manualReset) {}

    void Set();
    void Reset();
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; 0 polls, INFINITE never times out, any
    // other time-out is measured on the tick source. A blocked wait is known
    // to the run state, so the deterministic runner sees it. Throws
    // std::bad_alloc.
    DWORD Wait(DWORD timeoutMs);

    void OnClockChanged() override;

private:
    // A wait blocked on this event, known to the run state for its lifetime.
    struct BlockedWait {
        BlockedWait(RunState& state, KernelEvent* event, std::uint64_t deadlineMs)
            : run(state), id(state.BeginWait(event, deadlineMs, event)) {}
        ~BlockedWait() { run.EndWait(id); }
        BlockedWait(const BlockedWait&) = delete;
        BlockedWait& operator=(const BlockedWait&) = delete;
        RunState& run;
        RunState::WaitId id;
    };

    bool TryConsumeLocked();
    DWORD WaitBlocking(DWORD timeoutMs);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    const bool manualReset_;
};

}  // namespace tonvel::kernel
