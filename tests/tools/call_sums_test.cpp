// The sums run side by side where the processor has wide vector units: they
// must give the bits of the plain loop, one rounding per product and per
// addition, or a call's figures would depend on the machine it ran on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "tools/tonvel/call_sums.h"

namespace tonvel::tool {
namespace {

struct TData {
    std::vector<double> a, b, c;
    std::vector<float> x;
};

TData Make(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    TData d;
    for (std::size_t i = 0; i < n; ++i) {
        d.x.push_back(sample(random) * (i % 7 == 0 ? 1e-3f : 1.0f));
        d.a.push_back(sample(random) * 10.0);
        d.b.push_back(sample(random) * 10.0);
        d.c.push_back(sample(random) * 10.0);
    }
    return d;
}

bool SameBits(const std::vector<double>& p, const std::vector<double>& q) {
    return p.size() == q.size() &&
           (p.empty() || std::memcmp(p.data(), q.data(), p.size() * sizeof p[0]) == 0);
}

// Volatile keeps the reference's products and sums apart, one rounding each.
double Product(double p, double q) {
    volatile double v = p * q;
    return v;
}

TEST(CallSumsTest, EachSumIsThePlainLoopsBits) {
    // Lengths around the vector widths, and past them, so that the remainders
    // are covered.
    for (std::size_t n : {0u, 1u, 3u, 7u, 8u, 15u, 16u, 17u, 33u, 100u, 481u}) {
        SCOPED_TRACE(n);
        const double r = 0.7371;
        const float rf = 0.31f;
        {
            TData got = Make(n, 1), want = got;
            AddScaled(got.a.data(), got.x.data(), r, n);
            for (std::size_t i = 0; i < n; ++i) want.a[i] += Product(r, want.x[i]);
            EXPECT_TRUE(SameBits(got.a, want.a));
        }
        {
            TData got = Make(n, 2), want = got;
            AddProductsAndSquares(got.a.data(), got.b.data(), got.x.data(), rf, n);
            for (std::size_t i = 0; i < n; ++i) {
                volatile float product = want.x[i] * rf;
                want.a[i] += product;
                want.b[i] += Product(want.x[i], want.x[i]);
            }
            EXPECT_TRUE(SameBits(got.a, want.a));
            EXPECT_TRUE(SameBits(got.b, want.b));
        }
        {
            TData got = Make(n, 3), want = got;
            AddProductsAndConstant(got.a.data(), got.b.data(), got.x.data(), r, n);
            for (std::size_t i = 0; i < n; ++i) {
                want.a[i] += Product(want.x[i], r);
                want.b[i] += Product(r, r);
            }
            EXPECT_TRUE(SameBits(got.a, want.a));
            EXPECT_TRUE(SameBits(got.b, want.b));
        }
        {
            TData got = Make(n, 4), want = got;
            AddWideProductsAndSquares(got.a.data(), got.b.data(), got.x.data(), r, n);
            for (std::size_t i = 0; i < n; ++i) {
                want.a[i] += Product(r, want.x[i]);
                want.b[i] += Product(want.x[i], want.x[i]);
            }
            EXPECT_TRUE(SameBits(got.a, want.a));
            EXPECT_TRUE(SameBits(got.b, want.b));
        }
        {
            TData got = Make(n, 5), want = got;
            AddWideProductsAndBothSquares(got.a.data(), got.b.data(), got.c.data(), got.x.data(), r,
                                          n);
            for (std::size_t i = 0; i < n; ++i) {
                want.a[i] += Product(r, want.x[i]);
                want.b[i] += Product(r, r);
                want.c[i] += Product(want.x[i], want.x[i]);
            }
            EXPECT_TRUE(SameBits(got.a, want.a));
            EXPECT_TRUE(SameBits(got.b, want.b));
            EXPECT_TRUE(SameBits(got.c, want.c));
        }
    }
}

}  // namespace
}  // namespace tonvel::tool
