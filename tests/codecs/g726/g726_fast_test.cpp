// The encode and decode calls as dispatched (the AVX2 loops where the
// processor has them) against the plain loops, which define the stream: bytes,
// reconstruction, samples and the state left after every call, over whole
// signals in calls of many sizes. Without AVX2 both sides are the plain loops
// and the comparison still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/g726/g726.h"
#include "codecs/g726/g726_kernels.h"
#include "tests/codecs/g726/g726_test_support.h"

namespace {

using G726Test::FreshState;
using G726Test::SameHalf;
using NativeAudio::TG726Half;

struct TSignal {
    std::string name;
    std::vector<int16_t> samples;
};

// Steps a linear congruential generator in place; the unsigned product wraps modulo 2^32. Callers
// shift the result down, because the low bits of such a generator repeat after short periods.
uint32_t Next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

std::vector<int16_t> Noise(size_t n, uint32_t seed, int32_t amplitude) {
    std::vector<int16_t> s(n);
    for (int16_t& v : s) {
        const int32_t u = static_cast<int32_t>(Next(seed) >> 16) - 32768;  // [-32768, 32767]
        // Scales toward zero: u = 16384 with amplitude 40 gives 20. The largest product, 32768 *
        // 32767 in size, still fits in int32_t.
        v = static_cast<int16_t>(u * amplitude / 32768);
    }
    return s;
}

// The amplitude is in sample units and must stay at 32767 or below, as the rounded value is
// narrowed to 16 bits unchecked.
std::vector<int16_t> Tone(size_t n, double hz, double amplitude) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    return s;
}

std::vector<int16_t> Square(size_t n, size_t halfPeriod) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (i / halfPeriod) % 2 != 0 ? 32767 : -32768;
    return s;
}

std::vector<int16_t> Joined(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> s;
    for (const std::vector<int16_t>& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
}

// Held tones broken by bursts, silences and full-scale squares: the
// transition detector fires, the poles sit on their clamps, the output wraps.
std::vector<TSignal> Signals() {
    std::vector<TSignal> signals = {
        {"speech", G726Test::Speech()},
        {"speech at 16 kHz taken as 8 kHz", tonvel::test::SpeechAt(16000)},
        {"seeded noise, full scale", Noise(8 * 8000, 7, 32767)},
        {"seeded noise, quiet", Noise(4 * 8000, 11, 40)},
        {"full-scale squares", Joined({Square(4000, 20), Square(4000, 3), Square(4000, 1)})},
        {"silence", std::vector<int16_t>(4000, 0)},
    };
    std::vector<int16_t> tones;
    uint32_t seed = 3;
    for (int k = 0; k < 24; ++k) {
        // Gives 200 to 3199 Hz, and the next line amplitudes of 50 to 32049, which stay inside 16
        // bits.
        const double hz = 200 + (Next(seed) >> 20) % 3000;
        const double amplitude = 50 + (Next(seed) >> 17) % 32000;
        // The braces make the draws happen from left to right, so the tone's length is drawn
        // before the seed of its noise burst and the sequence of draws is fixed. Tones last 1200
        // to 2199 samples, and k % 7 gives squares with half periods of 1 to 7.
        tones = Joined({tones, Tone(1200 + (Next(seed) >> 22) % 1000, hz, amplitude),
                        Noise(40, Next(seed), 32767), std::vector<int16_t>(30, 0),
                        Square(60, 1 + k % 7)});
    }
    signals.push_back({"tones broken by bursts", tones});
    return signals;
}

// Call sizes, repeated: frames, single samples, odd and uneven sizes.
const std::vector<std::vector<int32_t>> kEncodeCalls = {
    {160}, {1}, {7, 33, 161, 2, 80, 319}, {4000}};
// Sizes in bytes. 160 is the largest call that Decode's output buffer of 2 * 160 samples can take.
const std::vector<std::vector<int32_t>> kDecodeCalls = {{80}, {1}, {3, 17, 81, 40, 1, 160}};

struct TRun {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> samples;   // reconstruction (encode) or output (decode)
    std::vector<TG726Half> states;  // after each call
};

// Runs one encoder over the signal, through the plain loop or the dispatched one. Samples are kept
// from the even-numbered calls only, so they may cover just part of the signal, but two runs with
// the same calls skip the same parts and stay comparable.
TRun Encode(const std::vector<int16_t>& signal, const std::vector<int32_t>& calls, bool plain) {
    TRun run;
    TG726Half encoder = FreshState().encoder;
    std::vector<uint8_t> out(4000 / 2 + 1);
    std::vector<int16_t> reconstruction(4000);
    size_t at = 0;
    for (size_t k = 0; at < signal.size(); ++k) {
        const int32_t n =
            std::min<int32_t>(calls[k % calls.size()], static_cast<int32_t>(signal.size() - at));
        int32_t length = -1;
        // Every other call without the reconstruction, to run both loops.
        int16_t* keep = k % 2 == 0 ? reconstruction.data() : nullptr;
        if (plain)
            NativeAudio::G726EncodePlain(encoder, &signal[at], n, out.data(), &length, keep);
        else
            NativeAudio::G726EncodeWithReconstruction(encoder, &signal[at], n, out.data(), &length,
                                                      keep);
        EXPECT_EQ(length, (n + 1) / 2);
        // Each call writes from the start of out, so its bytes are copied before the next one.
        // After an odd call the stream holds a padding nibble: calls of 1 give one byte a sample.
        run.bytes.insert(run.bytes.end(), out.begin(), out.begin() + length);
        if (keep != nullptr) run.samples.insert(run.samples.end(), keep, keep + n);
        run.states.push_back(encoder);
        at += static_cast<size_t>(n);
    }
    return run;
}

TRun Decode(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& calls, bool plain) {
    TRun run;
    TG726Half decoder = FreshState().decoder;
    std::vector<int16_t> out(2 * 160);
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        const int32_t n =
            std::min<int32_t>(calls[k % calls.size()], static_cast<int32_t>(bytes.size() - at));
        int32_t count = -1;
        const bool ok =
            plain ? NativeAudio::G726DecodePlain(decoder, &bytes[at], n, out.data(), &count)
                  : NativeAudio::G726Decode(decoder, &bytes[at], n, out.data(), &count);
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, 2 * n);
        run.samples.insert(run.samples.end(), out.begin(), out.begin() + count);
        run.states.push_back(decoder);
        at += static_cast<size_t>(n);
    }
    return run;
}

