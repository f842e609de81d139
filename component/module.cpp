#include "component/module.h"

#include <atomic>

namespace NativeAudio::Component {

namespace {

std::atomic<std::uint32_t> gObjectCount{0};

}  // namespace

std::uint32_t ModuleObjectCount() noexcept {
    return gObjectCount.load(std::memory_order_acquire);
}
void ModuleObjectAdded() noexcept {
    gObjectCount.fetch_add(1, std::memory_order_relaxed);
}
void ModuleObjectRemoved() noexcept {
    gObjectCount.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace NativeAudio::Component
