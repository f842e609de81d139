// Fuzz target for one received stream's playout, driven through
// NativeAudio.Playout's statics as an application calls them, on the virtual
// tick source.
//
// Input: byte 0 sets the stream up: bits 0 to 3 the codec and frame length
// (table below), bits 4 and 5 the rate given to Start (the codec's, 8000,
// 16000 or 0), bit 6 the flag, bit 7 a Cancel at the end. The rest is a
// sequence of operations, each an operation byte (low three bits: the kind,
// the others its variant) and its operands:
// - 0 to 2, PutFrame: a sequence step (next, a signed jump of up to 128, or a
//   new 16-bit number; the numbers wrap at 16 bits), the milliseconds the
//   frame arrives after the previous event, a length byte (255: two more
//   bytes give 0 to 511) and that many payload bytes; three variants pass a
//   length beyond the array, an empty array or a negative length, which
//   must be refused;
// - 3 and 4, GetAudio: the wait, then a request of 1 sample to two 20 ms
//   frames at 8 kHz; one variant asks for 0, a negative count or more than a
//   minute, which must be refused;
// - 5: the clock moves on by up to 5 s (cheap: a few of them reach the
//   warm-up and the quality reports);
// - 6: a steady run of up to 16 frame periods (the length given to Start),
//   each one frame (the last payload, the next number) and one frame's
//   request;
// - 7: odd variants Cancel (later calls must still succeed, put frames are
//   ignored and requests answered with silence); even ones only the check
//   that ends every operation.
// An input runs at most 160 operations and 64 requests, and 64 frames of up
// to 10 ms at 8 kHz, fewer of longer ones (32 of 20 ms at 8 kHz, 24 at 12 or
// 16 kHz), steady runs included; operations beyond those are read and
// skipped. So one input costs a few milliseconds at most and the fuzzer runs
// thousands a second.
//
// After every operation the statistics must add up (each frame put in
// exactly one counter); every request must return exactly the count asked;
// the live heap must stay within what a full frame buffer of the longest
// payloads can hold, counted by this program's operator new; and no object
// may outlive the input.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numeric>
#include <vector>

#include <tonvel/client.h>
#include <tonvel/codecs.h>
#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/module.h"
#include "fuzz/fuzz_reader.h"
#include "platform/host/host_control.h"
#include "playout/playout_factory.h"

