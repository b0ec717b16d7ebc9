/*
 * Exercises AudioRingBuffer, which moves frames between AudioBuffer objects and either one ring
 * per channel (planar) or one ring of packed samples (interleaved). It does this over its own
 * allocation or over a caller's buffer::AudioData block. The tests check frame counting,
 * wrap-around, that mismatched or oversized requests log the failed condition and change nothing,
 * 32-bit sample-count limits, and moves. CapturingLogDestination gathers log output while it is in
 * scope, so each test creates one just before the calls whose messages it inspects.
 */
#include "tessaron/audio/AudioRingBuffer.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

TEST(AudioRingBuffer, AMonoRingIsPlanar) {
    AudioRingBuffer<float> ring(100, 1, true);
    std::array<float, 4> samples = {1, 2, 3, 4};
    AudioBuffer<float> mono(1, 4, 48000, samples.data());  // always planar
    CapturingLogDestination capture;
    // The ring is built as interleaved, yet it accepts the planar mono buffer: with one channel
    // the layouts coincide, so no shape check fires and nothing is logged.
    ring.produce(mono, 4);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 4u);
}

TEST(AudioRingBuffer, InterleavedRingCountsFrames) {
    AudioRingBuffer<float> ring(100, 2, true);
    // Counts are in frames, so a stereo ring of 100 frames reports 100 although it holds 200
    // samples; the owned form offers the full requested count.
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 100u);
    std::vector<float> samples(20);
    std::iota(samples.begin(), samples.end(), 0.0f);
    AudioBuffer<float> source(2, 10, 48000, samples.data());
    ring.produce(source, 10);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 10u);
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 90u);
    // discard drops the oldest frames. Four stereo frames are samples 0..7, so the six frames left
    // start at sample 8.
    ring.discard(4);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 6u);

    std::vector<float> out(12);
    AudioBuffer<float> destination(2, 6, 48000, out.data());
    ring.consume(destination, 6);
    // The 12 samples read back are samples 8 through 19, which shows discard removed whole frames
    // from the front.
    EXPECT_EQ(out, std::vector<float>(samples.begin() + 8, samples.end()));
}

TEST(AudioRingBuffer, PlanarRingMovesEachChannelThroughItsOwnRing) {
    // Each channel ring has 6 slots per the comment below. Producing and consuming 3 frames a
    // round brings the positions back to the start every two rounds, so later rounds run over the
    // wrap.
    AudioRingBuffer<short int> ring(5, 2, false);
    std::array<short int, 3> left = {1, 2, 3};
    std::array<short int, 3> right = {-1, -2, -3};
    short int* planes[2] = {left.data(), right.data()};
    // The false argument selects the planar form of AudioBuffer, which takes one pointer per
    // channel instead of one packed block.
    AudioBuffer<short int> source(2, 3, false, 8000, planes);
    for (int round = 0; round < 4; ++round) {  // wraps the 6 slots of each ring
        ring.produce(source, 3);
        std::array<short int, 3> outLeft = {};
        std::array<short int, 3> outRight = {};
        short int* outPlanes[2] = {outLeft.data(), outRight.data()};
        AudioBuffer<short int> destination(2, 3, false, 8000, outPlanes);
        // read copies 2 frames without removing them, so the third slot of outLeft stays 0 and the
        // following consume still returns all 3 frames.
        ring.read(destination, 2);
        EXPECT_EQ(outLeft, (std::array<short int, 3>{1, 2, 0}));
        ring.consume(destination, 3);
        EXPECT_EQ(outLeft, left);
        EXPECT_EQ(outRight, right);
    }
}