// The first call whose state differs, or -1.
int64_t FirstStateDifference(const TRun& a, const TRun& b) {
    // Runs with different numbers of calls count as differing; the 0 then stands for that and not
    // for the first call.
    if (a.states.size() != b.states.size()) return 0;
    for (size_t i = 0; i < a.states.size(); ++i)
        if (!SameHalf(a.states[i], b.states[i])) return static_cast<int64_t>(i);
    return -1;
}

TEST(G726Fast, ReportsWhichLoopsRun) {
    std::printf("G.726 runs the %s loops\n", NativeAudio::G726UseAvx2Kernels() ? "AVX2" : "plain");
    NativeAudio::G726ForcePlainKernels(true);
    EXPECT_FALSE(NativeAudio::G726UseAvx2Kernels());
    // Switched off again, since later tests would otherwise compare the plain loops with
    // themselves.
    NativeAudio::G726ForcePlainKernels(false);
}

// The signals reach what the comparison must cover: plain steps over the
// encoded stream see transitions (the predictor reset), a held tone, both
// pole clamps and the output clamp.
TEST(G726Fast, SignalsReachTheRarePaths) {
    int32_t transitions = 0;
    int32_t tones = 0;
    int32_t a1Clamped = 0;
    int32_t outputClamped = 0;
    for (const TSignal& s : Signals()) {
        // Calls of 160 are even, so no padding falls inside the stream and code n belongs to
        // sample n.
        const TRun run = Encode(s.samples, {160}, true);
        TG726Half h = FreshState().decoder;
        for (size_t n = 0; n < s.samples.size(); ++n) {
            // Read before the step, which updates it: a transition shows as td at 1 beforehand
            // and, afterwards, ap at 256 with a[1] back at 0.
            const int32_t td = h.td;
            const int16_t out = NativeAudio::G726Step(h, G726Test::CodeAt(run.bytes, n));
            transitions += td == 1 && h.ap == 256 && h.a[1] == 0 ? 1 : 0;
            tones += h.td;
            a1Clamped += h.a[1] == -12288 || h.a[1] == 12288 ? 1 : 0;
            // Clamped values of 65535 and -65535 become -1 and 1 in 16 bits. Any other output is
            // four times a reconstruction, a multiple of 4, so the two cannot be confused.
            outputClamped += out == -1 || out == 1 ? 1 : 0;
        }
    }
    // Without these floors a change to the signals could leave the comparisons passing while they
    // no longer reach the rare cases.
    EXPECT_GT(transitions, 10);
    EXPECT_GT(tones, 1000);
    EXPECT_GT(a1Clamped, 100);
    EXPECT_GT(outputClamped, 0);
}

TEST(G726Fast, EncodeEqualsThePlainLoopOverWholeSignals) {
    for (const TSignal& s : Signals()) {
        for (const std::vector<int32_t>& calls : kEncodeCalls) {
            const TRun plain = Encode(s.samples, calls, true);
            const TRun fast = Encode(s.samples, calls, false);
            ASSERT_EQ(fast.bytes, plain.bytes) << s.name << ", calls of " << calls[0];
            ASSERT_EQ(fast.samples, plain.samples) << s.name << ", calls of " << calls[0];
            // The state can differ before the output does, so it is compared after every call, and
            // the failure shows the index of the call.
            ASSERT_EQ(FirstStateDifference(fast, plain), -1) << s.name << ", calls of " << calls[0];
        }
    }
}

TEST(G726Fast, DecodeEqualsThePlainLoopOverWholeStreams) {
    struct TStream {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<TStream> streams;
    for (const TSignal& s : Signals())
        streams.push_back({s.name, Encode(s.samples, {160}, true).bytes});
    // Any bytes: codes the encoder never gives (0), runs that overshoot and
    // wrap, and noise.
    std::vector<uint8_t> noise(8 * 4000);
    uint32_t seed = 5;
    for (uint8_t& b : noise) b = static_cast<uint8_t>(Next(seed) >> 24);
    streams.push_back({"noise bytes", noise});
    streams.push_back({"largest positive code", std::vector<uint8_t>(2000, 0x77)});
    // 0x78 is code 7 followed by code 8, so the largest step up and the largest step down take
    // turns.
    streams.push_back({"largest codes alternating", std::vector<uint8_t>(2000, 0x78)});
    streams.push_back({"code 0", std::vector<uint8_t>(2000, 0x00)});
    for (const TStream& s : streams) {
        for (const std::vector<int32_t>& calls : kDecodeCalls) {
            const TRun plain = Decode(s.bytes, calls, true);
            const TRun fast = Decode(s.bytes, calls, false);
            ASSERT_EQ(fast.samples, plain.samples) << s.name << ", calls of " << calls[0];
            ASSERT_EQ(FirstStateDifference(fast, plain), -1) << s.name << ", calls of " << calls[0];
        }
    }
}

}  // namespace
