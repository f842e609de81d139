// The machine's graphics adapter as the Vulkan loader reports it.
#pragma once

#include <optional>
#include <string>

#include "platform/gpu/gpu_capabilities.h"

namespace tonvel::gpu {

inline constexpr const char* kVulkanLoader = "libvulkan.so.1";

// The capabilities of the first physical device that is a discrete,
// integrated or virtual GPU; nothing when the loader cannot be loaded, no
// instance can be made, or there is no such device (a CPU implementation is
// not hardware). The loader is loaded for the call and unloaded after it.
std::optional<TGpuCapabilities> ReadVulkanAdapter(const std::string& loader);

}  // namespace tonvel::gpu
