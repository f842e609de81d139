#include "platform/kernel/thread_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/kernel/run_state.h"
#include "platform/rt/boundary.h"
#include "platform/rt/platform_exception.h"

namespace tonvel::kernel {

using Windows::System::Threading::IWorkItemHandler;
using Windows::System::Threading::WorkItemPriority;

namespace {

constexpr int kPriorityStepNice = 5;

// Linux gives each thread its own nice value. Raising priority needs a
// privilege the process may not have; then the item simply runs at normal
// priority.
void ApplyPriority(WorkItemPriority priority) {
    if (priority == WorkItemPriority::Normal) return;
    auto thread = static_cast<id_t>(gettid());
    int nice = getpriority(PRIO_PROCESS, thread);
    nice += priority == WorkItemPriority::High ? -kPriorityStepNice : kPriorityStepNice;
    setpriority(PRIO_PROCESS, thread, std::clamp(nice, -20, 19));
}

// Keeps the pool's threads joined at an orderly exit.
struct ExitRelease {
    ~ExitRelease() { ThreadPool::Instance().ReleaseAtExit(); }
} exitRelease;

}  // namespace

ThreadPool& ThreadPool::Instance() {
    static ThreadPool* instance = new ThreadPool;
    return *instance;
}

ComPtr<WorkItemAction> ThreadPool::Run(ComPtr<IWorkItemHandler> handler,
                                       WorkItemPriority priority) {
    JoinFinished();
    auto action = ComPtr<WorkItemAction>::Attach(new WorkItemAction);
    std::lock_guard lock(mutex_);
    ThreadSlot slot = active_.emplace(active_.end());
    // Counted before it exists, so the system is never seen quiet between
    // this call and the thread's first step.
    RunState::Instance().ThreadStarting();
    try {
        // The thread reaches its slot only through mutex_, so it finds it filled.
        *slot = std::thread(&ThreadPool::RunItem, this, handler, action, priority, slot);
    } catch (const std::system_error&) {
        active_.erase(slot);
        RunState::Instance().ThreadEnded();
        rt::Throw(E_OUTOFMEMORY);
    }
    if (exiting_) slot->detach();
    ++running_;
    return action;
}

void ThreadPool::RunItem(ComPtr<IWorkItemHandler> handler, ComPtr<WorkItemAction> action,
                         WorkItemPriority priority, ThreadSlot slot) {
    RunState::EnterPlatformThread();
    pthread_setname_np(pthread_self(), "tonvel-work");
    ApplyPriority(priority);
    handler->Invoke(action.Get());
    // The item is finished only once the pool holds nothing of the caller's, so
    // a host that sees no running item may unload the library behind the handler.
    handler = nullptr;
    action->MarkCompleted();
    action = nullptr;
    {
        std::lock_guard lock(mutex_);
        finished_.splice(finished_.end(), active_, slot);
        if (--running_ == 0) idle_.notify_all();
    }
    // The thread's last act, which may take the next step of the virtual clock.
    RunState::Instance().ThreadEnded();
}

void ThreadPool::JoinFinished() {
    std::list<std::thread> joinable;
    {
        std::lock_guard lock(mutex_);
        joinable.swap(finished_);
    }
    for (std::thread& thread : joinable) {
        if (thread.joinable()) thread.join();
    }
}

std::uint32_t ThreadPool::Running() {
    std::lock_guard lock(mutex_);
    return running_;
}

void ThreadPool::WaitIdle() {
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }
    JoinFinished();
}

void ThreadPool::ReleaseAtExit() {
    {
        std::lock_guard lock(mutex_);
        exiting_ = true;
        for (std::thread& thread : active_) thread.detach();
    }
    JoinFinished();
}

}  // namespace tonvel::kernel

using Windows::System::Threading::IAsyncAction;
using Windows::System::Threading::IWorkItemHandler;
using Windows::System::Threading::WorkItemOptions;
using Windows::System::Threading::WorkItemPriority;

extern "C" HRESULT ThreadPoolRunAsync(IWorkItemHandler* handler, WorkItemPriority priority,
                                      WorkItemOptions options, IAsyncAction** operation) {
    HRESULT hr = tonvel::rt::ClearOut(operation);
    if (FAILED(hr)) return hr;
    if (!handler) return E_POINTER;
    if (priority < WorkItemPriority::Low || priority > WorkItemPriority::High) return E_INVALIDARG;
    // Every item has a thread of its own, which the system time-slices anyway.
    if (options != WorkItemOptions::None && options != WorkItemOptions::TimeSliced) {
        return E_INVALIDARG;
    }
    return tonvel::rt::AbiCall([&] {
        *operation = tonvel::kernel::ThreadPool::Instance()
                         .Run(tonvel::ComPtr<IWorkItemHandler>(handler), priority)
                         .Detach();
    });
}
