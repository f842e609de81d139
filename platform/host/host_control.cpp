// The host's levers, forwarded to the kernel services that own the state.
#include "platform/host/host_control.h"

#include "platform/kernel/debug_output.h"
#include "platform/kernel/thread_pool.h"
#include "platform/kernel/tick_source.h"

namespace tonvel::host {

void UseVirtualClock(std::uint64_t startMs) {
    kernel::TickSource::Instance().UseVirtual(startMs);
}

void AdvanceVirtualClock(std::uint64_t milliseconds) {
    kernel::TickSource::Instance().Advance(milliseconds);
}

void UseRealClock() {
    kernel::TickSource::Instance().UseReal();
}

bool IsVirtualClock() {
    return kernel::TickSource::Instance().IsVirtual();
}

std::size_t TimedWaits() {
    return kernel::TimedWaitsInProgress();
}

void CaptureDebugOutput(bool enabled) {
    kernel::DebugOutput::Instance().SetCapture(enabled);
}

std::u16string TakeDebugOutput() {
    return kernel::DebugOutput::Instance().Take();
}

std::uint32_t RunningWorkItems() {
    return kernel::ThreadPool::Instance().Running();
}

void WaitForWorkItems() {
    kernel::ThreadPool::Instance().WaitIdle();
}

}  // namespace tonvel::host
