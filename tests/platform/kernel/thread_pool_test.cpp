// Thread-pool work items: argument checks, one run per item on a pool thread,
// the pool's reference to the handler, the completion flag and the count of
// running items.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tonvel/com_ptr.h>

#include "component/runtime_services.h"
#include "platform/host/host_control.h"

namespace {

using Windows::System::Threading::IAsyncAction;
using Windows::System::Threading::IWorkItemHandler;
using Windows::System::Threading::WorkItemOptions;
using Windows::System::Threading::WorkItemPriority;

// Owned by the test, which starts with the one reference; the count shows what
// the pool holds, and the object never deletes itself.
class TestHandler final : public IWorkItemHandler {
public:
    explicit TestHandler(std::function<void(IAsyncAction*)> body = {}) : body_(std::move(body)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IUnknown::Iid || iid == IWorkItemHandler::Iid) {
            *object = static_cast<IWorkItemHandler*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override { return --references_; }
    HRESULT Invoke(IAsyncAction* operation) override {
        ++invocations_;
        thread_.store(std::this_thread::get_id());
        if (body_) body_(operation);
        return S_OK;
    }

    std::uint32_t References() const { return references_; }
    int Invocations() const { return invocations_; }
    std::thread::id Thread() const { return thread_.load(); }

private:
    std::function<void(IAsyncAction*)> body_;
    std::atomic<std::uint32_t> references_{1};
    std::atomic<int> invocations_{0};
    std::atomic<std::thread::id> thread_;
};

// A manual-reset kernel event that work items block on.
class Gate {
public:
    Gate()
        : handle_(CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS)) {}
    ~Gate() { CloseHandle(handle_); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void Open() { SetEvent(handle_); }
    void Pass() { WaitForSingleObjectEx(handle_, INFINITE, false); }

private:
    HANDLE handle_;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void TearDown() override { tonvel::host::WaitForWorkItems(); }

    static HRESULT Run(IWorkItemHandler* handler, tonvel::ComPtr<IAsyncAction>* action,
                       WorkItemPriority priority = WorkItemPriority::High,
                       WorkItemOptions options = WorkItemOptions::TimeSliced) {
        return ThreadPoolRunAsync(handler, priority, options, action->Put());
    }
};

TEST_F(ThreadPoolTest, RefusesBadArgumentsWithoutRunning) {
    TestHandler handler;
    struct Case {
        const char* name;
        IWorkItemHandler* handler;
        bool withOut;
        WorkItemPriority priority;
        WorkItemOptions options;
        HRESULT expected;
    };
    const Case cases[] = {
        {"null handler", nullptr, true, WorkItemPriority::High, WorkItemOptions::TimeSliced,
         E_POINTER},
        {"null out", &handler, false, WorkItemPriority::High, WorkItemOptions::TimeSliced,
         E_POINTER},
        {"priority", &handler, true, WorkItemPriority{2}, WorkItemOptions::None, E_INVALIDARG},
        {"options", &handler, true, WorkItemPriority::Normal, WorkItemOptions{2}, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* stale = reinterpret_cast<IAsyncAction*>(std::uintptr_t{0x10});
        IAsyncAction* action = stale;
        EXPECT_EQ(
            ThreadPoolRunAsync(c.handler, c.priority, c.options, c.withOut ? &action : nullptr),
            c.expected);
        if (c.withOut) {
            EXPECT_EQ(action, nullptr);
        }
    }
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(handler.Invocations(), 0);
    EXPECT_EQ(handler.References(), 1u);
}

TEST_F(ThreadPoolTest, RunsOnceOnAPoolThreadHoldingTheHandlerUntilInvokeReturns) {
    Gate gate;
    IAsyncAction* passed = nullptr;
    bool completedInside = true;
    TestHandler handler([&](IAsyncAction* operation) {
        passed = operation;
        if (operation) operation->get_Completed(&completedInside);
        gate.Pass();
    });
    tonvel::ComPtr<IAsyncAction> action;
    ASSERT_EQ(Run(&handler, &action), S_OK);
    ASSERT_TRUE(action);
    IAsyncAction* returned = action.Get();
    action = nullptr;  // callers let go at once
    handler.Release();
    EXPECT_EQ(handler.References(), 1u);  // the pool's own
    EXPECT_EQ(tonvel::host::RunningWorkItems(), 1u);

    gate.Open();
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(tonvel::host::RunningWorkItems(), 0u);
    EXPECT_EQ(handler.Invocations(), 1);
    EXPECT_EQ(handler.References(), 0u);
    EXPECT_NE(handler.Thread(), std::this_thread::get_id());
    EXPECT_EQ(passed, returned);
    EXPECT_FALSE(completedInside);
}

TEST_F(ThreadPoolTest, ActionReportsCompletionOnceTheItemFinished) {
    Gate gate;
    TestHandler handler([&](IAsyncAction*) { gate.Pass(); });
    tonvel::ComPtr<IAsyncAction> action;
    ASSERT_EQ(Run(&handler, &action, WorkItemPriority::Normal, WorkItemOptions::None), S_OK);
    bool completed = true;
    EXPECT_EQ(action->get_Completed(&completed), S_OK);
    EXPECT_FALSE(completed);
    EXPECT_EQ(action->get_Completed(nullptr), E_POINTER);
    tonvel::ComPtr<IAgileObject> agile;
    EXPECT_EQ(action.As(&agile), S_OK);

    gate.Open();
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(action->get_Completed(&completed), S_OK);
    EXPECT_TRUE(completed);
}

TEST_F(ThreadPoolTest, LongRunningItemsRunSideBySide) {
    // Each item stays in Invoke until all have arrived: a pool that ran fewer
    // at a time than were queued would never finish this.
    constexpr std::uint32_t kItems = 12;
    constexpr WorkItemPriority kPriorities[] = {WorkItemPriority::Low, WorkItemPriority::Normal,
                                                WorkItemPriority::High};
    Gate allArrived;
    Gate release;
    std::atomic<std::uint32_t> arrived{0};
    TestHandler handler([&](IAsyncAction*) {
        if (++arrived == kItems) allArrived.Open();
        allArrived.Pass();
        release.Pass();
    });
    for (std::uint32_t i = 0; i < kItems; ++i) {
        tonvel::ComPtr<IAsyncAction> action;
        ASSERT_EQ(Run(&handler, &action, kPriorities[i % 3], WorkItemOptions{i % 2}), S_OK);
    }
    EXPECT_EQ(tonvel::host::RunningWorkItems(), kItems);
    allArrived.Pass();
    EXPECT_EQ(tonvel::host::RunningWorkItems(), kItems);
    release.Open();
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(tonvel::host::RunningWorkItems(), 0u);
    EXPECT_EQ(handler.Invocations(), static_cast<int>(kItems));
    EXPECT_EQ(handler.References(), 1u);
}

TEST_F(ThreadPoolTest, ItemQueuedByAnItemIsWaitedFor) {
    TestHandler inner;
    HRESULT innerResult = E_FAIL;
    TestHandler outer([&](IAsyncAction*) {
        tonvel::ComPtr<IAsyncAction> action;
        innerResult = Run(&inner, &action);
    });
    tonvel::ComPtr<IAsyncAction> action;
    ASSERT_EQ(Run(&outer, &action), S_OK);
    tonvel::host::WaitForWorkItems();
    EXPECT_EQ(innerResult, S_OK);
    EXPECT_EQ(inner.Invocations(), 1);
    EXPECT_EQ(inner.References(), 1u);
}

}  // namespace
