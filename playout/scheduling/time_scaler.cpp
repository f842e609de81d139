/*
 * Lengthens or shortens a frame in steps, each of which finds the best matching lag, cross-fades
 * one segment towards the signal at that lag and copies the rest behind it. Each step rewrites the
 * output from its own position on, so the output is complete after any step and the loop can stop
 * there. Scale first sets the segment, span and lag fields that the steps and FindBestLag read, so
 * a step called directly needs one of the two parameter methods called before it. Join uses the
 * same search to overlap two pieces in one buffer.
 */
#include "playout/scheduling/time_scaler.h"

#include <algorithm>
#include <cstring>

namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private {

namespace {

constexpr std::uint32_t kMaximumSteps = 10;

// Uses memmove because Join shifts samples within one buffer, where source and destination can
// overlap.
void CopySamples(std::int16_t* to, const std::int16_t* from, std::uint32_t count) noexcept {
    if (count != 0) std::memmove(to, from, std::size_t{count} * sizeof(std::int16_t));
}

// Sum of the products shifted right by 8 each, as the match score. Each
// shifted product is at most 2^22 in magnitude, so a 32-bit sum is exact for
// segments under 512 samples (every frame size in use); longer ones are
// summed in 64 bits rather than overflow.
std::int64_t Score(const std::int16_t* reference, const std::int16_t* candidate,
                   std::uint32_t n) noexcept {
    if (n < 512) {
        std::int32_t sum = 0;
        for (std::uint32_t k = 0; k < n; ++k)
            sum += (std::int32_t{reference[k]} * std::int32_t{candidate[k]}) >> 8;
        return sum;
    }
    std::int64_t sum = 0;
    for (std::uint32_t k = 0; k < n; ++k)
        sum += (std::int32_t{reference[k]} * std::int32_t{candidate[k]}) >> 8;
    return sum;
}

// Linear fade from `from` (weight 1 at j = 0) to `to` (weight 1 at j = L - 1).
void CrossFade(const std::int16_t* from, const std::int16_t* to, std::uint32_t length,
               std::int16_t* output) noexcept {
    // The divisor is length - 1, so callers must pass at least 2. With length 5 the weights of
    // `from` are 4/4, 3/4, 2/4, 1/4 and 0/4: both ends are exact samples, and the signal runs on
    // unbroken on either side.
    const auto last = static_cast<std::int32_t>(length) - 1;
    for (std::int32_t j = 0; j <= last; ++j)
        output[j] = static_cast<std::int16_t>(((last - j) * from[j] + j * to[j]) / last);
}

}  // namespace

CTimeScaler::CTimeScaler(std::uint32_t frameSamples)
    : frameSamples_(frameSamples),
      history_(std::make_unique<std::int16_t[]>(std::size_t{2} * frameSamples)) {}

// Only the first half is written; Scale puts the current frame in the second half when it
// stretches. Scale doesn't call this itself, so the caller decides which frame becomes the
// history.
void CTimeScaler::KeepHistory(const std::int16_t* frame) noexcept {
    CopySamples(history_.get(), frame, frameSamples_);
    historyValid_ = true;
}

// For 160 samples this gives a segment and span of 53 and a minimum lag of 32, so a stretch step
// tries lags -85 to -33.
void CTimeScaler::UseStretchParameters() noexcept {
    segmentLength_ = frameSamples_ / 3;
    searchSpan_ = frameSamples_ / 3;
    minimumLag_ = frameSamples_ / 5;
}

// For 160 samples this gives a segment and span of 40 and a minimum lag of 32, so a compress step
// tries lags 71 down to 32.
void CTimeScaler::UseCompressParameters() noexcept {
    segmentLength_ = frameSamples_ / 4;
    searchSpan_ = frameSamples_ / 4;
    minimumLag_ = frameSamples_ / 5;
}

std::int32_t CTimeScaler::FindBestLag(const std::int16_t* work, std::uint32_t position,
                                      TLagMode mode) const noexcept {
    const auto span = static_cast<std::int32_t>(searchSpan_);
    const auto minimumLag = static_cast<std::int32_t>(minimumLag_);
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t step = 1;
    switch (mode) {
        case TLagMode::Stretch: {
            // Near the start of the work the candidates may not reach before it.
            const std::uint32_t reach =
                std::min<std::uint32_t>(searchSpan_ + minimumLag_, position);
            first = -static_cast<std::int32_t>(reach);
            last = -(minimumLag + 1);
            break;
        }
        case TLagMode::Compress:
            first = span + minimumLag - 1;
            last = minimumLag;
            step = -1;
            break;
        case TLagMode::Join:
            first = -span;
            last = -1;
            break;
    }
    // The loop below stops only when it lands on `last`, so a range that runs the wrong way must
    // be caught here. At position 20 with a minimum lag of 32, a stretch would go from -20 to -33.
    if ((last - first) * step < 0) return 0;

    const std::int16_t* reference = work + position;
    std::int32_t bestLag = first;
    std::int64_t bestScore = 0;
    for (std::int32_t lag = first;; lag += step) {
        // A join's candidate ends where the reference starts.
        const std::uint32_t n =
            mode == TLagMode::Join ? static_cast<std::uint32_t>(-lag) : segmentLength_;
        const std::int64_t score = Score(reference, reference + lag, n);
        // The first candidate is taken whatever its score, so that when all scores are negative
        // the least negative one wins. On silence every score is 0 and the first lag tried, the
        // longest, is kept.
        if (lag == first || score > bestScore) {
            bestScore = score;
            bestLag = lag;
        }
        if (lag == last) break;
    }
    return bestLag;
}

bool CTimeScaler::StretchStep(const std::int16_t* work, std::uint32_t workLength,
                              std::uint32_t position, std::int16_t* output,
                              std::uint32_t outputPosition,
                              std::uint32_t* inserted) const noexcept {
    const std::uint32_t L = segmentLength_;
    // A cross-fade needs two samples to divide by L - 1.
    if (L < 2 || workLength < L + position) return false;
    const std::int32_t lag = FindBestLag(work, position, TLagMode::Stretch);
    if (lag == 0) return false;

    const std::int16_t* candidate = work + position + lag;
    CrossFade(work + position, candidate, L, output + outputPosition);
    // The fade ends on the candidate's last sample, so the copy goes on with the sample after it.
    // That point lies -lag samples before position + L, and those samples are therefore played a
    // second time.
    const std::uint32_t resume = position + L - static_cast<std::uint32_t>(-lag);
    CopySamples(output + outputPosition + L, work + resume, workLength - resume);
    *inserted = static_cast<std::uint32_t>(-lag);
    return true;
}

bool CTimeScaler::CompressStep(const std::int16_t* input, std::uint32_t position,
                               std::int16_t* output, std::uint32_t outputPosition,
                               std::uint32_t* removed) const noexcept {
    const std::uint32_t L = segmentLength_;
    // Keeps the farthest candidate segment inside the frame. With 160 samples the position may be
    // at most 160 - 40 - 40 - 32 = 48.
    if (L < 2 || frameSamples_ < searchSpan_ + L + minimumLag_ + position) return false;
    const std::int32_t lag = FindBestLag(input, position, TLagMode::Compress);
    if (lag <= 0) return false;

    CrossFade(input + position, input + position + lag, L, output + outputPosition);
    const std::uint32_t resume = position + L + static_cast<std::uint32_t>(lag);
    CopySamples(output + outputPosition + L, input + resume, frameSamples_ - resume);
    *removed = static_cast<std::uint32_t>(lag);
    return true;
}

void CTimeScaler::Scale(const std::int16_t* input, std::int16_t* output,
                        std::uint32_t* outputLength, std::uint32_t targetSamples) noexcept {
    const std::uint32_t fs = frameSamples_;
    std::uint32_t length = fs;
    std::uint32_t previous = fs;

    if (targetSamples > fs) {
        UseStretchParameters();
        const std::uint32_t L = segmentLength_;
        std::int16_t* work = history_.get();
        std::uint32_t workLength = 0;
        std::uint32_t firstPosition = 0;
        std::uint32_t outputOffset = 0;
        if (historyValid_) {
            // The previous frame stays in front, so the first step can borrow a
            // period from it.
            CopySamples(work + fs, input, fs);
            workLength = 2 * fs;
            firstPosition = fs;
        } else {
            // Without a previous frame there is nothing before the first sample to borrow, so the
            // first segment goes out unchanged and the steps start after it. This overwrites the
            // first half of the history but leaves it marked as not valid.
            CopySamples(work, input, fs);
            workLength = fs;
            CopySamples(output, input, std::min(L, fs));
            firstPosition = L;
            outputOffset = L;
        }
        std::uint32_t added = 0;
        for (std::uint32_t i = 0; i < kMaximumSteps; ++i) {
            // Positions in the work advance by L alone, while those in the output also skip the
            // samples inserted so far. The period repeated by the last step thus stays in place
            // and only what follows it is rewritten.
            const std::uint32_t position = firstPosition + i * L;
            const std::uint32_t outputPosition = outputOffset + i * L + added;
            std::uint32_t inserted = 0;
            if (!StretchStep(work, workLength, position, output, outputPosition, &inserted)) {
                // If a later step doesn't fit, the output and length of the step before it stand,
                // even when they fall short of the target.
                if (i == 0) {
                    CopySamples(output, input, fs);
                    length = fs;
                }
                break;
            }
            added += inserted;
            length = fs + added;
            if (length >= targetSamples) {
                // The first step is kept however far it overshoots. From the second on the nearer
                // length wins, and a tie keeps the longer one: with target 200, previous 195 and
                // length 230, the distances are 5 and 30, so 195 is restored.
                if (i >= 1 && targetSamples - previous < length - targetSamples) {
                    // The previous step came closer: put back its output, which
                    // from this step's position on was the rest of the work.
                    length = previous;
                    CopySamples(output + outputPosition, work + position, workLength - position);
                }
                break;
            }
            previous = length;
        }
    } else {
        UseCompressParameters();
        const std::uint32_t L = segmentLength_;
        std::uint32_t removed = 0;
        for (std::uint32_t i = 0; i < kMaximumSteps; ++i) {
            // Here the input position skips the samples already removed, while the output advances
            // by L alone.
            const std::uint32_t position = i * L + removed;
            const std::uint32_t outputPosition = i * L;
            std::uint32_t stepRemoved = 0;
            if (!CompressStep(input, position, output, outputPosition, &stepRemoved)) {
                if (i == 0) {
                    CopySamples(output, input, fs);
                    length = fs;
                }
                break;
            }
            removed += stepRemoved;
            length = fs - removed;
            if (length <= targetSamples) {
                // Mirrors the stretch case: the previous output from this position on was the
                // plain rest of the input, so copying that back undoes the step.
                if (i >= 1 && previous - targetSamples < targetSamples - length) {
                    length = previous;
                    CopySamples(output + outputPosition, input + position, fs - position);
                }
                break;
            }
            previous = length;
        }
    }
    *outputLength = length;
}

void CTimeScaler::Join(std::int16_t* buffer, std::uint32_t tailLength, std::uint32_t newLength,
                       std::uint32_t* totalLength) noexcept {
    // The overlap can be no longer than either part.
    const std::uint32_t span = std::min({frameSamples_ / 2, tailLength, newLength});
    if (span == 0) {
        *totalLength = tailLength + newLength;
        return;
    }
    // FindBestLag takes the join range from this field, so it must be set first. The value stays
    // until Scale sets its own again.
    searchSpan_ = span;
    const std::int32_t lag = FindBestLag(buffer, tailLength, TLagMode::Join);
    const auto overlap = static_cast<std::uint32_t>(-lag);
    // An overlap of 1 would make the divisor 0. In that case the tail's last sample stays and the
    // first new one is dropped by the move below.
    if (overlap > 1) {
        const auto last = static_cast<std::int32_t>(overlap) - 1;
        std::int16_t* fade = buffer + tailLength - overlap;
        const std::int16_t* incoming = buffer + tailLength;
        for (std::int32_t j = 0; j <= last; ++j)
            fade[j] = static_cast<std::int16_t>((fade[j] * (last - j) + incoming[j] * j) / last);
    }
    // The first `overlap` new samples are already blended into the tail, so the rest close up over
    // them. A tail of 300 and 200 new samples with an overlap of 40 give 460.
    CopySamples(buffer + tailLength, buffer + tailLength + overlap, newLength - overlap);
    *totalLength = tailLength + newLength - overlap;
}

}  // namespace Oskel::Kettan::Media::Playout::SchedulingAndLossConcealment::_Private
