#include "tools/tonvel/playout_trace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <tonvel/codecs.h>

#include "tools/common/tool_error.h"
#include "tools/tonvel/call_network.h"

namespace tonvel::tool {

namespace {

constexpr std::size_t kTextPieceBytes = 64 * 1024;
constexpr std::string_view kHeaderLine = "seq,send_ms,arrival_ms";
constexpr std::string_view kHeaderNames[] = {"seq", "send_ms", "arrival_ms"};
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Le = "\xFF\xFE";
constexpr std::string_view kUtf16Be = "\xFE\xFF";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number and nothing else.
bool Number(std::string_view text, std::uint64_t& value) {
    text = Trim(text);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// The column names, each perhaps in double quotes, as CSV writers put them.
bool IsHeader(const std::vector<std::string_view>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view name = Trim(fields[i]);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        if (name != kHeaderNames[i]) return false;
    }
    return true;
}

// A line as a message can quote it: bytes that print as nothing (a stray
// byte-order mark, a control character) are shown as \xHH.
std::string Visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
    }
    return out;
}

std::string CodecName(const NativeAudio::TCodecFormat& format) {
    const std::string id = "codec " + std::to_string(format.CodecId);
    if (format.CodecId == NativeAudio::kCodecG726)
        return id + " (G.726, " + std::to_string(format.BytesPer20Ms) + "-byte frames)";
    return id + " (SILK " + std::to_string(format.SampleRateHz / 1000) +
           " kHz, each packet behind a 2-byte length)";
}

// "4, 9, 10 or 11": the codecs the component speaks.
std::string CodecIdList() {
    std::string list;
    const std::size_t count = std::size(NativeAudio::kCodecFormats);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += std::to_string(NativeAudio::kCodecFormats[i].CodecId);
    }
    return list;
}

}  // namespace

