// A diagnostic extension of NativeAudio.EchoCanceller, published apart from
// the fixed ABI in native_audio.h: what a canceller's far-end (reference)
// buffer holds and what the canceller has done with the calls it was given.
// An application whose render and capture devices run on clocks of their own
// reads it to see the reference drift: its fill over time, the deficit when
// the near end outruns the far end, and each resynchronisation (the reference
// starved past its limit and the canceller started afresh).
//
// The interface is answered by the EchoCanceller statics object (the factory
// DllGetActivationFactory gives for kClassEchoCanceller) through
// QueryInterface with IEchoCancellerDiagnostics::Iid. Reading changes nothing
// the canceller computes.
#pragma once

#include <tonvel/native_audio.h>

namespace NativeAudio {

// One canceller's figures. The counts are cumulative from Start; none is
// reset by reading or by a resynchronisation. After Cancel the values are
// those the canceller had when it was cancelled.
struct TEchoStatistics {
    std::int32_t fillBytes;     // far-end bytes queued for the near end to read; 800 (50 ms of
                                // silence) after set-up and after each resynchronisation
    std::int32_t deficitBytes;  // bytes the near end read as zeros for want of far end, not yet
                                // made up by later far-end samples; past 3200 the reference
                                // is lost and the canceller resynchronises
    std::int32_t phase;         // 1 warming up after Start, 2 warming up after a
                                // resynchronisation, 3 cancelling
    std::uint32_t resynchronisations;  // times a starved reference restarted the canceller
    std::uint64_t farEndSamples;       // samples given to AddFarEndSamples (its count, not
                                       // the array's length), warm-up calls included
    std::uint64_t nearEndFrames;       // frames given to ProcessNearEndFrame, warm-up included
    std::uint64_t framesCancelled;     // of those, cancelled against a reference frame; the
                                       // rest were warm-up calls or ended in a resynchronisation
};

struct IEchoCancellerDiagnostics : IInspectable {
    TONVEL_IID(0x4ADBFFDE, 0xAA2C, 0x4A23, 0x88, 0x38, 0x94, 0xA9, 0x65, 0xAD, 0x4B, 0x4C)
    // Fills `statistics` for the canceller Start gave. E_POINTER for a null
    // canceller or a null `statistics`, E_NOINTERFACE for an object that is
    // not an echo canceller; on failure a non-null `statistics` is cleared.
    virtual HRESULT GetStatistics(IInspectable* echoCanceller, TEchoStatistics* statistics) = 0;
};

}  // namespace NativeAudio
