#include "playout/scheduling/playout_scheduler.h"

#include <algorithm>
#include <cstring>

#include "playout/scheduling/playout_journal.h"

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

void CopySamples(std::int16_t* to, const std::int16_t* from, std::uint32_t count) noexcept {
    if (count != 0) std::memmove(to, from, std::size_t{count} * sizeof(std::int16_t));
}

std::uint32_t Times(std::uint32_t value, double factor) noexcept {
    return static_cast<std::uint32_t>(value * factor);
}

constexpr double kBridgeStretch = 2.0;  // the frame before a missing one
constexpr double kJoinStretch = 1.3;    // a frame or concealment after a loss
constexpr double kWithheldShare = 0.5;  // of a frame, kept back for the join

}  // namespace

CPlayoutScheduler::CPlayoutScheduler(CCircularFrameBuffer* buffer, std::uint32_t frameSamples,
                                     std::uint32_t sampleRateHz, std::uint32_t frameDurationMs)
    : buffer_(buffer),
      frameSamples_(frameSamples),
      sampleRateHz_(sampleRateHz),
      frameDurationMs_(frameDurationMs),
      scaler_(frameSamples),
      policy_(std::make_unique<CTimeScalePolicy>(frameSamples, sampleRateHz, &scaler_)),
      // The longest chunk the policy can ask for, with room for the step that
      // passes the target: the larger of 2.3 and the maximum factor, plus 2.
      outputCapacity_(
          (static_cast<std::uint32_t>(std::max(2.3, CTimeScalePolicy::kMaximumStretchFactor)) + 2) *
          frameSamples),
      frame_(std::make_unique<std::int16_t[]>(frameSamples)),
      output_(std::make_unique<std::int16_t[]>(outputCapacity_)),
      merge_(std::make_unique<std::int16_t[]>(std::size_t{2} * outputCapacity_)) {}

TPlayoutCounters CPlayoutScheduler::TakeCounters() noexcept {
    const TPlayoutCounters taken = counters_;
    counters_ = {};
    return taken;
}

void CPlayoutScheduler::FillOutput(std::uint64_t nowMs, std::uint32_t count, std::int16_t* out) {
    if (!haveStart_) {
        startMs_ = nowMs;
        haveStart_ = true;
    } else if (!warm_ && firstPlayed_ && nowMs - startMs_ >= kWarmUpMs) {
        warm_ = true;
    }
    if (haveLastRequest_ && nowMs - lastRequestMs_ >= expectedIntervalMs_) late_ = true;
    const bool useDeadline = !late_ && haveDeadline_ && nowMs < deadlineMs_;
    std::uint64_t chunkStartMs = useDeadline ? deadlineMs_ : nowMs;
    lastRequestMs_ = nowMs;
    expectedIntervalMs_ = static_cast<std::uint32_t>(std::uint64_t{count} * 1000 / sampleRateHz_);
    haveLastRequest_ = true;
    CPlayoutJournal::RequestStart(nowMs, haveDeadline_ ? deadlineMs_ : 0, useDeadline);

    if (std::uint64_t{consumed_} + count <= chunkLength_) {
        CopySamples(out, chunk_ + consumed_, count);
        consumed_ += count;
        CPlayoutJournal::ChunkServed(count);
        return;
    }
    const std::uint32_t left = chunkLength_ - consumed_;
    CopySamples(out, chunk_ + consumed_, left);
    if (left != 0) CPlayoutJournal::ChunkServed(left);
    std::uint32_t written = left;
    std::uint32_t remaining = count - left;

    for (;;) {
        const std::uint64_t playedBefore = totals_.framesPlayed;
        ProduceChunk(chunkStartMs);
        if (totals_.framesPlayed != playedBefore) CountHeld(nowMs, written);
        if (chunkLength_ == 0) {
            std::fill_n(out + written, remaining, std::int16_t{0});
            deadlineMs_ = chunkStartMs + std::uint64_t{remaining} * 1000 / sampleRateHz_;
            haveDeadline_ = true;
            CPlayoutJournal::SilenceWritten(remaining);
            if (firstPlayed_) totals_.silentSamples += remaining;
            consumed_ = 0;
            return;
        }
        deadlineMs_ = chunkStartMs + std::uint64_t{chunkLength_} * 1000 / sampleRateHz_;
        haveDeadline_ = true;
        CPlayoutJournal::ChunkProduced(chunkLength_, deadlineMs_);
        if (chunkLength_ < remaining) {
            CopySamples(out + written, chunk_, chunkLength_);
            written += chunkLength_;
            remaining -= chunkLength_;
            chunkStartMs = deadlineMs_;
            continue;
        }
        CopySamples(out + written, chunk_, remaining);
        consumed_ = remaining;
        return;
    }
}

