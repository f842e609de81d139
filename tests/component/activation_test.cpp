// The component as an application sees it: factories by class id, activation,
// the base interfaces every object answers, and the unload query.
#include <gtest/gtest.h>

#include "tests/support/component_fixture.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;
using tonvel::test::ClassNameOf;

// Checks what an application can observe through the library: looking up a factory by class id,
// activating instances, querying interfaces and asking whether the library may unload. The tests
// reach the library through the fixture's Lib() and hold results in ComPtr, whose lifetimes are
// part of what is tested, since a live factory or instance changes the unload answer. The table
// below drives the per-class checks. The last test inspects the library file itself for its
// exported symbols.
struct TClassCase {
    std::u16string_view classId;
    std::u16string_view factoryName;
    bool activatable;
};

// Rows marked false still have a factory, but its ActivateInstance must answer E_NOTIMPL and leave
// the result null.
const TClassCase kClasses[] = {
    {kClassInitializationFinishedEvent,
     u"NativeAudio.AudioDevice.__InitializationFinishedEventActivationFactory", true},
    {kClassIppImplementation, u"NativeAudio.__IppImplementationActivationFactory", true},
    {kClassCapture, u"NativeAudio.__CaptureActivationFactory", false},
    {kClassEnvironment, u"NativeAudio.__EnvironmentActivationFactory", true},
    {kClassCCodecs, u"NativeAudio.__CCodecsActivationFactory", true},
    {kClassPlayout, u"NativeAudio.__PlayoutActivationFactory", false},
    {kClassRender, u"NativeAudio.__RenderActivationFactory", false},
    {kClassEchoCanceller, u"NativeAudio.__EchoCancellerActivationFactory", false},
};

class ActivationTest : public tonvel::test::ComponentTest {};

TEST_F(ActivationTest, EveryRegisteredClassHasItsFactoryAndActivationRule) {
    for (const auto& c : kClasses) {
        SCOPED_TRACE(std::string(c.classId.begin(), c.classId.end()));
        ComPtr<IActivationFactory> factory = Lib().Factory(c.classId);
        EXPECT_EQ(ClassNameOf(factory.Get()), c.factoryName);
        // Starts at a value other than the expected one, so a GetTrustLevel that returns S_OK
        // without writing is caught.
        TrustLevel trust = TrustLevel::FullTrust;
        ASSERT_EQ(factory->GetTrustLevel(&trust), S_OK);
        EXPECT_EQ(trust, TrustLevel::BaseTrust);

        ComPtr<IInspectable> first, second;
        HRESULT hr = factory->ActivateInstance(first.Put());
        if (c.activatable) {
            ASSERT_EQ(hr, S_OK);
            // The first instance is still held here, so differing pointers prove two objects and
            // not one address used twice.
            ASSERT_EQ(factory->ActivateInstance(second.Put()), S_OK);
            EXPECT_NE(first.Get(), second.Get()) << "each activation makes a new instance";
            EXPECT_EQ(ClassNameOf(first.Get()), c.classId);
            EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "a live instance keeps the library";
        } else {
            EXPECT_EQ(hr, E_NOTIMPL);
            EXPECT_FALSE(first);
        }
    }
}

TEST_F(ActivationTest, RepeatedLookupGivesAWorkingFactoryEachTime) {
    ComPtr<ICaptureStatics> a = StaticsOf<ICaptureStatics>(kClassCapture);
    // Looked up while the first reference is alive, so equal pointers mean the same object and not
    // a new one at a freed address.
    ComPtr<ICaptureStatics> b = StaticsOf<ICaptureStatics>(kClassCapture);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(a.Get(), b.Get()) << "the module keeps and reuses the factory";
}

