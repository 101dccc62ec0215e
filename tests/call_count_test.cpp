// Counts the evaluator's calls on its real code: fibonacci.cpp is compiled a
// second time for this test with -finstrument-functions, so every entry to
// and exit from fibonacci() reaches the hooks below, and the product code
// carries no counter of its own.

#include "fibonacci.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

struct CallTally {
    std::int64_t calls = 0;
    std::int64_t depth = 0;
    std::int64_t deepest = 0;
};

CallTally tally; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the hooks have no other way in

bool is_evaluator(void* function)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the hooks hand over a plain address
    return function == reinterpret_cast<void*>(&fibonacci);
}

} // namespace

// The compiler fixes these names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* /*call_site*/)
{
    if (is_evaluator(function)) {
        ++tally.calls;
        ++tally.depth;
        tally.deepest = std::max(tally.deepest, tally.depth);
    }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function, void* /*call_site*/)
{
    if (is_evaluator(function)) {
        --tally.depth;
    }
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

struct CallShape {
    std::int32_t index;
    std::int64_t calls;   // 2 * F(index + 1) - 1
    std::int64_t deepest; // index, but one call for index 0
};

void PrintTo(const CallShape& shape, std::ostream* out)
{
    *out << "index " << shape.index;
}

class EvaluatorCalls : public testing::TestWithParam<CallShape> {};

TEST_P(EvaluatorCalls, FollowTheDoubleRecursion)
{
    const CallShape shape = GetParam();
    tally = {};

    const std::int32_t member = fibonacci(shape.index);

    EXPECT_EQ(tally.calls, shape.calls) << "F(" << shape.index << ") = " << member;
    EXPECT_EQ(tally.deepest, shape.deepest);
    EXPECT_EQ(tally.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Indices, EvaluatorCalls,
                         testing::Values(CallShape{0, 1, 1}, CallShape{1, 1, 1}, CallShape{2, 3, 2},
                                         CallShape{3, 5, 3}, CallShape{10, 177, 10},
                                         CallShape{20, 21891, 20}),
                         [](const testing::TestParamInfo<CallShape>& shape) {
                             return "index_" + std::to_string(shape.param.index);
                         });

} // namespace
