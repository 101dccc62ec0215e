#include "read_index.h"

#include "fibonacci.h"

#include <istream>

std::optional<std::int32_t> read_index(std::istream& input)
{
    std::int32_t index{};
    if (!(input >> index)) {
        return std::nullopt;
    }
    if (index < 0 || index > fibonacci_max_index) {
        return std::nullopt;
    }
    return index;
}
