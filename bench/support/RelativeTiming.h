#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace tessaron::bench {

// Times a reference workload for as many iterations as the benchmark ran, so that a benchmark
// can report its own time relative to it (measured in the same run, on the same machine state).
template <typename Work>
double secondsForIterations(benchmark::IterationCount iterations, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < iterations; ++i) {
        work();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the benchmark loop and answers its wall time in seconds.
template <typename Work>
double timeBenchmarkLoop(benchmark::State& state, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nanoseconds per call of the fastest batch so far, kept in `best`: alternate batches of two
// workloads so that both see the same machine load; the minimum drops the batches that other work
// on the machine interrupted.
template <typename Run>
double fastestBatch(Run&& run, double& best) {
    constexpr int batchCalls = 32;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batchCalls; ++i) {
        run();
    }
    const double perCall =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / batchCalls;
    best = std::min(best, perCall);
    return best;
}

// How many times faster than real time a block of numberOfFrames at sampleRate renders when it
// takes nsPerBlock.
inline double realTimeFactor(double nsPerBlock, unsigned int numberOfFrames, unsigned int sampleRate) {
    return static_cast<double>(numberOfFrames) * 1e9 / static_cast<double>(sampleRate) / nsPerBlock;
}

} // namespace tessaron::bench
