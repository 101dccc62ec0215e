#include "fibonacci.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using IndexAndMember = std::pair<std::int32_t, std::int32_t>;

class FibonacciMember : public testing::TestWithParam<IndexAndMember> {};

TEST_P(FibonacciMember, MatchesTheSequence)
{
    const auto [index, member] = GetParam();
    EXPECT_EQ(fibonacci(index), member);
}

// Both stopping cases, the first sums, and the largest member that fits.
INSTANTIATE_TEST_SUITE_P(KnownMembers, FibonacciMember,
                         testing::Values(IndexAndMember{0, 0}, IndexAndMember{1, 1}, IndexAndMember{2, 1},
                                         IndexAndMember{3, 2}, IndexAndMember{4, 3}, IndexAndMember{10, 55},
                                         IndexAndMember{12, 144}, IndexAndMember{20, 6765},
                                         IndexAndMember{46, 1836311903}));

TEST(FibonacciSequence, EveryMemberIsTheSumOfTheTwoBefore)
{
    for (std::int32_t index = 2; index <= 25; ++index) {
        EXPECT_EQ(fibonacci(index), fibonacci(index - 1) + fibonacci(index - 2)) << "index " << index;
    }
}

} // namespace
