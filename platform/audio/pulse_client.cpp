// The audio client's operations on a PulseAudio stream.
//
// The engine polls: capture asks for the next packet, which holds one 10 ms
// period of what the stream recorded; render asks how much is queued and
// writes into the room left. A stream is created corked
// and Start/Stop cork and uncork it; it never moves to another device, so a
// device that goes away ends the stream, and from then on (as when the server
// goes away) every call answers AUDCLNT_E_DEVICE_INVALIDATED.
#include "platform/audio/pulse_client.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/audio/com_object.h"

namespace tonvel::audio {

namespace {

// Presents one PulseAudio stream as a polled audio client, with small service objects that forward
// capture, render and volume calls to it. Initialize opens the stream corked and must succeed
// before anything that uses the stream; Start lets it run. Recorded fragments are gathered into
// pending bytes and handed out in place, a packet at a time, while playback goes through a staging
// block that is written to the library on release. Methods named Locked expect the loop's lock to
// be held, and the library's callbacks store their results in the client and signal the call that
// waits for them.
constexpr std::int64_t kHundredNsPerSecond = 10'000'000;
constexpr REFERENCE_TIME kDevicePeriod = 100'000;  // 10 ms, the capture fragment
// 3 ms in units of 100 ns. It is only reported by GetDevicePeriod; buffer and packet sizes do not
// depend on it.
constexpr REFERENCE_TIME kMinimumPeriod = 30'000;

// The server's layout of a mix format's samples.
pa_sample_format_t SampleFormatOf(const WAVEFORMATEXTENSIBLE& f) {
    // The inverse of PulseMixFormat as far as the stream needs it: the result is little-endian
    // even where the device's own format is big-endian, and the server converts between the two.
    const bool extensible = f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    const bool isFloat = f.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                         (extensible && std::memcmp(&f.SubFormat, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
                                                    sizeof(GUID)) == 0);
    if (isFloat) return PA_SAMPLE_FLOAT32LE;
    switch (f.Format.wBitsPerSample) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        case 32:
            return extensible && f.Samples.wValidBitsPerSample == 24 ? PA_SAMPLE_S24_32LE
                                                                     : PA_SAMPLE_S32LE;
        default:
            return PA_SAMPLE_INVALID;
    }
}

class PulseClient final : public ComObject<IAudioClient2> {
public:
    // The initialisers depend on the order in which the members are declared: the mix format is
    // computed from the stored device and the frame size from the mix format. Stereo float, for
    // example, has frames of 8 bytes.
    PulseClient(std::shared_ptr<PulseConnection> connection, PulseDevice device)
        : c_(std::move(connection)),
          device_(std::move(device)),
          mix_(PulseMixFormat(device_.spec)),
          frameBytes_(mix_.Base().nBlockAlign) {}

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                       const GUID*) override {
        // State is checked before arguments, so a vanished device is reported even for a bad call.
        // An open that fails leaves no stream behind, and Initialize may then be called again.
        PulseLock lock(*c_);
        if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!format) return E_POINTER;
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
        // No stream flag is accepted, the one for event-driven buffering included, so a client of
        // this class has to poll.
        if (flags != 0 || duration < 0 || periodicity != 0) return E_INVALIDARG;
        const std::size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
        // Only the exact mix format is taken, byte for byte. The sizes are compared first, so the
        // comparison covers a length both records have.
        if (bytes != mix_.RecordBytes() || std::memcmp(format, &mix_.record, bytes) != 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        return OpenStreamLocked(duration);
    }
    HRESULT GetBufferSize(std::uint32_t* frames) override {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!frames) return E_POINTER;
        *frames = bufferFrames_;
        return S_OK;
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!latency) return E_POINTER;
        // The library counts microseconds and the interface units of 100 ns, so 25,000 becomes
        // 250,000. While no timing is known yet, or the latency comes out negative, one device
        // period is reported instead.
        pa_usec_t usec = 0;
        int negative = 0;
        *latency = pa_stream_get_latency(stream_, &usec, &negative) == 0 && !negative
                       ? static_cast<REFERENCE_TIME>(usec) * 10
                       : kDevicePeriod;
        return S_OK;
    }
    HRESULT GetCurrentPadding(std::uint32_t* frames) override {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!frames) return E_POINTER;
        if (device_.flow == EndpointFlow::Capture) {
            // Recorded audio waits in two places: still in the library, and already gathered here
            // but not yet released. Both count as padding.
            const std::size_t readable = pa_stream_readable_size(stream_);
            if (readable == static_cast<std::size_t>(-1)) return FailureLocked();
            *frames = static_cast<std::uint32_t>((readable + pending_.size()) / frameBytes_);
            return S_OK;
        }
        // Padding is what the buffer holds, found from the room left: with 9600 frames of buffer
        // and room for 2400, 7200 are queued. RoomLocked caps the room at the buffer size, so the
        // subtraction cannot wrap.
        std::uint32_t room = 0;
        if (HRESULT hr = RoomLocked(&room); FAILED(hr)) return hr;
        *frames = bufferFrames_ - room;
        return S_OK;
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                              WAVEFORMATEX** closest) override {
        if (closest) *closest = nullptr;
        {
            // The lock is let go at the end of this block, since GetMixFormat below takes it again
            // for itself.
            PulseLock lock(*c_);
            if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        }
        if (!format) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const std::size_t bytes = sizeof(WAVEFORMATEX) + format->cbSize;
        if (bytes == mix_.RecordBytes() && std::memcmp(format, &mix_.record, bytes) == 0)
            return S_OK;
        if (!closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The proposal is a freshly allocated copy of the mix format that the caller must free,
        // and S_FALSE says that it was given.
        HRESULT hr = GetMixFormat(closest);
        return FAILED(hr) ? hr : S_FALSE;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        {
            PulseLock lock(*c_);
            if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        }
        // The caller owns the block and frees it with CoTaskMemFree. The mix format never changes
        // after construction, so copying it needs no lock.
        void* block = CoTaskMemAlloc(mix_.RecordBytes());
        if (!block) return E_OUTOFMEMORY;
        std::memcpy(block, &mix_.record, mix_.RecordBytes());
        *format = static_cast<WAVEFORMATEX*>(block);
        return S_OK;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        {
            PulseLock lock(*c_);
            if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        }
        // Either pointer may be null, but not both.
        if (!defaultPeriod && !minimumPeriod) return E_POINTER;
        if (defaultPeriod) *defaultPeriod = kDevicePeriod;
        if (minimumPeriod) *minimumPeriod = kMinimumPeriod;
        return S_OK;
    }
    HRESULT Start() override {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (running_) return AUDCLNT_E_NOT_STOPPED;
        // Waits for the server's answer. The client counts as running only after a success, so a
        // failed Start can simply be repeated.
        if (HRESULT hr = CorkLocked(false); FAILED(hr)) return hr;
        running_ = true;
        return S_OK;
    }
    HRESULT Stop() override {
        PulseLock lock(*c_);
        // With no stream there is nothing to stop; a lost device is still reported ahead of the
        // missing initialisation.
        if (!stream_) return ValidLocked() == S_OK ? AUDCLNT_E_NOT_INITIALIZED : ValidLocked();
        const bool wasRunning = running_;
        running_ = false;  // a stream on a vanished device is stopped all the same
        if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        // Stopping a stopped stream is no error, but S_FALSE lets the caller tell. Stop discards
        // nothing: gathered packets stay readable until Reset.
        if (!wasRunning) return S_FALSE;
        return CorkLocked(true);
    }
    HRESULT Reset() override {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (running_) return AUDCLNT_E_NOT_STOPPED;
        // A buffer that is out points into memory this client reuses, so it has to be released
        // before the data is thrown away.
        if (handedOut_ || heldFrames_ != 0) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        // The bytes and their runs must be emptied together, because the run lengths always add up
        // to the number of pending bytes. The flush then drops what the library and server still
        // hold.
        pending_.clear();
        runs_.clear();
        return c_->Await(pa_stream_flush(stream_, &PulseClient::OnSuccess, this)) && succeeded_
                   ? S_OK
                   : FailureLocked();
    }
    HRESULT SetEventHandle(HANDLE) override {
        PulseLock lock(*c_);
        HRESULT hr = ValidLocked();
        // Initialize refuses the event flag, so there is no stream that an event handle could
        // belong to.
        return FAILED(hr) ? hr : AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    }
    HRESULT GetService(REFIID iid, void** service) override;
    HRESULT IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL* capable) override {
        {
            PulseLock lock(*c_);
            if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        }
        if (!capable) return E_POINTER;
        *capable = 0;
        return S_OK;
    }
    HRESULT SetClientProperties(const AudioClientProperties* properties) override {
        PulseLock lock(*c_);
        if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        if (!properties) return E_POINTER;
        // The category is read once, when the stream is opened, so a later change would have no
        // effect and is refused.
        if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
        const AudioClientProperties p = *properties;
        if (p.cbSize != sizeof(AudioClientProperties)) return E_INVALIDARG;
        // A range check, which relies on the categories being numbered without gaps between these
        // two. Of the accepted ones, only Communications changes how the stream is opened.
        if (p.eCategory < AudioCategory_Other || p.eCategory > AudioCategory_GameMedia)
            return E_INVALIDARG;
        if (p.bIsOffload) return AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE;
        category_ = p.eCategory;
        return S_OK;
    }
    HRESULT GetBufferSizeLimits(const WAVEFORMATEX* format, BOOL eventDriven,
                                REFERENCE_TIME* minDuration, REFERENCE_TIME* maxDuration) override {
        {
            PulseLock lock(*c_);
            if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        }
        if (!format || !minDuration || !maxDuration) return E_POINTER;
        // No path through this method succeeds: even well-formed event-driven requests are
        // answered with an unsupported format, so the two durations are never written.
        if (eventDriven == 0) return E_INVALIDARG;
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    // The capture client's operations.
    HRESULT CaptureGetBuffer(std::uint8_t** data, std::uint32_t* frames, DWORD* flags,
                             std::uint64_t* devicePosition, std::uint64_t* qpcPosition) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!data || !frames || !flags) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        // One packet at a time. Gathering more or taking the next one could move the bytes the
        // caller is still reading.
        if (handedOut_) return AUDCLNT_E_OUT_OF_ORDER;
        if (HRESULT hr = GatherLocked(); FAILED(hr)) return hr;
        const std::size_t packetBytes = std::size_t{packetFrames_} * frameBytes_;
        // Less than a whole packet is never handed out; the remainder waits for the next fragment.
        // At 48 kHz in stereo float a packet is 480 frames, or 3840 bytes.
        if (pending_.size() < packetBytes) return AUDCLNT_S_BUFFER_EMPTY;
        // The packet is read in place: nothing is gathered while it is out.
        *data = pending_.data();
        *frames = packetFrames_;
        // The flag is set only if every byte of the packet comes from a hole. A packet that is
        // partly hole goes out unflagged, with zeros in the gap.
        if (HoleOnlyLocked(packetBytes)) *flags = AUDCLNT_BUFFERFLAGS_SILENT;
        if (devicePosition) *devicePosition = position_;
        if (qpcPosition) *qpcPosition = 0;
        handedOut_ = true;
        return S_OK;
    }
    HRESULT CaptureReleaseBuffer(std::uint32_t frames) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        // Releasing zero frames with nothing out is allowed, so a caller may pair each GetBuffer
        // with a release even when there was no packet.
        if (!handedOut_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        // A packet is released whole or not at all; for one of 480 frames, 200 is refused and the
        // packet stays out.
        if (frames != 0 && frames != packetFrames_) return AUDCLNT_E_INVALID_SIZE;
        handedOut_ = false;
        if (frames == 0) return S_OK;  // the packet stays for the next GetBuffer
        ConsumeLocked(std::size_t{frames} * frameBytes_);
        position_ += frames;
        return S_OK;
    }
    HRESULT CaptureNextPacketSize(std::uint32_t* frames) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!frames) return E_POINTER;
        *frames = 0;
        // Asking for the size already moves recorded data over from the library. While a packet is
        // out nothing moves, and the size given is that packet's.
        if (HRESULT hr = GatherLocked(); FAILED(hr)) return hr;
        if (pending_.size() >= std::size_t{packetFrames_} * frameBytes_) *frames = packetFrames_;
        return S_OK;
    }

    // The render client's operations.
    HRESULT RenderGetBuffer(std::uint32_t frames, std::uint8_t** data) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!data) return E_POINTER;
        *data = nullptr;
        // There is one staging block, so a second request must wait for the release; resizing the
        // block could move it under the caller.
        if (heldFrames_ != 0) return AUDCLNT_E_OUT_OF_ORDER;
        if (frames == 0) return S_OK;
        std::uint32_t room = 0;
        if (HRESULT hr = RoomLocked(&room); FAILED(hr)) return hr;
        // The room is measured now and not reserved on the server. Since only one block can be
        // out, no other write of this client can use it up before the release.
        if (frames > room) return AUDCLNT_E_BUFFER_TOO_LARGE;
        // The block is not cleared and may hold earlier audio, so the caller has to fill the
        // frames it releases or release them as silent.
        staging_.resize(std::size_t{frames} * frameBytes_);
        heldFrames_ = frames;
        *data = staging_.data();
        return S_OK;
    }
    HRESULT RenderReleaseBuffer(std::uint32_t frames, DWORD flags) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if ((flags & ~static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_SILENT)) != 0) return E_INVALIDARG;
        if (heldFrames_ == 0) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        // Fewer frames than requested may be released; the first ones are written and the rest of
        // the block is dropped.
        if (frames > heldFrames_) return AUDCLNT_E_INVALID_SIZE;
        // The hold ends before the write, so a failing write does not leave the client stuck with
        // a block that is out.
        heldFrames_ = 0;
        if (frames == 0) return S_OK;
        const std::size_t bytes = std::size_t{frames} * frameBytes_;
        // Zero bytes are silence in each format PulseMixFormat can choose, as those are signed
        // integers or float.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::memset(staging_.data(), 0, bytes);
        // The library copies the bytes; the staging block is ours again at once.
        if (pa_stream_write(stream_, staging_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return FailureLocked();
        return S_OK;
    }

    // The stream volume control: the stream's own volume and mute, never the
    // device's.
    HRESULT SetVolume(float level) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
        pa_cvolume volume;
        // All channels get the same level. The library's volume scale is cubic, so the linear
        // factor has to be converted: 0.5 becomes about 0.79 of the normal volume, not half of it.
        pa_cvolume_set(&volume, mix_.Base().nChannels, pa_sw_volume_from_linear(level));
        // The pointer to const is needed for template deduction: ControlLocked takes its value
        // type from the two library functions and from this argument, and all three must agree.
        const pa_cvolume* wanted = &volume;
        return ControlLocked(pa_context_set_source_output_volume, pa_context_set_sink_input_volume,
                             wanted);
    }
    HRESULT GetVolume(float* level) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!level) return E_POINTER;
        // Asks the server instead of remembering the last value set, so a change made in a mixer
        // program is seen. If the channels differ, their average is returned.
        if (HRESULT hr = QueryStreamLocked(); FAILED(hr)) return hr;
        *level = static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&queried_.volume)));
        return S_OK;
    }
    HRESULT SetMute(bool mute) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        // The integer matches the mute parameter of both library functions; a plain bool would
        // give the template a conflicting type.
        return ControlLocked(pa_context_set_source_output_mute, pa_context_set_sink_input_mute,
                             mute ? 1 : 0);
    }
    HRESULT GetMute(bool* mute) {
        PulseLock lock(*c_);
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
        if (!mute) return E_POINTER;
        if (HRESULT hr = QueryStreamLocked(); FAILED(hr)) return hr;
        *mute = queried_.mute;
        return S_OK;
    }

    EndpointFlow Flow() const { return device_.flow; }

