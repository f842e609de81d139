// What the platform reads of a graphics adapter, in its own terms, and the
// table that turns it into the best feature level the adapter supports.
#pragma once

#include <cstdint>

namespace tonvel::gpu {

struct TGpuCapabilities {
    std::uint32_t apiMajor = 0;  // the Vulkan version usable on the device
    std::uint32_t apiMinor = 0;
    // Device features.
    bool textureCompressionBc = false;
    bool fullDrawIndexUint32 = false;
    bool occlusionQueryPrecise = false;
    bool geometryShader = false;
    bool imageCubeArray = false;
    bool independentBlend = false;
    bool sampleRateShading = false;
    bool tessellationShader = false;
    bool drawIndirectFirstInstance = false;
    bool logicOp = false;
    bool fragmentStoresAndAtomics = false;
    bool vertexPipelineStoresAndAtomics = false;
    // Device limits.
    std::uint32_t maxImageDimension2D = 0;
    std::uint32_t maxColorAttachments = 0;
    std::uint32_t maxComputeWorkGroupInvocations = 0;
};

// The highest feature level number (0xb100 for 11.1 ... 0x9100 for 9.1) whose
// needs the adapter meets, or 0 when it meets not even 9.1's.
std::uint32_t BestFeatureLevel(const TGpuCapabilities& caps) noexcept;

}  // namespace tonvel::gpu
