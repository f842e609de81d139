// Reading the adapter through the Vulkan loader, loaded at run time so that a
// machine without it simply has no hardware device. Each call makes its own
// instance and tears it down, so concurrent callers share nothing but the
// loader, which is safe for that and stays loaded once opened.
#include "platform/gpu/vulkan_adapter.h"

#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tonvel::gpu {

namespace {

// The loader named `name`, opened on first use and kept for the process, as
// an application keeps its loader: opening and closing it on every call (and
// from several threads) would map it again and again for no gain.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& name) : handle_(Open(name)) {}
    void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

private:
    static void* Open(const std::string& name) {
        static std::mutex mutex;
        static auto* opened = new std::map<std::string, void*>;  // never destroyed
        std::lock_guard lock(mutex);
        auto found = opened->find(name);
        if (found != opened->end()) return found->second;
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A loader that is missing now may be installed later: only a
        // library that opened is kept.
        if (handle) opened->emplace(name, handle);
        return handle;
    }

    void* handle_;
};

class Instance {
public:
    Instance(PFN_vkGetInstanceProcAddr getProc, std::uint32_t apiVersion) {
        auto create = reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance"));
        if (!create) return;
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "Gravik";
        app.apiVersion = apiVersion;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        if (create(&info, nullptr, &instance_) != VK_SUCCESS) {
            instance_ = VK_NULL_HANDLE;
            return;
        }
        destroy_ = reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance_, "vkDestroyInstance"));
    }
    ~Instance() {
        if (instance_ && destroy_) destroy_(instance_, nullptr);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    VkInstance Get() const noexcept { return instance_; }

private:
    VkInstance instance_ = VK_NULL_HANDLE;
    PFN_vkDestroyInstance destroy_ = nullptr;
};

bool IsHardware(VkPhysicalDeviceType type) {
    return type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ||
           type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ||
           type == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
}

TGpuCapabilities CapabilitiesOf(const VkPhysicalDeviceProperties& properties,
                                const VkPhysicalDeviceFeatures& features,
                                std::uint32_t instanceVersion) {
    // The device can be used only up to the version the instance was made for.
    const std::uint32_t usable = std::min(properties.apiVersion, instanceVersion);
    TGpuCapabilities caps;
    caps.apiMajor = VK_API_VERSION_MAJOR(usable);
    caps.apiMinor = VK_API_VERSION_MINOR(usable);
    caps.textureCompressionBc = features.textureCompressionBC;
    caps.fullDrawIndexUint32 = features.fullDrawIndexUint32;
    caps.occlusionQueryPrecise = features.occlusionQueryPrecise;
    caps.geometryShader = features.geometryShader;
    caps.imageCubeArray = features.imageCubeArray;
    caps.independentBlend = features.independentBlend;
    caps.sampleRateShading = features.sampleRateShading;
    caps.tessellationShader = features.tessellationShader;
    caps.drawIndirectFirstInstance = features.drawIndirectFirstInstance;
    caps.logicOp = features.logicOp;
    caps.fragmentStoresAndAtomics = features.fragmentStoresAndAtomics;
    caps.vertexPipelineStoresAndAtomics = features.vertexPipelineStoresAndAtomics;
    caps.maxImageDimension2D = properties.limits.maxImageDimension2D;
    caps.maxColorAttachments = properties.limits.maxColorAttachments;
    caps.maxComputeWorkGroupInvocations = properties.limits.maxComputeWorkGroupInvocations;
    return caps;
}

}  // namespace

std::optional<TGpuCapabilities> ReadVulkanAdapter(const std::string& loader) {
    if (loader.empty()) return std::nullopt;  // the dynamic loader would give the program itself
    LoadedLibrary library(loader);
    auto getProc =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(library.Symbol("vkGetInstanceProcAddr"));
    if (!getProc) return std::nullopt;

    // A 1.0 loader refuses any other version in the application info.
    std::uint32_t instanceVersion = VK_API_VERSION_1_0;
    if (auto enumerateVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
            getProc(nullptr, "vkEnumerateInstanceVersion"));
        enumerateVersion && enumerateVersion(&instanceVersion) != VK_SUCCESS) {
        instanceVersion = VK_API_VERSION_1_0;
    }
    instanceVersion = std::min<std::uint32_t>(instanceVersion, VK_API_VERSION_1_3);

    Instance instance(getProc, instanceVersion);
    if (!instance.Get()) return std::nullopt;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        getProc(instance.Get(), "vkEnumeratePhysicalDevices"));
    auto getProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        getProc(instance.Get(), "vkGetPhysicalDeviceProperties"));
    auto getFeatures = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(
        getProc(instance.Get(), "vkGetPhysicalDeviceFeatures"));
    if (!enumerate || !getProperties || !getFeatures) return std::nullopt;

    std::uint32_t count = 0;
    if (enumerate(instance.Get(), &count, nullptr) != VK_SUCCESS || count == 0) return std::nullopt;
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult listed = enumerate(instance.Get(), &count, devices.data());
    if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return std::nullopt;
    devices.resize(count);

    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        getProperties(device, &properties);
        if (!IsHardware(properties.deviceType)) continue;
        VkPhysicalDeviceFeatures features{};
        getFeatures(device, &features);
        return CapabilitiesOf(properties, features, instanceVersion);
    }
    return std::nullopt;
}

}  // namespace tonvel::gpu
