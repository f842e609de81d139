// The thread pool behind ThreadPoolRunAsync.
//
// Every work item gets a thread of its own. The engine queues few items and
// they run long (a capture or render loop lives for the whole call), so a fixed
// set of workers would be starved by them; a thread per item never starves and
// its start-up cost is paid once per call, not per frame. Threads stay joinable:
// a finished one is joined by the next run, by WaitIdle, or at process exit,
// so none outlives the process's orderly shutdown unnoticed. The pool itself is
// never destroyed, because an item still running at exit may yet finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include <tonvel/com_ptr.h>

#include "component/runtime_services.h"
#include "platform/kernel/work_item_action.h"

namespace tonvel::kernel {

class ThreadPool {
public:
    static ThreadPool& Instance();

    // Starts `handler` on a new thread and returns its action. Throws a
    // PlatformException (out of memory) when no thread can be started.
    ComPtr<WorkItemAction> Run(ComPtr<Windows::System::Threading::IWorkItemHandler> handler,
                               Windows::System::Threading::WorkItemPriority priority);

    std::uint32_t Running();
    // Blocks until no item runs and every finished thread is joined. Must not
    // be called from a work item, which would wait for itself.
    void WaitIdle();
    // At exit: joins finished threads and lets the running ones go.
    void ReleaseAtExit();

private:
    using ThreadSlot = std::list<std::thread>::iterator;

    ThreadPool() = default;
    void RunItem(ComPtr<Windows::System::Threading::IWorkItemHandler> handler,
                 ComPtr<WorkItemAction> action,
                 Windows::System::Threading::WorkItemPriority priority, ThreadSlot slot);
    void JoinFinished();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::uint32_t running_ = 0;
    std::list<std::thread> active_;
    std::list<std::thread> finished_;
    bool exiting_ = false;
};

}  // namespace tonvel::kernel
