#include "tools/tonvel/call_sums.h"

#include <cstdlib>
#include <cstring>

// Built with floating-point contraction off (see CMakeLists.txt): a fused
// multiply-add rounds once where the plain loop rounds twice, and would give
// other bits where the processor has one.

namespace tonvel::tool {

namespace {

#define TONVEL_SUMS_BODIES(TARGET)                                                                 \
    TARGET static void AddScaledBody(double* __restrict sums, const float* __restrict x,           \
                                     double scale, std::size_t n) {                                \
        for (std::size_t i = 0; i < n; ++i) sums[i] += scale * x[i];                               \
    }                                                                                              \
    TARGET static void ProductsAndSquaresBody(double* __restrict dot, double* __restrict squares,  \
                                              const float* __restrict x, float r, std::size_t n) { \
        for (std::size_t i = 0; i < n; ++i) {                                                      \
            dot[i] += x[i] * r;                                                                    \
            squares[i] += static_cast<double>(x[i]) * x[i];                                        \
        }                                                                                          \
    }                                                                                              \
    TARGET static void ProductsAndConstantBody(double* __restrict dot, double* __restrict squares, \
                                               const float* __restrict x, double r,                \
                                               std::size_t n) {                                    \
        const double square = r * r;                                                               \
        for (std::size_t i = 0; i < n; ++i) {                                                      \
            dot[i] += x[i] * r;                                                                    \
            squares[i] += square;                                                                  \
        }                                                                                          \
    }                                                                                              \
    TARGET static void WideProductsAndSquaresBody(                                                 \
        double* __restrict dot, double* __restrict squares, const float* __restrict x, double r,   \
        std::size_t n) {                                                                           \
        for (std::size_t i = 0; i < n; ++i) {                                                      \
            const double v = x[i];                                                                 \
            dot[i] += r * v;                                                                       \
            squares[i] += v * v;                                                                   \
        }                                                                                          \
    }                                                                                              \
    TARGET static void WideProductsAndBothSquaresBody(                                             \
        double* __restrict dot, double* __restrict rSquares, double* __restrict xSquares,          \
        const float* __restrict x, double r, std::size_t n) {                                      \
        for (std::size_t i = 0; i < n; ++i) {                                                      \
            const double v = x[i];                                                                 \
            dot[i] += r * v;                                                                       \
            rSquares[i] += r * r;                                                                  \
            xSquares[i] += v * v;                                                                  \
        }                                                                                          \
    }

// The same bodies three times over: for the plain instruction set, and
// compiled for the wider vector units where the processor has them.
namespace plain {
TONVEL_SUMS_BODIES()
}  // namespace plain

#if defined(__x86_64__)
namespace avx2 {
TONVEL_SUMS_BODIES(__attribute__((target("avx2"))))
}  // namespace avx2
namespace avx512 {
TONVEL_SUMS_BODIES(__attribute__((target("avx512f"))))
}  // namespace avx512
#endif

#undef TONVEL_SUMS_BODIES

struct TSums {
    decltype(&plain::AddScaledBody) addScaled;
    decltype(&plain::ProductsAndSquaresBody) productsAndSquares;
    decltype(&plain::ProductsAndConstantBody) productsAndConstant;
    decltype(&plain::WideProductsAndSquaresBody) wideProductsAndSquares;
    decltype(&plain::WideProductsAndBothSquaresBody) wideProductsAndBothSquares;
};

// The wider units unless TONVEL_PLAIN_KERNELS asks for the plain paths, as
// the engine's own fast paths do.
const TSums& Chosen() {
    static const TSums chosen = [] {
#if defined(__x86_64__)
        const char* plainOnly = std::getenv("TONVEL_PLAIN_KERNELS");
        if (plainOnly && *plainOnly && std::strcmp(plainOnly, "0") != 0)
            return TSums{plain::AddScaledBody, plain::ProductsAndSquaresBody,
                         plain::ProductsAndConstantBody, plain::WideProductsAndSquaresBody,
                         plain::WideProductsAndBothSquaresBody};
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return TSums{avx512::AddScaledBody, avx512::ProductsAndSquaresBody,
                         avx512::ProductsAndConstantBody, avx512::WideProductsAndSquaresBody,
                         avx512::WideProductsAndBothSquaresBody};
        if (__builtin_cpu_supports("avx2"))
            return TSums{avx2::AddScaledBody, avx2::ProductsAndSquaresBody,
                         avx2::ProductsAndConstantBody, avx2::WideProductsAndSquaresBody,
                         avx2::WideProductsAndBothSquaresBody};
#endif
        return TSums{plain::AddScaledBody, plain::ProductsAndSquaresBody,
                     plain::ProductsAndConstantBody, plain::WideProductsAndSquaresBody,
                     plain::WideProductsAndBothSquaresBody};
    }();
    return chosen;
}

}  // namespace

void AddScaled(double* sums, const float* x, double scale, std::size_t n) {
    Chosen().addScaled(sums, x, scale, n);
}

void AddProductsAndSquares(double* dot, double* squares, const float* x, float r, std::size_t n) {
    Chosen().productsAndSquares(dot, squares, x, r, n);
}

void AddProductsAndConstant(double* dot, double* squares, const float* x, double r, std::size_t n) {
    Chosen().productsAndConstant(dot, squares, x, r, n);
}

void AddWideProductsAndSquares(double* dot, double* squares, const float* x, double r,
                               std::size_t n) {
    Chosen().wideProductsAndSquares(dot, squares, x, r, n);
}

void AddWideProductsAndBothSquares(double* dot, double* rSquares, double* xSquares, const float* x,
                                   double r, std::size_t n) {
    Chosen().wideProductsAndBothSquares(dot, rSquares, xSquares, x, r, n);
}

}  // namespace tonvel::tool