TEST(AudioRingBuffer, RefusesBuffersOfAnotherShapeAndRequestsThatDoNotFit) {
    AudioRingBuffer<float> ring(4, 2, true);
    // All four test buffers share these 16 samples, so one fill value shows whether a refused
    // request wrote into any of them.
    std::array<float, 16> samples = {};
    float* planes[2] = {samples.data(), samples.data() + 8};
    AudioBuffer<float> planar(2, 8, false, 48000, planes);
    AudioBuffer<float> threeChannels(3, 4, 48000, samples.data());
    AudioBuffer<float> interleaved(2, 8, 48000, samples.data());
    AudioBuffer<float> twoFrames(2, 2, 48000, samples.data());

    struct Case {
        const char* name;
        void (*transfer)(AudioRingBuffer<float>&, AudioBuffer<float>&);
        AudioBuffer<float>* buffer;
        const char* condition;
    };
    // Each case names the condition string expected in the log; an empty string marks a request
    // that must pass.
    const std::vector<Case> cases = {
        {"produce planar", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.produce(b, 1); }, &planar,
         "isInterleaved == sourceBuffer.getIsInterleaved()"},
        {"produce 3 channels", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.produce(b, 1); },
         &threeChannels, "numberOfChannels == sourceBuffer.getNumberOfChannels()"},
        {"produce more than fits", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.produce(b, 5); },
         &interleaved, "getAvailableFramesToProduce() >= numberOfFrames"},
        {"produce more than the buffer has", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.produce(b, 3); },
         &twoFrames, "numberOfFrames <= sourceBuffer.getNumberOfFrames()"},
        {"consume planar", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.consume(b, 1); }, &planar,
         "isInterleaved == destinationBuffer.getIsInterleaved()"},
        {"read 3 channels", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.read(b, 1); }, &threeChannels,
         "numberOfChannels == destinationBuffer.getNumberOfChannels()"},
        {"consume more than stored", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.consume(b, 2); },
         &interleaved, "getAvailableFramesToConsume() >= numberOfFrames"},
        {"consume into a shorter buffer", [](AudioRingBuffer<float>& r, AudioBuffer<float>& b) { r.consume(b, 1); },
         &twoFrames, ""},
    };
    for (const Case& c : cases) {
        // Every case starts from a ring holding exactly one frame. Consuming 2 then exceeds what
        // is stored, consuming 1 is valid, and producing 5 exceeds the 3 frames of room left.
        ring.clear();
        std::array<float, 2> frame = {0.25f, 0.5f};
        AudioBuffer<float> one(2, 1, 48000, frame.data());
        ring.produce(one, 1);
        // The fill comes after producing the frame, so samples[0] still being 9 afterwards shows
        // the refused call wrote nothing.
        samples.fill(9.0f);
        CapturingLogDestination capture;
        c.transfer(ring, *c.buffer);
        if (*c.condition == '\0') {  // a valid request, as a control
            EXPECT_TRUE(capture.messages().empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(capture.contains(c.condition)) << c.name;
        // A refused call leaves the single stored frame in place.
        EXPECT_EQ(ring.getAvailableFramesToConsume(), 1u) << c.name;
        EXPECT_EQ(samples[0], 9.0f) << c.name;
    }
}

TEST(AudioRingBuffer, ClearEmptiesEveryRing) {
    // Three planar rings: clear must reset each of them, so both counts return to their starting
    // values.
    AudioRingBuffer<float> ring(8, 3, false);
    std::array<float, 12> samples = {};
    float* planes[3] = {samples.data(), samples.data() + 4, samples.data() + 8};
    AudioBuffer<float> source(3, 4, false, 48000, planes);
    ring.produce(source, 4);
    ring.clear();
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 0u);
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 8u);
}

// The storage form lays its rings over exactly numberOfFrames samples per channel (or
// numberOfFrames x numberOfChannels interleaved): whatever lies beyond must stay untouched.
TEST(AudioRingBufferStorage, NeverWritesPastTheSamplesItWasGiven) {
    for (bool interleaved : {false, true}) {
        buffer::AudioData<float> storage(2, 100);
        // Over external storage, a 50-frame ring reports 49 frames of room, one less than its
        // frames, as the next test also shows for a full block.
        AudioRingBuffer<float> ring(50, 2, interleaved, storage);
        EXPECT_EQ(ring.getAvailableFramesToProduce(), 49u);

        std::vector<float> samples(2 * 49, 1.0f);
        float* planes[2] = {samples.data(), samples.data() + 49};
        AudioBuffer<float> planar(2, 49, false, 48000, planes);
        AudioBuffer<float> packed(2, 49, 48000, samples.data());
        AudioBuffer<float>& source = interleaved ? packed : planar;
        for (unsigned int round = 0; round < 7; ++round) {
            // Producing 49, 48 … 43 frames and then dropping them moves the positions by a
            // different amount each round, so writes start at many offsets and wrap. discard(49)
            // drops everything even when fewer frames are stored.
            ring.produce(source, 49 - round);
            ring.discard(49);
        }
        const float* data = storage.getData();
        const std::size_t used = 100;  // 2 x 50 samples either way
        for (std::size_t i = 0; i < 200; ++i) {
            // Planar storage keeps channels 100 frames apart, so the ring may only touch indices
            // 0–49 and 100–149. Interleaved storage packs 2 x 50 samples into indices 0–99.
            const bool inside = interleaved ? i < used : (i % 100) < 50;
            if (!inside) {
                ASSERT_EQ(data[i], 0.0f) << "sample " << i << (interleaved ? " interleaved" : " planar");
            }
        }
    }
}

