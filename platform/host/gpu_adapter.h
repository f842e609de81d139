// The host's control of the default graphics adapter: for tests and the
// tonvel tool only. Engine code meets the adapter through the device-creation
// contract (probe/d3d11_services.h) alone.
//
// By default device creation asks the machine: the Vulkan loader, loaded at
// run time, and its first physical device that is a discrete, integrated or
// virtual GPU, whose features and limits map to a feature level by
// BestFeatureLevelOf. A host can replace that with a scripted adapter.
#pragma once

#include <cstdint>

#include <tonvel/rt_base.h>

#include "platform/gpu/gpu_capabilities.h"

namespace tonvel::host {

using gpu::TGpuCapabilities;

// The machine's adapter, read through `vulkanLoader` (a library name or path
// for the dynamic loader; one that cannot be loaded means no hardware device).
TONVEL_PLATFORM_API void UseMachineGpuAdapter(const char* vulkanLoader = "libvulkan.so.1");
// A scripted adapter whose best feature level is `bestLevel` (0x9100 ... 0xb100;
// it supports every level up to that one).
TONVEL_PLATFORM_API void UseScriptedGpuAdapter(std::uint32_t bestLevel);
// No hardware adapter at all.
TONVEL_PLATFORM_API void UseNoGpuAdapter();

// The best feature level the adapter now chosen supports; 0 when there is none.
TONVEL_PLATFORM_API std::uint32_t DefaultGpuAdapterLevel();
// The feature-level table: the best level of an adapter with these
// capabilities, 0 when it meets not even 9.1's needs.
TONVEL_PLATFORM_API std::uint32_t BestFeatureLevelOf(const TGpuCapabilities& capabilities);

// Devices (and immediate contexts' devices) created and not yet released.
TONVEL_PLATFORM_API std::uint32_t LiveGpuDevices();

}  // namespace tonvel::host
