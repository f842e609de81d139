// The default graphics adapter that device creation asks: the machine's (read
// through the Vulkan loader) unless the host replaced it with a scripted one.
// Also counts the devices alive, which the host reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tonvel::gpu {

class DefaultAdapter {
public:
    static DefaultAdapter& Instance();

    void UseMachine(std::string loader);
    // `bestLevel` 0 means no hardware adapter at all.
    void UseScripted(std::uint32_t bestLevel);

    // The best feature level of the adapter now chosen; 0 when there is none.
    std::uint32_t BestLevel();

    void DeviceCreated() noexcept { live_.fetch_add(1, std::memory_order_relaxed); }
    void DeviceDestroyed() noexcept { live_.fetch_sub(1, std::memory_order_acq_rel); }
    std::uint32_t LiveDevices() const noexcept { return live_.load(std::memory_order_acquire); }

private:
    DefaultAdapter();

    std::mutex mutex_;
    bool scripted_ = false;
    std::uint32_t scriptedLevel_ = 0;
    std::string loader_;
    std::atomic<std::uint32_t> live_{0};
};

}  // namespace tonvel::gpu
