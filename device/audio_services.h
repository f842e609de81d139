// The audio services the engine relies on, under the names the target platform
// gives them: the default endpoint ids by role, asynchronous activation of an
// endpoint's audio client, and the shared-mode audio client with its capture,
// render and volume services. Engine code reaches audio devices only through
// this header; platform/ provides it on Linux.
//
// Interfaces keep the platform's slot order, so a method added here goes at
// the end of its interface, never between existing ones.
#pragma once

#include <cstdint>

#include <tonvel/rt_base.h>

#include "component/runtime_services.h"
#include "device/wave_format.h"

using REFERENCE_TIME = std::int64_t;  // units of 100 ns
// The platform's four-byte boolean, where a record's layout depends on it.
using BOOL = std::int32_t;

// Results. AUDCLNT_E_DEVICE_INVALIDATED comes with the base ABI, since the
// application sees it too.
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003u);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005u);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = static_cast<HRESULT>(0x88890006u);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = static_cast<HRESULT>(0x8889000Au);
inline constexpr HRESULT AUDCLNT_E_BUFFER_OPERATION_PENDING = static_cast<HRESULT>(0x8889000Bu);
inline constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = static_cast<HRESULT>(0x8889000Eu);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = static_cast<HRESULT>(0x88890011u);
inline constexpr HRESULT AUDCLNT_E_BUFFER_ERROR = static_cast<HRESULT>(0x88890018u);
inline constexpr HRESULT AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE = static_cast<HRESULT>(0x88890022u);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);
// The activation result for a device path that names no endpoint.
inline constexpr HRESULT E_NOTFOUND = HRESULT_FROM_WIN32(1168);

enum AUDCLNT_SHAREMODE : std::int32_t {
    AUDCLNT_SHAREMODE_SHARED = 0,
    AUDCLNT_SHAREMODE_EXCLUSIVE = 1,
};

enum AUDIO_STREAM_CATEGORY : std::int32_t {
    AudioCategory_Other = 0,
    AudioCategory_ForegroundOnlyMedia = 1,
    AudioCategory_BackgroundCapableMedia = 2,
    AudioCategory_Communications = 3,
    AudioCategory_Alerts = 4,
    AudioCategory_SoundEffects = 5,
    AudioCategory_GameEffects = 6,
    AudioCategory_GameMedia = 7,
};

inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;

// Flags of a capture packet (GetBuffer) or a released render buffer.
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

struct AudioClientProperties {
    std::uint32_t cbSize;  // 12
    BOOL bIsOffload;
    AUDIO_STREAM_CATEGORY eCategory;
};
static_assert(sizeof(AudioClientProperties) == 12);

struct IAudioClient : IUnknown {
    TONVEL_IID(0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2)
    // Shared mode takes the mix format itself; periodicity is 0 there.
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                               REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                               const WAVEFORMATEX* format, const GUID* audioSessionGuid) = 0;
    virtual HRESULT GetBufferSize(std::uint32_t* bufferFrames) = 0;
    virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
    // Render: frames queued and not yet played. Capture: frames waiting to be read.
    virtual HRESULT GetCurrentPadding(std::uint32_t* paddingFrames) = 0;
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                                      WAVEFORMATEX** closestMatch) = 0;
    // A block of task memory (CoTaskMemAlloc) that the caller frees with CoTaskMemFree.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** deviceFormat) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod,
                                    REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetEventHandle(HANDLE eventHandle) = 0;
    // IAudioCaptureClient, IAudioRenderClient or ISimpleAudioVolume.
    virtual HRESULT GetService(REFIID iid, void** service) = 0;
};