std::vector<TTraceFrame> ReadTrace(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<TTraceFrame> trace;
    std::string line;
    std::size_t number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        std::string_view text = Trim(line);
        if (number == 1) {
            if (StartsWith(text, kUtf16Le) || StartsWith(text, kUtf16Be))
                throw CUsageError(path + ": the trace is UTF-16 text; save it as UTF-8 or ASCII");
            if (StartsWith(text, kUtf8Mark)) text = Trim(text.substr(kUtf8Mark.size()));
        }
        if (text.empty() || text.front() == '#') continue;
        auto fail = [&](const std::string& why) {
            throw CUsageError(path + ":" + std::to_string(number) + ": " + why + " in '" +
                              Visible(text) + "' (want seq,send_ms,arrival_ms)");
        };
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = text.find(',', at);
            fields.push_back(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        if (fields.size() != 3) fail(std::to_string(fields.size()) + " fields");
        if (IsHeader(fields)) {
            if (header || !trace.empty()) fail("a header line after the first");
            header = true;
            continue;
        }
        TTraceFrame frame;
        std::uint64_t value = 0;
        if (!Number(fields[0], value) || value > UINT32_MAX) fail("a bad sequence number");
        frame.sequence = static_cast<std::uint32_t>(value);
        if (!Number(fields[1], frame.sendMs) || frame.sendMs > UINT32_MAX) fail("a bad send time");
        if (!Trim(fields[2]).empty()) {
            if (!Number(fields[2], value) || value > UINT32_MAX) fail("a bad arrival time");
            if (value < frame.sendMs) fail("an arrival before the frame was sent");
            frame.arrivalMs = value;
        }
        if (!trace.empty() && frame.sendMs < trace.back().sendMs)
            fail("a send time before the previous line's");
        trace.push_back(frame);
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    if (trace.empty()) throw CUsageError(path + ": the trace has no frames");
    return trace;
}

void TraceText(const std::vector<TTraceFrame>& trace, const std::string& comment,
               const std::function<void(const std::string&)>& put) {
    std::string text = std::string(kHeaderLine) + "\n";
    if (!comment.empty()) text += "# " + comment + "\n";
    text += "# an empty arrival_ms: the frame was lost\n";
    for (const TTraceFrame& frame : trace) {
        text += std::to_string(frame.sequence) + "," + std::to_string(frame.sendMs) + ",";
        if (frame.arrivalMs) text += std::to_string(*frame.arrivalMs);
        text += "\n";
        if (text.size() >= kTextPieceBytes) {
            put(text);
            text.clear();
        }
    }
    if (!text.empty()) put(text);
}

std::vector<TTraceFrame> GenerateTrace(const TTraceModel& model) {
    if (model.delayMs > kMaxNetworkDelayMs || model.jitterMs > kMaxNetworkDelayMs)
        throw std::invalid_argument("a network delay or jitter beyond ten minutes");
    TNetworkModel network;
    network.delayMs = model.delayMs;
    network.jitterMs = model.jitterMs;
    network.lossPercent = model.lossPercent;
    network.burstPackets = model.burstFrames;
    network.reorder = model.reorder;
    CNetworkDirection direction(network, model.seed);
    std::vector<TTraceFrame> trace(model.frames);
    // A packet's fate is drawn when it is sent; the ones that have arrived
    // are taken out as the sending goes on, so the network holds only those
    // in flight however long the trace.
    const auto take = [&](std::uint64_t nowMs) {
        for (const TPacket& packet : direction.Deliver(nowMs)) {
            const std::uint64_t k = packet.sentMs / std::max(1u, model.frameMs);
            if (k < trace.size()) trace[k].arrivalMs = packet.arrivalMs;
        }
    };
    for (std::uint32_t k = 0; k < model.frames; ++k) {
        trace[k].sequence = k;
        trace[k].sendMs = std::uint64_t{k} * model.frameMs;
        direction.Send(trace[k].sendMs, nullptr, 0);
        take(trace[k].sendMs);
    }
    take(UINT64_MAX);
    return trace;
}

std::uint32_t CodecRate(std::int32_t codecId) {
    const NativeAudio::TCodecFormat* format = NativeAudio::FindCodecFormat(codecId);
    return format ? format->SampleRateHz : 0;
}

std::vector<std::int32_t> CodecIds() {
    std::vector<std::int32_t> ids;
    for (const NativeAudio::TCodecFormat& format : NativeAudio::kCodecFormats)
        ids.push_back(format.CodecId);
    return ids;
}

std::vector<std::vector<std::uint8_t>> SplitPayload(const std::string& name,
                                                    const std::vector<std::uint8_t>& stream,
                                                    std::int32_t codecId) {
    const NativeAudio::TCodecFormat* format = NativeAudio::FindCodecFormat(codecId);
    if (!format)
        throw CUsageError("unknown codec " + std::to_string(codecId) + " (want " + CodecIdList() +
                          ")");
    const auto wrong = [&](const std::string& why) {
        throw std::runtime_error(name + " is not a payload stream of " + CodecName(*format) + ": " +
                                 why + " (was it encoded with another codec? give its --codec)");
    };
    std::vector<std::vector<std::uint8_t>> frames;
    // A fixed-size codec's 20 ms frames lie back to back.
    if (format->BytesPer20Ms != NativeAudio::kVariableBytes) {
        const auto frameBytes = static_cast<std::size_t>(format->BytesPer20Ms);
        if (stream.size() % frameBytes != 0)
            wrong("it ends " + std::to_string(stream.size() % frameBytes) + " bytes into a frame");
        for (std::size_t at = 0; at < stream.size(); at += frameBytes)
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
        return frames;
    }
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 2)
            wrong("it ends inside a length after packet " + std::to_string(frames.size()));
        const std::size_t length = stream[at] | (std::size_t{stream[at + 1]} << 8);
        at += 2;
        if (length > stream.size() - at)
            wrong("packet " + std::to_string(frames.size() + 1) + " announces " +
                  std::to_string(length) + " bytes, and only " +
                  std::to_string(stream.size() - at) + " follow");
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

TPlayoutFigures PlayoutFigures(const NativeAudio::TPlayoutStatistics& statistics) {
    TPlayoutFigures figures;
    figures.late = statistics.framesLate;
    figures.dropped = statistics.framesDropped;
    figures.concealedChunks = statistics.concealedChunks;
    figures.scaledFrames = statistics.scaledFrames;
    figures.underruns = statistics.underruns;
    figures.flushed = statistics.framesFlushed;
    figures.undecodable = statistics.framesUndecodable;
    std::uint64_t total = 0;
    for (const std::uint32_t bin : statistics.delayHistogram10Ms) total += bin;
    figures.delayedFrames = total;
    if (total == 0) return figures;
    figures.meanDelayMs = static_cast<double>(statistics.delaySumMs) / static_cast<double>(total);
    const std::size_t bins = std::size(statistics.delayHistogram10Ms);
    std::uint64_t reached = 0;
    for (std::size_t i = 0; i < bins; ++i) {
        reached += statistics.delayHistogram10Ms[i];
        if (reached * 100 >= total * 95) {
            figures.p95DelayMs =
                i + 1 == bins ? statistics.delayMaxMs : static_cast<std::uint32_t>((i + 1) * 10);
            break;
        }
    }
    return figures;
}

}  // namespace tonvel::tool
