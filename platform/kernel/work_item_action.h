// The action a thread-pool run hands back. Callers here release it at once; it
// only reports whether its work item has finished.
#pragma once

#include <atomic>
#include <string_view>

#include "component/runtime_services.h"
#include "platform/rt/runtime_class.h"

namespace tonvel::kernel {

class WorkItemAction final
    : public rt::RuntimeClass<WorkItemAction, Windows::System::Threading::IAsyncAction> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"Windows.Foundation.IAsyncAction";

    HRESULT get_Completed(bool* completed) override {
        if (!completed) return E_POINTER;
        *completed = completed_.load(std::memory_order_acquire);
        return S_OK;
    }

    void MarkCompleted() noexcept { completed_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> completed_{false};
};

}  // namespace tonvel::kernel
