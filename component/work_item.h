// A long-running thread-pool work item that holds its owner weakly: the owner
// is resolved to a strong reference when the item begins and kept for the
// item's life; an owner already gone ends the item with the disconnected
// error.
#pragma once

#include <string_view>
#include <utility>

#include <tonvel/com_ptr.h>

#include "component/component_object.h"
#include "component/runtime_services.h"
#include "platform/rt/weak_ref.h"

namespace NativeAudio::Component {

struct IWorkItemClass : IInspectable {
    TONVEL_IID(0x6F3A0D72, 0xB815, 0x4C4E, 0xA9, 0x07, 0x13, 0xE2, 0x58, 0xCB, 0x90, 0x6E)
};

// Run is the owner's member that the item runs, returning its result.
template <class Owner, class OwnerClass, HRESULT (Owner::*Run)()>
class CWorkItem final : public ComponentObject<CWorkItem<Owner, OwnerClass, Run>, IWorkItemClass,
                                               Windows::System::Threading::IWorkItemHandler> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.WorkItem";
    explicit CWorkItem(tonvel::rt::WeakRef owner) : owner_(std::move(owner)) {}

    HRESULT Invoke(Windows::System::Threading::IAsyncAction*) override {
        tonvel::ComPtr<OwnerClass> owner;
        owner_.Resolve(&owner);
        if (!owner) return RPC_E_DISCONNECTED;
        return (static_cast<Owner*>(owner.Get())->*Run)();
    }

private:
    tonvel::rt::WeakRef owner_;
};

// Queues a CWorkItem for `owner` on the thread pool as the audio loops run:
// high priority, time-sliced, the returned action released at once.
template <class Item>
HRESULT QueueWorkItem(IInspectable* owner) {
    tonvel::rt::WeakRef weak;
    const HRESULT hr = tonvel::rt::WeakRef::Of(owner, &weak);
    if (FAILED(hr)) return hr;
    auto item = tonvel::ComPtr<Item>::Attach(new Item(std::move(weak)));
    tonvel::ComPtr<Windows::System::Threading::IAsyncAction> action;
    return ThreadPoolRunAsync(item.Get(), Windows::System::Threading::WorkItemPriority::High,
                              Windows::System::Threading::WorkItemOptions::TimeSliced,
                              action.Put());
}

}  // namespace NativeAudio::Component
