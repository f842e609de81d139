#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tools/tonvel/call_report.h"

namespace tonvel::tool {

std::optional<double> TLatencyBudget::SumMs() const {
    if (!captureMs || !networkMs || !playoutMs || !renderQueueMs) return std::nullopt;
    return *captureMs + *networkMs + *playoutMs + *renderQueueMs + convertersMs;
}

void CLatencyRecorder::FrameProcessed(std::optional<double> micStartMs, double frameMs) {
    std::lock_guard lock(mutex_);
    heardMs_.reset();
    if (micStartMs) heardMs_ = *micStartMs + static_cast<double>(framesProcessed_) * frameMs;
    ++framesProcessed_;
}

void CLatencyRecorder::FrameSent(std::uint64_t sentMs) {
    std::lock_guard lock(mutex_);
    if (heardMs_)
        capture_.Add(static_cast<double>(sentMs) - *heardMs_);
    else
        captureUnknown_ = true;
}

void CLatencyRecorder::PacketPut(std::uint64_t sentMs, std::uint64_t putMs) {
    std::lock_guard lock(mutex_);
    const double ms = static_cast<double>(putMs) - static_cast<double>(sentMs);
    network_.Add(ms);
    packets_.emplace_back(sentMs, ms);
}

void CLatencyRecorder::BlockWritten(double queuedMs) {
    std::lock_guard lock(mutex_);
    renderQueue_.Add(queuedMs);
}

void CLatencyRecorder::SetCodecWindow(std::uint64_t fromMs, std::uint64_t lengthMs) {
    std::lock_guard lock(mutex_);
    windowFromMs_ = fromMs;
    windowLengthMs_ = lengthMs;
}

void CLatencyRecorder::EncoderInput(std::uint64_t sentMs, const std::int16_t* samples,
                                    std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (sentMs < windowFromMs_ || sentMs >= windowFromMs_ + windowLengthMs_) return;
    // A time before the last one comes from before the call's time began.
    if (!encoded_.marks.empty() && sentMs < encoded_.marks.back().second) encoded_ = {};
    encoded_.marks.emplace_back(encoded_.samples.size(), sentMs);
    encoded_.samples.insert(encoded_.samples.end(), samples, samples + count);
}

void CLatencyRecorder::PlayoutOutput(std::uint64_t atMs, const std::int16_t* samples,
                                     std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (atMs < windowFromMs_ || atMs >= windowFromMs_ + windowLengthMs_ + 1000) return;
    // The renders run ahead of the call's time: what they asked for before it
    // began is not the call's.
    if (!played_.marks.empty() && atMs < played_.marks.back().second) played_ = {};
    played_.marks.emplace_back(played_.samples.size(), atMs);
    played_.samples.insert(played_.samples.end(), samples, samples + count);
}

void CLatencyRecorder::FramesLeft(std::uint64_t atMs, std::uint64_t frames, std::int64_t heldUs) {
    std::lock_guard lock(mutex_);
    if (frames == 0) return;
    if (!left_.empty() && atMs < left_.back().atMs) left_.clear();
    left_.push_back({atMs, frames, heldUs});
}

namespace {

// A stream laid on the call's time at `rateHz`: sample i of the stretch
// that starts at mark (index, ms) falls at ms × rate / 1000 + i − index.
// Returns the grid's first sample time (in samples) and the grid; gaps are
// silent.
std::pair<std::int64_t, std::vector<float>> OnTime(
    const std::vector<std::int16_t>& samples,
    const std::vector<std::pair<std::size_t, std::uint64_t>>& marks, std::uint32_t rateHz) {
    if (marks.empty()) return {0, {}};
    const auto at = [&](std::size_t mark) {
        return static_cast<std::int64_t>(marks[mark].second * rateHz / 1000);
    };
    const std::int64_t first = at(0);
    const std::size_t lastLength = samples.size() - marks.back().first;
    std::vector<float> grid(static_cast<std::size_t>(at(marks.size() - 1) - first) + lastLength);
    for (std::size_t m = 0; m < marks.size(); ++m) {
        const std::size_t end = m + 1 < marks.size() ? marks[m + 1].first : samples.size();
        const auto to = static_cast<std::size_t>(at(m) - first);
        for (std::size_t i = marks[m].first; i < end; ++i) {
            const std::size_t g = to + (i - marks[m].first);
            if (g < grid.size()) grid[g] = samples[i];
        }
    }
    return {first, std::move(grid)};
}

// The normalised correlation of two sides' sums: 0 where either is silent.
double Normalised(double dot, double a, double b) {
    return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0.0;
}

}  // namespace

std::optional<double> CodecDelayMs(const CLatencyRecorder& sender, const CLatencyRecorder& receiver,
                                   std::uint32_t rateHz, double transitMs) {
    std::pair<std::int64_t, std::vector<float>> in, out;
    std::uint64_t fromMs = 0, toMs = 0;
    {
        std::lock_guard lock(sender.mutex_);
        in = OnTime(sender.encoded_.samples, sender.encoded_.marks, rateHz);
        if (!sender.encoded_.marks.empty()) {
            fromMs = sender.encoded_.marks.front().second;
            toMs = sender.encoded_.marks.back().second + 1;
        }
    }
    // The stretch's own network and playout times: its packets' delays, and
    // the frames that left the playout while they would have.
    CMean stretchNetwork;
    std::optional<double> stretchHeldMs;
    {
        std::lock_guard lock(receiver.mutex_);
        out = OnTime(receiver.played_.samples, receiver.played_.marks, rateHz);
        for (const auto& [sentMs, ms] : receiver.packets_)
            if (sentMs >= fromMs && sentMs < toMs) stretchNetwork.Add(ms);
        const auto shift = static_cast<std::uint64_t>(std::max(0.0, transitMs));
        std::uint64_t frames = 0;
        std::int64_t heldUs = 0;
        for (const auto& left : receiver.left_) {
            if (left.atMs < fromMs + shift || left.atMs >= toMs + shift) continue;
            frames += left.frames;
            heldUs += left.heldUs;
        }
        stretchHeldMs = PlayoutHeldMs(frames, heldUs);
    }
    if (in.second.empty() || out.second.empty() || !stretchNetwork.Value() || !stretchHeldMs)
        return std::nullopt;
    const double heldMs = *stretchNetwork.Value() + *stretchHeldMs;
    // The codec's delay is a few ms: the lag is sought from 10 ms before
    // what the timestamps give to 30 ms after it.
    const auto held = static_cast<std::int64_t>(std::llround(heldMs * rateHz / 1000));
    const std::int64_t from = held - rateHz / 100, to = held + 3 * rateHz / 100;
    // Input sample i meets output sample i + lag - offset, for the lags
    // whose output sample exists. Sample by sample over those lags at once:
    // each lag's sums take their pairs in the order of i, as one lag at a
    // time would, and the lags of one sample run side by side.
    const std::int64_t offset = out.first - in.first;
    const auto inSize = static_cast<std::int64_t>(in.second.size());
    const auto outSize = static_cast<std::int64_t>(out.second.size());
    const auto lags = static_cast<std::size_t>(to - from + 1);
    std::vector<double> dot(lags), inEnergy(lags), outEnergy(lags);
    for (std::int64_t i = 0; i < inSize; ++i) {
        const std::int64_t low = std::max(from, offset - i),
                           high = std::min(to, offset + outSize - 1 - i);
        if (low > high) continue;
        const auto l = static_cast<std::size_t>(low - from);
        AddWideProductsAndBothSquares(dot.data() + l, inEnergy.data() + l, outEnergy.data() + l,
                                      &out.second[static_cast<std::size_t>(i + low - offset)],
                                      in.second[static_cast<std::size_t>(i)],
                                      static_cast<std::size_t>(high - low + 1));
    }
    std::optional<std::int64_t> best;
    double bestScore = 0.3;  // below this the two are not the same speech
    for (std::size_t l = 0; l < lags; ++l) {
        const double score = Normalised(dot[l], inEnergy[l], outEnergy[l]);
        if (score > bestScore) {
            bestScore = score;
            best = from + static_cast<std::int64_t>(l);
        }
    }
    if (!best) return std::nullopt;
    return static_cast<double>(*best) * 1000.0 / rateHz - heldMs;
}

void CLatencyRecorder::Reserve(std::size_t frames) {
    std::lock_guard lock(mutex_);
    packets_.reserve(frames);
    left_.reserve(frames);
}

std::size_t CLatencyRecorder::KeptBytes() const {
    std::lock_guard lock(mutex_);
    return packets_.size() * sizeof packets_[0] + left_.size() * sizeof left_[0] +
           (encoded_.samples.size() + played_.samples.size()) * sizeof(std::int16_t) +
           (encoded_.marks.size() + played_.marks.size()) * sizeof encoded_.marks[0];
}

std::optional<double> CLatencyRecorder::CaptureMs() const {
    std::lock_guard lock(mutex_);
    return captureUnknown_ ? std::nullopt : capture_.Value();
}

std::optional<double> CLatencyRecorder::NetworkMs() const {
    std::lock_guard lock(mutex_);
    return network_.Value();
}

std::optional<double> CLatencyRecorder::RenderQueueMs() const {
    std::lock_guard lock(mutex_);
    return renderQueue_.Value();
}

bool CLatencyRecorder::CaptureUnknown() const {
    std::lock_guard lock(mutex_);
    return captureUnknown_;
}

std::optional<double> CancellerDelayMs(const std::vector<float>& raw,
                                       const std::vector<float>& clean, std::uint32_t rateHz,
                                       double maxMs) {
    // The delay is the suppressor's, fixed: half a minute of the call shows it.
    const std::size_t n = std::min({raw.size(), clean.size(), std::size_t{30} * rateHz});
    const auto maxLag = static_cast<std::size_t>(maxMs * rateHz / 1000);
    if (n <= maxLag) return std::nullopt;
    // Lag l pairs raw[i] with clean[i + l] for i + l < n. Sample by sample
    // over every lag at once: each lag's sums take their pairs in the order
    // of i, as one lag at a time would, and the lags of one sample are
    // independent, and run side by side. Raw's energy is one
    // running sum, read for each lag where its pairs end.
    const std::size_t lags = maxLag + 1;
    std::vector<double> dot(lags), rawEnergy(lags), cleanEnergy(lags);
    double a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = raw[i];
        a += x * x;
        const std::size_t reach = std::min(lags, n - i);
        AddWideProductsAndSquares(dot.data(), cleanEnergy.data(), &clean[i], x, reach);
        if (n - 1 - i < lags) rawEnergy[n - 1 - i] = a;
    }
    std::optional<double> best;
    double bestScore = 0;
    for (std::size_t l = 0; l < lags; ++l) {
        const double score = Normalised(dot[l], rawEnergy[l], cleanEnergy[l]);
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<double>(l) * 1000.0 / rateHz;
        }
    }
    return best;
}

