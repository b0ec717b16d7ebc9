#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessaron::bench {

// The value below which that fraction of the samples lie (nearest rank); 0 for none. Reorders
// the samples.
inline double percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

// Batches of a network round trip on a busy machine: the median batch is what a client sees,
// where the fastest would only show the luckiest moment.
inline double median(std::vector<double> samples) {
    return percentile(samples, 0.5);
}

} // namespace tessaron::bench
