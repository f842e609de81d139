// The inner loops of the room and of the measures' lag searches: many
// running sums at once, each taking one more term. Each sum adds its terms in
// the order given, one rounding per product and per addition (never fused),
// so a figure is the same bits whichever loop runs it and on whichever
// processor: where the processor has wider vector units, the same additions
// run over more sums at once.
#pragma once

#include <cstddef>

namespace tonvel::tool {

// sums[i] += scale * x[i]
void AddScaled(double* sums, const float* x, double scale, std::size_t n);
// dot[i] += x[i] * r (a float product), squares[i] += x[i]², for i < n
void AddProductsAndSquares(double* dot, double* squares, const float* x, float r, std::size_t n);
// dot[i] += x[i] * r, squares[i] += r², for i < n
void AddProductsAndConstant(double* dot, double* squares, const float* x, double r, std::size_t n);
// dot[i] += r * x[i], squares[i] += x[i]², for i < n, in double
void AddWideProductsAndSquares(double* dot, double* squares, const float* x, double r,
                               std::size_t n);

// dot[i] += r * x[i], rSquares[i] += r², xSquares[i] += x[i]², for i < n,
// in double
void AddWideProductsAndBothSquares(double* dot, double* rSquares, double* xSquares, const float* x,
                                   double r, std::size_t n);

}  // namespace tonvel::tool
