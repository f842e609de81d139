// The published ABI of the audio component libTonvel.so: class ids, the statics
// interface of every class, the interfaces the application implements, and the
// value types that cross the boundary. Methods are listed in slot order; the
// interface identities below are the component's metadata.
//
// Arrays cross as (length, pointer). An array the component hands out is a new
// block of task memory that the caller frees with CoTaskMemFree.
#pragma once

#include <tonvel/rt_base.h>

namespace NativeAudio {

// Activatable class ids, exactly as the registry answers them (case-sensitive).
inline constexpr char16 kClassInitializationFinishedEvent[] =
    u"NativeAudio.AudioDevice.InitializationFinishedEvent";
inline constexpr char16 kClassIppImplementation[] = u"NativeAudio.IppImplementation";
inline constexpr char16 kClassCapture[] = u"NativeAudio.Capture";
inline constexpr char16 kClassEnvironment[] = u"NativeAudio.Environment";
inline constexpr char16 kClassCCodecs[] = u"NativeAudio.CCodecs";
inline constexpr char16 kClassPlayout[] = u"NativeAudio.Playout";
inline constexpr char16 kClassRender[] = u"NativeAudio.Render";
inline constexpr char16 kClassEchoCanceller[] = u"NativeAudio.EchoCanceller";
// Every class id the component publishes, for an application that lists them.
inline constexpr const char16* kClassIds[] = {
    kClassInitializationFinishedEvent,
    kClassIppImplementation,
    kClassCapture,
    kClassEnvironment,
    kClassCCodecs,
    kClassPlayout,
    kClassRender,
    kClassEchoCanceller,
};

// Value type: one codec of the catalogue.
struct TCodec {
    std::int32_t CodecId;
    std::int32_t FrameMs;
};

// ---- interfaces the application implements -------------------------------

struct ITraceSink : IInspectable {
    TONVEL_IID(0x21FCEE91, 0xADE2, 0x4E53, 0x87, 0x10, 0x3C, 0xA3, 0x5A, 0x71, 0x96, 0xBB)
    virtual HRESULT EnterThread() = 0;
    virtual HRESULT LeaveThread() = 0;
    virtual HRESULT Indent() = 0;
    virtual HRESULT Unindent() = 0;
    // `text` lives only for the call; a sink that keeps it duplicates it.
    virtual HRESULT Write(HSTRING text, std::int32_t reserved1, std::int32_t reserved2) = 0;
};

struct ICaptureListener : IInspectable {
    TONVEL_IID(0x166ECC84, 0x6FAA, 0x47E8, 0xBD, 0xFF, 0x88, 0xB2, 0x00, 0x09, 0x11, 0xBA)
    // Returns the frame to encode as a new task-memory array (the component frees it).
    virtual HRESULT ProcessFrame(IInspectable* sender, IInspectable* state,
                                 std::uint32_t frameLength, std::int16_t* frame,
                                 std::uint32_t* resultLength, std::int16_t** result) = 0;
    virtual HRESULT FrameEncoded(IInspectable* sender, IInspectable* state,
                                 std::uint32_t dataLength, std::uint8_t* data,
                                 std::int32_t length) = 0;
    virtual HRESULT ErrorOccurred(IInspectable* sender, IInspectable* state, HSTRING message) = 0;
};

struct IRenderListener : IInspectable {
    TONVEL_IID(0x719AEDFC, 0x6BF9, 0x4E7C, 0xAD, 0x34, 0xD7, 0x13, 0xAA, 0xEA, 0xE2, 0xCF)
    virtual HRESULT DataRequested(IInspectable* render, IInspectable* state,
                                  std::int32_t sampleCount) = 0;
    virtual HRESULT ErrorOccurred(IInspectable* render, IInspectable* state, HSTRING message) = 0;
};

// Implemented by the application (quality listener) and by the component's
// Playout objects, which forward the value to their listener.
struct IPlayoutInstance : IInspectable {
    TONVEL_IID(0xC5E73AB9, 0xE8CD, 0x4A77, 0xBD, 0x34, 0xDB, 0xD2, 0x82, 0x9B, 0x4C, 0x14)
    virtual HRESULT ReportQuality(std::int32_t quality) = 0;
};

// ---- endpoint activation completion ---------------------------------------

// Delegate NativeAudio.AudioDevice.InitializationFinishedHandler.
struct IInitializationFinishedHandler : IUnknown {
    TONVEL_IID(0x4F416192, 0x8B46, 0x4DC0, 0xA2, 0x83, 0xFC, 0x37, 0xA7, 0xAE, 0xF9, 0xAA)
    virtual HRESULT Invoke(std::int32_t result) = 0;
};

// Default interface of NativeAudio.AudioDevice.InitializationFinishedEvent;
// the class also answers IClosable.
struct IInitializationFinishedEvent : IInspectable {
    TONVEL_IID(0x56987428, 0x5D1F, 0x40ED, 0xBA, 0x61, 0xEB, 0x43, 0x5C, 0xA3, 0x1D, 0x28)
    virtual HRESULT add_InitializationFinished(IInitializationFinishedHandler* handler,
                                               EventRegistrationToken* token) = 0;
    virtual HRESULT remove_InitializationFinished(EventRegistrationToken token) = 0;
};

// ---- statics interfaces, one per class with static members ----------------

struct IIppImplementationStatics : IInspectable {
    TONVEL_IID(0x80A081EE, 0xE27C, 0x4C97, 0x93, 0xBC, 0xC3, 0xCB, 0x02, 0xF6, 0x56, 0x7B)
    virtual HRESULT MoveSamples(std::int16_t* source, std::int16_t* destination,
                                std::int32_t length) = 0;
    virtual HRESULT CopySamples(std::int16_t* source, std::int16_t* destination,
                                std::int32_t length) = 0;
    virtual HRESULT ZeroSamples(std::int16_t* destination, std::int32_t length) = 0;
    virtual HRESULT SampleDown(std::int16_t* source, std::int32_t sourceLength,
                               std::int16_t* destination, std::int32_t* destinationLength,
                               std::int32_t factor, std::int32_t* phase) = 0;
    virtual HRESULT SampleUp(std::int16_t* source, std::int32_t sourceLength,
                             std::int16_t* destination, std::int32_t* destinationLength,
                             std::int32_t factor, std::int32_t* phase) = 0;
    virtual HRESULT MultiplySamples(std::int16_t value, std::int16_t* samples,
                                    std::int32_t length) = 0;
};

struct ICaptureStatics : IInspectable {
    TONVEL_IID(0x107E4B8D, 0x2FEE, 0x464F, 0xB2, 0x5B, 0x93, 0x87, 0x0C, 0xF2, 0xEA, 0x90)
    virtual HRESULT Start(ICaptureListener* listener, IInspectable* state, IInspectable** capture,
                          IInspectable* keepAlive, std::int32_t frameSamples, bool* result) = 0;
    virtual HRESULT StartWithDeviceId(ICaptureListener* listener, IInspectable* state,
                                      IInspectable** capture, IInspectable* keepAlive,
                                      std::int32_t frameSamples, HSTRING deviceId,
                                      bool* result) = 0;
    virtual HRESULT SetCodec(IInspectable* capture, std::int32_t codecId, std::int32_t frameMs,
                             std::int32_t headerBytes) = 0;
    virtual HRESULT Cancel(IInspectable* capture) = 0;
    virtual HRESULT IsMuted(IInspectable* capture, bool* result) = 0;
    virtual HRESULT SetMuted(IInspectable* capture, bool muted) = 0;
    virtual HRESULT GetLastError(IInspectable* capture, std::int32_t* result) = 0;
};

struct IEnvironmentStatics : IInspectable {
    TONVEL_IID(0xE73E2E2D, 0x3BFD, 0x4098, 0xBD, 0x28, 0x7D, 0xEA, 0xDF, 0x51, 0x19, 0x91)
    virtual HRESULT SetTraceSink(ITraceSink* sink) = 0;
};

struct ICCodecsStatics : IInspectable {
    TONVEL_IID(0xBCED9E0B, 0x6B82, 0x47C0, 0x93, 0xA2, 0x73, 0x94, 0xBD, 0x64, 0x8A, 0xF9)
    virtual HRESULT GetAvailableCodecs(std::uint32_t* length, TCodec** codecs) = 0;
};

struct IPlayoutStatics : IInspectable {
    TONVEL_IID(0xBEB95427, 0xF9F6, 0x450D, 0x89, 0xDF, 0x81, 0x13, 0x09, 0x62, 0xCF, 0x1A)
    virtual HRESULT Start(IPlayoutInstance* listener, std::int32_t sampleRate, std::int32_t codecId,
                          bool flag, std::int32_t frameMs, IInspectable* context,
                          IPlayoutInstance** playout) = 0;
    virtual HRESULT Cancel(IPlayoutInstance* playout) = 0;
    virtual HRESULT PutFrame(IPlayoutInstance* playout, std::uint32_t dataLength,
                             std::uint8_t* data, std::int32_t length, std::uint16_t sequence) = 0;
    virtual HRESULT GetAudio(IPlayoutInstance* playout, std::int32_t count,
                             std::uint32_t* resultLength, std::int16_t** samples) = 0;
};

struct IRenderStatics : IInspectable {
    TONVEL_IID(0xD8B66E8D, 0xB139, 0x4971, 0xA7, 0x8A, 0x1B, 0x6B, 0x93, 0x7A, 0x8B, 0xD5)
    virtual HRESULT Start(IRenderListener* listener, IInspectable* state, IInspectable** render,
                          bool* result) = 0;
    virtual HRESULT StartWithDeviceId(IRenderListener* listener, IInspectable* state,
                                      IInspectable** render, HSTRING deviceId, bool* result) = 0;
    virtual HRESULT Cancel(IInspectable* render) = 0;
    virtual HRESULT WriteData(IInspectable* render, std::uint32_t dataLength, std::uint8_t* data,
                              std::int64_t ignored1, std::int32_t byteCount,
                              std::int32_t ignored2) = 0;
};

// The sample arrays are the caller's memory and are changed in place.
struct IEchoCancellerStatics : IInspectable {
    TONVEL_IID(0x489A6BE5, 0xC0AA, 0x447B, 0x8A, 0x50, 0x6A, 0x43, 0x84, 0x61, 0x9C, 0x7A)
    virtual HRESULT Start(IInspectable** echoCanceller) = 0;
    virtual HRESULT Cancel(IInspectable* echoCanceller) = 0;
    virtual HRESULT AddFarEndSamples(IInspectable* echoCanceller, std::uint32_t samplesLength,
                                     std::int16_t* samples, std::int32_t count) = 0;
    virtual HRESULT ProcessNearEndFrame(IInspectable* echoCanceller, std::uint32_t samplesLength,
                                        std::int16_t* samples) = 0;
};

// ---- diagnostics -----------------------------------------------------------

// What a playout has done since Start, for an application that reports on a
// stream (a replay tool, a call monitor). Every count is cumulative; none is
// reset by reading, and reading changes nothing the playout plays. After
// Cancel the values are those the playout had when it was cancelled.
struct TPlayoutStatistics {
    std::uint64_t framesPut;        // frames given to PutFrame while the playout was live
    std::uint64_t framesBuffered;   // of those, filed for playing
    std::uint64_t framesLate;       // arrived after their turn had passed (or older than the
                                    // stream can place) and discarded
    std::uint64_t framesDropped;    // put before the stream started: the initialising frame, the
                                    // frames before the first request, and frames that could not
                                    // start the stream (undecodable, or a rate of 0)
    std::uint64_t framesPlayed;     // decoded and played, unchanged, scaled or after a loss
    std::uint64_t concealedChunks;  // chunks that cover a missing frame, bridges included
    std::uint64_t bridgedChunks;    // of those, a frame stretched over its missing successor
    std::uint64_t scaledFrames;     // frames played longer or shorter than a frame to follow
                                    // their scheduled time (not the stretches after a loss)
    std::uint64_t underruns;        // times playback ran dry after it had begun: a run of silence,
                                    // or a restart after three concealments in a row
    std::uint64_t requests;         // GetAudio calls that reached the stream
    std::uint64_t samplesServed;    // samples handed out by those calls
    std::uint64_t silentSamples;    // of those, silence written after playback had begun
    // Playout delay of each buffered frame: its scheduled playout time minus
    // its arrival, both on the playout clock, in ms. A frame scheduled before
    // its arrival counts as 0.
    std::int64_t delaySumMs;
    std::uint32_t delayMaxMs;
    std::uint32_t delayHistogram10Ms[100];  // bin i: [10 i, 10 i + 10) ms; the last 990 ms and up
    // Where the buffered frames that were not played went. At every reading
    // each frame put is in exactly one of framesDropped, framesLate,
    // framesPlayed, framesReplaced, framesFlushed, framesUndecodable and
    // framesWaiting, so they add up to framesPut.
    std::uint64_t framesReplaced;     // unread, overwritten in their slot by a later frame (a
                                      // duplicate, or a frame a whole ring ahead)
    std::uint64_t framesFlushed;      // unread when three concealments in a row restarted the
                                      // stream and emptied the buffer
    std::uint64_t framesUndecodable;  // taken at their turn but failed to decode: played as lost
    std::uint64_t framesWaiting;      // still buffered, not yet at their turn (not cumulative: the
                                      // frames waiting at the reading, or at Cancel)
    // What the stream really held each played frame, where delaySumMs gives
    // what it planned: from the frame's arrival to the moment its first
    // sample left GetAudio (the call's time plus the samples before it in
    // that call's answer), in microseconds, summed over framesHeld frames.
    std::uint64_t framesHeld;
    std::int64_t heldSumUs;
};

// Answered by the Playout objects NativeAudio.Playout.Start gives, through
// QueryInterface on the handle.
struct IPlayoutStatistics : IInspectable {
    TONVEL_IID(0x7A3C5F21, 0x4B8E, 0x4D19, 0x9E, 0x62, 0x1F, 0xC4, 0x8B, 0x35, 0xD0, 0x7E)
    // Fills `statistics`; E_POINTER for null (the struct is then untouched).
    virtual HRESULT GetStatistics(TPlayoutStatistics* statistics) = 0;
};

}  // namespace NativeAudio

// The library's two exports.
extern "C" {
using PFN_DllGetActivationFactory = HRESULT (*)(HSTRING classId, IActivationFactory** factory);
using PFN_DllCanUnloadNow = HRESULT (*)();
}
