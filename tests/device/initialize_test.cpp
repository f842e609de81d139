// Endpoint activation: what the completion does to the audio client and how
// it reports to the owner, on simulated endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <tonvel/client.h>

#include "device/initialize.h"
#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"

namespace {

using NativeAudio::AudioDevice::Initialize;
using tonvel::ComPtr;
using tonvel::audio::EndpointFaults;
using tonvel::audio::EndpointFlow;
using tonvel::audio::EndpointSpec;

// Stores the result of every call and then gives back a fixed answer. Both methods take the lock,
// so the test can read the results on one thread while a completion adds to them on another.
class Handler final
    : public tonvel::client::Implements<Handler, NativeAudio::IInitializationFinishedHandler> {
public:
    explicit Handler(HRESULT answer = S_OK) : answer_(answer) {}
    HRESULT Invoke(std::int32_t result) override {
        std::lock_guard lock(mutex_);
        results_.push_back(result);
        return answer_;
    }
    // Hands out a copy made under the lock, so a comparison works on a snapshot that later calls
    // cannot change.
    std::vector<std::int32_t> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::vector<std::int32_t> results_;
    HRESULT answer_;
};

class InitializeTest : public ::testing::Test {
protected:
    void SetUp() override { tonvel::host::RemoveAllAudioEndpoints(); }
    // Queued completions run to their end first. Removing the endpoints earlier could pull one
    // away from under a completion that is still using it.
    void TearDown() override {
        tonvel::host::WaitForWorkItems();
        tonvel::host::RemoveAllAudioEndpoints();
    }

    // The assertion returns from this helper alone, so when an endpoint cannot be added the test
    // is marked as failed but its body still runs on.
    static void AddEndpoint(const char16* id, EndpointFlow flow, WAVEFORMATEXTENSIBLE format,
                            const EndpointFaults& faults = {}) {
        EndpointSpec spec;
        spec.id = id;
        spec.flow = flow;
        spec.format = format;
        ASSERT_EQ(tonvel::host::AddAudioEndpoint(spec), S_OK);
        tonvel::host::SetAudioEndpointFaults(id, faults);
    }

