#include "read_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct ReadCase {
    const char* input;
    std::optional<std::int32_t> index;
    const char* left_unread;
};

void PrintTo(const ReadCase& read_case, std::ostream* out)
{
    *out << '"' << read_case.input << '"';
}

class ReadIndex : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadIndex, YieldsTheIndexAndLeavesTheRest)
{
    const ReadCase& read_case = GetParam();
    std::istringstream input{read_case.input};

    EXPECT_EQ(read_index(input), read_case.index);
    if (read_case.index) {
        std::string rest;
        std::getline(input, rest, '\0');
        EXPECT_EQ(rest, read_case.left_unread);
    }
}

INSTANTIATE_TEST_SUITE_P(AcceptedIndices, ReadIndex,
                         testing::Values(ReadCase{"0", 0, ""}, ReadCase{"46\n", 46, "\n"},
                                         ReadCase{" \t\n\v\f\r 12", 12, ""}, ReadCase{"+7\n", 7, "\n"},
                                         ReadCase{"-0", 0, ""}, ReadCase{"0046", 46, ""},
                                         ReadCase{"12abc\n", 12, "abc\n"}, ReadCase{"3 40", 3, " 40"},
                                         ReadCase{"0x1f", 0, "x1f"}, ReadCase{"10.5", 10, ".5"}));

INSTANTIATE_TEST_SUITE_P(RefusedInput, ReadIndex,
                         testing::Values(ReadCase{"", std::nullopt, ""}, ReadCase{" \n\n", std::nullopt, ""},
                                         ReadCase{"abc", std::nullopt, ""}, ReadCase{"-", std::nullopt, ""},
                                         ReadCase{"+-1", std::nullopt, ""}, ReadCase{"- 1", std::nullopt, ""},
                                         ReadCase{"-1", std::nullopt, ""}, ReadCase{"47", std::nullopt, ""},
                                         ReadCase{"2147483647", std::nullopt, ""},
                                         ReadCase{"2147483648", std::nullopt, ""},
                                         ReadCase{"-2147483649", std::nullopt, ""},
                                         ReadCase{"99999999999999999999", std::nullopt, ""}));

} // namespace
