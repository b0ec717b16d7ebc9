/*
 * Tests Pipe's process-wide naming and its one-block transfer. A new pipe gets a counted "pipeN"
 * name and is registered under it, so Pipe::find returns it. Renames move the registry entry, and
 * destroying a pipe removes only an entry that still points to it. A write stores one block and a
 * read takes it once. A format change of rate or channel count drops the stored block, and
 * transfers outside the pipe's format are refused without touching either buffer.
 */
#include "tessaron/nodes/structure/Pipe.h"

#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaron {
namespace {

using test::PlanarBlock;

std::string nameAfter(const Pipe& pipe, unsigned int step) {
    // Parses the number after the four-character "pipe" prefix and adds step; for "pipe7" and step
    // 1 it gives "pipe8", the next generated name if no pipe is made in between.
    return "pipe" + std::to_string(std::stoul(pipe.getName().substr(4)) + step);
}

// ctest runs each case in a fresh process, so the first pipe here is the process's first.
TEST(PipeTest, NamesCountFromOneAndLookupsFollowRenames) {
    Pipe first;
    auto second = std::make_unique<Pipe>();
    EXPECT_EQ(first.getName(), "pipe1");
    EXPECT_EQ(second->getName(), "pipe2");
    // A new pipe is registered under its generated name as soon as it exists.
    EXPECT_EQ(Pipe::find("pipe2"), second.get());

    EXPECT_TRUE(second->setName("music"));
    EXPECT_EQ(Pipe::find("music"), second.get());
    // A rename frees the old name, so lookups under it find nothing.
    EXPECT_EQ(Pipe::find("pipe2"), nullptr);
    // Taken names, this pipe's own included, change nothing.
    EXPECT_FALSE(first.setName("music"));
    EXPECT_FALSE(second->setName("music"));
    EXPECT_EQ(first.getName(), "pipe1");
    EXPECT_EQ(Pipe::find("pipe1"), &first);
    EXPECT_EQ(Pipe::find("music"), second.get());

    second.reset();
    EXPECT_EQ(Pipe::find("music"), nullptr);
    EXPECT_EQ(Pipe::find("pipe1"), &first);
}

TEST(PipeTest, APipeThatLostItsEntryDoesNotRemoveItsSuccessor) {
    // A renamed pipe takes the name the next pipe will be given; the new pipe replaces its entry.
    auto renamed = std::make_unique<Pipe>();
    const std::string next = nameAfter(*renamed, 1);
    ASSERT_TRUE(renamed->setName(next));
    Pipe successor;
    // The counter still hands out the taken name, and the successor's registration replaces the
    // renamed pipe's entry.
    ASSERT_EQ(successor.getName(), next);
    EXPECT_EQ(Pipe::find(next), &successor);
    EXPECT_TRUE(renamed->setName("elsewhere"));  // moves without taking the successor's entry
    EXPECT_EQ(Pipe::find(next), &successor);
    EXPECT_EQ(Pipe::find("elsewhere"), renamed.get());
    EXPECT_FALSE(renamed->setName(next));  // taken by the successor
    renamed.reset();
    // Destroying the renamed pipe must leave the entry under next alone, since that entry now
    // belongs to the successor.
    EXPECT_EQ(Pipe::find(next), &successor);
}

TEST(PipeTest, ABlockIsReadOnceAndAFormatChangeDropsIt) {
    Pipe pipe;
    ASSERT_TRUE(pipe.setFormat(AudioBusFormat(44100, 1, 64)));
    PlanarBlock written(1, 64, 44100, 1.0f);
    PlanarBlock read(1, 64, 44100, -1.0f);
    const AudioBus writer(&written.buffer);
    const AudioBus reader(&read.buffer);

    EXPECT_FALSE(pipe.read(reader));  // nothing written yet
    // A failed read leaves the reader's samples untouched.
    EXPECT_EQ(read.samples[0][0], -1.0f);
    ASSERT_TRUE(pipe.write(writer));
    written.fill(2.0f);
    ASSERT_TRUE(pipe.write(writer));  // a second write before a read replaces the block
    EXPECT_TRUE(pipe.read(reader));
    EXPECT_EQ(read.samples, written.samples);
    read.fillConstant(-1.0f);
    // The block was taken by the previous read, so a second read finds nothing.
    EXPECT_FALSE(pipe.read(reader));
    EXPECT_EQ(read.samples[0][0], -1.0f);

    ASSERT_TRUE(pipe.write(writer));
    ASSERT_TRUE(pipe.setFormat(AudioBusFormat(44100, 1, 32)));  // same rate and channels: kept
    EXPECT_TRUE(pipe.read(reader));
    ASSERT_TRUE(pipe.write(writer));
    ASSERT_TRUE(pipe.setFormat(AudioBusFormat(48000, 1, 64)));
    ASSERT_TRUE(pipe.setFormat(AudioBusFormat(44100, 1, 64)));
    // The rate changed and changed back, yet the pending block is gone even though the format
    // equals the one it was written in.
    EXPECT_FALSE(pipe.read(reader));
}

TEST(PipeTest, StereoBlocksKeepTheirChannels) {
    Pipe pipe;  // 48000 Hz, 2 channels
    PlanarBlock written(2, 480, 48000, 1.0f);
    PlanarBlock read(2, 480, 48000);
    ASSERT_TRUE(pipe.write(AudioBus(&written.buffer)));
    ASSERT_TRUE(pipe.read(AudioBus(&read.buffer)));
    EXPECT_EQ(read.samples, written.samples);
}

TEST(PipeTest, TransfersOutsideThePipesFormatAreRefused) {
    struct Case {
        const char* name;
        AudioBusFormat pipeFormat;
        unsigned int channels, frames, rate;
        bool interleaved;
    };
    const Case cases[] = {
        {"other rate", AudioBusFormat(48000, 2, 64), 2, 64, 44100, false},
        {"other channel count", AudioBusFormat(48000, 2, 64), 1, 64, 48000, false},
        {"three channels", AudioBusFormat(48000, 3, 64), 3, 64, 48000, false},
        {"interleaved stereo", AudioBusFormat(48000, 2, 64), 2, 64, 48000, true},
        {"over 48000 frames", AudioBusFormat(48000, 1, 48001), 1, 48001, 48000, false},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        pipe.setFormat(c.pipeFormat);
        // The interleaved buffer lies over one flat vector of channels times frames samples, all
        // 3.0.
        std::vector<float> samples(std::size_t{c.channels} * c.frames, 3.0f);
        PlanarBlock planar(c.channels, c.frames, c.rate, 3.0f);
        AudioBuffer<float> interleaved(c.channels, c.frames, c.rate, samples.data());
        AudioBuffer<float>& buffer = c.interleaved ? interleaved : planar.buffer;
        EXPECT_FALSE(pipe.write(AudioBus(&buffer))) << c.name;
        EXPECT_FALSE(pipe.read(AudioBus(&buffer))) << c.name;
        // Refused calls leave both buffers at their fill value of 3.0.
        EXPECT_EQ(planar.samples[0][0], 3.0f) << c.name;
        EXPECT_EQ(samples[0], 3.0f) << c.name;
    }
    Pipe pipe;
    EXPECT_FALSE(pipe.write(AudioBus()));  // no buffer
    EXPECT_FALSE(pipe.read(AudioBus()));
}

} // namespace
} // namespace tessaron
