// Kept factories are the frame's own references: the unload query treats a
// factory that only the frame holds as not alive, releases them all and
// answers "can unload".
#include "component/activation_frame.h"

#include <new>

#include "component/module.h"
#include "platform/rt/hstring.h"

namespace NativeAudio::Component {

namespace {

// References held on `factory` besides the frame's own.
std::uint32_t OtherReferences(IActivationFactory* factory) {
    factory->AddRef();
    return factory->Release() - 1;
}

}  // namespace

CActivationFrame::CActivationFrame(std::span<const TClassEntry> classes) noexcept
    : classes_(classes),
      factories_(new (std::nothrow) tonvel::ComPtr<IActivationFactory>[classes.size()]) {}

int CActivationFrame::Find(std::u16string_view classId) const noexcept {
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (classes_[i].classId == classId) return static_cast<int>(i);
    }
    return -1;
}

HRESULT CActivationFrame::GetActivationFactory(HSTRING classId,
                                               IActivationFactory** factory) noexcept {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    const int index = Find(tonvel::rt::HString::ViewOf(classId));
    if (index < 0) return CLASS_E_CLASSNOTAVAILABLE;
    if (!factories_) return E_OUTOFMEMORY;
    try {
        std::lock_guard lock(mutex_);
        auto& slot = factories_[static_cast<std::size_t>(index)];
        if (!slot) {
            slot = tonvel::ComPtr<IActivationFactory>::Attach(
                classes_[static_cast<std::size_t>(index)].createFactory());
        }
        slot->AddRef();
        *factory = slot.Get();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CActivationFrame::CanUnloadNow() noexcept {
    if (!factories_) return ModuleObjectCount() == 0 ? S_OK : S_FALSE;
    std::lock_guard lock(mutex_);
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (!factories_[i]) continue;
        if (OtherReferences(factories_[i].Get()) != 0) return S_FALSE;
        ++kept;
    }
    if (ModuleObjectCount() != kept) return S_FALSE;
    for (std::size_t i = 0; i < classes_.size(); ++i) factories_[i] = nullptr;
    return S_OK;
}

}  // namespace NativeAudio::Component
