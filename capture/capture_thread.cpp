// The capture thread: polls the capture client (waiting up to 5 ms on the
// shutdown event when no packet waits), converts each packet to 8 kHz mono,
// gathers the samples into frames, offers each frame to the application and
// encodes what it returns. However it ends (a device error, the shutdown
// event, or an error raised by a listener call or the trace sink) the stop
// sequence runs, so the device is never left started and nothing leaks.
#include <memory>

#include "capture/capture.h"
#include "codecs/frame_encoding.h"
#include "diag/trace.h"
#include "platform/rt/boundary.h"
#include "platform/rt/hstring.h"

namespace NativeAudio {

using tonvel::ComPtr;
using tonvel::rt::ThrowIfFailed;

namespace {

constexpr DWORD kPollWaitMs = 5;
constexpr std::size_t kAccumulatorStep = 256;
constexpr char16 kThreadScope[] = u"NativeAudio::Capture::CaptureThread";

struct TaskMemoryFree {
    void operator()(void* block) const noexcept { CoTaskMemFree(block); }
};

// Grows by the shortfall, rounded up to whole steps, and never shrinks.
void Append(std::vector<std::int16_t>& accumulator, const std::int16_t* samples,
            std::size_t count) {
    const std::size_t needed = accumulator.size() + count;
    if (needed > accumulator.capacity()) {
        const std::size_t grown = accumulator.capacity() + (needed - accumulator.capacity());
        accumulator.reserve((grown + kAccumulatorStep - 1) / kAccumulatorStep * kAccumulatorStep);
    }
    accumulator.insert(accumulator.end(), samples, samples + count);
}

}  // namespace

bool Capture::ShutdownSignalled(DWORD waitMs) {
    HANDLE event = nullptr;
    {
        std::lock_guard lock(eventMutex_);
        event = shutdownEvent_;
    }
    // The thread alone closes the event, so it stays valid for this wait.
    return !event || WaitForSingleObjectEx(event, waitMs, false) != WAIT_TIMEOUT;
}

HRESULT Capture::RunCaptureThread() {
    const HRESULT raised = tonvel::rt::AbiCall([&] { ReportEnd(Poll()); });
    StopAndRelease();
    return raised;
}

HRESULT Capture::Poll() {
    {
        Diag::CTraceThreadScope thread;
        Diag::CTraceScope scope(kThreadScope);
        Diag::TraceLine(u"CaptureThread started");
    }
    HRESULT started = E_FAIL;
    {
        Diag::CTraceThreadScope thread;
        Diag::CTraceScope scope(kThreadScope);
        Diag::TraceLine(u"Starting CaptureDevice");
        started = audioClient_->Start();
    }
    {
        Diag::CTraceThreadScope thread;
        Diag::CTraceScope scope(kThreadScope);
        Diag::TraceLine(u"Capture Device Started(%ld)", static_cast<std::int32_t>(started));
        Diag::CTraceScope mute(u"NativeAudio::Capture::_SetMuted");
        SetMutedInner(false);
    }
    if (FAILED(started)) return started;

    const std::uint32_t bytesPerFrame = activation_->BytesPerFrame;
    const bool unsigned8 = activation_->MixFormat && activation_->MixFormat->wBitsPerSample == 8;
    while (!ShutdownSignalled(kPollWaitMs)) {
        std::uint32_t next = 0;
        HRESULT hr = captureClient_->GetNextPacketSize(&next);
        if (FAILED(hr)) return hr;
        while (next != 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            DWORD flags = 0;
            hr = captureClient_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            const auto bytes = static_cast<std::int32_t>(frames * bytesPerFrame);
            const bool hasData = data && !(flags & AUDCLNT_BUFFERFLAGS_SILENT);
            if (hasData && !firstData_) {
                firstData_ = true;
                Diag::CTraceThreadScope thread;
                Diag::TraceLine(u"First data at %I64u", GetTickCount64());
            }
            std::uint8_t* input = data;
            if (!hasData) {
                // A packet without usable data still lasts its time: it goes
                // through the converter as silence, so the frames keep their
                // timeline and the filters their state.
                silence_.assign(static_cast<std::size_t>(bytes), unsigned8 ? 0x80 : 0x00);
                input = silence_.data();
            }
            std::uint8_t* converted = nullptr;
            std::int32_t convertedBytes = 0;
            converter_.Convert(input, bytes, converted, convertedBytes);
            Append(accumulator_, reinterpret_cast<const std::int16_t*>(converted),
                   static_cast<std::size_t>(convertedBytes) / 2);
            DeliverFrames();
            hr = captureClient_->ReleaseBuffer(frames);
            if (FAILED(hr)) return hr;
            hr = captureClient_->GetNextPacketSize(&next);
            if (FAILED(hr)) return hr;
            if (ShutdownSignalled(0)) return E_FAIL;
        }
    }
    Diag::CTraceThreadScope thread;
    Diag::CTraceScope scope(kThreadScope);
    Diag::TraceLine(u"ShutdownEvent");
    return E_FAIL;
}

void Capture::DeliverFrames() {
    const auto perFrame = static_cast<std::size_t>(frameSamples_);
    while (perFrame > 0 && accumulator_.size() >= perFrame) {
        frame_.assign(accumulator_.begin(),
                      accumulator_.begin() + static_cast<std::ptrdiff_t>(perFrame));
        const std::int16_t* samples = frame_.data();
        auto length = static_cast<std::uint32_t>(perFrame);
        std::unique_ptr<std::int16_t, TaskMemoryFree> processed;
        {
            Diag::CTraceThreadScope thread;
            if (ComPtr<ICaptureListener> listener = Listener()) {
                std::int16_t* result = nullptr;
                std::uint32_t resultLength = 0;
                ThrowIfFailed(listener->ProcessFrame(this, state_.Get(), length, frame_.data(),
                                                     &resultLength, &result));
                processed.reset(result);
                if (!result) tonvel::rt::Throw(E_POINTER);
                if (resultLength == 0) tonvel::rt::Throw(E_BOUNDS);
                samples = result;
                length = resultLength;
            }
        }
        std::uint32_t payload = 0;
        {
            std::lock_guard lock(codecMutex_);
            if (length == codec_.SamplesPerFrame())
                payload = EncodeFrameBehindHeader(codec_, samples);
            if (payload > 0) {
                encoded_.assign(codec_.EncodedBuffer(),
                                codec_.EncodedBuffer() + codec_.HeaderBytes() + payload);
            }
        }
        if (payload > 0) {
            Diag::CTraceThreadScope thread;
            if (ComPtr<ICaptureListener> listener = Listener()) {
                const auto size = static_cast<std::uint32_t>(encoded_.size());
                ThrowIfFailed(listener->FrameEncoded(this, state_.Get(), size, encoded_.data(),
                                                     static_cast<std::int32_t>(size)));
            }
        }
        accumulator_.erase(accumulator_.begin(),
                           accumulator_.begin() + static_cast<std::ptrdiff_t>(perFrame));
    }
}

void Capture::ReportEnd(HRESULT result) {
    Diag::CTraceThreadScope thread;
    Diag::CTraceScope scope(kThreadScope);
    if (ComPtr<ICaptureListener> listener = Listener()) {
        if (result == AUDCLNT_E_DEVICE_INVALIDATED)
            lastError_.store(kCaptureDeviceInvalidated, std::memory_order_release);
        const tonvel::rt::HString message = Diag::FormatTraceString(
            u"Something went wrong with the audio (%p)", static_cast<std::int32_t>(result));
        ThrowIfFailed(listener->ErrorOccurred(this, state_.Get(), message.Get()));
    }
}

void Capture::StopAndRelease() {
    Diag::DebuggerLine(u"CaptureThread Stopping\n");
    ComPtr<IAudioClient2> client;
    ComPtr<IAudioCaptureClient> captureClient;
    ComPtr<ISimpleAudioVolume> volume;
    {
        std::lock_guard lock(servicesMutex_);
        client = std::move(audioClient_);
        captureClient = std::move(captureClient_);
        volume = std::move(volume_);
    }
    if (client) client->Stop();
    volume = nullptr;
    captureClient = nullptr;
    client = nullptr;
    {
        std::lock_guard lock(eventMutex_);
        if (shutdownEvent_) CloseHandle(shutdownEvent_);
        shutdownEvent_ = nullptr;
    }
    converter_.Reset();
    Diag::DebuggerLine(u"CaptureThread ended\n");
    std::vector<std::int16_t>().swap(accumulator_);
    std::vector<std::uint8_t>().swap(silence_);
}

}  // namespace NativeAudio
