#include "tools/tonvel/call_latency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    network_.Add(static_cast<double>(putMs) - static_cast<double>(sentMs));
}

void CLatencyRecorder::BlockWritten(double queuedMs) {
    std::lock_guard lock(mutex_);
    renderQueue_.Add(queuedMs);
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
    const std::size_t n = std::min(raw.size(), clean.size());
    const auto maxLag = static_cast<std::size_t>(maxMs * rateHz / 1000);
    if (n <= maxLag) return std::nullopt;
    std::optional<double> best;
    double bestScore = 0;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double dot = 0, a = 0, b = 0;
        for (std::size_t i = 0; i + lag < n; ++i) {
            const double x = raw[i], y = clean[i + lag];
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        if (a <= 0 || b <= 0) continue;
        const double score = dot / std::sqrt(a * b);
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<double>(lag) * 1000.0 / rateHz;
        }
    }
    return best;
}

std::optional<double> PlayoutHeldMs(std::uint64_t framesHeld, std::int64_t heldSumUs) {
    if (framesHeld == 0) return std::nullopt;
    return static_cast<double>(heldSumUs) / 1000.0 / static_cast<double>(framesHeld);
}

TLatencyBudget LatencyBudget(const CLatencyRecorder& sender, const CLatencyRecorder& receiver,
                             std::optional<double> playoutMs, std::optional<double> cancellerMs,
                             double convertersMs) {
    TLatencyBudget budget;
    budget.captureMs = sender.CaptureMs();
    if (budget.captureMs && cancellerMs) *budget.captureMs += *cancellerMs;
    budget.networkMs = receiver.NetworkMs();
    budget.playoutMs = playoutMs;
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

nlohmann::json Tenths(std::optional<double> ms) {
    if (!ms) return nullptr;
    return std::round(*ms * 10) / 10;
}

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
