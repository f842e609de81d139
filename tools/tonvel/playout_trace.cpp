#include "tools/tonvel/playout_trace.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tools/common/tool_error.h"
#include "tools/tonvel/call_network.h"

namespace tonvel::tool {

namespace {

constexpr std::size_t kG726FrameBytes = 80;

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

}  // namespace

std::vector<TTraceFrame> ReadTrace(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<TTraceFrame> trace;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        auto fail = [&](const std::string& why) {
            throw CUsageError(path + ":" + std::to_string(number) + ": " + why + " in '" +
                              std::string(text) + "' (want seq,send_ms,arrival_ms)");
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

std::string TraceText(const std::vector<TTraceFrame>& trace, const std::string& comment) {
    std::ostringstream out;
    if (!comment.empty()) out << "# " << comment << "\n";
    out << "# seq,send_ms,arrival_ms (empty arrival: lost)\n";
    for (const TTraceFrame& frame : trace) {
        out << frame.sequence << "," << frame.sendMs << ",";
        if (frame.arrivalMs) out << *frame.arrivalMs;
        out << "\n";
    }
    return out.str();
}

std::vector<TTraceFrame> GenerateTrace(const TTraceModel& model) {
    TNetworkModel network;
    network.delayMs = model.delayMs;
    network.jitterMs = model.jitterMs;
    network.lossPercent = model.lossPercent;
    network.burstPackets = model.burstFrames;
    network.reorder = model.reorder;
    CNetworkDirection direction(network, model.seed);
    std::vector<TTraceFrame> trace(model.frames);
    for (std::uint32_t k = 0; k < model.frames; ++k) {
        trace[k].sequence = k;
        trace[k].sendMs = std::uint64_t{k} * model.frameMs;
        direction.Send(trace[k].sendMs, nullptr, 0);
    }
    // The network numbers its packets from 0 in sending order.
    for (const TPacket& packet : direction.Deliver(UINT64_MAX)) {
        const std::uint32_t k =
            static_cast<std::uint32_t>(packet.sentMs / std::max(1u, model.frameMs));
        if (k < trace.size()) trace[k].arrivalMs = packet.arrivalMs;
    }
    return trace;
}

std::uint32_t CodecRate(std::int32_t codecId) {
    switch (codecId) {
        case 4:
        case 9:
            return 8000;
        case 10:
            return 12000;
        case 11:
            return 16000;
        default:
            return 0;
    }
}

std::vector<std::vector<std::uint8_t>> SplitPayload(const std::vector<std::uint8_t>& stream,
                                                    std::int32_t codecId) {
    if (CodecRate(codecId) == 0)
        throw CUsageError("unknown codec " + std::to_string(codecId) + " (want 4, 9, 10 or 11)");
    std::vector<std::vector<std::uint8_t>> frames;
    if (codecId == 4) {
        if (stream.size() % kG726FrameBytes != 0)
            throw CUsageError("the payload ends inside a G.726 frame (" +
                              std::to_string(stream.size() % kG726FrameBytes) + " of 80 bytes)");
        for (std::size_t at = 0; at < stream.size(); at += kG726FrameBytes)
            frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + kG726FrameBytes));
        return frames;
    }
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 2)
            throw CUsageError("the payload ends inside a length prefix after packet " +
                              std::to_string(frames.size()));
        const std::size_t length = stream[at] | (std::size_t{stream[at + 1]} << 8);
        at += 2;
        if (length > stream.size() - at)
            throw CUsageError("the payload ends inside packet " +
                              std::to_string(frames.size() + 1));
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
    std::uint64_t total = 0;
    for (const std::uint32_t bin : statistics.delayHistogram10Ms) total += bin;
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
