// The host's levers, forwarded to the kernel services that own the state.
#include "platform/host/host_control.h"

#include "platform/kernel/debug_output.h"
#include "platform/kernel/run_state.h"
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

std::uint64_t ClockNowMs() {
    return kernel::TickSource::Instance().NowMs();
}

std::size_t TimedWaits() {
    return kernel::TimedWaitsInProgress();
}

std::uint64_t ClockWakeUps() {
    return kernel::TickSource::Instance().WakeUps();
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

namespace {

VirtualRunResult FromKernel(kernel::RunResult result) {
    switch (result) {
        case kernel::RunResult::Reached:
            return VirtualRunResult::Reached;
        case kernel::RunResult::Deadlocked:
            return VirtualRunResult::Deadlocked;
        case kernel::RunResult::NotVirtual:
            break;
    }
    return VirtualRunResult::NotVirtual;
}

}  // namespace

VirtualRunResult RunVirtualClockUntil(std::uint64_t targetMs) {
    return FromKernel(kernel::RunState::Instance().RunUntil(targetMs));
}

VirtualRunResult RunVirtualClockFor(std::uint64_t milliseconds) {
    const std::uint64_t now = kernel::TickSource::Instance().NowMs();
    return RunVirtualClockUntil(now > UINT64_MAX - milliseconds ? UINT64_MAX : now + milliseconds);
}

std::uint64_t VirtualRunnerSteps() {
    return kernel::RunState::Instance().RunnerSteps();
}

std::uint32_t RunnablePlatformThreads() {
    return kernel::RunState::Instance().Runnable();
}

void WaitUntilQuiet() {
    kernel::RunState::Instance().WaitQuiet();
}

}  // namespace tonvel::host