void AddCodecDelay(TLatencyBudget& budget, std::optional<double> codecMs) {
    if (codecMs) {
        budget.convertersMs += *codecMs;
        return;
    }
    if (!budget.reason.empty()) budget.reason += "; ";
    budget.reason +=
        "converters: the codec's own delay was not measured (too little speech on both sides of "
        "it)";
}

CTalkingFrames::CTalkingFrames(std::int32_t frameMs)
    : samples_(static_cast<std::size_t>(std::max(1, frameMs)) * 8) {}

void CTalkingFrames::Add(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        sum_ += static_cast<double>(samples[i]) * samples[i];
        if (++inFrame_ < samples_) continue;
        energy_.push_back(sum_ / static_cast<double>(samples_));
        sum_ = 0;
        inFrame_ = 0;
    }
}

std::vector<bool> CTalkingFrames::Finish() const {
    const double loudest = energy_.empty() ? 0 : *std::max_element(energy_.begin(), energy_.end());
    std::vector<bool> talking(energy_.size());
    for (std::size_t f = 0; f < energy_.size(); ++f)
        talking[f] = loudest > 0 && energy_[f] >= loudest * 1e-3;
    return talking;
}

std::optional<double> PlayoutHeldMs(std::uint64_t framesHeld, std::int64_t heldSumUs) {
    if (framesHeld == 0) return std::nullopt;
    return static_cast<double>(heldSumUs) / 1000.0 / static_cast<double>(framesHeld);
}

