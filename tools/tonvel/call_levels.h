// What the call's measures keep of its recordings while it runs: a stretch
// of samples by their place from the call's start, and a loudspeaker's
// levels, gathered as it plays, so that an hour's samples need not be kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tonvel::tool {

// Values by their index from the start of a recording, of which only those
// from First() on are kept: a measure forgets what it is done with, and the
// memory stays that of the stretch it still reads.
template <class T>
class CSliding {
public:
    void Append(const T* values, std::size_t count) {
        kept_.insert(kept_.end(), values, values + count);
    }
    void Push(const T& value) { kept_.push_back(value); }
    // The index past the last value, as if all were kept.
    std::size_t size() const { return first_ + kept_.size(); }
    std::size_t First() const { return first_; }
    const T& operator[](std::size_t i) const { return kept_[i - first_]; }
    const T* At(std::size_t i) const { return kept_.data() + (i - first_); }
    // Those before `i` are not read again. The kept values move down only
    // once the forgotten ones are as many, so each moves a bounded number of
    // times.
    void Forget(std::size_t i) {
        const std::size_t dead = std::min(i, size()) - std::min(i, first_);
        if (dead == 0 || dead * 2 < kept_.size()) return;
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(dead));
        first_ += dead;
    }
    std::size_t KeptBytes() const { return kept_.capacity() * sizeof(T); }

private:
    std::size_t first_ = 0;
    std::vector<T> kept_;
};

// What the measures take of a loudspeaker as played (kSpeakerRateHz,
// kSpeakerChannels): per millisecond of channel 0, the sum of its squares,
// from which both its envelope (as Envelope gives it) and its level over
// any stretch follow.
class CSpeakerLevels {
public:
    void Add(const float* interleaved, std::size_t frames);
    std::size_t Frames() const { return frames_; }
    // Whole milliseconds played.
    std::size_t Ms() const { return msSquares_.size(); }
    // The sum of squares of channel 0 over frames [from, to); `from` a whole
    // millisecond's frame not forgotten, `to` one too or the end.
    double SquareSum(std::size_t from, std::size_t to) const;
    // The millisecond `ms`'s sum of squares.
    double MsSquares(std::size_t ms) const { return msSquares_[ms]; }
    // The milliseconds before `ms` are not read again.
    void Forget(std::size_t ms) { msSquares_.Forget(ms); }
    std::size_t KeptBytes() const { return msSquares_.KeptBytes(); }

private:
    std::size_t frames_ = 0;
    CSliding<double> msSquares_;  // each whole millisecond's
    double partialSquares_ = 0;   // the millisecond being played
};

// The levels of a whole recording at once.
CSpeakerLevels SpeakerLevels(const std::vector<float>& interleaved);

}  // namespace tonvel::tool
