// The object behind a NativeAudio.Playout handle: one received stream's
// playout instance, the application's quality listener and its context.
//
// The instance points back at its playout without holding a reference: the
// playout owns the instance, so the instance cannot outlive it, and a playout
// the application lets go of without Cancel is freed with its instance
// rather than kept alive by it for ever.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

#include "component/component_object.h"
#include "playout/playout_instance.h"

namespace NativeAudio {

struct IPlayoutClass : IInspectable {
    TONVEL_IID(0x5D0C7E42, 0x91A3, 0x4F6B, 0xA8, 0x1E, 0x3B, 0x77, 0xC2, 0x90, 0x4D, 0x16)
};

class Playout final : public Component::ComponentObject<Playout, IPlayoutInstance, IPlayoutClass,
                                                        IPlayoutStatistics> {
public:
    using ClassMarker = IPlayoutClass;
    static constexpr std::u16string_view kRuntimeClassName = u"NativeAudio.Playout";

    Playout(IPlayoutInstance* listener, IInspectable* context);
    ~Playout() override;

    // Forwards to the listener, when there is one. Called without the lock:
    // the listener is set at construction and stays until destruction.
    HRESULT ReportQuality(std::int32_t quality) override;

    // Each call below holds this playout's lock (playout/playout_time.h) for
    // its work, and only this playout's.
    HRESULT GetStatistics(TPlayoutStatistics* statistics) override;
    void CreateInstance(std::int32_t sampleRateHz, std::int32_t codecId, bool flag,
                        std::int32_t frameMs);
    // Destroys the instance; from then on frames are dropped and requests
    // answered with silence.
    void Cancel();
    void PutFrame(const std::uint8_t* data, std::uint32_t length, std::uint16_t sequence);
    // True when a quality report is due; the caller delivers it after the
    // lock is released.
    bool GetAudio(std::uint32_t count, std::int16_t* out, std::int32_t* quality);

private:
    std::mutex lock_;  // guards everything below but the listener and context
    tonvel::ComPtr<IInspectable> context_;
    PlayoutInstance* instance_ = nullptr;
    tonvel::ComPtr<IPlayoutInstance> listener_;
    std::vector<std::unique_ptr<PlayoutInstance>> instances_;
    // What the cancelled instance had done, so the figures outlive it.
    TPlayoutStatistics cancelled_{};
};

}  // namespace NativeAudio