void CPlayoutScheduler::MarkFrameAfterTail() noexcept {
    // The join cross-fades the tail into the frame's start: what stays of
    // the chunk before the frame is the merged length beyond the frame's own.
    frameAt_ = mergeLength_ > outputLength_ ? mergeLength_ - outputLength_ : 0;
}

void CPlayoutScheduler::CountHeld(std::uint64_t nowMs, std::uint32_t samplesBefore) noexcept {
    const std::uint64_t before = std::uint64_t{samplesBefore} + frameAt_;
    const auto leftUs = static_cast<std::int64_t>(nowMs * 1000 + before * 1000000 / sampleRateHz_);
    const auto arrivedUs = static_cast<std::int64_t>(buffer_->LastArrivalMs() * 1000);
    ++totals_.framesHeld;
    totals_.heldSumUs += leftUs - arrivedUs;
}

void CPlayoutScheduler::TakeFrame(const std::int16_t* decoded, std::uint32_t count) noexcept {
    const std::uint32_t n = std::min(count, frameSamples_);
    CopySamples(frame_.get(), decoded, n);
    std::fill(frame_.get() + n, frame_.get() + frameSamples_, std::int16_t{0});
}

void CPlayoutScheduler::KeepTail() noexcept {
    // The withheld part of the current chunk moves to the start of the merge
    // buffer, before the scaling step overwrites the output buffer.
    const std::int16_t* source = chunkInMerge_ ? merge_.get() : output_.get();
    const std::uint32_t end = chunkInMerge_ ? mergeLength_ : outputLength_;
    const std::uint32_t tail = end > chunkLength_ ? end - chunkLength_ : 0;
    CopySamples(merge_.get(), source + chunkLength_, tail);
    mergeLength_ = tail;
}

void CPlayoutScheduler::Merge() noexcept {
    CopySamples(merge_.get() + mergeLength_, output_.get(), outputLength_);
    std::uint32_t total = mergeLength_ + outputLength_;
    scaler_.Join(merge_.get(), mergeLength_, outputLength_, &total);
    mergeLength_ = total;
    chunk_ = merge_.get();
    chunkLength_ = mergeLength_;
    chunkInMerge_ = true;
}

void CPlayoutScheduler::WithholdHalfFrame() noexcept {
    chunkLength_ -= std::min(Times(frameSamples_, kWithheldShare), chunkLength_);
}

void CPlayoutScheduler::PlayFrameAfterLoss(std::uint64_t chunkStartMs, std::uint64_t frameTimeMs) {
    KeepTail();
    policy_->ScaleFrame(frame_.get(), chunkStartMs, frameTimeMs, output_.get(), &outputLength_,
                        true, kJoinStretch);
    Merge();
    MarkFrameAfterTail();
    scaler_.KeepHistory(frame_.get());
    late_ = false;
    state_ = TScheduleState::Normal;
    ++totals_.framesPlayed;
}

void CPlayoutScheduler::ConcealFromLastFrame() noexcept {
    KeepTail();
    scaler_.Scale(frame_.get(), output_.get(), &outputLength_, Times(frameSamples_, kJoinStretch));
    Merge();
    ++totals_.concealedChunks;
}

