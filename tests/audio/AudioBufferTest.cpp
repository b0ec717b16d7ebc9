#include "tessaron/audio/AudioBuffer.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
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
    std::array<short int, 8> samples = {0, 1, 2, 3, 4, 5, 99, 99};  // 99: beyond the view
    AudioBuffer<short int> buffer(2, 3, 16000, samples.data());

    EXPECT_EQ(buffer.getSample(1, 2), 5);
    EXPECT_EQ(buffer.getSample(0, 1), 2);
    EXPECT_EQ(buffer.getReadPointer(0), buffer.getReadPointer(1));
    buffer.setSample(1, 0, 42);
    EXPECT_EQ(samples[1], 42);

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
    EXPECT_EQ(buffer.getWritePointer(), pointers);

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
        EXPECT_EQ(destination, (std::array<float, 4>{}));
        EXPECT_EQ(to.getSampleRate(), 44100u);
    }
}

// The single-pointer view keeps the data pointer in its own field; a copy must not point at the
// source's field (under AddressSanitizer the reads below would hit freed memory).
TEST(AudioBuffer, CopiesOfASinglePointerViewOutliveTheirSource) {
    std::array<float, 4> samples = {1, 2, 3, 4};
    auto source = std::make_unique<AudioBuffer<float>>(2, 2, 48000, samples.data());
    AudioBuffer<float> constructed(*source);
    float other = 0;
    AudioBuffer<float> assigned(1, 1, 8000, &other);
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
    EXPECT_EQ(copy.getWritePointer(), pointers);
}

TEST(AudioBuffer, AZeroChannelOrFrameCountIsRefusedAsAnEmptyView) {
    float samples[4] = {1, 2, 3, 4};
    struct Case {
        unsigned int channels;
        unsigned int frames;
        const char* condition;
    };
    for (const Case& c : {Case{0, 2, "numberOfChannels > 0"}, Case{2, 0, "numberOfFrames > 0"}}) {
        CapturingLogDestination capture;
        AudioBuffer<float> buffer(c.channels, c.frames, 48000, samples);
        EXPECT_TRUE(capture.contains(c.condition));
        EXPECT_EQ(buffer.getNumberOfChannels(), 0u);
        EXPECT_EQ(buffer.getNumberOfFrames(), 0u);
        buffer.clear();
        EXPECT_EQ(samples[0], 1.0f);
    }
}

} // namespace
} // namespace tessaron
