/*
 * Tests AudioBus and the lists of buses built on it. A bus may point at an AudioBuffer and may
 * carry a format of its own. A bus reports its own format if that is set, else one built from its
 * buffer's rate, channels and frames, else an unset one. The lists are AudioBusArray<N> and
 * AudioBusVector, used through the AudioBusList base. A list's getFormat returns a snapshot of its
 * buses' formats. copyFrom and clear work bus by bus, and a source bus without a buffer clears its
 * target. Fixed-size lists over a buffer allocate nothing.
 */
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusArray.h"
#include "tessaron/audio/AudioBusVector.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tessaron {
namespace {

using test::AllocationCounter;
using test::CapturingLogDestination;

TEST(AudioBus, ReportsItsOwnFormatElseItsBuffersElseNone) {
    std::array<float, 512> samples = {};
    AudioBuffer<float> buffer(2, 256, 44100, samples.data());
    AudioBus bus(&buffer);
    EXPECT_TRUE(bus.isConnected());
    // The format is built from the buffer: rate 44100, two channels, 256 frames.
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(44100, 2, 256));

    bus.setFormat(AudioBusFormat(48000, 1, 128));
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(48000, 1, 128));

    bus.setFormat(AudioBusFormat(48000, 0, 128));  // not set: the buffer's format shows again
    EXPECT_EQ(bus.getFormat(), AudioBusFormat(44100, 2, 256));

    bus.setBuffer(nullptr);
    EXPECT_FALSE(bus.isConnected());
    // With no buffer and no format of its own, the bus reports an unset format.
    EXPECT_EQ(bus.getFormat(), AudioBusFormat());
}

TEST(AudioBus, ABufferWithoutRateGivesAnUnsetFormat) {
    float samples[4] = {};
    AudioBuffer<float> buffer(1, 4, 0, samples);
    // A buffer rate of zero makes the built format unset.
    EXPECT_FALSE(AudioBus(&buffer).getFormat().isSet());
}

TEST(AudioBus, CopyFromABusWithoutBufferClearsThisBuffer) {
    std::array<float, 4> source = {1, 2, 3, 4};
    std::array<float, 4> destination = {9, 9, 9, 9};
    AudioBuffer<float> from(2, 2, 48000, source.data());
    AudioBuffer<float> to(2, 2, 16000, destination.data());
    AudioBus target(&to);

    target.copyFrom(AudioBus(&from));
    EXPECT_EQ(destination, source);
    // copyFrom copies the samples and the source buffer's rate.
    EXPECT_EQ(to.getSampleRate(), 48000u);

    // A source bus without a buffer clears this bus's buffer.
    target.copyFrom(AudioBus());
    EXPECT_EQ(destination, (std::array<float, 4>{}));
}

TEST(AudioBus, CopyAndClearWithoutABufferDoNothing) {
    std::array<float, 2> source = {1, 2};
    AudioBuffer<float> from(1, 2, 48000, source.data());
    AudioBus empty;
    CapturingLogDestination capture;
    empty.copyFrom(AudioBus(&from));
    empty.clear();
    // Each of the two calls logs once, and the source samples stay as they were.
    EXPECT_EQ(capture.messages().size(), 2u);
    EXPECT_TRUE(capture.contains("buffer != nullptr"));
    EXPECT_EQ(source, (std::array<float, 2>{1, 2}));
}

TEST(AudioBusList, ArrayOverABufferConnectsOnlyItsFirstBus) {
    std::array<float, 8> samples = {};
    AudioBuffer<float> buffer(2, 4, 48000, samples.data());
    AudioBusArray<2> buses(buffer);
    // Built over a buffer, the array connects only bus 0; bus 1 has no buffer.
    EXPECT_TRUE(buses.getBus(0).isConnected());
    EXPECT_FALSE(buses.getBus(1).isConnected());

    AudioBusFormatList& formats = buses.getFormat();
    ASSERT_EQ(formats.getNumberOfBuses(), 2u);
    EXPECT_EQ(formats.getBusFormat(0), AudioBusFormat(48000, 2, 4));
    EXPECT_EQ(formats.getBusFormat(1), AudioBusFormat());

    // The format list is a snapshot: writing it leaves the buses alone, the next call rewrites it.
    formats.getBusFormat(1) = AudioBusFormat(8000, 1, 1);
    // Writing the snapshot left bus 1 unchanged.
    EXPECT_EQ(buses.getBus(1).getFormat(), AudioBusFormat());
    // A new getFormat call rebuilds the list from the buses, so the written value is gone.
    EXPECT_EQ(buses.getFormat().getBusFormat(1), AudioBusFormat());
}

