// The module keeps one factory per class once asked for it, so repeated
// lookups hand out the same object. Kept factories are the module's own
// references: the unload query treats a factory that only the module holds as
// not alive, releases them all and answers "can unload".
#include "component/module.h"

#include <array>
#include <atomic>
#include <mutex>

#include <tonvel/com_ptr.h>

#include "component/class_registry.h"
#include "platform/rt/hstring.h"

namespace NativeAudio::Component {

namespace {

std::atomic<std::uint32_t> gObjectCount{0};

struct TFactoryCache {
    std::mutex mutex;
    std::array<tonvel::ComPtr<IActivationFactory>, 8> factories;
};

TFactoryCache& Cache() {
    static TFactoryCache cache;  // released when the library unloads
    return cache;
}

// References held on `factory` besides the module's own.
std::uint32_t OtherReferences(IActivationFactory* factory) {
    factory->AddRef();
    return factory->Release() - 1;
}

}  // namespace

std::uint32_t ModuleObjectCount() noexcept { return gObjectCount.load(std::memory_order_acquire); }
void ModuleObjectAdded() noexcept { gObjectCount.fetch_add(1, std::memory_order_relaxed); }
void ModuleObjectRemoved() noexcept { gObjectCount.fetch_sub(1, std::memory_order_acq_rel); }

HRESULT GetActivationFactory(HSTRING classId, IActivationFactory** factory) noexcept {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    int index = FindClass(tonvel::rt::HString::ViewOf(classId));
    if (index < 0) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        TFactoryCache& cache = Cache();
        std::lock_guard lock(cache.mutex);
        auto& slot = cache.factories[static_cast<std::size_t>(index)];
        if (!slot) slot = tonvel::ComPtr<IActivationFactory>::Attach(ClassRegistry()[index].createFactory());
        slot->AddRef();
        *factory = slot.Get();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CanUnloadNow() noexcept {
    TFactoryCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    std::uint32_t kept = 0;
    for (auto& factory : cache.factories) {
        if (!factory) continue;
        if (OtherReferences(factory.Get()) != 0) return S_FALSE;
        ++kept;
    }
    if (ModuleObjectCount() != kept) return S_FALSE;
    for (auto& factory : cache.factories) factory = nullptr;
    return S_OK;
}

}  // namespace NativeAudio::Component
