#include "platform/gpu/default_adapter.h"

#include "platform/gpu/vulkan_adapter.h"

namespace tonvel::gpu {

DefaultAdapter& DefaultAdapter::Instance() {
    static DefaultAdapter adapter;
    return adapter;
}

DefaultAdapter::DefaultAdapter() : loader_(kVulkanLoader) {}

void DefaultAdapter::UseMachine(std::string loader) {
    std::lock_guard lock(mutex_);
    scripted_ = false;
    loader_ = std::move(loader);
}

void DefaultAdapter::UseScripted(std::uint32_t bestLevel) {
    std::lock_guard lock(mutex_);
    scripted_ = true;
    scriptedLevel_ = bestLevel;
}

std::uint32_t DefaultAdapter::BestLevel() {
    std::string loader;
    {
        std::lock_guard lock(mutex_);
        if (scripted_) return scriptedLevel_;
        loader = loader_;
    }
    // The machine is asked afresh each time, outside the lock: an adapter can
    // come and go, and concurrent callers need not wait for each other.
    const auto caps = ReadVulkanAdapter(loader);
    return caps ? BestFeatureLevel(*caps) : 0;
}

}  // namespace tonvel::gpu