TEST(AudioRingBufferStorage, AWholeBlockHoldsOneFrameLessThanItsFrames) {
    buffer::AudioData<float> storage(2, 100);
    // Here the ring covers each channel's whole 100-frame block and still offers only 99 frames.
    AudioRingBuffer<float> ring(100, 2, false, storage);
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 99u);
    std::vector<float> samples(2 * 99, 0.5f);
    float* planes[2] = {samples.data(), samples.data() + 99};
    AudioBuffer<float> source(2, 99, false, 48000, planes);
    for (int round = 0; round < 3; ++round) {  // wraps; AddressSanitizer guards the block's end
        ring.produce(source, 99);
        // consume writes back into the source buffer; only the counts and the block's bounds
        // matter here.
        ring.consume(source, 99);
    }
    CapturingLogDestination capture;
    ring.produce(source, 99);
    // After 99 frames the ring is full, so one more frame is refused and logged.
    ring.produce(source, 1);
    EXPECT_TRUE(capture.contains("getAvailableFramesToProduce() >= numberOfFrames"));
}

TEST(AudioRingBufferStorage, RefusesStorageThatCannotHoldIt) {
    buffer::AudioData<float> storage(2, 100);
    struct Case {
        unsigned int frames;
        unsigned int channels;
        bool interleaved;
    };
    // The cases are zero frames, 101 frames against a 100-frame block, 3 interleaved channels
    // against 2, and 101 mono frames. The last two need no more than the 200 samples available yet
    // are still refused, so the checks are by channels and frames rather than total samples.
    for (const Case& c : {Case{0, 2, false}, Case{101, 2, false}, Case{50, 3, true}, Case{101, 1, false}}) {
        CapturingLogDestination capture;
        EXPECT_THROW(AudioRingBuffer<float>(c.frames, c.channels, c.interleaved, storage), std::runtime_error)
            << c.frames << " x " << c.channels;
        EXPECT_TRUE(capture.contains("[AudioRingBuffer] "));
    }
    CapturingLogDestination capture;
    // A zero channel count also makes the owned form throw.
    EXPECT_THROW(AudioRingBuffer<float>(10, 0, false), std::runtime_error);
}

TEST(AudioRingBuffer, SampleCountsBeyond32BitsAreRefusedOrBounded) {
    {
        // 2^31 stereo frames are 2^32 samples: no ring of them, rather than a ring of none.
        CapturingLogDestination capture;
        EXPECT_THROW(AudioRingBuffer<float>(1u << 31, 2, true), std::runtime_error);
        // 4294967295 mono frames are one sample more than the 4294967294 limit named in the
        // message.
        EXPECT_THROW(AudioRingBuffer<float>(4294967295u, 1, false), std::runtime_error);
        EXPECT_TRUE(capture.contains("exceeds 4294967294 samples"));
    }
    // Dropping 2^31 frames of two channels drops all of them, not 2^32 mod 2^32 = 0 samples.
    AudioRingBuffer<float> ring(8, 2, true);
    std::vector<float> samples(12, 1.0f);
    ring.produce(AudioBuffer<float>(2, 6, 48000, samples.data()), 6);
    ring.discard(1u << 31);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 0u);
}

TEST(AudioRingBuffer, MovingHandsOverTheRings) {
    AudioRingBuffer<float> source(10, 2, true);
    std::array<float, 4> samples = {1, 2, 3, 4};
    AudioBuffer<float> buffer(2, 2, 48000, samples.data());
    source.produce(buffer, 2);

    // The moved-to ring keeps the two stored frames.
    AudioRingBuffer<float> moved(std::move(source));
    EXPECT_EQ(moved.getAvailableFramesToConsume(), 2u);
    AudioRingBuffer<float> assigned(1, 1, false);
    // Move assignment replaces the contents of the 1-frame ring with the two stored frames, which
    // then read back unchanged.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.getAvailableFramesToConsume(), 2u);
    std::array<float, 4> out = {};
    AudioBuffer<float> destination(2, 2, 48000, out.data());
    assigned.consume(destination, 2);
    EXPECT_EQ(out, samples);

    CapturingLogDestination capture;  // a moved-from ring buffer holds nothing and refuses
    EXPECT_EQ(moved.getAvailableFramesToConsume(), 0u);
    EXPECT_EQ(moved.getAvailableFramesToProduce(), 0u);
    moved.produce(buffer, 1);
    moved.discard(1);
    EXPECT_EQ(moved.getAvailableFramesToConsume(), 0u);
}

} // namespace
} // namespace tessaron
