// Runs a function as a platform thread-pool work item, the way the engine's
// loops run, for tests of the platform's threads and clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include <tonvel/com_ptr.h>

#include "component/runtime_services.h"

namespace tonvel::test {

class LambdaWorkItem final : public Windows::System::Threading::IWorkItemHandler {
public:
    explicit LambdaWorkItem(std::function<void()> body) : body_(std::move(body)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IUnknown::Iid && iid != IWorkItemHandler::Iid) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override {
        std::uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Invoke(Windows::System::Threading::IAsyncAction*) override {
        body_();
        return S_OK;
    }

private:
    std::function<void()> body_;
    std::atomic<std::uint32_t> references_{1};
};

inline void RunWorkItem(std::function<void()> body) {
    auto item = ComPtr<Windows::System::Threading::IWorkItemHandler>::Attach(
        new LambdaWorkItem(std::move(body)));
    ComPtr<Windows::System::Threading::IAsyncAction> action;
    ASSERT_EQ(
        ThreadPoolRunAsync(item.Get(), Windows::System::Threading::WorkItemPriority::High,
                           Windows::System::Threading::WorkItemOptions::TimeSliced, action.Put()),
        S_OK);
}

}  // namespace tonvel::test
