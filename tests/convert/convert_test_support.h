// Signals and measurements shared by the conversion tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace tonvel::test {

// Generates test signals and measures results for the conversion tests. Sine and Noise produce
// 16-bit samples; FitTone, Rms and Db turn converted output into a level, a leftover error and
// decibels. Amplitudes must stay within the 16-bit range, since the generators narrow their values
// without clamping.
inline std::vector<int16_t> Sine(double frequencyHz, double rateHz, double amplitude, int32_t count,
                                 double phase = 0.0) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(
            amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rateHz + phase)));
    }
    return out;
}

inline std::vector<int16_t> Noise(int32_t count, int32_t amplitude, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(-amplitude, amplitude);
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (auto& v : out) v = static_cast<int16_t>(value(random));
    return out;
}

// Amplitude of the best-fitting sinusoid at `frequencyHz`, and the RMS of
// what the fit leaves over, over samples [from, to).
struct TToneFit {
    double amplitude = 0.0;
    double residualRms = 0.0;
};

// Sums the products of the sine, cosine and constant columns, then solves the three normal
// equations. The phase need not be known, since sine and cosine together cover it. The frequency
// must not be 0 or half the rate, where the sine column vanishes and the first pivot is about
// zero.
template <class T>
TToneFit FitTone(const std::vector<T>& x, double frequencyHz, double rateHz, size_t from,
                 size_t to) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, x1 = 0, s1 = 0, c1 = 0;
    const double n = static_cast<double>(to - from);
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * frequencyHz * static_cast<double>(i) / rateHz;
        const double s = std::sin(w), c = std::cos(w), v = static_cast<double>(x[i]);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += v * s;
        xc += v * c;
        x1 += v;
        s1 += s;
        c1 += c;
    }
    // Least squares for a s + b c + d (d absorbs any offset).
    const double m[3][4] = {{ss, sc, s1, xs}, {sc, cc, c1, xc}, {s1, c1, n, x1}};
    double a[3][4];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) a[r][k] = m[r][k];
    // Forward elimination without row swaps, which relies on non-zero pivots.
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double f = a[r][p] / a[p][p];
            for (int k = p; k < 4; ++k) a[r][k] -= f * a[p][k];
        }
    }
    double sol[3];
    for (int r = 2; r >= 0; --r) {
        double v = a[r][3];
        for (int k = r + 1; k < 3; ++k) v -= a[r][k] * sol[k];
        sol[r] = v / a[r][r];
    }
    double residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * frequencyHz * static_cast<double>(i) / rateHz;
        const double e =
            static_cast<double>(x[i]) - (sol[0] * std::sin(w) + sol[1] * std::cos(w) + sol[2]);
        residual += e * e;
    }
    // Sine and cosine parts combine as the sides of a right triangle: 3 and 4 give an amplitude of
    // 5.
    return {std::hypot(sol[0], sol[1]), std::sqrt(residual / n)};
}

// The range must not be empty, or the result is 0 / 0.
template <class T>
double Rms(const std::vector<T>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return std::sqrt(sum / static_cast<double>(to - from));
}

// For amplitude ratios, not power: 0.5 gives about -6 dB.
inline double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

}  // namespace tonvel::test