TEST(AudioBusList, FormsAgreeOnTheirBuses) {
    float samples[4] = {};
    AudioBuffer<float> buffer(1, 4, 22050, samples);
    AudioBus bus(&buffer);
    // The bus's own two-frame format overrides the four frames its buffer would give.
    bus.setFormat(AudioBusFormat(22050, 1, 2));

    AudioBusArray<0> none;
    AudioBusArray<1> fromBus(bus);
    AudioBusVector vectorFromBus(bus);
    AudioBusVector vectorFromBuffer(&buffer);
    AudioBusVector three(3);

    EXPECT_EQ(none.getNumberOfBuses(), 0u);
    EXPECT_EQ(none.getFormat().toString(), "[]");
    // Built from the bus, the array keeps that bus's own format.
    EXPECT_EQ(fromBus.getFormat().getBusFormat(0), AudioBusFormat(22050, 1, 2));
    EXPECT_EQ(vectorFromBus.getFormat(), fromBus.getFormat());
    // Built from the buffer alone, the vector reports the buffer's four frames.
    EXPECT_EQ(vectorFromBuffer.getFormat().getBusFormat(0), AudioBusFormat(22050, 1, 4));
    EXPECT_EQ(three.getNumberOfBuses(), 3u);
    EXPECT_EQ(three.getFormat().getNumberOfBuses(), 3u);
}

TEST(AudioBusList, CopyFromAndClearWorkBusByBus) {
    std::array<float, 2> a = {1, 2};
    std::array<float, 2> b = {3, 4};
    std::array<float, 2> x = {};
    std::array<float, 2> y = {9, 9};
    AudioBuffer<float> bufferA(1, 2, 48000, a.data());
    AudioBuffer<float> bufferB(1, 2, 48000, b.data());
    AudioBuffer<float> bufferX(1, 2, 48000, x.data());
    AudioBuffer<float> bufferY(1, 2, 48000, y.data());

    AudioBusArray<2> source(bufferA);  // bus 1 has no buffer: its target is cleared
    AudioBusVector target(2);
    target.getBus(0).setBuffer(&bufferX);
    target.getBus(1).setBuffer(&bufferY);
    target.copyFrom(source);
    EXPECT_EQ(x, a);
    // Source bus 1 has no buffer, so target bus 1 is cleared from 9, 9 to zeros.
    EXPECT_EQ(y, (std::array<float, 2>{}));

    AudioBusArray<1> other(bufferB);
    CapturingLogDestination capture;
    // A one-bus source against two target buses is refused, and x keeps its copy.
    target.copyFrom(other);
    EXPECT_TRUE(capture.contains("getNumberOfBuses() == srcAudioBusList.getNumberOfBuses()"));
    EXPECT_EQ(x, a);

    source.clear();
    // clear writes through bus 0 into the caller's array a.
    EXPECT_EQ(a, (std::array<float, 2>{}));
}

TEST(AudioBusList, AnIndexOutOfRangeIsRefusedWithAScratchBus) {
    float samples[2] = {};
    AudioBuffer<float> buffer(1, 2, 48000, samples);
    AudioBusArray<1> array(buffer);
    AudioBusVector vector(&buffer);
    for (AudioBusList* list : std::vector<AudioBusList*>{&array, &vector}) {
        CapturingLogDestination capture;
        // An out-of-range index logs the failed check and returns a scratch bus with no buffer.
        AudioBus& scratch = list->getBus(1);
        EXPECT_TRUE(capture.contains("busIndex < getNumberOfBuses()"));
        EXPECT_FALSE(scratch.isConnected());
        // Bus 0 is unaffected by the out-of-range call.
        EXPECT_EQ(list->getBus(0).getBuffer(), &buffer);
    }
}

TEST(AudioBusList, WrappingABufferInAFixedListAllocatesNothing) {
    std::array<float, 1024> samples = {};
    AudioBuffer<float> buffer(2, 512, 48000, samples.data());
    bool allSet = true;
    // The counter starts after the buffer is built, so only the bus lists are counted.
    AllocationCounter counter;
    for (int block = 0; block < 100; ++block) {
        AudioBusArray<1> inputs(buffer);
        AudioBusArray<0> outputs;
        // allSet uses each call's result. The empty output array's format counts as set, as the
        // empty format list does.
        allSet = allSet && inputs.getFormat().isSet() && outputs.getFormat().isSet();
    }
    // Building fixed-size lists over a buffer and reading their formats never allocates.
    EXPECT_EQ(counter.threadCount(), 0u);
    EXPECT_TRUE(allSet);
}

} // namespace
} // namespace tessaron
