// Gravik.Direct3D as an application sees it: the one-class registry, the
// feature level on scripted and real adapters, concurrent callers, and the
// unload query, apart from the audio component's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tonvel/gravik.h>

#include "platform/host/gpu_adapter.h"
#include "tests/support/component_fixture.h"

namespace {

using namespace Gravik;
using tonvel::ComPtr;
using tonvel::test::ClassNameOf;

// The adapter choice is made through free functions and outlasts a test, so the teardown puts the
// machine's adapter back for whichever test runs next. The device count is read first, while the
// test's own choice still stands.
class ProbeTest : public tonvel::test::ComponentTest {
protected:
    void TearDown() override {
        EXPECT_EQ(tonvel::host::LiveGpuDevices(), 0u) << "a device outlived its call";
        tonvel::host::UseMachineGpuAdapter();
        ComponentTest::TearDown();
    }

    std::int32_t FeatureLevel() const {
        // The start value is no level any test expects, so a call that returns S_OK without
        // writing its result shows up as a mismatch. The statics are held only for the call, which
        // lets callers expect S_OK from CanUnloadNow right afterwards.
        std::int32_t level = 0x5A5A;
        EXPECT_EQ(StaticsOf<IDirect3DStatics>(kClassDirect3D)->GetFeatureLevel(&level), S_OK);
        return level;
    }
};

// Lines of a command's standard output.
std::vector<std::string> OutputOf(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // For a line of nothing but a newline, find_last_not_of gives npos; npos + 1 wraps to 0
        // and the whole text is erased, leaving an empty string.
        text.erase(text.find_last_not_of("\r\n") + 1);
        lines.push_back(text);
    }
    // A command that fails or is not installed ends with a nonzero status, so it fails the test
    // instead of passing for empty output.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

TEST_F(ProbeTest, RegistryAnswersOnlyGravikDirect3D) {
    ComPtr<IActivationFactory> factory = Lib().Factory(kClassDirect3D);
    EXPECT_EQ(ClassNameOf(factory.Get()), u"Gravik.__Direct3DActivationFactory");
    ComPtr<IDirect3DStatics> statics;
    EXPECT_EQ(factory.As(&statics), S_OK);

    ComPtr<IInspectable> first, second;
    ASSERT_EQ(factory->ActivateInstance(first.Put()), S_OK);
    ASSERT_EQ(factory->ActivateInstance(second.Put()), S_OK);
    EXPECT_NE(first.Get(), second.Get()) << "each activation makes a new instance";
    EXPECT_EQ(ClassNameOf(first.Get()), u"Gravik.Direct3D");
    ComPtr<IDirect3D> instance;
    EXPECT_EQ(first.As(&instance), S_OK);
    ComPtr<IDirect3DStatics> instanceStatics;
    EXPECT_EQ(first.As(&instanceStatics), E_NOINTERFACE) << "the statics live on the factory";
    for (IInspectable* object : {static_cast<IInspectable*>(factory.Get()), first.Get()}) {
        // Starts at the value that is not expected, so a GetTrustLevel that writes nothing is
        // caught.
        TrustLevel trust = TrustLevel::FullTrust;
        ASSERT_EQ(object->GetTrustLevel(&trust), S_OK);
        EXPECT_EQ(trust, TrustLevel::BaseTrust);
    }

    const std::u16string_view badIds[] = {
        u"gravik.Direct3D",
        u"Gravik.direct3D",
        u"Gravik.Direct3D ",
        u"Gravik",
        u"",
        // The audio component's classes are not this library's.
        u"NativeAudio.Capture",
        u"NativeAudio.Environment",
    };
    for (auto id : badIds) {
        // A non-null marker that is never dereferenced: it proves that a failed lookup clears the
        // caller's pointer and does not just leave it alone.
        IActivationFactory* none = reinterpret_cast<IActivationFactory*>(0x1);
        EXPECT_EQ(Lib().GetActivationFactory(id, &none), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(ProbeTest, LibraryExportsExactlyTheTwoEntryPointsAndNeedsNoAudioComponent) {
    std::vector<std::string> names;
    for (const std::string& line :
         OutputOf(std::string("nm -D --defined-only ") + TONVEL_LIBRARY_PATH)) {
        // On a 64-bit target nm prints 16 hex digits, a space, the type letter, a space and the
        // name, which puts the letter at index 17. Shorter lines get an empty type and are passed
        // over.
        const std::string type = line.size() > 17 ? line.substr(17, 1) : "";
        if (type == "T" || type == "D" || type == "B" || type == "W" || type == "V" || type == "R")
            names.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    // nm's order is not part of the check; sorting puts DllCanUnloadNow before
    // DllGetActivationFactory, as in the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetActivationFactory"}));

    bool needsPlatform = false;
    for (const std::string& line : OutputOf(std::string("readelf -d ") + TONVEL_LIBRARY_PATH)) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        // The dot matters: "libTonvel.so" does not occur in "libTonvelPlatform.so", so the
        // platform dependency required below does not trip this check.
        EXPECT_EQ(line.find("libTonvel.so"), std::string::npos) << line;
        needsPlatform |= line.find("libTonvelPlatform.so") != std::string::npos;
    }
    EXPECT_TRUE(needsPlatform);
}

TEST_F(ProbeTest, ScriptedAdapterGivesItsBestLevelAndNoneGivesMinusOne) {
    struct TCase {
        std::uint32_t bestLevel;  // 0: no adapter
        std::int32_t expected;
    };
    // The two ends are also given in decimal, as an application would see the signed number:
    // 0x9100 is 37120 and 0xb100 is 45312.
    const TCase cases[] = {
        {0x9100, 37120},
        {0x9200, 0x9200},
        {0x9300, 0x9300},
        {0xa000, 0xa000},
        {0xa100, 0xa100},
        {0xb000, 0xb000},
        {0xb100, 45312},
        {0, -1},
        // A level the list does not name is answered with the highest below it.
        {0xa800, 0xa100},
        // Below every candidate.
        {0x9000, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.bestLevel);
        if (c.bestLevel == 0)
            tonvel::host::UseNoGpuAdapter();
        else
            tonvel::host::UseScriptedGpuAdapter(c.bestLevel);
        EXPECT_EQ(FeatureLevel(), c.expected);
        EXPECT_EQ(tonvel::host::LiveGpuDevices(), 0u) << "the device is released within the call";
        EXPECT_EQ(Lib().CanUnloadNow(), S_OK) << "the call leaves no object of ours alive";
    }
}

TEST_F(ProbeTest, NullResultIsANullReference) {
    // With an adapter that would give a level, the null pointer is the only thing left that can
    // fail.
    tonvel::host::UseScriptedGpuAdapter(0xb100);
    EXPECT_EQ(StaticsOf<IDirect3DStatics>(kClassDirect3D)->GetFeatureLevel(nullptr), E_POINTER);
}

TEST_F(ProbeTest, ConcurrentCallsAgree) {
    struct TCase {
        const char* what;
        void (*use)();
        std::int32_t expected;
    };
    const TCase cases[] = {
        {"scripted 10.1", [] { tonvel::host::UseScriptedGpuAdapter(0xa100); }, 0xa100},
        {"no adapter", [] { tonvel::host::UseNoGpuAdapter(); }, -1},
        {"machine", [] { tonvel::host::UseMachineGpuAdapter(FAKE_VULKAN_LOADER_PATH); }, 0xa100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The adapter is chosen before any thread starts, so all 400 calls of a case run against
        // the same choice.
        c.use();
        auto statics = StaticsOf<IDirect3DStatics>(kClassDirect3D);
        constexpr int kThreads = 4, kCalls = 100;
        // One list per thread, with the outer vector sized up front and not resized later, so the
        // threads can append without a lock.
        std::vector<std::vector<std::int32_t>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    std::int32_t level = 0;
                    // A failed call is recorded as 0, which no case expects, so it breaks the
                    // comparison made after the joins.
                    if (statics->GetFeatureLevel(&level) != S_OK) level = 0;
                    seen[static_cast<std::size_t>(t)].push_back(level);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (const auto& levels : seen)
            EXPECT_EQ(levels, std::vector<std::int32_t>(kCalls, c.expected));
    }
}

TEST_F(ProbeTest, MachinePathTakesTheFirstHardwareDeviceAndDestroysItsInstance) {
    // Kept loaded here so its instance count can be read between the calls.
    void* fake = dlopen(FAKE_VULKAN_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    // dlopen of a library that is already loaded gives the same copy, so this counter is the one
    // the platform's calls move when they load the same path.
    auto liveInstances = reinterpret_cast<int (*)()>(dlsym(fake, "FakeVulkanLiveInstances"));
    ASSERT_NE(liveInstances, nullptr);
    tonvel::host::UseMachineGpuAdapter(FAKE_VULKAN_LOADER_PATH);
    // The CPU device listed first would give 11.1; the GPU lacks tessellation.
    EXPECT_EQ(FeatureLevel(), 0xa100);
    EXPECT_EQ(tonvel::host::DefaultGpuAdapterLevel(), 0xa100u);
    EXPECT_EQ(liveInstances(), 0);
    dlclose(fake);
}

TEST_F(ProbeTest, MachineWithoutVulkanLoaderHasNoHardwareDevice) {
    tonvel::host::UseMachineGpuAdapter("libtonvel-no-such-vulkan-loader.so.1");
    // FeatureLevel also checks for S_OK, so a missing loader has to be reported as -1 and not as a
    // failed call.
    EXPECT_EQ(FeatureLevel(), -1);
}

TEST_F(ProbeTest, MachinePathAgreesWithThePlatformAndGivesMinusOneWithoutAGpu) {
    tonvel::host::UseMachineGpuAdapter();
    const std::uint32_t platformLevel = tonvel::host::DefaultGpuAdapterLevel();
    const std::int32_t level = FeatureLevel();
    // The platform says "no adapter" with 0 and the component with -1, so the two are matched up
    // before comparing.
    EXPECT_EQ(level, platformLevel ? static_cast<std::int32_t>(platformLevel) : -1);
    // Without a render node no hardware device can be driven.
    if (!std::filesystem::exists("/dev/dri")) {
        EXPECT_EQ(level, -1);
    }
}

TEST_F(ProbeTest, UnloadQueryFollowsLiveObjectsApartFromTheAudioComponent) {
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK);
    tonvel::client::Library audio(AUDIO_LIBRARY_PATH);
    ComPtr<IActivationFactory> factory = Lib().Factory(kClassDirect3D);
    EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "the application holds a factory";
    EXPECT_EQ(audio.CanUnloadNow(), S_OK) << "the audio component counts only its own objects";
    ComPtr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.Put()), S_OK);
    // Only the instance is left now, which shows that it keeps the library in use without its
    // factory.
    factory = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "the application holds an instance";
    instance = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK);

    // The same check the other way round: an audio object must hold back the audio library alone.
    ComPtr<IActivationFactory> audioFactory = audio.Factory(u"NativeAudio.Environment");
    EXPECT_EQ(audio.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK) << "the probe counts only its own objects";
    audioFactory = nullptr;
    EXPECT_EQ(audio.CanUnloadNow(), S_OK);
    // The factory was released by the query; a new lookup makes a working one.
    tonvel::host::UseScriptedGpuAdapter(0xb000);
    EXPECT_EQ(FeatureLevel(), 0xb000);
}

}  // namespace
