// Handles passed back by the application are checked before they are used.
#include <gtest/gtest.h>

#include <tonvel/client.h>

#include "component/component_object.h"
#include "device/initialization_finished_event.h"
#include "platform/rt/boundary.h"

namespace {

using NativeAudio::AudioDevice::InitializationFinishedEvent;
using NativeAudio::Component::CastArgument;
using NativeAudio::Component::ModuleObjectCount;

// Checks that CastArgument accepts an object of the component's own class, refuses a client-made
// object with E_NOINTERFACE and refuses null with E_POINTER. AbiCall runs each cast and hands back
// the outcome as an HRESULT. The module's object count is compared before, during and after the
// inner scope to show that the event is counted and then released.
class ForeignObject final
    : public tonvel::client::InspectableImplements<ForeignObject, IInspectable> {};

TEST(CastArgumentTest, OnlyTheComponentsOwnClassPasses) {
    std::uint32_t before = ModuleObjectCount();
    {
        auto event = tonvel::ComPtr<NativeAudio::IInitializationFinishedEvent>::Attach(
            new InitializationFinishedEvent);
        EXPECT_EQ(ModuleObjectCount(), before + 1);
        InitializationFinishedEvent* cast = nullptr;
        EXPECT_EQ(tonvel::rt::AbiCall(
                      [&] { cast = CastArgument<InitializationFinishedEvent>(event.Get()); }),
                  S_OK);
        EXPECT_EQ(static_cast<NativeAudio::IInitializationFinishedEvent*>(cast), event.Get());

        auto foreign = tonvel::client::Make<ForeignObject>();
        EXPECT_EQ(
            tonvel::rt::AbiCall([&] { CastArgument<InitializationFinishedEvent>(foreign.Get()); }),
            E_NOINTERFACE);
        EXPECT_EQ(tonvel::rt::AbiCall([&] { CastArgument<InitializationFinishedEvent>(nullptr); }),
                  E_POINTER);
        // Only the test's own reference is left, so the refused cast kept none.
        EXPECT_EQ(foreign->References(), 1u);
    }
    EXPECT_EQ(ModuleObjectCount(), before);
}

}  // namespace
