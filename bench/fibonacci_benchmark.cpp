// The evaluator's running time, and its time per call of the recursion.

#include "fibonacci.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// The recursion for `index` makes 2 * F(index + 1) - 1 calls; F is counted
// here by a loop, apart from the code under measurement.
std::int64_t calls_for(std::int32_t index)
{
    std::int64_t member = 0;
    std::int64_t next = 1;
    for (std::int32_t step = 0; step <= index; ++step) {
        const std::int64_t after = member + next;
        member = next;
        next = after;
    }
    return (2 * member) - 1;
}

void fibonacci_by_recursion(benchmark::State& state)
{
    const auto index = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the API
        std::int32_t argument = index;
        benchmark::DoNotOptimize(argument);
        benchmark::DoNotOptimize(fibonacci(argument));
    }
    const auto calls = static_cast<double>(calls_for(index));
    state.counters["calls"] = calls;
    // Shown with an SI prefix: 2G/s is two billion calls a second, half a
    // nanosecond a call. (The library's inverted rate, time per call, takes
    // two of its flags together, a value its flag type does not name.)
    state.counters["calls_per_second"] =
        benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(fibonacci_by_recursion)->Arg(20)->Arg(25)->Arg(30)->Arg(35)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace
