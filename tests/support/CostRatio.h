#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

namespace tessaron::test {

// For cost-bound checks: the fastest of a few runs of work, so that other work on the machine
// rarely decides.
template <typename Work>
double fastestSeconds(Work&& work, int runs = 5) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

// How many times longer a crafted input takes than a benign one of the same size, in the same
// test; only a superlinear cost gives a large ratio.
// The two take turns, so that a busy spell on the machine falls on both alike.
template <typename Crafted, typename Benign>
double costRatio(Crafted&& crafted, Benign&& benign, int runs = 5) {
    double craftedFastest = std::numeric_limits<double>::infinity();
    double benignFastest = std::numeric_limits<double>::infinity();
    for (int run = 0; run < runs; ++run) {
        craftedFastest = std::min(craftedFastest, fastestSeconds(crafted, 1));
        benignFastest = std::min(benignFastest, fastestSeconds(benign, 1));
    }
    return craftedFastest / std::max(benignFastest, 1e-9);
}

// Generous: linear work of the same size stays well below it on a busy machine.
constexpr double costRatioLimit = 20.0;

} // namespace tessaron::test
