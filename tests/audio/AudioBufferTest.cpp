/*
 * Tests AudioBuffer, a view over caller memory that takes either one sample pointer or an array of
 * per-channel pointers. One pointer with two or more channels means interleaved; a pointer array
 * takes an explicit flag; mono is always planar. The tests cover indexing, clear, copyFrom and its
 * refusals, the way copies refer to the caller's pointers, and zero sizes that give empty views.
 * ReservedSpace uses mmap to reserve address space that is unreadable except for chosen pages, so
 * a 32-bit wrap in an index or byte count lands on a protected page.
 */
#include "tessaron/audio/AudioBuffer.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

TEST(AudioBuffer, LayoutFollowsChannelCountAndMonoIsAlwaysPlanar) {
    float samples[8] = {};
    float* pointers[2] = {samples, samples + 4};
    struct Case {
        const char* name;
        AudioBuffer<float> buffer;
        bool interleaved;
    };
    // A pointer array with one channel stays planar, even when interleaved is requested.
    const std::vector<Case> cases = {
        {"single pointer, 1 channel", AudioBuffer<float>(1, 4, 48000, samples), false},
        {"single pointer, 2 channels", AudioBuffer<float>(2, 4, 48000, samples), true},
        {"pointer array, 1 channel asked interleaved", AudioBuffer<float>(1, 4, true, 48000, pointers), false},
        {"pointer array, 2 channels planar", AudioBuffer<float>(2, 4, false, 48000, pointers), false},
        {"pointer array, 2 channels interleaved", AudioBuffer<float>(2, 4, true, 48000, pointers), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.buffer.getIsInterleaved(), c.interleaved) << c.name;
    }
}

TEST(AudioBuffer, InterleavedViewIndexesFramesAcrossChannels) {
    // The view covers 2 * 3 = 6 samples; the two 99s lie beyond it.
    std::array<short int, 8> samples = {0, 1, 2, 3, 4, 5, 99, 99};  // 99: beyond the view
    AudioBuffer<short int> buffer(2, 3, 16000, samples.data());

    // The interleaved index is frame * channels + channel: (1, 2) gives 2 * 2 + 1 = 5, and (0, 1)
    // gives 2.
    EXPECT_EQ(buffer.getSample(1, 2), 5);
    EXPECT_EQ(buffer.getSample(0, 1), 2);
    // In an interleaved view every channel reads from the same base pointer.
    EXPECT_EQ(buffer.getReadPointer(0), buffer.getReadPointer(1));
    buffer.setSample(1, 0, 42);
    EXPECT_EQ(samples[1], 42);

    // clear zeroes only the six samples in the view.
    buffer.clear();
    EXPECT_EQ(samples, (std::array<short int, 8>{0, 0, 0, 0, 0, 0, 99, 99}));
}

TEST(AudioBuffer, PlanarViewClearsEachChannelArrayOnly) {
    std::array<float, 5> left = {1, 2, 3, 4, 7};  // element 4 lies beyond the 4-frame view
    std::array<float, 5> right = {5, 6, 7, 8, 7};
    float* pointers[2] = {left.data(), right.data()};
    AudioBuffer<float> buffer(2, 4, false, 44100, pointers);

    EXPECT_EQ(buffer.getSample(1, 2), 7.0f);
    EXPECT_EQ(buffer.getReadPointer(1), right.data());
    // In planar form the write pointer is the caller's own pointer array.
    EXPECT_EQ(buffer.getWritePointer(), pointers);

    // Each plane is cleared for four frames only, so element 4 keeps its 7.
    buffer.clear();
    EXPECT_EQ(left, (std::array<float, 5>{0, 0, 0, 0, 7}));
    EXPECT_EQ(right, (std::array<float, 5>{0, 0, 0, 0, 7}));
}

TEST(AudioBuffer, CopyFromCopiesSamplesAndTakesTheSourceRate) {
    std::array<float, 4> source = {1, 2, 3, 4};
    std::array<float, 4> destination = {};
    AudioBuffer<float> from(2, 2, 48000, source.data());
    AudioBuffer<float> to(2, 2, 44100, destination.data());

    to.copyFrom(from);

    EXPECT_EQ(destination, source);
    // copyFrom takes the source's sample rate along with its samples.
    EXPECT_EQ(to.getSampleRate(), 48000u);
}

TEST(AudioBuffer, CopyFromRefusesAnotherShapeOrLayout) {
    float source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float* sourcePointers[2] = {source, source + 4};
    struct Case {
        AudioBuffer<float> from;
        const char* condition;
    };
    const std::vector<Case> cases = {
        {AudioBuffer<float>(2, 3, 48000, source), "getNumberOfFrames() == srcBuffer.getNumberOfFrames()"},
        {AudioBuffer<float>(4, 2, 48000, source), "getNumberOfChannels() == srcBuffer.getNumberOfChannels()"},
        {AudioBuffer<float>(2, 2, false, 48000, sourcePointers), "getIsInterleaved() == srcBuffer.getIsInterleaved()"},
    };
    for (const Case& c : cases) {
        std::array<float, 4> destination = {};
        AudioBuffer<float> to(2, 2, 44100, destination.data());
        CapturingLogDestination capture;
        to.copyFrom(c.from);
        EXPECT_TRUE(capture.contains(c.condition)) << c.condition;
        // A refused copy writes no samples and keeps the destination's rate of 44100.
        EXPECT_EQ(destination, (std::array<float, 4>{}));
        EXPECT_EQ(to.getSampleRate(), 44100u);
    }
}

