/*
 * Feeds read_index one string per case and checks two things: the index it returns and, where it
 * returns one, the characters it leaves in the stream. One parameterized test body serves two
 * tables, the first of accepted inputs and the second of refused ones, where the expected index is
 * nothing. A new case is a new row with a name of its own, and the body stays as it is.
 */
#include "read_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Each case is named in words: its input may hold blanks of every kind,
// which a test listing cannot show.
struct ReadCase {
    // Becomes part of the test's name, where GoogleTest takes letters, digits and underscores and
    // wants no name twice within one suite.
    const char* name;
    const char* input;
    std::optional<std::int32_t> index;
    // Compared only where an index is expected; the refused rows leave it empty, and what a
    // refusal leaves in the stream is not checked.
    const char* left_unread;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ReadCase.
void PrintTo(const ReadCase& read_case, std::ostream* out)
{
    *out << read_case.name;
}

constexpr auto by_name = [](const testing::TestParamInfo<ReadCase>& info) {
    return std::string{info.param.name};
};

class ReadIndex : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadIndex, YieldsTheIndexAndLeavesTheRest)
{
    const ReadCase& read_case = GetParam();
    std::istringstream input{read_case.input};

    EXPECT_EQ(read_index(input), read_case.index);
    if (read_case.index) {
        std::string rest;
        // With a null character as the delimiter, getline runs on over newlines to the end of the
        // input, so "12abc\n" leaves "abc\n" whole. Where the number ended the input, getline
        // reads nothing and the rest stays empty, as those rows expect.
        std::getline(input, rest, '\0');
        EXPECT_EQ(rest, read_case.left_unread);
    }
}

INSTANTIATE_TEST_SUITE_P(AcceptedIndices, ReadIndex,
                         testing::Values(ReadCase{"zero", "0", 0, ""},
                                         ReadCase{"largest_then_newline", "46\n", 46, "\n"},
                                         ReadCase{"blanks_of_every_kind_then_12", " \t\n\v\f\r 12", 12, ""},
                                         ReadCase{"plus_sign", "+7\n", 7, "\n"},
                                         ReadCase{"minus_zero", "-0", 0, ""},
                                         ReadCase{"leading_zeros", "0046", 46, ""},
                                         ReadCase{"letters_after", "12abc\n", 12, "abc\n"},
                                         ReadCase{"second_number_after", "3 40", 3, " 40"},
                                         ReadCase{"hexadecimal_prefix", "0x1f", 0, "x1f"},
                                         ReadCase{"decimal_fraction", "10.5", 10, ".5"},
                                         // "mark": the byte order mark EF BB BF, in octal, whose
                                         // escapes end after three digits.
                                         ReadCase{"mark_then_10_crlf", "\357\273\27710\r\n", 10, "\r\n"},
                                         ReadCase{"mark_then_blanks", "\357\273\277 \n7", 7, ""}),
                         by_name);

// The numbers sit on both sides of two limits: 47 is just above the largest accepted index, while
// 2147483648 and -2147483649 do not fit the 32-bit result at all.
INSTANTIATE_TEST_SUITE_P(RefusedInput, ReadIndex,
                         testing::Values(ReadCase{"empty", "", std::nullopt, ""},
                                         ReadCase{"blank_lines_only", " \n\n", std::nullopt, ""},
                                         ReadCase{"letters", "abc", std::nullopt, ""},
                                         ReadCase{"sign_alone", "-", std::nullopt, ""},
                                         ReadCase{"two_signs", "+-1", std::nullopt, ""},
                                         ReadCase{"blank_after_sign", "- 1", std::nullopt, ""},
                                         ReadCase{"negative", "-1", std::nullopt, ""},
                                         ReadCase{"above_46", "47", std::nullopt, ""},
                                         ReadCase{"int32_max", "2147483647", std::nullopt, ""},
                                         ReadCase{"just_above_int32", "2147483648", std::nullopt, ""},
                                         ReadCase{"just_below_int32", "-2147483649", std::nullopt, ""},
                                         ReadCase{"twenty_digits", "99999999999999999999", std::nullopt, ""},
                                         ReadCase{"mark_alone", "\357\273\277", std::nullopt, ""},
                                         ReadCase{"blank_then_mark", " \357\273\27710", std::nullopt, ""},
                                         ReadCase{"two_marks", "\357\273\277\357\273\2777", std::nullopt, ""},
                                         ReadCase{"mark_first_byte", "\35710", std::nullopt, ""},
                                         ReadCase{"mark_first_two_bytes", "\357\27310", std::nullopt, ""}),
                         by_name);

} // namespace
