/*
 * Decodes two WAV sources into interleaved float samples and judges them equal within a tolerance,
 * logging how many samples differ. compareFiles feeds compareData, which feeds compareSamples. The
 * two raw-array checks stand apart, with stricter per-element tests and no logging.
 */
#include "tessaron/media/WavComparator.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace tessaron {

namespace {

// The samples at the end of the shorter signal that are left out of the comparison.
constexpr std::size_t uncomparedTail = 48000;
// Absolute per-sample difference; a pair exactly 0.001 apart still matches.
constexpr float tolerance = 0.001f;

} // namespace

bool WavComparator::compareFiles(const std::string& path1, const std::string& path2) {
    Logger::debugStream << "[WavComparator] Comparing wav files: \n\t - " << path1 << "\n\t - " << path2;
    return compareData(FileSystem::readFile(path1), FileSystem::readFile(path2));
}

bool WavComparator::compareData(const std::vector<std::uint8_t>& bytes1, const std::vector<std::uint8_t>& bytes2) {
    std::vector<float> samples1;
    std::vector<float> samples2;
    std::uint32_t rate1 = 0;
    std::uint32_t rate2 = 0;
    std::uint32_t channels1 = 0;
    std::uint32_t channels2 = 0;
    // The second buffer is not decoded once the first fails.
    if (!WavDecoder::decode(bytes1, samples1, rate1, channels1) || !WavDecoder::decode(bytes2, samples2, rate2, channels2)) {
        return false;
    }
    return compareSamples(samples1, rate1, channels1, samples2, rate2, channels2);
}

bool WavComparator::compareSamples(const std::vector<float>& samples1, std::uint32_t sampleRate1,
                                   std::uint32_t numberOfChannels1, const std::vector<float>& samples2,
                                   std::uint32_t sampleRate2, std::uint32_t numberOfChannels2) {
    if (samples1 == samples2) {
        return true;
    }
    // Only the common prefix is compared and extra samples in the longer array are ignored; sizes
    // 100000 and 120000 give n = 100000, so indices 0 to 51999 are checked.
    const std::size_t n = std::min(samples1.size(), samples2.size());
    // Too short to compare anything beyond the tail: only exact equality (above) passes.
    if (n <= uncomparedTail) {
        return false;
    }
    const std::size_t compared = n - uncomparedTail;
    Logger::debugStream << "samples not matched size1: " << samples1.size() << " size2: " << samples2.size();

    std::size_t count = 0;
    // A NaN difference never raises it, since std::max(maxDiff, NaN) keeps maxDiff.
    float maxDiff = -1.0f;
    long long firstDiff = -1;
    long long lastDiff = -1;
    for (std::size_t i = 0; i < compared; ++i) {
        const float d = std::fabs(samples1[i] - samples2[i]);
        maxDiff = std::max(maxDiff, d);
        // A NaN on one side counts as a difference.
        if (!(d <= tolerance)) {
            ++count;
            if (firstDiff < 0) {
                firstDiff = static_cast<long long>(i);
            }
            lastDiff = static_cast<long long>(i);
        }
    }
    // More than 1 % of the compared samples fails: with 52000 compared, 520 differences still pass
    // and 521 fail.
    const bool fail = static_cast<double>(count) > static_cast<double>(compared) * 0.01;
    // The percentage is truncated toward zero, so 0.9 % logs as 0 %.
    Logger::errorStream << count << " values different" << ", "
                        << static_cast<long long>(static_cast<double>(count) / static_cast<double>(compared) * 100.0)
                        << "%, maxDiff: " << maxDiff << ", firstDiff: " << firstDiff << ", lastDiff: " << lastDiff
                        << ", fail: " << (fail ? 1 : 0);
    return !fail;
}

bool WavComparator::compareShortArrays(const short int* a, const short int* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool WavComparator::compareFloatArrays(const float* a, const float* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Written as a negated <= so that a NaN on either side fails the check.
        if (!(std::fabs(a[i] - b[i]) <= FLT_EPSILON)) {
            return false;
        }
    }
    return true;
}

} // namespace tessaron