// The single-pointer view keeps the data pointer in its own field; a copy must not point at the
// source's field (under AddressSanitizer the reads below would hit freed memory).
TEST(AudioBuffer, CopiesOfASinglePointerViewOutliveTheirSource) {
    std::array<float, 4> samples = {1, 2, 3, 4};
    // Heap-allocated so that reset() below frees the source while the copies live on.
    auto source = std::make_unique<AudioBuffer<float>>(2, 2, 48000, samples.data());
    AudioBuffer<float> constructed(*source);
    float other = 0;
    AudioBuffer<float> assigned(1, 1, 8000, &other);
    // Assignment replaces a view of a different shape and rate.
    assigned = *source;
    source.reset();

    for (AudioBuffer<float>* copy : {&constructed, &assigned}) {
        EXPECT_EQ(copy->getReadPointer(0), samples.data());
        EXPECT_EQ(copy->getSample(1, 1), 4.0f);
        EXPECT_EQ(copy->getSampleRate(), 48000u);
        EXPECT_TRUE(copy->getIsInterleaved());
    }
}

TEST(AudioBuffer, CopiesOfAPointerArrayViewShareTheCallersPointers) {
    float left[2] = {1, 2};
    float right[2] = {3, 4};
    float* pointers[2] = {left, right};
    AudioBuffer<float> source(2, 2, false, 48000, pointers);
    AudioBuffer<float> copy = source;
    // The copy points at the caller's pointers array, so that array must stay alive while the copy
    // is used.
    EXPECT_EQ(copy.getWritePointer(), pointers);
}

TEST(AudioBuffer, AZeroChannelOrFrameCountIsRefusedAsAnEmptyView) {
    float samples[4] = {1, 2, 3, 4};
    struct Case {
        unsigned int channels;
        unsigned int frames;
        const char* condition;
    };
    // Zero channels or zero frames each log the failed check and give a zero-by-zero view.
    for (const Case& c : {Case{0, 2, "numberOfChannels > 0"}, Case{2, 0, "numberOfFrames > 0"}}) {
        CapturingLogDestination capture;
        AudioBuffer<float> buffer(c.channels, c.frames, 48000, samples);
        EXPECT_TRUE(capture.contains(c.condition));
        EXPECT_EQ(buffer.getNumberOfChannels(), 0u);
        EXPECT_EQ(buffer.getNumberOfFrames(), 0u);
        // An empty view's clear writes nothing, so samples[0] keeps its 1.
        buffer.clear();
        EXPECT_EQ(samples[0], 1.0f);
    }
}

// Address space reserved without memory: every page unreadable except those made writable, so a
// sample count that wrapped at 32 bits shows as an access to the wrong page.
class ReservedSpace {
public:
    // PROT_NONE with MAP_NORESERVE reserves the range without committing memory; on failure base
    // holds MAP_FAILED.
    explicit ReservedSpace(std::size_t bytes) : bytes(bytes) {
        base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    // Unmaps only a range that was actually reserved.
    ~ReservedSpace() {
        if (isReserved()) {
            munmap(base, bytes);
        }
    }
    // Not copyable, so exactly one object unmaps the range.
    ReservedSpace(const ReservedSpace&) = delete;
    ReservedSpace& operator=(const ReservedSpace&) = delete;

    bool isReserved() const { return base != MAP_FAILED; }
    float* floats() const { return static_cast<float*>(base); }
    // Makes the page holding that byte offset writable.
    bool makeWritable(std::size_t offset) const {
        // The offset is rounded down to its page start. With 4096-byte pages, offset 10000 becomes
        // 8192, and only that one page becomes writable.
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return mprotect(static_cast<char*>(base) + offset / page * page, page, PROT_READ | PROT_WRITE) == 0;
    }

private:
    // The length of the reservation, needed by munmap.
    std::size_t bytes;
    void* base;
};

TEST(AudioBuffer, AnInterleavedIndexPastFourGibiSamplesDoesNotWrap) {
    // Frame 2^31 of two channels: sample 2^32 + 1, which 32 bits would take for sample 1.
    constexpr unsigned int frame = 1u << 31;
    // 2^31 * 2 + 1 = 2^32 + 1.
    constexpr std::size_t index = std::size_t{frame} * 2 + 1;
    // Enough floats to reach the index: about 16 GiB of address space.
    const ReservedSpace space((index + 1) * sizeof(float));
    // Only the page holding the target sample is made writable. If reservation or mprotect fails,
    // the test is skipped.
    if (!space.isReserved() || !space.makeWritable(index * sizeof(float))) {
        GTEST_SKIP() << "no 16 GiB of address space";
    }
    // One pointer with two channels gives an interleaved view of 2^31 + 1 frames.
    AudioBuffer<float> view(2, frame + 1, 48000, space.floats());
    view.setSample(1, frame, 0.5f);
    // A wrapped index of 1 would fall in the first page, which is still PROT_NONE, so the access
    // would crash instead of passing.
    EXPECT_EQ(space.floats()[index], 0.5f);
    EXPECT_EQ(view.getSample(1, frame), 0.5f);
}

TEST(AudioBufferDeathTest, ClearingMoreThanFourGibibytesCountsEveryByte) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reads the shadow of all 4 GiB before clearing: seconds and 500 MB";
#endif
    // The threadsafe death-test style re-executes the test binary to run the dying statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2^30 + 1 mono frames: 4 GiB + 4 bytes, which 32 bits count as 4. One writable page, then
    // an unreadable one: a clear that counts every byte runs into it.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const ReservedSpace space(2 * page);
    // The first page is writable and the second stays PROT_NONE.
    ASSERT_TRUE(space.isReserved() && space.makeWritable(0));
    AudioBuffer<float> view(1, (1u << 30) + 1, 48000, space.floats());
    // Clearing every byte runs into the second page and dies. A byte count wrapped to 4 would
    // clear only part of page one and return, which fails the death expectation.
    EXPECT_DEATH(view.clear(), "");
}

} // namespace
} // namespace tessaron