void CPlayoutScheduler::BridgeToNextFrame(std::uint64_t chunkStartMs, std::uint64_t frameTimeMs) {
    KeepTail();
    policy_->ScaleFrame(frame_.get(), chunkStartMs,
                        frameTimeMs + static_cast<std::uint64_t>(frameDurationMs_ * kJoinStretch),
                        output_.get(), &outputLength_, true, kBridgeStretch);
    Merge();
    MarkFrameAfterTail();
    WithholdHalfFrame();
    buffer_->SkipFrame();
    late_ = false;
    if (warm_) ++counters_.gaps;
    state_ = TScheduleState::Bridged;
    ++totals_.framesPlayed;
    ++totals_.concealedChunks;
    ++totals_.bridgedChunks;
}

void CPlayoutScheduler::ProduceChunk(std::uint64_t chunkStartMs) {
    std::int16_t* decoded = nullptr;
    std::uint64_t frameTimeMs = 0;
    std::uint32_t count = 0;
    const std::uint32_t minimum = state_ == TScheduleState::Normal ? minimumFrames_ : 1;
    const std::uint32_t result = buffer_->GetFrame(&decoded, &frameTimeMs, minimum, &count);
    const bool gotFrame =
        result == CCircularFrameBuffer::kOk || result == CCircularFrameBuffer::kNextFrameNotPresent;
    if (gotFrame) TakeFrame(decoded, count);
    consumed_ = 0;
    frameAt_ = 0;
    inSilence_ = inSilence_ && !gotFrame && state_ == TScheduleState::Normal;

    if (state_ == TScheduleState::Normal) {
        if (result == CCircularFrameBuffer::kOk) {
            minimumFrames_ = 1;
            policy_->ScaleFrame(frame_.get(), chunkStartMs, frameTimeMs, output_.get(),
                                &outputLength_, false, 0.0);
            chunk_ = output_.get();
            chunkLength_ = outputLength_;
            chunkInMerge_ = false;
            scaler_.KeepHistory(frame_.get());
            late_ = false;
            firstPlayed_ = true;
            if (chunkLength_ != frameSamples_ && warm_) ++counters_.scaledFrames;
            ++totals_.framesPlayed;
            if (chunkLength_ != frameSamples_) ++totals_.scaledFrames;
        } else if (result == CCircularFrameBuffer::kNextFrameNotPresent) {
            minimumFrames_ = 1;
            scaler_.Scale(frame_.get(), output_.get(), &outputLength_,
                          Times(frameSamples_, kBridgeStretch));
            chunk_ = output_.get();
            scaler_.SetHistoryValid(false);
            chunkLength_ = outputLength_;
            WithholdHalfFrame();
            buffer_->SkipFrame();
            chunkInMerge_ = false;
            if (warm_) ++counters_.gaps;
            state_ = TScheduleState::Bridged;
            ++totals_.framesPlayed;
            ++totals_.concealedChunks;
            ++totals_.bridgedChunks;
        } else {
            chunkLength_ = 0;
            if (warm_) ++counters_.underruns;
            if (firstPlayed_ && !inSilence_) ++totals_.underruns;
            inSilence_ = true;
        }
        return;
    }

    // Bridged or concealing: the chunk before this one held half a frame back.
    if (result == CCircularFrameBuffer::kOk) {
        PlayFrameAfterLoss(chunkStartMs, frameTimeMs);
    } else if (result == CCircularFrameBuffer::kNextFrameNotPresent) {
        BridgeToNextFrame(chunkStartMs, frameTimeMs);
    } else if (state_ == TScheduleState::Bridged) {
        ConcealFromLastFrame();
        WithholdHalfFrame();
        concealedCount_ = 1;
        state_ = TScheduleState::Concealing;
    } else {
        ConcealFromLastFrame();
        if (++concealedCount_ >= kConcealmentsBeforeReset) {
            // The stream has stopped: start again from the frames that come
            // next, played in full up to here.
            buffer_->Reset();
            minimumFrames_ = 2;
            ++counters_.underruns;
            ++totals_.underruns;
            inSilence_ = true;  // a silence that follows is the same underrun
            state_ = TScheduleState::Normal;
        } else {
            WithholdHalfFrame();
        }
    }
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
