// Feature levels from what a Vulkan adapter offers. Each level needs all that
// the levels below it need, plus its own row; the rows name the Vulkan feature
// or limit that carries what the level adds to the graphics pipeline:
//
//   9.1   a hardware device, block-compressed textures (BC1-3 are required at
//         every level), 2D textures of 2048
//   9.2   32-bit index buffers, occlusion queries with exact counts
//   9.3   2D textures of 4096, four render targets
//   10.0  Vulkan 1.1, geometry shaders, 2D textures of 8192, eight render
//         targets
//   10.1  cube-map arrays, independent blend per target, per-sample shading
//   11.0  tessellation, indirect draws with a first instance, 2D textures of
//         16384, compute groups of 1024 threads
//   11.1  output-merger logic operations, stores and atomics (unordered
//         access) in pixel and in vertex-pipeline shaders
//
// The table is deliberately conservative: a feature missing lowers the level
// rather than claiming one that the application could then fail to create.
#include <iterator>

#include "platform/gpu/gpu_capabilities.h"

namespace tonvel::gpu {

namespace {

struct TLevelNeeds {
    std::uint32_t level;
    bool (*met)(const TGpuCapabilities&);
};

bool AtLeastApi(const TGpuCapabilities& c, std::uint32_t major, std::uint32_t minor) {
    return c.apiMajor > major || (c.apiMajor == major && c.apiMinor >= minor);
}

// Lowest first; each row is checked only once every row below it holds.
constexpr TLevelNeeds kLevels[] = {
    {0x9100,
     [](const TGpuCapabilities& c) {
         return AtLeastApi(c, 1, 0) && c.textureCompressionBc && c.maxImageDimension2D >= 2048 &&
                c.maxColorAttachments >= 1;
     }},
    {0x9200,
     [](const TGpuCapabilities& c) { return c.fullDrawIndexUint32 && c.occlusionQueryPrecise; }},
    {0x9300,
     [](const TGpuCapabilities& c) {
         return c.maxImageDimension2D >= 4096 && c.maxColorAttachments >= 4;
     }},
    {0xa000,
     [](const TGpuCapabilities& c) {
         return AtLeastApi(c, 1, 1) && c.geometryShader && c.maxImageDimension2D >= 8192 &&
                c.maxColorAttachments >= 8;
     }},
    {0xa100,
     [](const TGpuCapabilities& c) {
         return c.imageCubeArray && c.independentBlend && c.sampleRateShading;
     }},
    {0xb000,
     [](const TGpuCapabilities& c) {
         return c.tessellationShader && c.drawIndirectFirstInstance &&
                c.maxImageDimension2D >= 16384 && c.maxComputeWorkGroupInvocations >= 1024;
     }},
    {0xb100,
     [](const TGpuCapabilities& c) {
         return c.logicOp && c.fragmentStoresAndAtomics && c.vertexPipelineStoresAndAtomics;
     }},
};

}  // namespace

std::uint32_t BestFeatureLevel(const TGpuCapabilities& caps) noexcept {
    std::uint32_t best = 0;
    for (const TLevelNeeds& row : kLevels) {
        if (!row.met(caps)) break;
        best = row.level;
    }
    return best;
}

}  // namespace tonvel::gpu