private:
    ~PulseClient() override {
        // The callback is removed first, so the state change caused by disconnecting cannot reach
        // an object that is going away. The lock is released at the end of the body, before the
        // connection member is destroyed.
        PulseLock lock(*c_);
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    bool Answers(REFIID iid) const override {
        return iid == IAudioClient2::Iid || iid == IAudioClient::Iid;
    }

    HRESULT ValidLocked() const {
        // Once an open stream has failed, the flag is not cleared again, so the client stays
        // invalid and a new one has to be activated.
        return c_->Alive() && !streamFailed_ ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    HRESULT StreamLocked() const {
        if (HRESULT hr = ValidLocked(); FAILED(hr)) return hr;
        return stream_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    // What a failed library call means: the device or server is gone, or a
    // plain failure.
    HRESULT FailureLocked() const {
        // The connection and stream state goes first, as it explains more than the last error
        // code. Every path returns a failure, even if the library recorded no error, so callers
        // can return the result directly.
        if (FAILED(ValidLocked())) return ValidLocked();
        const int error = pa_context_errno(c_->Context());
        if (error == PA_ERR_NOENTITY || error == PA_ERR_KILLED ||
            error == PA_ERR_CONNECTIONTERMINATED)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (error == PA_ERR_ACCESS) return E_ACCESSDENIED;
        return E_FAIL;
    }

    HRESULT OpenStreamLocked(REFERENCE_TIME duration) {
        pa_sample_spec spec{};
        spec.format = SampleFormatOf(mix_.record);
        spec.rate = mix_.Base().nSamplesPerSec;
        spec.channels = static_cast<std::uint8_t>(mix_.Base().nChannels);
        pa_channel_map map = device_.map;
        // The counts differ when the mix format had to replace the device's channel count. The
        // stream needs a map that fits its own count, so one is built in the WAVE channel order.
        if (map.channels != spec.channels)
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        const bool capture = device_.flow == EndpointFlow::Capture;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME,
                         capture ? "Tonvel capture" : "Tonvel render");
        // Marks the stream as a call, which lets the server's policy modules treat it as one.
        if (category_ == AudioCategory_Communications)
            pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
        stream_ = pa_stream_new_with_proplist(c_->Context(), capture ? "capture" : "render", &spec,
                                              &map, properties);
        pa_proplist_free(properties);
        if (!stream_) return FailureLocked();
        pa_stream_set_state_callback(stream_, &PulseClient::OnState, this);

        const std::int64_t rate = spec.rate;
        // Rounds up to whole frames, with 10 ms as the least. At 44,100 Hz a duration of 100,001
        // units is a little over 441 frames and gives 442; at 48,000 Hz a duration of 0 gives 480.
        const auto frames = static_cast<std::uint32_t>(std::max<std::int64_t>(
            (duration * rate + kHundredNsPerSecond - 1) / kHundredNsPerSecond, rate / 100));
        const std::uint32_t bytes = frames * frameBytes_;
        pa_buffer_attr attr;
        attr.maxlength = bytes;
        // The value -1 leaves a field to the server. The target length matters only for playback,
        // the fragment size only for recording.
        attr.tlength = capture ? static_cast<std::uint32_t>(-1) : bytes;
        // Playback starts at once and plays silence on underrun, as a device does.
        attr.prebuf = capture ? static_cast<std::uint32_t>(-1) : 0;
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = capture ? static_cast<std::uint32_t>(rate / 100) * frameBytes_
                                : static_cast<std::uint32_t>(-1);
        // A record stream asks the source for fragments of one period; without
        // that a source may deliver in blocks larger than the whole buffer.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE |
            PA_STREAM_INTERPOLATE_TIMING | (capture ? PA_STREAM_ADJUST_LATENCY : 0));
        // The device is named explicitly; a null name would let the server choose one. Playback
        // passes no volume, so the server picks the starting level.
        const int connected =
            capture ? pa_stream_connect_record(stream_, device_.name.c_str(), &attr, flags)
                    : pa_stream_connect_playback(stream_, device_.name.c_str(), &attr, flags,
                                                 nullptr, nullptr);
        pa_stream_state_t state = connected < 0 ? PA_STREAM_FAILED : PA_STREAM_CREATING;
        // The wait can be woken by signals meant for something else, so the state is read again
        // each time. The loop also ends if the connection dies, when no further state change may
        // come.
        while (connected >= 0 && c_->Alive() &&
               (state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING)
            c_->Wait();
        if (state != PA_STREAM_READY) {
            // Read before the clean-up below, because later library calls may replace the error
            // code.
            const int error =
                c_->Alive() ? pa_context_errno(c_->Context()) : PA_ERR_CONNECTIONTERMINATED;
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_unref(stream_);
            stream_ = nullptr;
            streamFailed_ = false;  // the client may try again
            if (error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONTERMINATED ||
                error == PA_ERR_KILLED)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            return error == PA_ERR_ACCESS ? E_ACCESSDENIED : E_FAIL;
        }
        // The server may grant other sizes than were asked for, and the granted ones are what
        // padding, room and overrun must be measured against.
        const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_);
        const std::uint32_t held = actual ? (capture ? actual->maxlength : actual->tlength) : bytes;
        bufferFrames_ = held / frameBytes_;
        // A hundredth of a second, rounded down: 441 frames at 44,100 Hz and 110 at 11,025 Hz.
        packetFrames_ = std::max<std::uint32_t>(1, spec.rate / 100);
        if (capture)
            pending_.reserve((std::size_t{bufferFrames_} + 2 * packetFrames_) * frameBytes_);
        return S_OK;
    }

    HRESULT CorkLocked(bool cork) {
        // Two things must hold: the operation came to its end, and the server's answer, stored by
        // the callback, was a success.
        return c_->Await(pa_stream_cork(stream_, cork ? 1 : 0, &PulseClient::OnSuccess, this)) &&
                       succeeded_
                   ? S_OK
                   : FailureLocked();
    }

    // Frames the render stream can take now.
    HRESULT RoomLocked(std::uint32_t* room) {
        const std::size_t writable = pa_stream_writable_size(stream_);
        // The library reports an error as the largest size value, which would otherwise look like
        // a huge amount of room.
        if (writable == static_cast<std::size_t>(-1)) return FailureLocked();
        *room = std::min<std::uint32_t>(bufferFrames_,
                                        static_cast<std::uint32_t>(writable / frameBytes_));
        return S_OK;
    }

    // Moves what the server recorded into the pending bytes. The server's
    // fragments come in whatever sizes its device worked in; the engine gets
    // whole packets of one period, as from a device with a fixed period.
    HRESULT GatherLocked() {
        if (handedOut_) return S_OK;  // the packet out points into the pending bytes
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) return FailureLocked();
            if (bytes == 0) return S_OK;  // nothing more recorded yet
            // No data but a nonzero length means a gap in the recording. It is filled with zeros
            // so that the frames after it keep their place in time.
            const bool hole = data == nullptr;
            if (hole) {
                pending_.insert(pending_.end(), bytes, 0);
            } else {
                const auto* begin = static_cast<const std::uint8_t*>(data);
                pending_.insert(pending_.end(), begin, begin + bytes);
            }
            // Neighbouring fragments of the same kind share one run, so the list stays short
            // however small the fragments are.
            if (!runs_.empty() && runs_.back().hole == hole) {
                runs_.back().bytes += bytes;
            } else {
                runs_.push_back({bytes, hole});
            }
            // Each fragment that was peeked, holes included, must be dropped, or the next peek
            // returns the same one. The copy has to come first, since dropping invalidates the
            // pointer.
            pa_stream_drop(stream_);
            // A reader that falls a whole buffer behind loses the oldest
            // packets, as a device overruns.
            const std::size_t packetBytes = std::size_t{packetFrames_} * frameBytes_;
            // Trims by whole packets, so the reader loses full periods: with a buffer of 9600
            // frames, 9700 pending and packets of 480, one is dropped and 9220 remain.
            while (pending_.size() > std::size_t{bufferFrames_} * frameBytes_)
                ConsumeLocked(packetBytes);
        }
    }
    // Whether the first `bytes` pending bytes are all from holes in the stream.
    bool HoleOnlyLocked(std::size_t bytes) const {
        // Walks the runs from the front. For 3840 bytes, runs of 1000 hole and 5000 data give
        // false at the second run, while a single hole of 5000 gives true at once.
        for (const Run& run : runs_) {
            if (!run.hole) return false;
            if (run.bytes >= bytes) return true;
            bytes -= run.bytes;
        }
        return true;
    }
    void ConsumeLocked(std::size_t bytes) {
        // The caller must make sure that at least `bytes` are pending. The rest moves to the front
        // of the vector, which makes any pointer handed out earlier stale.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
        while (bytes > 0 && !runs_.empty()) {
            // Keeps the runs in step with the bytes. Taking 3840 from runs of 1000 hole and 5000
            // data removes the first and leaves 2160 in the second.
            const std::size_t taken = std::min(bytes, runs_.front().bytes);
            runs_.front().bytes -= taken;
            bytes -= taken;
            if (runs_.front().bytes == 0) runs_.erase(runs_.begin());
        }
    }

    // Sets a control of the stream: on the source output for capture, the
    // sink input for render.
    template <class Value>
    HRESULT ControlLocked(pa_operation* (*capture)(pa_context*, std::uint32_t, Value,
                                                   pa_context_success_cb_t, void*),
                          pa_operation* (*render)(pa_context*, std::uint32_t, Value,
                                                  pa_context_success_cb_t, void*),
                          Value value) {
        // The server knows the stream by this index, not by the stream object. Source outputs and
        // sink inputs are numbered separately, so the index must go with the function of the same
        // flow.
        const std::uint32_t index = pa_stream_get_index(stream_);
        pa_operation* op = (device_.flow == EndpointFlow::Capture ? capture : render)(
            c_->Context(), index, value, &PulseClient::OnContextSuccess, this);
        return c_->Await(op) && succeeded_ ? S_OK : FailureLocked();
    }

    HRESULT QueryStreamLocked() {
        // Cleared first, so that an answer without a record is not mistaken for the result of an
        // earlier query.
        queriedOk_ = false;
        const std::uint32_t index = pa_stream_get_index(stream_);
        pa_operation* op = device_.flow == EndpointFlow::Capture
                               ? pa_context_get_source_output_info(
                                     c_->Context(), index, &PulseClient::OnSourceOutput, this)
                               : pa_context_get_sink_input_info(c_->Context(), index,
                                                                &PulseClient::OnSinkInput, this);
        return c_->Await(op) && queriedOk_ ? S_OK : FailureLocked();
    }

    static void OnState(pa_stream* stream, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // Both states are final for a stream. The signal below is sent for every change, because
        // the open waits for the ready state as well as for a failure.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            client->streamFailed_ = true;
        client->c_->Signal();
    }
    static void OnSuccess(pa_stream*, int success, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        client->succeeded_ = success != 0;
        client->c_->Signal();
    }
    static void OnContextSuccess(pa_context*, int success, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        client->succeeded_ = success != 0;
        client->c_->Signal();
    }
    static void OnSourceOutput(pa_context*, const pa_source_output_info* info, int end,
                               void* self) {
        auto* client = static_cast<PulseClient*>(self);
        // The record comes in one call and the end marker in another, without a record. The values
        // are copied here because the record is gone once the callback returns.
        if (!end && info) {
            client->queried_.volume = info->volume;
            client->queried_.mute = info->mute != 0;
            client->queriedOk_ = true;
        }
        client->c_->Signal();
    }
    static void OnSinkInput(pa_context*, const pa_sink_input_info* info, int end, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        if (!end && info) {
            client->queried_.volume = info->volume;
            client->queried_.mute = info->mute != 0;
            client->queriedOk_ = true;
        }
        client->c_->Signal();
    }

    // Shared with the backend and other clients; holding it keeps the loop and context in
    // existence for as long as the stream needs them.
    const std::shared_ptr<PulseConnection> c_;
    const PulseDevice device_;
    const MixFormat mix_;
    const std::uint32_t frameBytes_;

    // All below under the loop's lock (the callbacks run with it held).
    AUDIO_STREAM_CATEGORY category_ = AudioCategory_Other;
    // Null until Initialize opens a stream and again after a failed open, which is how the other
    // methods tell whether the client is initialised.
    pa_stream* stream_ = nullptr;
    bool streamFailed_ = false;
    // The server's answer to the last cork, flush or control request, written by the callback just
    // before the waiting call reads it.
    bool succeeded_ = false;
    // As granted by the server, which can differ from the duration requested.
    std::uint32_t bufferFrames_ = 0;
    bool running_ = false;
    // Capture: recorded bytes not yet released (holes as zeros, with the
    // runs that say which bytes were holes; the packet handed out is their
    // front) and whether a packet is out. Both keep their capacity, so the
    // steady state allocates nothing.
    struct Run {
        std::size_t bytes;
        bool hole;
    };
    std::vector<std::uint8_t> pending_;
    std::vector<Run> runs_;
    bool handedOut_ = false;
    std::uint32_t packetFrames_ = 0;
    std::uint64_t position_ = 0;
    // Render: the block handed out by GetBuffer.
    std::vector<std::uint8_t> staging_;
    // Nonzero exactly while a block is out, and then the most frames that the release may name.
    std::uint32_t heldFrames_ = 0;
    struct {
        pa_cvolume volume{};
        bool mute = false;
    } queried_;
    bool queriedOk_ = false;
};

