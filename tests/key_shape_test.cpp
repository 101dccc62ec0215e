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

// A terminal that is not UTF-8 (IUTF8 off), as one set to ISO 8859-2.
constexpr auto latin2 = terminal_keys::Encoding::byte_per_letter;

// Each case is named in words: its bytes are escapes and UTF-8, which a
// test listing cannot show. No wait means the key is complete.
struct KeyCase {
    const char* name;
    std::string_view bytes;
    std::optional<long> wait_ms = std::nullopt;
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
    KeyCase{.name = "plain_letter", .bytes = "a"},
    KeyCase{.name = "plain_control_byte", .bytes = "\x03"},
    // An escape alone may yet be the start of a sequence.
    KeyCase{.name = "lone_escape", .bytes = "\x1b", .wait_ms = lone_escape_ms},
    // Control sequences: ESC [, parameters, one final byte.
    KeyCase{.name = "arrow_key", .bytes = "\x1b[A"},
    KeyCase{.name = "function_key_with_parameters", .bytes = "\x1b[15~"},
    KeyCase{.name = "control_arrow_with_modifier", .bytes = "\x1b[1;5C"},
    KeyCase{.name = "control_sequence_introducer_alone", .bytes = "\x1b[", .wait_ms = rest_of_key_ms},
    KeyCase{.name = "control_sequence_without_final_byte", .bytes = "\x1b[1;5", .wait_ms = rest_of_key_ms},
    // SS3: ESC O and one byte, as F1 to F4 and the arrows in application mode.
    KeyCase{.name = "ss3_function_key", .bytes = "\x1bOP"},
    KeyCase{.name = "ss3_without_its_key", .bytes = "\x1bO", .wait_ms = rest_of_key_ms},
    // Alt with a key: ESC before the key, whose own shape decides.
    KeyCase{.name = "alt_with_letter", .bytes = "\x1bx"},
    KeyCase{.name = "alt_with_arrow_key", .bytes = "\x1b\x1b[A"},
    KeyCase{.name = "alt_with_escape", .bytes = "\x1b\x1b", .wait_ms = lone_escape_ms},
    KeyCase{.name = "alt_with_utf8_letter", .bytes = "\x1b\xc3\xa9"},
    KeyCase{.name = "alt_with_utf8_letter_cut_short", .bytes = "\x1b\xc3", .wait_ms = rest_of_key_ms},
    // rxvt's shifted editing keys end in $, elsewhere a middle byte.
    KeyCase{.name = "rxvt_shift_insert", .bytes = "\x1b[2$"},
    KeyCase{.name = "rxvt_key_before_its_dollar", .bytes = "\x1b[2", .wait_ms = rest_of_key_ms},
    KeyCase{.name = "dollar_without_parameters", .bytes = "\x1b[$", .wait_ms = rest_of_key_ms},
    // The Linux console's F1 to F5: ESC [ [ and a letter.
    KeyCase{.name = "linux_console_function_key", .bytes = "\x1b[[A"},
    KeyCase{.name = "linux_console_function_key_cut_short", .bytes = "\x1b[[", .wait_ms = rest_of_key_ms},
    // UTF-8 letters of 2, 3 and 4 bytes, whole and cut short.
    KeyCase{.name = "utf8_two_bytes", .bytes = "\xc4\x8d"},
    KeyCase{.name = "utf8_two_bytes_cut_short", .bytes = "\xc4", .wait_ms = rest_of_key_ms},
    KeyCase{.name = "utf8_three_bytes", .bytes = "\xe2\x82\xac"},
    KeyCase{.name = "utf8_three_bytes_cut_short", .bytes = "\xe2\x82", .wait_ms = rest_of_key_ms},
    KeyCase{.name = "utf8_four_bytes", .bytes = "\xf0\x9f\x98\x80"},
    KeyCase{.name = "utf8_four_bytes_cut_short", .bytes = "\xf0\x9f\x98", .wait_ms = rest_of_key_ms},
    KeyCase{.name = "utf8_four_bytes_lead_alone", .bytes = "\xf0", .wait_ms = rest_of_key_ms},
    // Broken UTF-8 waits for nothing more: no rest can mend it.
    KeyCase{.name = "utf8_lead_then_ascii", .bytes = "\xe2z"},
    KeyCase{.name = "utf8_broken_at_the_third_byte", .bytes = "\xf0\x9fz"},
    // Bytes that begin no letter are keys of their own.
    KeyCase{.name = "continuation_byte_alone", .bytes = "\x80"},
    KeyCase{.name = "overlong_lead_byte", .bytes = "\xc0"},
    KeyCase{.name = "lead_byte_beyond_unicode", .bytes = "\xf5"},
    // At a terminal that is not UTF-8 (IUTF8 off), as one set to ISO
    // 8859-2, a byte above 0x7f is a letter of its own: č, and đ, which in
    // UTF-8 would begin a letter of four bytes.
    KeyCase{.name = "latin2_letter", .bytes = "\xe8", .encoding = latin2},
    KeyCase{.name = "latin2_letter_of_a_utf8_four_byte_lead", .bytes = "\xf0", .encoding = latin2},
    KeyCase{.name = "alt_with_latin2_letter", .bytes = "\x1b\xe8", .encoding = latin2},
    KeyCase{.name = "lone_escape_at_a_latin2_terminal",
            .bytes = "\x1b",
            .wait_ms = lone_escape_ms,
            .encoding = latin2},
};

INSTANTIATE_TEST_SUITE_P(EveryFamily, ShapeOfKey, testing::ValuesIn(every_family), by_name);

} // namespace
