#!/usr/bin/env bash
# Measures the evaluator built by each compiler with each set of flags, and
# prints a Markdown table of median times (5 repetitions) for indices 35 and
# 40. Run from anywhere; builds go to build/compare/ of the project.
#
#   bench/compare-builds.sh
set -euo pipefail
project="$(cd "$(dirname "$0")/.." && pwd)"
builds="$project/build/compare"

# name | compiler | build type | release flags | LTO
variants=(
  "default (g++, no build type)|g++|||OFF"
  "debug preset (g++ -O0 -g)|g++|Debug||OFF"
  "g++ -O2|g++|Release|-O2 -DNDEBUG|OFF"
  "g++ -O3|g++|Release|-O3 -DNDEBUG|OFF"
  "g++ -O3 LTO|g++|Release|-O3 -DNDEBUG|ON"
  "g++ -O2 LTO|g++|Release|-O2 -DNDEBUG|ON"
  "clang++ -O2|clang++|Release|-O2 -DNDEBUG|OFF"
  "clang++ -O3|clang++|Release|-O3 -DNDEBUG|OFF"
  "clang++ -O3 LTO|clang++|Release|-O3 -DNDEBUG|ON"
)

median_ms() { # csv file, benchmark name
  grep "^\"$2_median\"" "$1" | cut -d, -f4 | awk '{ printf "%.1f", $1 }'
}

echo "| build | F(35), ms | F(40), ms | F(40) / F(35) |"
echo "| --- | ---: | ---: | ---: |"
for variant in "${variants[@]}"; do
  IFS='|' read -r name compiler build_type flags lto <<<"$variant"
  dir="$builds/$(printf %s "$name" | tr -c 'A-Za-z0-9' '_')"
  options=(-G Ninja -S "$project" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler"
           -DFIBONACCI_BUILD_TESTS=OFF -DFIBONACCI_BUILD_BENCHMARKS=ON
           -DCMAKE_INTERPROCEDURAL_OPTIMIZATION="$lto")
  if [[ -n "$build_type" ]]; then
    options+=(-DCMAKE_BUILD_TYPE="$build_type")
  fi
  if [[ -n "$flags" ]]; then
    options+=(-DCMAKE_CXX_FLAGS_RELEASE="$flags")
  fi
  cmake "${options[@]}" >/dev/null
  cmake --build "$dir" --target fibonacci_benchmark >/dev/null
  "$dir/fibonacci_benchmark" --benchmark_filter='/(35|40)$' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv >"$dir/results.csv" 2>/dev/null
  at35="$(median_ms "$dir/results.csv" fibonacci_by_recursion/35)"
  at40="$(median_ms "$dir/results.csv" fibonacci_by_recursion/40)"
  ratio="$(awk -v a="$at35" -v b="$at40" 'BEGIN { printf "%.1f", b / a }')"
  echo "| $name | $at35 | $at40 | $ratio |"
done
