#include "fibonacci.h"

#include <cassert>

std::int32_t fibonacci(std::int32_t index)
{
    assert(index >= 0 && index <= fibonacci_max_index);

    if (index == 0 || index == 1) {
        return index;
    }

    // Two statements, because the operands of + are unsequenced: the member
    // before is always computed first.
    const std::int32_t previous = fibonacci(index - 1);
    const std::int32_t before_previous = fibonacci(index - 2);
    return previous + before_previous;
}
