/*
 * Checks SystemAudioDevice's map and text forms with one fully filled device: toMap gives nine
 * keys that fromMap turns back into an equal device. fromMap keeps the defaults for absent keys
 * but throws on a key of the wrong kind.
 */
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaron {
namespace {

SystemAudioDevice speakers() {
    SystemAudioDevice device;
    device.id = 3;
    device.name = "Speakers";
    device.inputChannels = 0;
    device.outputChannels = 2;
    device.isDefaultOutput = true;
    device.sampleRates = {44100, 48000};
    device.currentSampleRate = 48000;
    device.preferredSampleRate = 44100;
    return device;
}

TEST(SystemAudioDevice, TheMapFormRoundTripsAndTheTextFormIsExact) {
    const SystemAudioDevice device = speakers();
    const TSAnyMap map = device.toMap();
    EXPECT_EQ(map.size(), 9u);
    EXPECT_EQ(SystemAudioDevice::fromMap(map), device);
    // mapToJson writes the keys in alphabetical order, so the expected string can be exact.
    EXPECT_EQ(TSAnyMap::mapToJson(map),
              R"({"currentSampleRate":48000,"id":3,"inputChannels":0,"isDefaultInput":false,"isDefaultOutput":true,)"
              R"("name":"Speakers","outputChannels":2,"preferredSampleRate":44100,"sampleRates":[44100,48000]})");

    // Flags print as 0 or 1, and every rate is followed by a space, the last one included.
    EXPECT_EQ(device.toString(), " Device ID: 3\n Device name: Speakers\n Input channels: 0\n Output channels: 2\n"
                                 " Default input: 0\n Default output: 1\n Supported sample rates: 44100 48000 \n"
                                 " Current sample rate: 48000\n Preferred sample rate: 44100\n");
}

TEST(SystemAudioDevice, AbsentKeysKeepTheDefaultsAndAWrongKindThrowsAfterTheEarlierKeys) {
    EXPECT_EQ(SystemAudioDevice::fromMap(TSAnyMap()), SystemAudioDevice());
    // Only id and outputChannels are given; every other field keeps its default.
    const SystemAudioDevice partial = SystemAudioDevice::fromMap(TSAnyMap(R"({"id": 7, "outputChannels": 4})"));
    EXPECT_TRUE(partial.isValid());
    EXPECT_TRUE(partial.hasOutputChannels());
    EXPECT_FALSE(partial.hasInputChannels());
    EXPECT_EQ(partial.outputChannels, 4u);

    EXPECT_ANY_THROW(SystemAudioDevice::fromMap(TSAnyMap(R"({"sampleRates": 48000})")));
    EXPECT_ANY_THROW(SystemAudioDevice::fromMap(TSAnyMap(R"({"name": {"nested": 1}})")));
}

} // namespace
} // namespace tessaron
