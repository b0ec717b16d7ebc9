/*
 * Exercises WavComparator's tolerance rules on sample arrays, the statistics it logs, comparison
 * of files through their decoded samples, and the element-wise short and float array helpers.
 * Array cases use a zero base, so each difference equals the amount added. File cases write
 * encoded buffers into a temporary directory, alongside a truncated header and a missing path, and
 * capture the log to check its messages.
 */
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/WavComparator.h"
#include "tessaron/media/wav/WavEncoder.h"

#include "support/CapturingLogDestination.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::TemporaryDirectory;

// Both arrays are passed as mono at 48000 Hz, so the tests vary only the contents and lengths of
// the samples.
bool compare(const std::vector<float>& a, const std::vector<float>& b) {
    return WavComparator::compareSamples(a, 48000, 1, b, 48000, 1);
}

// `count` samples of b differ from a by `by`, every `stride` samples from index 0 on.
std::vector<float> withDifferences(const std::vector<float>& a, std::size_t count, float by, std::size_t stride) {
    // Requires (count - 1) * stride < a.size(); e.g. count 500 with stride 100 touches indices 0
    // through 49900 of a 100000 sample base.
    std::vector<float> b = a;
    for (std::size_t i = 0; i < count; ++i) {
        b[i * stride] += by;
    }
    return b;
}

// With 100000 samples and the last 48000 left out, 52000 are compared, and the rows expect a 1%
// budget of 520 differences above 0.001. The 521 row uses stride 99 so its last index, 51480,
// stays inside the compared range. Differences of 0.0005 never count, and NaN differences count as
// failures.
TEST(WavComparator, ToleratesSmallAndRareDifferencesInAllButTheLast48000Samples) {
    const std::vector<float> base(100000, 0.0f);
    const struct {
        const char* name;
        std::vector<float> other;
        bool same;
    } rows[] = {
        // 52000 samples are compared: up to 520 may differ by more than 0.001.
        {"500 differ by 0.01", withDifferences(base, 500, 0.01f, 100), true},
        {"521 differ by 0.01", withDifferences(base, 521, 0.01f, 99), false},
        {"all differ by 0.0005", withDifferences(base, 52000, 0.0005f, 1), true},
        {"600 differ by 0.002", withDifferences(base, 600, 0.002f, 80), false},
        {"600 are NaN", withDifferences(base, 600, NAN, 80), false},
        {"one is 48000 shorter", std::vector<float>(base.begin(), base.begin() + 52000), true},
        {"the last 48000 differ", [&] {
             // Only indices from 52000 on change, and the comparison leaves those out, so the row
             // expects a match.
             std::vector<float> b = base;
             std::fill(b.begin() + 52000, b.end(), 1.0f);
             return b;
         }(), true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(compare(base, row.other), row.same) << row.name;
    }
}

// At 40000 and 48000 samples the tolerance is expected not to apply: a single differing sample
// fails and nothing is logged. An empty array against 60000 samples is expected to differ.
TEST(WavComparator, ArraysTooShortToCompareMustBeEqual) {
    for (std::size_t size : {std::size_t{40000}, std::size_t{48000}}) {
        const std::vector<float> base(size, 0.25f);
        CapturingLogDestination log;
        EXPECT_TRUE(compare(base, base)) << size;
        EXPECT_FALSE(compare(base, withDifferences(base, 1, 0.5f, 1))) << size;
        EXPECT_TRUE(log.messages().empty()) << size;
    }
    EXPECT_FALSE(compare({}, std::vector<float>(60000, 0.0f)));
}

// 500 differences over 52000 compared samples is about 0.96%, printed as 0%, and the differences
// run from index 0 to 49900. The size line is expected even though both sizes are equal.
TEST(WavComparator, LogsItsStatistics) {
    const std::vector<float> base(100000, 0.0f);
    CapturingLogDestination log;
    EXPECT_TRUE(compare(base, withDifferences(base, 500, 0.01f, 100)));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "samples not matched size1: 100000 size2: 100000",
                                  "500 values different, 0%, maxDiff: 0.01, firstDiff: 0, lastDiff: 49900, fail: 0"}));
}

TEST(WavComparator, ComparesFilesByTheirDecodedSamples) {
    TemporaryDirectory directory;
    const std::vector<float> samples(60000, 0.5f);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = directory.file(name);
        FileSystem::writeFile(path, bytes.data(), bytes.size());
        return path;
    };
    const std::string floats = write("a.wav", encodeWav(samples, 48000, 1));
    const std::string shorts = write("b.wav", encodeWav(std::vector<short int>(60000, 16384), 8000, 2));
    const std::string other = write("c.wav", encodeWav(std::vector<float>(60000, -0.5f), 48000, 1));
    const std::string broken = write("d.wav", {'R', 'I', 'F', 'F'});

    // Debug level is needed to capture the line that names the two paths being compared.
    CapturingLogDestination log(LogLevel::Debug);
    // 16384 is half of full scale for 16-bit samples, so this file is expected to decode to the
    // same 0.5 values despite its different rate and channel count.
    EXPECT_TRUE(WavComparator::compareFiles(floats, shorts)) << "rates and channels are not compared";
    EXPECT_EQ(log.messages().front(), "[WavComparator] Comparing wav files: \n\t - " + floats + "\n\t - " + shorts);
    EXPECT_FALSE(WavComparator::compareFiles(floats, other));
    // A four-byte file and a missing path are expected to yield false rather than throw.
    EXPECT_FALSE(WavComparator::compareFiles(floats, broken));
    EXPECT_FALSE(WavComparator::compareFiles(directory.file("missing.wav"), floats));
}

// Both helpers are checked in both argument orders. The float helper accepts a gap of one epsilon
// but rejects four epsilons and NaN.
TEST(WavComparator, ArrayHelpersFailOnADifferenceInEitherDirection) {
    const short int a[] = {1, 5, 3};
    const short int b[] = {1, 7, 3};
    EXPECT_FALSE(WavComparator::compareShortArrays(a, b, 3));
    EXPECT_FALSE(WavComparator::compareShortArrays(b, a, 3));
    EXPECT_TRUE(WavComparator::compareShortArrays(a, a, 3));

    const float x[] = {0.5f, 0.25f};
    const float nearby[] = {0.5f, 0.25f + FLT_EPSILON};
    const float farther[] = {0.5f, 0.25f + 4 * FLT_EPSILON};
    const float nan[] = {0.5f, NAN};
    EXPECT_TRUE(WavComparator::compareFloatArrays(x, nearby, 2));
    EXPECT_FALSE(WavComparator::compareFloatArrays(x, farther, 2));
    EXPECT_FALSE(WavComparator::compareFloatArrays(farther, x, 2));
    EXPECT_FALSE(WavComparator::compareFloatArrays(x, nan, 2));
}

} // namespace
} // namespace tessaron
