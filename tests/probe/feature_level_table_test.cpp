// The table from a Vulkan adapter's capabilities to its best feature level.
#include <gtest/gtest.h>

#include "platform/host/gpu_adapter.h"

namespace {

using tonvel::host::BestFeatureLevelOf;
using tonvel::host::TGpuCapabilities;

// A current desktop GPU: everything every row needs.
TGpuCapabilities FullAdapter() {
    TGpuCapabilities c;
    // The "Vulkan 1.0" case below only zeroes the minor number, so it relies on the major being 1
    // here.
    c.apiMajor = 1;
    c.apiMinor = 3;
    c.textureCompressionBc = c.fullDrawIndexUint32 = c.occlusionQueryPrecise = true;
    c.geometryShader = c.imageCubeArray = c.independentBlend = c.sampleRateShading = true;
    c.tessellationShader = c.drawIndirectFirstInstance = true;
    c.logicOp = c.fragmentStoresAndAtomics = c.vertexPipelineStoresAndAtomics = true;
    // These three limits must stay above what the cases lower them to (8192, 4 and 512), or those
    // cases would change nothing.
    c.maxImageDimension2D = 32768;
    c.maxColorAttachments = 8;
    c.maxComputeWorkGroupInvocations = 1024;
    return c;
}

// Each case starts from the full adapter and changes one thing; the expected level is the highest
// whose own row and all rows under it still hold. Without tessellation, 0xb000 and 0xb100 are lost
// and 0xa100 is left. A result of 0 means that not even 0x9100 is reached.
TEST(FeatureLevelTableTest, EachMissingNeedCapsTheLevelBelowIt) {
    struct TCase {
        const char* what;
        void (*change)(TGpuCapabilities&);
        std::uint32_t expected;
    };
    const TCase cases[] = {
        {"everything", [](TGpuCapabilities&) {}, 0xb100},
        {"no logic ops", [](TGpuCapabilities& c) { c.logicOp = false; }, 0xb000},
        {"no vertex-stage stores",
         [](TGpuCapabilities& c) { c.vertexPipelineStoresAndAtomics = false; }, 0xb000},
        {"no tessellation", [](TGpuCapabilities& c) { c.tessellationShader = false; }, 0xa100},
        {"8192 textures", [](TGpuCapabilities& c) { c.maxImageDimension2D = 8192; }, 0xa100},
        {"512 compute threads", [](TGpuCapabilities& c) { c.maxComputeWorkGroupInvocations = 512; },
         0xa100},
        {"no cube arrays", [](TGpuCapabilities& c) { c.imageCubeArray = false; }, 0xa000},
        {"no geometry shaders", [](TGpuCapabilities& c) { c.geometryShader = false; }, 0x9300},
        {"Vulkan 1.0", [](TGpuCapabilities& c) { c.apiMinor = 0; }, 0x9300},
        {"four render targets", [](TGpuCapabilities& c) { c.maxColorAttachments = 4; }, 0x9300},
        {"2048 textures", [](TGpuCapabilities& c) { c.maxImageDimension2D = 2048; }, 0x9200},
        {"16-bit indices only", [](TGpuCapabilities& c) { c.fullDrawIndexUint32 = false; }, 0x9100},
        {"no block compression", [](TGpuCapabilities& c) { c.textureCompressionBc = false; }, 0},
        {"no Vulkan version", [](TGpuCapabilities& c) { c.apiMajor = c.apiMinor = 0; }, 0},
        // A later row met does not lift a level whose own row failed.
        {"no precise occlusion but all else",
         [](TGpuCapabilities& c) { c.occlusionQueryPrecise = false; }, 0x9100},
        {"Vulkan 2.0",
         [](TGpuCapabilities& c) {
             // A check of the minor number alone would drop this to 0x9300, as it does for Vulkan
             // 1.0, so the major has to be compared first.
             c.apiMajor = 2;
             c.apiMinor = 0;
         },
         0xb100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, or one case's loss would carry over into the next.
        TGpuCapabilities caps = FullAdapter();
        c.change(caps);
        EXPECT_EQ(BestFeatureLevelOf(caps), c.expected);
    }
    EXPECT_EQ(BestFeatureLevelOf(TGpuCapabilities{}), 0u);
}

}  // namespace
