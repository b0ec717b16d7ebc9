#include "tessaron/core/TSAnyMap.h"

#include "support/RelativeTiming.h"
#include "support/NestedJsonText.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

// Reading a JSON text costs in proportion to its size whatever its shape: a deeply nested text
// against a flat one of the same length, both one map with one array. "vsFlat" is the ratio of
// the two in the same run; it stays near 1 when reading is linear.
namespace {

// "0.5" sends the text through the full parser; "1" keeps it in the plain reader, which counts
// no arrays in a text of this length.
void readNested(benchmark::State& state, const char* number) {
    const std::string nested = tessaron::test::nestedArraysText(number, static_cast<std::size_t>(state.range(0)), 40000);
    const std::string flat = tessaron::test::flatArrayText(number, nested.size());
    const double nestedSeconds = tessaron::bench::timeBenchmarkLoop(
        state, [&] { benchmark::DoNotOptimize(tessaron::TSAnyMap::jsonToMap(nested)); });
    const double flatSeconds = tessaron::bench::secondsForIterations(
        state.iterations(), [&] { benchmark::DoNotOptimize(tessaron::TSAnyMap::jsonToMap(flat)); });
    state.counters["bytes"] = static_cast<double>(nested.size());
    state.counters["vsFlat"] = nestedSeconds / flatSeconds;
}
BENCHMARK_CAPTURE(readNested, fractions, "0.5")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readNested, integers, "1")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