    // Activates and waits for the completion.
    static ComPtr<Initialize> Activate(const char16* id, bool keepDefaultCategory,
                                       ComPtr<Handler> handler) {
        // Attach takes over the reference the new object starts with instead of adding one. The
        // caller's pointer is then the only one this helper leaves behind, and resetting it can
        // end the activation.
        auto activation = ComPtr<Initialize>::Attach(new Initialize);
        EventRegistrationToken token{};
        // The handler is registered before Activate, because a completion that ran first would
        // find nobody to report to.
        EXPECT_EQ(activation->FinishedEvent->add_InitializationFinished(handler.Get(), &token),
                  S_OK);
        EXPECT_TRUE(activation->Activate(id, keepDefaultCategory));
        // After this wait the completion has run, so callers can read the handler's results and
        // the activation's fields without polling.
        tonvel::host::WaitForWorkItems();
        return activation;
    }
};

TEST_F(InitializeTest, ACompletionInitialisesTheSharedStreamAndReportsOnce) {
    // The bytes per frame follow the container size and not the valid bits: 24 valid bits in 32
    // take 2 x 32 / 8 = 8 bytes for stereo, not 6. 16-bit mono gives 2.
    struct {
        const char* name;
        EndpointFlow flow;
        WAVEFORMATEXTENSIBLE format;
        bool keepDefaultCategory;
        std::uint32_t bytesPerFrame;
    } const cases[] = {
        {"capture_float_stereo", EndpointFlow::Capture, tonvel::host::FloatFormat(48000, 2), true,
         8},
        {"capture_16_mono", EndpointFlow::Capture, tonvel::host::PcmFormat(16000, 1, 16), true, 2},
        {"render_24in32_stereo", EndpointFlow::Render,
         tonvel::host::ExtensibleFormat(96000, 2, 32, 24, false), false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the id "ep", so the endpoint of the previous case has to go before the
        // next one is added.
        tonvel::host::RemoveAllAudioEndpoints();
        AddEndpoint(u"ep", c.flow, c.format);
        auto handler = tonvel::client::Make<Handler>();
        ComPtr<Initialize> activation = Activate(u"ep", c.keepDefaultCategory, handler);
        // The braces build a vector of one element with the value 0, not an empty one. A missing
        // report and a second report therefore both fail here.
        EXPECT_EQ(handler->Results(), std::vector<std::int32_t>{S_OK});
        ASSERT_TRUE(activation->AudioClient);
        ASSERT_NE(activation->MixFormat, nullptr);
        EXPECT_EQ(activation->MixFormat->nSamplesPerSec, c.format.Format.nSamplesPerSec);
        EXPECT_EQ(activation->BytesPerFrame, c.bytesPerFrame);
        const auto activity = tonvel::host::GetAudioEndpointActivity(u"ep");
        EXPECT_TRUE(activity->initialized);
        EXPECT_EQ(activity->shareMode, AUDCLNT_SHAREMODE_SHARED);
        EXPECT_EQ(activity->streamFlags, 0u);
        // The duration counts units of 100 ns, so 2'000'000 is a buffer of 200 ms.
        EXPECT_EQ(activity->bufferDuration, 2'000'000);
        EXPECT_EQ(activity->periodicity, 0);
        EXPECT_FALSE(activity->sessionGuidGiven);
        // Only the render side asks for the communications category.
        EXPECT_EQ(activity->propertiesSet, !c.keepDefaultCategory);
        if (!c.keepDefaultCategory) {
            EXPECT_EQ(activity->category, AudioCategory_Communications);
            EXPECT_FALSE(activity->offload);
        }
    }
}

TEST_F(InitializeTest, FailuresReachTheHandlerAsTheResult) {
    // Takes a pointer to the field to set, so each case fails at one step and leaves the other
    // steps at their defaults.
    auto fault = [](HRESULT EndpointFaults::*field, HRESULT code) {
        EndpointFaults faults;
        faults.*field = code;
        return faults;
    };
    // clientKept separates the steps: a refused activation never yields a client, while the later
    // steps fail with the client already stored in the activation.
    struct {
        const char* name;
        EndpointFaults faults;
        HRESULT result;
        bool clientKept;
    } const cases[] = {
        {"access_refused", fault(&EndpointFaults::activation, E_ACCESSDENIED), E_ACCESSDENIED,
         false},
        {"mix_format", fault(&EndpointFaults::mixFormat, E_OUTOFMEMORY), E_OUTOFMEMORY, true},
        {"client_properties", fault(&EndpointFaults::clientProperties, E_INVALIDARG), E_INVALIDARG,
         true},
        {"initialise", fault(&EndpointFaults::initialize, E_ACCESSDENIED), E_ACCESSDENIED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tonvel::host::RemoveAllAudioEndpoints();
        // A render endpoint with keepDefaultCategory false makes the activation set the client
        // properties. With true that step is skipped and its fault would never show.
        AddEndpoint(u"ep", EndpointFlow::Render, tonvel::host::PcmFormat(48000, 2, 16), c.faults);
        auto handler = tonvel::client::Make<Handler>();
        ComPtr<Initialize> activation = Activate(u"ep", false, handler);
        EXPECT_EQ(handler->Results(), std::vector<std::int32_t>{c.result});
        EXPECT_EQ(static_cast<bool>(activation->AudioClient), c.clientKept);
        // Drops the last reference before the count is read. In the cases that keep the client, it
        // would still be alive up to this point.
        activation = nullptr;
        EXPECT_EQ(tonvel::host::GetAudioEndpointActivity(u"ep")->clientsAlive, 0u)
            << "the client goes with the activation";
    }
    auto handler = tonvel::client::Make<Handler>();
    // Activate still returns true for an unknown id, as the helper checks, and the failure arrives
    // through the handler. The test accepts any failure code here.
    Activate(u"no-such-endpoint", true, handler);
    ASSERT_EQ(handler->Results().size(), 1u);
    EXPECT_TRUE(FAILED(handler->Results()[0]));
}

TEST_F(InitializeTest, AFailingHandlerNeverReachesThePlatformsThread) {
    AddEndpoint(u"ep", EndpointFlow::Capture, tonvel::host::FloatFormat(48000, 1));
    auto failing = tonvel::client::Make<Handler>(E_INVALIDARG);
    auto later = tonvel::client::Make<Handler>();
    // Built by hand because the helper registers a single handler, and this test needs two in a
    // known order.
    auto activation = ComPtr<Initialize>::Attach(new Initialize);
    EventRegistrationToken token{};
    ASSERT_EQ(activation->FinishedEvent->add_InitializationFinished(failing.Get(), &token), S_OK);
    // The second registration overwrites the first token, which is harmless here because neither
    // handler is removed again.
    ASSERT_EQ(activation->FinishedEvent->add_InitializationFinished(later.Get(), &token), S_OK);
    ASSERT_TRUE(activation->Activate(u"ep", true));
    tonvel::host::WaitForWorkItems();
    // The failing handler was still told S_OK: the activation succeeded, and E_INVALIDARG is just
    // the handler's own answer to the report.
    EXPECT_EQ(failing->Results(), std::vector<std::int32_t>{S_OK});
    EXPECT_TRUE(later->Results().empty()) << "the raise stops at the failing handler";
}

}  // namespace