// A service keeps its client (and so the stream) alive.
template <class Interface>
class Service : public ComObject<Interface> {
public:
    explicit Service(PulseClient* client) : client_(client) {}

protected:
    PulseClient& Client() const { return *client_.Get(); }

private:
    // The client keeps no pointer back to its services, so no reference cycle arises and the
    // stream closes when the last holder lets go.
    ComPtr<PulseClient> client_;
};

// Holds no packet state itself. Two capture services of one client share its single packet, so a
// packet taken through one can be released through the other.
class CaptureService final : public Service<IAudioCaptureClient> {
public:
    using Service::Service;
    HRESULT GetBuffer(std::uint8_t** data, std::uint32_t* frames, DWORD* flags,
                      std::uint64_t* devicePosition, std::uint64_t* qpcPosition) override {
        return Client().CaptureGetBuffer(data, frames, flags, devicePosition, qpcPosition);
    }
    HRESULT ReleaseBuffer(std::uint32_t frames) override {
        return Client().CaptureReleaseBuffer(frames);
    }
    HRESULT GetNextPacketSize(std::uint32_t* frames) override {
        return Client().CaptureNextPacketSize(frames);
    }
};

// Like the capture service, only a view of the client: the staging block and the count of held
// frames are shared by all render services made from it.
class RenderService final : public Service<IAudioRenderClient> {
public:
    using Service::Service;
    HRESULT GetBuffer(std::uint32_t frames, std::uint8_t** data) override {
        return Client().RenderGetBuffer(frames, data);
    }
    HRESULT ReleaseBuffer(std::uint32_t frames, DWORD flags) override {
        return Client().RenderReleaseBuffer(frames, flags);
    }
};

