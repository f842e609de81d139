// What the audio tests share: activation through the contract as the engine
// does it, and a shared-mode stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tonvel/com_ptr.h>

#include "component/runtime_services.h"
#include "device/audio_services.h"
#include "platform/host/audio_endpoints.h"
#include "platform/host/host_control.h"
#include "tests/support/lambda_work_item.h"

namespace tonvel::test {

constexpr REFERENCE_TIME kBuffer200Ms = 2'000'000;

// Owned by the test, which holds the first reference; counts what the
// platform holds and what it called.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IUnknown::Iid && iid != IActivateAudioInterfaceCompletionHandler::Iid) {
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override { return --references_; }
    HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
        ++calls_;
        thread_ = std::this_thread::get_id();
        referencesDuringCall_ = references_.load();
        IUnknown* activated = nullptr;
        getResult_ = operation->GetActivateResult(&activateResult_, &activated);
        if (activated) {
            activated->QueryInterface(IAudioClient2::Iid, client_.PutVoid());
            activated->Release();
        }
        return S_OK;
    }

    std::uint32_t References() const { return references_; }
    int Calls() const { return calls_; }
    std::thread::id Thread() const { return thread_; }
    std::uint32_t ReferencesDuringCall() const { return referencesDuringCall_; }
    HRESULT GetResult() const { return getResult_; }
    HRESULT ActivateResult() const { return activateResult_; }
    ComPtr<IAudioClient2> TakeClient() { return std::move(client_); }

private:
    std::atomic<std::uint32_t> references_{1};
    std::atomic<int> calls_{0};
    std::thread::id thread_;
    std::uint32_t referencesDuringCall_ = 0;
    HRESULT getResult_ = E_FAIL;
    HRESULT activateResult_ = E_FAIL;
    ComPtr<IAudioClient2> client_;
};

// Activates `id` and waits for the completion: its result and client.
struct Activation {
    HRESULT result = E_FAIL;
    ComPtr<IAudioClient2> client;
};

inline Activation Activate(const std::u16string& id) {
    CompletionHandler handler;
    ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
    EXPECT_EQ(ActivateAudioInterfaceAsync(id.c_str(), IAudioClient2::Iid, nullptr, &handler,
                                          operation.Put()),
              S_OK);
    host::WaitForWorkItems();
    EXPECT_EQ(handler.Calls(), 1);
    return {handler.ActivateResult(), handler.TakeClient()};
}

// A shared-mode stream with its mix format and services, set up as the
// engine does: mix format, initialise with 200 ms, services.
struct Stream {
    ComPtr<IAudioClient2> client;
    ComPtr<IAudioCaptureClient> capture;
    ComPtr<IAudioRenderClient> render;
    ComPtr<ISimpleAudioVolume> volume;
    WAVEFORMATEX* format = nullptr;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { CoTaskMemFree(format); }
};

inline void Open(const std::u16string& id, Stream& stream,
                 REFERENCE_TIME bufferDuration = kBuffer200Ms) {
    Activation activation = Activate(id);
    ASSERT_EQ(activation.result, S_OK);
    stream.client = std::move(activation.client);
    ASSERT_TRUE(stream.client);
    ASSERT_EQ(stream.client->GetMixFormat(&stream.format), S_OK);
    ASSERT_EQ(stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, bufferDuration, 0,
                                        stream.format, nullptr),
              S_OK);
    HRESULT capture = stream.client->GetService(IAudioCaptureClient::Iid, stream.capture.PutVoid());
    HRESULT render = stream.client->GetService(IAudioRenderClient::Iid, stream.render.PutVoid());
    ASSERT_TRUE(SUCCEEDED(capture) != SUCCEEDED(render));  // one or the other, by flow
    ASSERT_EQ(stream.client->GetService(ISimpleAudioVolume::Iid, stream.volume.PutVoid()), S_OK);
}

inline host::EndpointSpec Spec(std::u16string id, host::EndpointFlow flow,
                               WAVEFORMATEXTENSIBLE format,
                               host::CaptureSignal signal = host::CaptureSignal::Silence()) {
    host::EndpointSpec spec;
    spec.id = std::move(id);
    spec.flow = flow;
    spec.format = format;
    spec.signal = std::move(signal);
    return spec;
}

// Each test on the virtual clock from tick 1000, with no endpoint before or
// after it; at its end the work items run out before the endpoints go.
class VirtualEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::UseVirtualClock(1000);
        host::RemoveAllAudioEndpoints();
    }
    void TearDown() override {
        host::WaitForWorkItems();
        host::RemoveAllAudioEndpoints();
        host::UseRealClock();
    }
    static void Advance(std::uint64_t ms) { host::AdvanceVirtualClock(ms); }
};

}  // namespace tonvel::test
