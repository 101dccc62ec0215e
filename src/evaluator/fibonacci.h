#ifndef FIBONACCI_FIBONACCI_H
#define FIBONACCI_FIBONACCI_H

#include <cstdint>

// The largest index whose member still fits a signed 32-bit value:
// F(46) = 1836311903 < 2^31 - 1 < F(47).
inline constexpr std::int32_t fibonacci_max_index = 46;

// The member of the Fibonacci sequence at `index`, counting from F(0) = 0.
//
// Precondition: 0 <= index <= fibonacci_max_index. A negative index never
// reaches a stopping case and a larger one overflows the result, so callers
// validate first; debug builds assert it.
//
// Computed by plain double recursion on purpose: the call tree, and so the
// running time, grows by about the golden ratio with every index step.
[[nodiscard]] std::int32_t fibonacci(std::int32_t index);

#endif