TEST_F(ActivationTest, UnknownOrMiscasedIdsAreNotAvailableAndStoreNothing) {
    const std::u16string_view badIds[] = {
        u"NativeAudio.capture",
        u"nativeaudio.Capture",
        u"NativeAudio.Capture ",
        u"NativeAudio.Nothing",
        u"",
        u"NativeAudio",
    };
    for (auto id : badIds) {
        // A non-null start value shows that a failed lookup writes null to the out pointer.
        IActivationFactory* factory = reinterpret_cast<IActivationFactory*>(0x1);
        EXPECT_EQ(Lib().GetActivationFactory(id, &factory), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(factory, nullptr);
    }
    tonvel::client::String id(kClassCapture);
    // Calls the export directly in order to pass a null out pointer. The id is a registered one,
    // so the null pointer is the sole cause of the error.
    auto get = reinterpret_cast<PFN_DllGetActivationFactory>(
        dlsym(Lib().Handle(), "DllGetActivationFactory"));
    EXPECT_EQ(get(id.Get(), nullptr), E_POINTER);
}

TEST_F(ActivationTest, ObjectsAnswerTheBaseInterfacesAndNothingElse) {
    ComPtr<IActivationFactory> factory = Lib().Factory(kClassEnvironment);
    ComPtr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.Put()), S_OK);
    // The factory and the instance go through the same queries. ITraceSink stands for an interface
    // neither implements, and its failed query must leave the pointer null.
    for (IInspectable* object : {static_cast<IInspectable*>(factory.Get()), instance.Get()}) {
        ComPtr<IAgileObject> agile;
        ComPtr<IWeakReferenceSource> weakSource;
        ComPtr<ITraceSink> unrelated;
        EXPECT_EQ(ComPtr<IInspectable>(object).As(&agile), S_OK);
        EXPECT_EQ(ComPtr<IInspectable>(object).As(&weakSource), S_OK);
        EXPECT_EQ(ComPtr<IInspectable>(object).As(&unrelated), E_NOINTERFACE);
        EXPECT_FALSE(unrelated);
    }
    ComPtr<IEnvironmentStatics> statics;
    EXPECT_EQ(factory.As(&statics), S_OK);

    std::uint32_t count = 0;
    IID* iids = nullptr;
    ASSERT_EQ(factory->GetIids(&count, &iids), S_OK);
    bool listsStatics = false;
    for (std::uint32_t i = 0; i < count; ++i) listsStatics |= iids[i] == IEnvironmentStatics::Iid;
    // The caller owns the array returned by GetIids and frees it with the COM allocator.
    CoTaskMemFree(iids);
    EXPECT_TRUE(listsStatics);
}

TEST_F(ActivationTest, WeakReferenceResolvesWhileTheObjectLivesThenGivesNothing) {
    ComPtr<IInspectable> instance;
    ASSERT_EQ(Lib().Factory(kClassCCodecs)->ActivateInstance(instance.Put()), S_OK);
    ComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(instance.As(&source), S_OK);
    ComPtr<IWeakReference> weak;
    ASSERT_EQ(source->GetWeakReference(weak.Put()), S_OK);
    // This interface pointer is a strong reference too. Keeping it would hold the object alive
    // after instance is cleared, and the last Resolve would still succeed.
    source = nullptr;

    ComPtr<IInspectable> strong;
    ASSERT_EQ(weak->Resolve(IInspectable::Iid, strong.Put()), S_OK);
    EXPECT_EQ(strong.Get(), instance.Get());
    strong = nullptr;
    instance = nullptr;
    // Resolving a dead object is not an error: the call returns S_OK and gives a null pointer.
    ASSERT_EQ(weak->Resolve(IInspectable::Iid, strong.Put()), S_OK);
    EXPECT_FALSE(strong) << "a dead object is never revived";
}

TEST_F(ActivationTest, UnloadQueryFollowsLiveObjects) {
    // This needs a library with no objects left over from elsewhere in the process.
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK);
    ComPtr<IActivationFactory> factory = Lib().Factory(kClassIppImplementation);
    EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "the application holds a factory";
    ComPtr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.Put()), S_OK);
    // Dropping the factory first shows that the instance alone keeps the library loaded.
    factory = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_FALSE) << "the application holds an instance";
    instance = nullptr;
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK);
    // The factories were released by the query; a new lookup makes a new one.
    EXPECT_TRUE(Lib().Factory(kClassIppImplementation));
}

TEST(ExportsTest, LibraryExportsExactlyTheTwoEntryPoints) {
    std::string command = std::string("nm -D --defined-only ") + TONVEL_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        auto space = text.find_last_of(' ');
        // For a 64-bit library nm prints 16 hex digits, a space and then the type letter, which is
        // therefore at index 17, as in "0000000000001139 T name". Shorter lines get an empty type
        // and are skipped.
        std::string type = text.size() > 17 ? text.substr(17, 1) : "";
        std::string name = text.substr(space + 1);
        name.erase(name.find_last_not_of("\r\n") + 1);
        // Text and data symbols are exports; ignore the loader's own markers.
        if (type == "T" || type == "D" || type == "B" || type == "W" || type == "V" || type == "R")
            names.push_back(name);
    }
    // The exit status tells a failed nm run from a library without exports.
    ASSERT_EQ(pclose(pipe), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetActivationFactory"}));
}

}  // namespace
