// The activation-completion event class through the ABI: handler tokens and
// the closed state.
#include <gtest/gtest.h>

#include "tests/support/component_fixture.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

// Tests the event class through its ABI: registering and removing handlers, and the refusals after
// Close. NewEvent activates an instance through the factory and queries it for the event
// interface. The handler's reference count is the main instrument, because it shows when the event
// takes and drops its references.
class CountingHandler final
    : public tonvel::client::Implements<CountingHandler, IInitializationFinishedHandler> {
public:
    HRESULT Invoke(std::int32_t result) override {
        last = result;
        ++calls;
        return S_OK;
    }
    int calls = 0;
    std::int32_t last = 0;
};

class EventClassTest : public tonvel::test::ComponentTest {
protected:
    ComPtr<IInitializationFinishedEvent> NewEvent() {
        ComPtr<IInspectable> instance;
        tonvel::client::Check(
            Lib().Factory(kClassInitializationFinishedEvent)->ActivateInstance(instance.Put()));
        ComPtr<IInitializationFinishedEvent> event;
        tonvel::client::Check(instance.As(&event));
        return event;
    }
};

TEST_F(EventClassTest, HandlersGetDistinctTokensAndHeldReferencesAreDroppedOnRemoval) {
    auto event = NewEvent();
    auto handler = tonvel::client::Make<CountingHandler>();
    EventRegistrationToken first{}, second{};
    ASSERT_EQ(event->add_InitializationFinished(handler.Get(), &first), S_OK);
    ASSERT_EQ(event->add_InitializationFinished(handler.Get(), &second), S_OK);
    EXPECT_NE(first.value, second.value);
    // One reference belongs to the test and one to each registration, so adding the same handler
    // twice counts twice: 1 + 2 = 3.
    EXPECT_EQ(handler->References(), 3u);
    EXPECT_EQ(event->remove_InitializationFinished(first), S_OK);
    EXPECT_EQ(event->remove_InitializationFinished(first), S_OK) << "an unknown token does nothing";
    EXPECT_EQ(handler->References(), 2u);
    EXPECT_EQ(event->add_InitializationFinished(nullptr, &first), E_POINTER);
    event = nullptr;
    EXPECT_EQ(handler->References(), 1u) << "the event released its handlers";
}

TEST_F(EventClassTest, AClosedEventRefusesEveryCall) {
    auto event = NewEvent();
    auto handler = tonvel::client::Make<CountingHandler>();
    EventRegistrationToken token{};
    ASSERT_EQ(event->add_InitializationFinished(handler.Get(), &token), S_OK);
    ComPtr<IClosable> closable;
    ASSERT_EQ(event.As(&closable), S_OK);
    ASSERT_EQ(closable->Close(), S_OK);
    // Close itself drops the registered handler, while the event object is still alive.
    EXPECT_EQ(handler->References(), 1u);
    EXPECT_EQ(event->add_InitializationFinished(handler.Get(), &token), RO_E_CLOSED);
    // A refused registration must leave zero in the token, not the value from the earlier
    // successful call.
    EXPECT_EQ(token.value, 0);
    EXPECT_EQ(event->remove_InitializationFinished(token), RO_E_CLOSED);
}

}  // namespace
