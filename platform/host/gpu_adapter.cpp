// The host's levers over the default adapter, forwarded to the platform's
// graphics part that owns the state.
#include "platform/host/gpu_adapter.h"

#include "platform/gpu/default_adapter.h"

namespace tonvel::host {

void UseMachineGpuAdapter(const char* vulkanLoader) {
    gpu::DefaultAdapter::Instance().UseMachine(vulkanLoader ? vulkanLoader : "");
}

void UseScriptedGpuAdapter(std::uint32_t bestLevel) {
    gpu::DefaultAdapter::Instance().UseScripted(bestLevel);
}

void UseNoGpuAdapter() {
    gpu::DefaultAdapter::Instance().UseScripted(0);
}

std::uint32_t DefaultGpuAdapterLevel() {
    return gpu::DefaultAdapter::Instance().BestLevel();
}

std::uint32_t BestFeatureLevelOf(const TGpuCapabilities& capabilities) {
    return gpu::BestFeatureLevel(capabilities);
}

std::uint32_t LiveGpuDevices() {
    return gpu::DefaultAdapter::Instance().LiveDevices();
}

}  // namespace tonvel::host