TLatencyBudget LatencyBudget(const CLatencyRecorder& sender, const CLatencyRecorder& receiver,
                             std::optional<double> playoutMs, std::optional<double> cancellerMs,
                             double convertersMs,
                             const std::function<bool(std::uint64_t)>& spoken) {
    TLatencyBudget budget;
    budget.captureMs = sender.CaptureMs();
    if (budget.captureMs && cancellerMs) *budget.captureMs += *cancellerMs;
    budget.networkMs = receiver.NetworkMs();
    budget.playoutMs = playoutMs;
    if (spoken && budget.networkMs && budget.playoutMs) {
        std::lock_guard lock(receiver.mutex_);
        CMean network;
        for (const auto& [sentMs, ms] : receiver.packets_)
            if (spoken(sentMs)) network.Add(ms);
        // A frame that left at `atMs` was sent about one transit earlier.
        const double transitMs = *budget.networkMs + *budget.playoutMs;
        std::uint64_t frames = 0;
        std::int64_t heldUs = 0;
        for (const auto& left : receiver.left_) {
            const double sentMs = static_cast<double>(left.atMs) - transitMs;
            if (sentMs < 0 || !spoken(static_cast<std::uint64_t>(sentMs))) continue;
            frames += left.frames;
            heldUs += left.heldUs;
        }
        if (network.Value() && frames != 0) {
            budget.networkMs = network.Value();
            budget.playoutMs = PlayoutHeldMs(frames, heldUs);
        }
    }
    budget.renderQueueMs = receiver.RenderQueueMs();
    budget.convertersMs = convertersMs;
    const auto missing = [&](const char* why) {
        if (!budget.reason.empty()) budget.reason += "; ";
        budget.reason += why;
    };
    if (!budget.captureMs)
        missing(sender.CaptureUnknown()
                    ? "capture: the microphone is a real device, whose samples' times are not known"
                    : "capture: no frame was sent");
    if (budget.captureMs && !cancellerMs)
        missing("capture: the canceller's delay was not measured (a silent microphone)");
    if (!budget.networkMs) missing("network: no packet arrived");
    if (!budget.playoutMs) missing("playout: no frame was played");
    if (!budget.renderQueueMs)
        missing("render queue: no block of the stream was written to a simulated loudspeaker");
    return budget;
}

