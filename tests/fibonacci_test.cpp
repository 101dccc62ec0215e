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

// The members from 0 to 35 against a loop that shares nothing with the
// recursion; beyond 35 the recursion is slow under the sanitizers.
TEST(FibonacciSequence, MatchesAnIterativeReckoning)
{
    std::int32_t member = 0;
    std::int32_t next = 1;
    for (std::int32_t index = 0; index <= 35; ++index) {
        EXPECT_EQ(fibonacci(index), member) << "index " << index;
        const std::int32_t after_next = member + next;
        member = next;
        next = after_next;
    }
}

} // namespace