struct IAudioClient2 : IAudioClient {
    TONVEL_IID(0x726778CD, 0xF60A, 0x4EDA, 0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA)
    virtual HRESULT IsOffloadCapable(AUDIO_STREAM_CATEGORY category, BOOL* offloadCapable) = 0;
    // Before Initialize only.
    virtual HRESULT SetClientProperties(const AudioClientProperties* properties) = 0;
    virtual HRESULT GetBufferSizeLimits(const WAVEFORMATEX* format, BOOL eventDriven,
                                        REFERENCE_TIME* minBufferDuration,
                                        REFERENCE_TIME* maxBufferDuration) = 0;
};

struct IAudioCaptureClient : IUnknown {
    TONVEL_IID(0xC8ADBD64, 0xE71E, 0x48A0, 0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17)
    // The next packet, whole; AUDCLNT_S_BUFFER_EMPTY with no data when none
    // waits. Position outputs may be null.
    virtual HRESULT GetBuffer(std::uint8_t** data, std::uint32_t* framesToRead, DWORD* flags,
                              std::uint64_t* devicePosition, std::uint64_t* qpcPosition) = 0;
    // The packet's frame count (all of it is consumed) or 0 (it stays).
    virtual HRESULT ReleaseBuffer(std::uint32_t framesRead) = 0;
    virtual HRESULT GetNextPacketSize(std::uint32_t* framesInNextPacket) = 0;
};

struct IAudioRenderClient : IUnknown {
    TONVEL_IID(0xF294ACFC, 0x3146, 0x4483, 0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2)
    virtual HRESULT GetBuffer(std::uint32_t framesRequested, std::uint8_t** data) = 0;
    virtual HRESULT ReleaseBuffer(std::uint32_t framesWritten, DWORD flags) = 0;
};

struct ISimpleAudioVolume : IUnknown {
    TONVEL_IID(0x87CE5498, 0x68D6, 0x44E5, 0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8)
    virtual HRESULT SetMasterVolume(float level, const GUID* eventContext) = 0;
    virtual HRESULT GetMasterVolume(float* level) = 0;
    virtual HRESULT SetMute(bool mute, const GUID* eventContext) = 0;
    virtual HRESULT GetMute(bool* mute) = 0;
};

struct IActivateAudioInterfaceAsyncOperation : IUnknown {
    TONVEL_IID(0x72A22D78, 0xCDE4, 0x431D, 0xB8, 0xCC, 0x84, 0x3A, 0x71, 0x19, 0x9B, 0x6D)
    // Valid once the completion handler is called: the activation's own result
    // and, on success, the activated interface.
    virtual HRESULT GetActivateResult(HRESULT* activateResult, IUnknown** activatedInterface) = 0;
};

struct IActivateAudioInterfaceCompletionHandler : IUnknown {
    TONVEL_IID(0x41D949AB, 0x9862, 0x444A, 0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB)
    virtual HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) = 0;
};

// Activation parameters; none are taken here, so the record stays opaque.
struct PROPVARIANT;

namespace Windows::Media::Devices {

enum class AudioDeviceRole : std::int32_t { Default = 0, Communications = 1 };

}  // namespace Windows::Media::Devices

extern "C" {
// The device interface path of the default endpoint for `role`; the empty
// string when there is none.
TONVEL_PLATFORM_API HRESULT GetDefaultAudioCaptureId(Windows::Media::Devices::AudioDeviceRole role,
                                                     HSTRING* deviceId);
TONVEL_PLATFORM_API HRESULT GetDefaultAudioRenderId(Windows::Media::Devices::AudioDeviceRole role,
                                                    HSTRING* deviceId);

// Starts activating `iid` on the endpoint at `deviceInterfacePath`. The handler
// is called once, on a platform thread (possibly before this returns), and is
// held until its ActivateCompleted returns. Failures of the activation itself
// (an unknown path, access refused) arrive as the operation's activate result.
TONVEL_PLATFORM_API HRESULT ActivateAudioInterfaceAsync(
    const char16* deviceInterfacePath, REFIID iid, PROPVARIANT* activationParams,
    IActivateAudioInterfaceCompletionHandler* completionHandler,
    IActivateAudioInterfaceAsyncOperation** activationOperation);
}