namespace {

std::string Whole(const nlohmann::json& ms) {
    if (ms.is_null()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", ms.get<double>());
    return text;
}

}  // namespace

nlohmann::json LatencyBudgetJson(const TLatencyBudget& budget, int mouthToEarMs) {
    const std::optional<double> sum = budget.SumMs();
    const bool measured = mouthToEarMs >= 0;
    std::string reason = budget.reason;
    if (!measured) {
        if (!reason.empty()) reason += "; ";
        reason += "the mouth-to-ear delay was not measured";
    }
    return {
        {"capture_ms", Tenths(budget.captureMs)},
        {"network_ms", Tenths(budget.networkMs)},
        {"playout_ms", Tenths(budget.playoutMs)},
        {"render_queue_ms", Tenths(budget.renderQueueMs)},
        {"converters_ms", Tenths(budget.convertersMs)},
        {"sum_ms", Tenths(sum)},
        {"mouth_to_ear_ms", measured ? nlohmann::json(mouthToEarMs) : nlohmann::json(nullptr)},
        {"difference_ms", sum && measured ? Tenths(*sum - mouthToEarMs) : nlohmann::json(nullptr)},
        {"reason", reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason)}};
}

std::string LatencyLine(const nlohmann::json& budget) {
    std::string line =
        "latency capture " + Whole(budget["capture_ms"]) + " + network " +
        Whole(budget["network_ms"]) + " + playout " + Whole(budget["playout_ms"]) +
        " + render queue " + Whole(budget["render_queue_ms"]) + " + converters " +
        Whole(budget["converters_ms"]) + " = " + Whole(budget["sum_ms"]) + " ms, measured " +
        (budget["mouth_to_ear_ms"].is_null() ? std::string("-")
                                             : Whole(budget["mouth_to_ear_ms"]) + " ms");
    if (!budget["reason"].is_null()) line += " (" + budget["reason"].get<std::string>() + ")";
    return line;
}

}  // namespace tonvel::tool