// Works for either flow, as the client picks the matching server control. The event context GUIDs
// are ignored.
class VolumeService final : public Service<ISimpleAudioVolume> {
public:
    using Service::Service;
    HRESULT SetMasterVolume(float level, const GUID*) override { return Client().SetVolume(level); }
    HRESULT GetMasterVolume(float* level) override { return Client().GetVolume(level); }
    HRESULT SetMute(bool mute, const GUID*) override { return Client().SetMute(mute); }
    HRESULT GetMute(bool* mute) override { return Client().GetMute(mute); }
};

HRESULT PulseClient::GetService(REFIID iid, void** service) {
    if (!service) return E_POINTER;
    *service = nullptr;
    {
        PulseLock lock(*c_);
        // Services exist only for an initialised stream, so Initialize has to come before the
        // first GetService. The lock ends with this block and is not needed to build the service.
        if (HRESULT hr = StreamLocked(); FAILED(hr)) return hr;
    }
    const bool capture = device_.flow == EndpointFlow::Capture;
    IUnknown* made = nullptr;
    // The packet and block services fit one flow each, and asking for the other one gets its own
    // error instead of "no such interface". Each successful call makes a new object.
    if (iid == IAudioCaptureClient::Iid) {
        if (!capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        made = new (std::nothrow) CaptureService(this);
    } else if (iid == IAudioRenderClient::Iid) {
        if (capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        made = new (std::nothrow) RenderService(this);
    } else if (iid == ISimpleAudioVolume::Iid) {
        made = new (std::nothrow) VolumeService(this);
    } else {
        return E_NOINTERFACE;
    }
    if (!made) return E_OUTOFMEMORY;
    *service = made;
    return S_OK;
}

}  // namespace

MixFormat PulseMixFormat(const pa_sample_spec& spec) {
    std::uint32_t rate = spec.rate;
    // Rates outside 8 to 192 kHz are offered as 48 kHz: a device at 384,000 Hz is listed and
    // opened at 48,000.
    if (rate < 8000 || rate > 192000) rate = 48000;  // the server resamples
    // A specification without channels is treated as stereo.
    const auto channels = static_cast<std::uint16_t>(spec.channels ? spec.channels : 2);
    MixFormat mix;
    switch (spec.format) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            mix.record = FormatRecord(WAVE_FORMAT_PCM, rate, channels, 16);
            break;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
            mix.record = FormatRecord(WAVE_FORMAT_PCM, rate, channels, 24);
            break;
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            mix.record = FormatRecord(WAVE_FORMAT_EXTENSIBLE, rate, channels, 32);
            mix.record.Format.cbSize = kWaveFormatExtensibleExtraBytes;
            mix.record.Samples.wValidBitsPerSample = 24;
            // One bit per channel from the lowest up: 2 channels give 0x3 and 6 give 0x3F. The
            // case of 32 is separate because shifting a 32-bit value by 32 is undefined.
            mix.record.dwChannelMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
            mix.record.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            break;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            mix.record = FormatRecord(WAVE_FORMAT_PCM, rate, channels, 32);
            break;
        // Float, and also each format without a case above, such as 8-bit samples, is offered as
        // 32-bit float, and the server converts.
        default:
            mix.record = FormatRecord(WAVE_FORMAT_IEEE_FLOAT, rate, channels, 32);
            break;
    }
    return mix;
}

ComPtr<IAudioClient2> CreatePulseClient(std::shared_ptr<PulseConnection> connection,
                                        PulseDevice device) {
    // Only the object is made here; no stream is opened on the server until the caller runs
    // Initialize.
    return ComPtr<IAudioClient2>::Attach(new PulseClient(std::move(connection), std::move(device)));
}

}  // namespace tonvel::audio
