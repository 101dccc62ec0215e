#include "read_index.h"

#include "fibonacci.h"

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace {

// Windows tools write UTF-8 files that start with a byte order mark (Windows
// PowerShell 5.1's Out-File -Encoding utf8, Notepad before Windows 10): an
// answer saved so is still the number after the mark. Skips the mark where
// the input starts with it, and leaves any other start unread. A start
// that is only part of a mark can begin no number either way; the input is
// then failed, so that what follows the part is not read as one.
void skip_byte_order_mark(std::istream& input)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    for (std::size_t matched = 0; matched < mark.size(); ++matched) {
        if (input.peek() != std::char_traits<char>::to_int_type(mark[matched])) {
            if (matched > 0) {
                input.setstate(std::ios::failbit);
            }
            return;
        }
        input.ignore();
    }
}

} // namespace

std::optional<std::int32_t> read_index(std::istream& input)
{
    skip_byte_order_mark(input);
    std::int32_t index{};
    if (!(input >> index)) {
        return std::nullopt;
    }
    if (index < 0 || index > fibonacci_max_index) {
        return std::nullopt;
    }
    return index;
}
