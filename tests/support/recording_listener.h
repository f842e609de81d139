// The application's side of a capture, a render and a playout in one object:
// it records every call the engine makes on it, from whatever thread, and
// answers as a plain application would. A capture frame goes back as it came
// (or cut to a set length, padded with zeros); a render request is answered
// with what the test's answer gives for it, written with WriteData.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/native_audio.h>

#include "component/runtime_services.h"
#include "tests/support/error_texts.h"

namespace tonvel::test {

class RecordingListener final
    : public client::InspectableImplements<RecordingListener, NativeAudio::ICaptureListener,
                                           NativeAudio::IRenderListener,
                                           NativeAudio::IPlayoutInstance> {
public:
    // The samples to write for a request of `count`; none writes nothing.
    // Called under the listener's lock, so it may keep state of its own.
    using Answer = std::function<std::vector<std::int16_t>(std::int32_t count)>;

    RecordingListener() = default;
    RecordingListener(ComPtr<NativeAudio::IRenderStatics> render, Answer answer)
        : render_(std::move(render)), answer_(std::move(answer)) {}

    HRESULT ProcessFrame(IInspectable*, IInspectable*, std::uint32_t length, std::int16_t* frame,
                         std::uint32_t* resultLength, std::int16_t** result) override {
        std::lock_guard lock(mutex_);
        ++counts_.frames;
        for (std::uint32_t i = 0; i < length; ++i) loud_ |= frame[i] != 0;
        const std::uint32_t n = cutTo_ ? cutTo_ : length;
        auto* copy = static_cast<std::int16_t*>(CoTaskMemAlloc(n * sizeof(std::int16_t)));
        for (std::uint32_t i = 0; i < n; ++i) copy[i] = i < length ? frame[i] : 0;
        *resultLength = n;
        *result = copy;
        return S_OK;
    }
    HRESULT FrameEncoded(IInspectable*, IInspectable*, std::uint32_t dataLength, std::uint8_t* data,
                         std::int32_t length) override {
        std::lock_guard lock(mutex_);
        ++counts_.encoded;
        if (static_cast<std::int32_t>(dataLength) != length) mismatchedLength_ = true;
        encoded_.emplace_back(data, data + dataLength);
        return S_OK;
    }
    HRESULT DataRequested(IInspectable* render, IInspectable*, std::int32_t count) override {
        std::vector<std::int16_t> samples;
        {
            std::lock_guard lock(mutex_);
            ++counts_.requests;
            requests_.push_back({GetTickCount64(), count});
            if (failRequestsWith_ != S_OK) return failRequestsWith_;
            if (answer_) samples = answer_(count);
        }
        if (samples.empty()) return S_OK;
        const auto bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
        return render_->WriteData(render, bytes, reinterpret_cast<std::uint8_t*>(samples.data()), 0,
                                  static_cast<std::int32_t>(bytes), 0);
    }
    HRESULT ErrorOccurred(IInspectable*, IInspectable*, HSTRING message) override {
        {
            std::lock_guard lock(mutex_);
            ++counts_.errors;
        }
        return errors_.Add(message);
    }
    HRESULT ReportQuality(std::int32_t) override {
        std::lock_guard lock(mutex_);
        ++counts_.reports;
        return S_OK;
    }

    // From now on ProcessFrame hands back `samples` samples (0: as many as it got).
    void CutTo(std::uint32_t samples) {
        std::lock_guard lock(mutex_);
        cutTo_ = samples;
    }
    // From now on requests are answered by `answer` (none: nothing is written).
    void AnswerWith(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // From now on DataRequested fails with `code` and writes nothing.
    void FailRequestsWith(HRESULT code) {
        std::lock_guard lock(mutex_);
        failRequestsWith_ = code;
    }

    // How many calls of each kind came.
    struct TCounts {
        std::size_t frames = 0, encoded = 0, requests = 0, errors = 0, reports = 0;
        bool operator==(const TCounts&) const = default;
    };
    struct TRequest {
        std::uint64_t atMs;  // the tick count when it came
        std::int32_t samples;
    };

    TCounts Counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    std::size_t Processed() { return Counts().frames; }
    // Whether any frame given to ProcessFrame held a sample other than 0.
    bool Loud() {
        std::lock_guard lock(mutex_);
        return loud_;
    }
    std::vector<std::vector<std::uint8_t>> Encoded() {
        std::lock_guard lock(mutex_);
        return encoded_;
    }
    // Whether a FrameEncoded's length differed from its array's.
    bool MismatchedLength() {
        std::lock_guard lock(mutex_);
        return mismatchedLength_;
    }
    std::vector<TRequest> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::u16string> Errors() { return errors_.Texts(); }

private:
    ComPtr<NativeAudio::IRenderStatics> render_;
    std::mutex mutex_;
    Answer answer_;
    std::uint32_t cutTo_ = 0;
    HRESULT failRequestsWith_ = S_OK;
    TCounts counts_;
    bool loud_ = false;
    bool mismatchedLength_ = false;
    std::vector<std::vector<std::uint8_t>> encoded_;
    std::vector<TRequest> requests_;
    ErrorTexts errors_;
};

}  // namespace tonvel::test
