// The network trace `tonvel playout` replays, the payload stream it sends,
// a seeded generator for traces, and the figures a playout's statistics
// give.
//
// A trace is CSV, one line per frame in sending order: `seq,send_ms,arrival_ms`
// with an empty arrival for a lost frame; lines starting with `#` and empty
// lines are comments. As spreadsheets and CSV writers make them, it may
// start with a UTF-8 byte-order mark and with the header line
// `seq,send_ms,arrival_ms` before the first frame. The payload is a stream from `tonvel encode`:
// G.726 frames of 80 bytes back to back, or SILK packets each behind a 2-byte little-endian length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tonvel/native_audio.h>

namespace tonvel::tool {

struct TTraceFrame {
    std::uint32_t sequence = 0;  // put with the frame modulo 65536
    std::uint64_t sendMs = 0;
    std::optional<std::uint64_t> arrivalMs;  // none: lost
};

// Throws CUsageError naming the file and line for a line that is not a
// trace line (and for a trace without frames), std::runtime_error when the
// file cannot be read.
std::vector<TTraceFrame> ReadTrace(const std::string& path);
// The trace as ReadTrace reads it, header line first, then `comment` as a
// comment line, handed to `put` a piece at a time so that a long trace is
// never held twice.
void TraceText(const std::vector<TTraceFrame>& trace, const std::string& comment,
               const std::function<void(const std::string&)>& put);

// The most delay, and the most jitter on top of it, a generated trace
// takes: ten minutes each, beyond any network a call crosses. Their sum
// stays far inside the 32 bits the network model adds them in.
inline constexpr std::uint32_t kMaxNetworkDelayMs = 600'000;
static_assert(std::uint64_t{kMaxNetworkDelayMs} * 2 < UINT32_MAX);

struct TTraceModel {
    std::uint32_t frames = 0;
    std::uint32_t frameMs = 20;
    std::uint32_t delayMs = 40;
    std::uint32_t jitterMs = 0;  // each frame: delay + uniform 0..jitter
    double lossPercent = 0;
    double burstFrames = 1;  // mean loss burst; 1 is random loss
    bool reorder = false;    // false: no frame overtakes an earlier one
    std::uint32_t seed = 1;
};

// The same network model as `tonvel call`'s, so a seed means the same thing
// in both. Throws std::invalid_argument for a delay or jitter beyond
// kMaxNetworkDelayMs.
std::vector<TTraceFrame> GenerateTrace(const TTraceModel& model);

// The frames of the payload stream `name` of `codecId`; a zero-length SILK
// packet is kept (a frame the encoder could not code). Throws CUsageError
// for an unknown codec, std::runtime_error saying what is wrong for a
// stream that does not parse as the codec's (one that ends inside a frame,
// most often one made with another codec).
std::vector<std::vector<std::uint8_t>> SplitPayload(const std::string& name,
                                                    const std::vector<std::uint8_t>& stream,
                                                    std::int32_t codecId);
// The published table's figures, as the options and the stream parsing read them.
std::uint32_t CodecRate(std::int32_t codecId);  // 0 for an unknown codec
std::vector<std::int32_t> CodecIds();           // in the catalogue's order

// What a playout's statistics say, as the reports print them.
struct TPlayoutFigures {
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
    std::uint64_t concealedChunks = 0;
    std::uint64_t scaledFrames = 0;
    std::uint64_t underruns = 0;
    double meanDelayMs = 0;           // 0 when no frame was buffered
    std::uint64_t delayedFrames = 0;  // the buffered frames the delay figures are over
    // The upper edge of the 10 ms bin in which 95 % of the buffered frames
    // are reached (the largest delay seen, in the last bin).
    std::uint32_t p95DelayMs = 0;
    // Frames that arrived in time and were still not heard.
    std::uint64_t flushed = 0;      // buffered, emptied when the stream restarted
    std::uint64_t undecodable = 0;  // taken at their turn, failed to decode
};
TPlayoutFigures PlayoutFigures(const NativeAudio::TPlayoutStatistics& statistics);

}  // namespace tonvel::tool
