#include "support/BatchStatistics.h"
#include "support/TemporaryDirectory.h"
#include "support/WholeProcess.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// A host's start-up against sox's, both as whole processes, in turns so that both see the same
// machine load: our side loads libtessaron and initialises and deinitialises the SDK (StartupHost),
// sox starts, opens its null input and a WAV output, and ends without a sample. The reported
// time is ours; the counters give the medians of both and the median of the pairs' ratios.
namespace {

using namespace tessaron;

void startupAgainstSox(benchmark::State& state) {
    const test::TemporaryDirectory directory;
    const std::vector<std::string> ours{TESSARON_STARTUP_HOST, directory.path()};
    const std::vector<std::string> sox{"sox", "-n", "-t", "wav", "/dev/null", "trim", "0", "0"};
    std::vector<double> ourTimes;
    std::vector<double> soxTimes;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double ourTime = bench::wholeProcessSeconds(ours);
        if (ourTime < 0.0) {
            state.SkipWithError("the start-up host failed");
            return;
        }
        const double soxTime = bench::wholeProcessSeconds(sox);
        if (soxTime < 0.0) {
            state.SkipWithError("sox did not run (scripts/install-deps installs it)");
            return;
        }
        state.SetIterationTime(ourTime);
        ourTimes.push_back(ourTime);
        soxTimes.push_back(soxTime);
        ratios.push_back(ourTime / soxTime);
    }
    state.counters["ours_ms"] = bench::median(ourTimes) * 1000.0;
    state.counters["sox_ms"] = bench::median(soxTimes) * 1000.0;
    state.counters["ours_over_sox"] = bench::median(ratios);
}
BENCHMARK(startupAgainstSox)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
