#include "keys.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// How long the rest of a key is awaited: an escape alone may yet become an
// escape sequence; a key begun and not complete may come in pieces over a
// slow link.
constexpr long lone_escape_ms = 500;
constexpr long rest_of_key_ms = 1000;

// Each case is named in words: its bytes are escapes and UTF-8, which a
// test listing cannot show. No wait means the key is complete.
struct KeyCase {
    const char* name;
    std::string_view bytes;
    std::optional<long> wait_ms;
    terminal_keys::Encoding encoding = terminal_keys::Encoding::utf8; // the terminal's
};

void PrintTo(const KeyCase& key_case, std::ostream* out)
{
    *out << key_case.name;
}

constexpr auto by_name = [](const testing::TestParamInfo<KeyCase>& info) {
    return std::string{info.param.name};
};

std::optional<long> wait_of(terminal_keys::KeyShape shape)
{
    return shape.complete ? std::nullopt : std::optional{shape.rest_wait_ms};
}

class ShapeOfKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ShapeOfKey, IsCompleteOrSaysHowLongToWait)
{
    const KeyCase& key_case = GetParam();
    const std::vector<unsigned char> bytes(key_case.bytes.begin(), key_case.bytes.end());

    EXPECT_EQ(wait_of(terminal_keys::shape_of_key(bytes, key_case.encoding)), key_case.wait_ms);
}

// Every family of keys, whole and cut short.
constexpr std::array every_family{
    // A byte of its own.
    KeyCase{"plain_letter", "a", std::nullopt},
    KeyCase{"plain_control_byte", "\x03", std::nullopt},
    // An escape alone may yet be the start of a sequence.
    KeyCase{"lone_escape", "\x1b", lone_escape_ms},
    // Control sequences: ESC [, parameters, one final byte.
    KeyCase{"arrow_key", "\x1b[A", std::nullopt},
    KeyCase{"function_key_with_parameters", "\x1b[15~", std::nullopt},
    KeyCase{"control_arrow_with_modifier", "\x1b[1;5C", std::nullopt},
    KeyCase{"control_sequence_introducer_alone", "\x1b[", rest_of_key_ms},
    KeyCase{"control_sequence_without_final_byte", "\x1b[1;5", rest_of_key_ms},
    // SS3: ESC O and one byte, as F1 to F4 and the arrows in application mode.
    KeyCase{"ss3_function_key", "\x1bOP", std::nullopt},
    KeyCase{"ss3_without_its_key", "\x1bO", rest_of_key_ms},
    // Alt with a key: ESC before the key, whose own shape decides.
    KeyCase{"alt_with_letter", "\x1bx", std::nullopt},
    KeyCase{"alt_with_arrow_key", "\x1b\x1b[A", std::nullopt},
    KeyCase{"alt_with_escape", "\x1b\x1b", lone_escape_ms},
    KeyCase{"alt_with_utf8_letter", "\x1b\xc3\xa9", std::nullopt},
    KeyCase{"alt_with_utf8_letter_cut_short", "\x1b\xc3", rest_of_key_ms},
    // rxvt's shifted editing keys end in $, elsewhere a middle byte.
    KeyCase{"rxvt_shift_insert", "\x1b[2$", std::nullopt},
    KeyCase{"rxvt_key_before_its_dollar", "\x1b[2", rest_of_key_ms},
    KeyCase{"dollar_without_parameters", "\x1b[$", rest_of_key_ms},
    // The Linux console's F1 to F5: ESC [ [ and a letter.
    KeyCase{"linux_console_function_key", "\x1b[[A", std::nullopt},
    KeyCase{"linux_console_function_key_cut_short", "\x1b[[", rest_of_key_ms},
    // UTF-8 letters of 2, 3 and 4 bytes, whole and cut short.
    KeyCase{"utf8_two_bytes", "\xc4\x8d", std::nullopt},
    KeyCase{"utf8_two_bytes_cut_short", "\xc4", rest_of_key_ms},
    KeyCase{"utf8_three_bytes", "\xe2\x82\xac", std::nullopt},
    KeyCase{"utf8_three_bytes_cut_short", "\xe2\x82", rest_of_key_ms},
    KeyCase{"utf8_four_bytes", "\xf0\x9f\x98\x80", std::nullopt},
    KeyCase{"utf8_four_bytes_cut_short", "\xf0\x9f\x98", rest_of_key_ms},
    KeyCase{"utf8_four_bytes_lead_alone", "\xf0", rest_of_key_ms},
    // Broken UTF-8 waits for nothing more: no rest can mend it.
    KeyCase{"utf8_lead_then_ascii", "\xe2z", std::nullopt},
    KeyCase{"utf8_broken_at_the_third_byte", "\xf0\x9fz", std::nullopt},
    // Bytes that begin no letter are keys of their own.
    KeyCase{"continuation_byte_alone", "\x80", std::nullopt},
    KeyCase{"overlong_lead_byte", "\xc0", std::nullopt},
    KeyCase{"lead_byte_beyond_unicode", "\xf5", std::nullopt},
    // At a terminal that is not UTF-8 (IUTF8 off), as one set to ISO
    // 8859-2, a byte above 0x7f is a letter of its own: č, and đ, which in
    // UTF-8 would begin a letter of four bytes.
    KeyCase{"latin2_letter", "\xe8", std::nullopt, terminal_keys::Encoding::byte_per_letter},
    KeyCase{"latin2_letter_of_a_utf8_four_byte_lead", "\xf0", std::nullopt,
            terminal_keys::Encoding::byte_per_letter},
    KeyCase{"alt_with_latin2_letter", "\x1b\xe8", std::nullopt, terminal_keys::Encoding::byte_per_letter},
    KeyCase{"lone_escape_at_a_latin2_terminal", "\x1b", lone_escape_ms,
            terminal_keys::Encoding::byte_per_letter},
};

INSTANTIATE_TEST_SUITE_P(EveryFamily, ShapeOfKey, testing::ValuesIn(every_family), by_name);

} // namespace