namespace {

// Live bytes from operator new, measured by the allocator's own size so that
// new and delete always agree whatever the allocator rounds to.
std::atomic<std::int64_t> gLiveBytes{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    gLiveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    gLiveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

void Require(bool condition) {
    if (!condition) std::abort();
}

struct TStream {
    std::int32_t codec;
    std::int32_t frameMs;
    std::int32_t rateHz;  // the codec's, from the published table
};
constexpr TStream Stream(std::int32_t codec, std::int32_t frameMs) {
    return {codec, frameMs, static_cast<std::int32_t>(FindCodecFormat(codec)->SampleRateHz)};
}
// Mostly short G.726 frames (its first payload sets the frame: up to 8
// samples a millisecond), so that the time scaler's search, which grows with
// the square of the frame, stays cheap; SILK's frames are 20 ms at 8, 12 and
// 16 kHz, and it refuses shorter ones (and then never decodes).
constexpr TStream kStreams[16] = {
    Stream(kCodecG726, 20),    Stream(kCodecG726, 10),    Stream(kCodecG726, 5),
    Stream(kCodecG726, 2),     Stream(kCodecG726, 1),     Stream(kCodecG726, 10),
    Stream(kCodecG726, 5),     Stream(kCodecG726, 2),     Stream(kCodecSilk8k, 20),
    Stream(kCodecSilk12k, 20), Stream(kCodecSilk16k, 20), Stream(kCodecG726, 30),
    Stream(kCodecSilk8k, 30),  Stream(kCodecSilk8k, 10),  Stream(kCodecG726, 20),
    Stream(kCodecG726, 5),
};
constexpr std::uint32_t kMaxPayload = 511;
constexpr std::int32_t kMaxRequest = 2 * 160;
constexpr std::uint32_t kMaxSteadyPeriods = 16;
constexpr std::uint32_t kMaxOperations = 160;
constexpr std::uint32_t kMaxRequests = 64;
// Frames per input: 64 of up to 10 ms at 8 kHz (more than the delay
// estimator's windows of 35 arrivals hold), fewer of longer ones, down to 24
// of SILK's 20 ms at 16 kHz: the time scaler's work per frame grows with the
// square of its length.
constexpr std::uint32_t kMaxFrames = 64;
constexpr std::uint32_t kMinFrames = 24;
constexpr std::uint32_t kFrameSampleBudget = kMaxFrames * 80;
// The frame buffer's ring covers 2 s, so a stream of 1 ms frames has 2000
// slots, each keeping the largest payload it held; the codec states, the
// scheduler, the time scaler and a request's copies take well under 1 MiB.
// Twice that is the bound: a buffer that grows without end passes it fast.
constexpr std::int64_t kLiveBytesLimit = 2 * (2000 * (kMaxPayload + 64) + (1 << 20));

class QualityListener final
    : public tonvel::client::InspectableImplements<QualityListener, IPlayoutInstance> {
public:
    HRESULT ReportQuality(std::int32_t quality) override {
        Require(quality >= 0 && quality <= 10);
        return S_OK;
    }
};

using tonvel::fuzz::Reader;

struct TCounts {
    std::uint64_t framesPut = 0;
    std::uint64_t requests = 0;
    std::uint64_t samplesServed = 0;
};

class Session {
public:
    Session(IPlayoutStatics* statics, IPlayoutInstance* playout, std::int32_t frameMs,
            std::int32_t frameSamples)
        : statics_(statics),
          playout_(playout),
          frameMs_(frameMs),
          frameSamples_(frameSamples),
          // One whole G.726 frame of the length given to Start.
          last_(static_cast<std::size_t>(frameSamples) / 2),
          framesLeft_(std::clamp(kFrameSampleBudget / static_cast<std::uint32_t>(frameSamples),
                                 kMinFrames, kMaxFrames)) {
        Require(playout_->QueryInterface(IPlayoutStatistics::Iid, statistics_.PutVoid()) == S_OK);
    }

    void Put(std::uint16_t number, std::vector<std::uint8_t> payload, std::uint32_t variant) {
        if (framesLeft_ == 0) return;
        --framesLeft_;
        const auto length = static_cast<std::int32_t>(payload.size());
        if (variant != 0) {
            // A length beyond the array, an empty array, a negative length.
            std::vector<std::uint8_t> array = payload;
            array.push_back(0);
            const auto arrayLength = static_cast<std::uint32_t>(variant == 2 ? 0 : array.size());
            const std::int32_t claimed = variant == 1 ? static_cast<std::int32_t>(array.size()) + 1
                                         : variant == 2 ? 0
                                                        : -1;
            Require(statics_->PutFrame(playout_, arrayLength, array.data(), claimed, number) ==
                    E_BOUNDS);
            return;
        }
        // The array is exactly as long as the payload (one byte for an empty
        // one), so a read beyond it is caught.
        std::vector<std::uint8_t> array = payload;
        if (array.empty()) array.push_back(0);
        Require(statics_->PutFrame(playout_, static_cast<std::uint32_t>(array.size()), array.data(),
                                   length, number) == S_OK);
        if (!cancelled_) ++counts_.framesPut;
        last_ = std::move(payload);
    }

    void Get(std::int32_t count) {
        if (requestsLeft_ == 0) return;
        --requestsLeft_;
        std::int16_t stale = 0;  // out parameters must be cleared even on refusal
        std::uint32_t length = 12345;
        std::int16_t* samples = &stale;
        const HRESULT hr = statics_->GetAudio(playout_, count, &length, &samples);
        if (count < 1 || count > 16000 * 60) {
            Require(hr == E_INVALIDARG && length == 0 && samples == nullptr);
            return;
        }
        Require(hr == S_OK && samples != nullptr);
        Require(length == static_cast<std::uint32_t>(count));
        std::int64_t energy = 0;  // every sample must be readable
        for (std::uint32_t i = 0; i < length; ++i)
            energy += samples[i] < 0 ? -samples[i] : samples[i];
        CoTaskMemFree(samples);
        if (cancelled_) Require(energy == 0);
        if (!cancelled_) {
            ++counts_.requests;
            counts_.samplesServed += static_cast<std::uint64_t>(count);
        }
    }

    void Steady(std::uint32_t periods) {
        for (std::uint32_t i = 0; i < periods && framesLeft_ != 0 && requestsLeft_ != 0; ++i) {
            tonvel::host::AdvanceVirtualClock(static_cast<std::uint64_t>(frameMs_));
            Put(++sequence, last_, 0);
            CheckStatistics();
            Get(frameSamples_);
            CheckStatistics();
            CheckMemory();
        }
    }

    void Cancel() {
        CheckStatistics();
        Require(statics_->Cancel(playout_) == S_OK);
        cancelled_ = true;
    }

    void CheckStatistics() {
        TPlayoutStatistics s{};
        Require(statistics_->GetStatistics(&s) == S_OK);
        Require(s.framesPut == counts_.framesPut);
        Require(s.framesBuffered + s.framesLate + s.framesDropped == s.framesPut);
        // Each frame buffered is played, replaced, flushed, undecodable or
        // still waiting: every frame put ends in exactly one counter.
        Require(s.framesPlayed + s.framesReplaced + s.framesFlushed + s.framesUndecodable +
                    s.framesWaiting ==
                s.framesBuffered);
        Require(s.requests == counts_.requests);
        Require(s.samplesServed == counts_.samplesServed);
        Require(s.silentSamples <= s.samplesServed);
        Require(s.bridgedChunks <= s.concealedChunks);
        const std::uint64_t binned =
            std::accumulate(std::begin(s.delayHistogram10Ms), std::end(s.delayHistogram10Ms), 0ull);
        Require(binned == s.framesBuffered);
        Require(s.delaySumMs >= 0);
    }

    void CheckMemory() const {
        Require(gLiveBytes.load(std::memory_order_relaxed) - baseline_ <= kLiveBytesLimit);
    }

    std::uint16_t sequence = 0;

private:
    IPlayoutStatics* statics_;
    IPlayoutInstance* playout_;
    ComPtr<IPlayoutStatistics> statistics_;
    std::int32_t frameMs_;
    std::int32_t frameSamples_;
    std::vector<std::uint8_t> last_;
    std::uint32_t framesLeft_;
    std::uint32_t requestsLeft_ = kMaxRequests;
    TCounts counts_;
    bool cancelled_ = false;
    std::int64_t baseline_ = gLiveBytes.load(std::memory_order_relaxed);
};

void Run(IPlayoutStatics* statics, const std::uint8_t* data, std::size_t size) {
    const std::uint8_t setup = data[0];
    const TStream& stream = kStreams[setup & 15];
    const std::int32_t rates[4] = {stream.rateHz, 8000, 16000, 0};
    const std::int32_t rate = rates[(setup >> 4) & 3];
    auto listener = tonvel::client::Make<QualityListener>();
    ComPtr<IPlayoutInstance> playout;
    Require(statics->Start(listener.Get(), rate, stream.codec, (setup & 0x40) != 0, stream.frameMs,
                           nullptr, playout.Put()) == S_OK);
    Require(playout.Get() != nullptr);

    Session session(statics, playout.Get(), stream.frameMs, stream.rateHz / 1000 * stream.frameMs);
    Reader in(data + 1, size - 1);
    for (std::uint32_t operations = 0; in.More() && operations < kMaxOperations; ++operations) {
        const std::uint32_t op = in.Byte();
        const std::uint32_t variant = op >> 3;
        switch (op & 7) {
            case 0:
            case 1:
            case 2: {
                switch (variant & 3) {
                    case 0:
                        ++session.sequence;
                        break;
                    case 1:
                        session.sequence = static_cast<std::uint16_t>(
                            session.sequence + static_cast<std::int32_t>(in.Byte()) - 128);
                        break;
                    case 2:
                        session.sequence = static_cast<std::uint16_t>(in.Word());
                        break;
                    default:
                        session.sequence = static_cast<std::uint16_t>(session.sequence + 2);
                        break;
                }
                tonvel::host::AdvanceVirtualClock(in.Byte());
                std::uint32_t length = in.Byte();
                if (length == 255) length = in.Word() % (kMaxPayload + 1);
                // Variants 29 to 31: the malformed calls.
                const std::uint32_t malformed = variant >= 29 ? variant - 28 : 0;
                session.Put(session.sequence, in.Bytes(length), malformed);
                break;
            }
            case 3:
            case 4: {
                tonvel::host::AdvanceVirtualClock(in.Byte());
                std::int32_t count = 1 + static_cast<std::int32_t>(in.Word() % kMaxRequest);
                if (variant == 31) {
                    constexpr std::int32_t kRefused[4] = {0, -1, 16000 * 60 + 1, INT32_MIN};
                    count = kRefused[in.Byte() & 3];
                }
                session.Get(count);
                break;
            }
            case 5:
                tonvel::host::AdvanceVirtualClock(std::uint64_t{in.Byte()} * 20);
                break;
            case 6:
                session.Steady(in.Byte() % kMaxSteadyPeriods + 1);
                break;
            default:
                if (variant & 1) session.Cancel();
                break;
        }
        session.CheckStatistics();
        session.CheckMemory();
    }
    // Half the inputs end without Cancel: the handle's release alone must
    // free the instance.
    if (setup & 0x80) Require(statics->Cancel(playout.Get()) == S_OK);
}

ComPtr<IPlayoutStatics> Statics() {
    ComPtr<IActivationFactory> factory = ComPtr<IActivationFactory>::Attach(CreatePlayoutFactory());
    ComPtr<IPlayoutStatics> statics;
    Require(factory.As(&statics) == S_OK);
    return statics;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Every input starts on the same tick count of the virtual tick source.
    tonvel::host::UseVirtualClock(1'000'000);
    const std::uint32_t objects = Component::ModuleObjectCount();
    {
        ComPtr<IPlayoutStatics> statics = Statics();
        Run(statics.Get(), data, size);
    }
    Require(Component::ModuleObjectCount() == objects);
    return 0;
}
