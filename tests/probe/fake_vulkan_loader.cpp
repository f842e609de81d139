// A stand-in for the Vulkan loader, loaded by path in place of libvulkan.so.1:
// a 1.1 instance with a CPU implementation listed first and an integrated GPU
// (Vulkan 1.2, everything but tessellation) second. It counts its live
// instances so a test can see that the platform destroys what it made.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> gLiveInstances{0};
// Handles only need to be distinct and non-null.
int gInstanceTag, gCpuTag, gGpuTag;

VkPhysicalDevice Cpu() {
    return reinterpret_cast<VkPhysicalDevice>(&gCpuTag);
}
VkPhysicalDevice Gpu() {
    return reinterpret_cast<VkPhysicalDevice>(&gGpuTag);
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceVersion(std::uint32_t* version) {
    *version = VK_API_VERSION_1_1;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks*, VkInstance* instance) {
    // A 1.1 loader takes any version; the platform must not ask beyond it.
    if (!info->pApplicationInfo || info->pApplicationInfo->apiVersion > VK_API_VERSION_1_1)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    *instance = reinterpret_cast<VkInstance>(&gInstanceTag);
    ++gLiveInstances;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance, const VkAllocationCallbacks*) {
    --gLiveInstances;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance, std::uint32_t* count,
                                                        VkPhysicalDevice* devices) {
    if (!devices) {
        *count = 2;
        return VK_SUCCESS;
    }
    const VkPhysicalDevice all[] = {Cpu(), Gpu()};
    const std::uint32_t n = *count < 2 ? *count : 2;
    for (std::uint32_t i = 0; i < n; ++i) devices[i] = all[i];
    *count = n;
    return n < 2 ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetProperties(VkPhysicalDevice device,
                                         VkPhysicalDeviceProperties* properties) {
    std::memset(properties, 0, sizeof *properties);
    properties->apiVersion = VK_API_VERSION_1_2;
    properties->deviceType =
        device == Cpu() ? VK_PHYSICAL_DEVICE_TYPE_CPU : VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    properties->limits.maxImageDimension2D = 16384;
    properties->limits.maxColorAttachments = 8;
    properties->limits.maxComputeWorkGroupInvocations = 1024;
}

VKAPI_ATTR void VKAPI_CALL GetFeatures(VkPhysicalDevice device,
                                       VkPhysicalDeviceFeatures* features) {
    // Every feature is on: only the CPU device has tessellation, so a probe
    // that takes the CPU device reports 11.1 instead of 10.1.
    std::memset(features, 0, sizeof *features);
    auto* flags = reinterpret_cast<VkBool32*>(features);
    for (std::size_t i = 0; i < sizeof *features / sizeof(VkBool32); ++i) flags[i] = VK_TRUE;
    if (device == Gpu()) features->tessellationShader = VK_FALSE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int FakeVulkanLiveInstances() {
    return gLiveInstances.load();
}

extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    struct TEntry {
        const char* name;
        bool global;  // asked for with a null instance
        PFN_vkVoidFunction function;
    };
    const TEntry entries[] = {
        {"vkEnumerateInstanceVersion", true,
         reinterpret_cast<PFN_vkVoidFunction>(&EnumerateInstanceVersion)},
        {"vkCreateInstance", true, reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
        {"vkDestroyInstance", false, reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
        {"vkEnumeratePhysicalDevices", false,
         reinterpret_cast<PFN_vkVoidFunction>(&EnumeratePhysicalDevices)},
        {"vkGetPhysicalDeviceProperties", false,
         reinterpret_cast<PFN_vkVoidFunction>(&GetProperties)},
        {"vkGetPhysicalDeviceFeatures", false, reinterpret_cast<PFN_vkVoidFunction>(&GetFeatures)},
    };
    for (const TEntry& entry : entries)
        if (std::strcmp(entry.name, name) == 0 && entry.global == (instance == VK_NULL_HANDLE))
            return entry.function;
    return nullptr;
}
