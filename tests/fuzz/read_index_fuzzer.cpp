// Feeds arbitrary bytes to the index reader and checks each answer against
// a reading of the same bytes worked out character by character.

#include "read_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// White space as the classic locale has it.
bool is_blank(char character)
{
    return std::string_view{" \t\n\v\f\r"}.find(character) != std::string_view::npos;
}

bool is_digit(char character)
{
    return character >= '0' && character <= '9';
}

// A valid index exactly when, after a UTF-8 byte order mark at the very start
// if there is one, and then leading white space, the bytes start with an
// optionally signed decimal number whose value lies in 0..46.
std::optional<std::int32_t> expected_index(std::string_view bytes)
{
    constexpr std::int64_t largest_index = 46;
    constexpr std::int64_t beyond_any_index = 1000;
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

    std::size_t position = bytes.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    while (position < bytes.size() && is_blank(bytes[position])) {
        ++position;
    }
    bool negative = false;
    if (position < bytes.size() && (bytes[position] == '+' || bytes[position] == '-')) {
        negative = bytes[position] == '-';
        ++position;
    }
    if (position == bytes.size() || !is_digit(bytes[position])) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (; position < bytes.size() && is_digit(bytes[position]); ++position) {
        magnitude = std::min(magnitude * 10 + (bytes[position] - '0'), beyond_any_index);
    }
    if (magnitude > largest_index || (negative && magnitude != 0)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands over unsigned bytes
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream input{bytes};
    if (read_index(input) != expected_index(bytes)) {
        std::abort();
    }
    return 0;
}
