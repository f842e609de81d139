// Shared pieces of the G.726 tests: the speech file, a fresh state, a hash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "codecs/g726/g726.h"
#include "tests/support/speech_data.h"

namespace G726Test {

constexpr int32_t kFrameSamples = 160;
constexpr int32_t kFrameBytes = 80;

// The speech file, all of it (47202 samples).
inline const std::vector<int16_t>& Speech() {
    return tonvel::test::Speech8k();
}

// The speech cut to whole 160-sample frames.
inline std::vector<int16_t> SpeechFrames() {
    std::vector<int16_t> s = Speech();
    s.resize(s.size() / kFrameSamples * kFrameSamples);
    return s;
}

inline NativeAudio::TG726State FreshState() {
    NativeAudio::TG726State state;
    NativeAudio::G726Initialise(state);
    return state;
}

inline uint64_t Fnv1a64(const void* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<const uint8_t*>(data)[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

inline uint64_t HashSamples(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t v : samples) {
        bytes.push_back(static_cast<uint8_t>(v & 255));
        bytes.push_back(static_cast<uint8_t>((v >> 8) & 255));
    }
    return Fnv1a64(bytes.data(), bytes.size());
}

inline bool SameFloat(const NativeAudio::TG726SmallFloat& a,
                      const NativeAudio::TG726SmallFloat& b) {
    return a.sign == b.sign && a.exponent == b.exponent && a.mantissa == b.mantissa;
}

// Field by field (the struct has padding, so no memcmp).
inline bool SameHalf(const NativeAudio::TG726Half& a, const NativeAudio::TG726Half& b) {
    bool same = a.bitRate == b.bitRate && a.row == b.row;
    for (int i = 0; i < 2; ++i) same = same && SameFloat(a.sr[i], b.sr[i]);
    for (int i = 0; i < 6; ++i) same = same && SameFloat(a.dq[i], b.dq[i]);
    for (int i = 0; i < 2; ++i) same = same && a.a[i] == b.a[i] && a.pk[i] == b.pk[i];
    for (int i = 0; i < 6; ++i) same = same && a.b[i] == b.b[i];
    return same && a.ap == b.ap && a.yu == b.yu && a.yl == b.yl && a.dms == b.dms &&
           a.dml == b.dml && a.td == b.td && a.se == b.se && a.sez == b.sez && a.y == b.y &&
           a.carriedBitCount == b.carriedBitCount && a.carriedBits == b.carriedBits &&
           a.codeSize == b.codeSize;
}

// The code of sample n in a packed stream (first code in the high nibble).
inline int32_t CodeAt(const std::vector<uint8_t>& bytes, size_t n) {
    return (n % 2 == 0) ? bytes[n / 2] >> 4 : bytes[n / 2] & 15;
}

}  // namespace G726Test
