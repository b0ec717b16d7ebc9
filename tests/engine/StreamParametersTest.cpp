/*
 * Checks how StreamParameters picks sample rates and block sizes from its selected input and
 * output devices, and how it reads and prints its map and text forms. Each test fills only the
 * fields it exercises on a fresh StreamParameters and compares the results against a table of
 * cases. The rate test also captures the log to tell which inputs must warn and which must stay
 * silent.
 */
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/StreamParameters.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

// Builds a device with two input and two output channels; current defaults to 0, which the cases
// use for a device with no current rate.
SystemAudioDevice device(unsigned int id, std::vector<unsigned int> rates, unsigned int preferred,
                         unsigned int current = 0) {
    SystemAudioDevice record;
    record.id = id;
    record.name = "Device " + std::to_string(id);
    record.inputChannels = 2;
    record.outputChannels = 2;
    record.sampleRates = std::move(rates);
    record.preferredSampleRate = preferred;
    record.currentSampleRate = current;
    return record;
}

// One row of the rate table: valid is the whole ordered list expected from getValidSampleRates,
// and a null warning means no message may reach the capturing log at all.
struct RateCase {
    const char* name;
    SystemAudioDevice input;
    SystemAudioDevice output;
    unsigned int preferredSampleRate;
    unsigned int optimal;
    std::vector<unsigned int> valid;
    const char* warning;
};

TEST(StreamParameters, RatesAreTriedPreferredThenOptimalThenCurrentThenEveryListedRate) {
    // A default-constructed device stands for an absent side; with both sides absent the optimal
    // rate is 0, the list holds only that 0, and a warning is logged.
    const SystemAudioDevice none;
    const std::vector<RateCase> cases = {
        {"output only, current 48000", none, device(1, {44100, 48000, 96000}, 48000, 48000), 0, 48000,
         {48000, 44100, 96000}, nullptr},
        {"output only, no current rate", none, device(1, {44100, 48000, 96000}, 48000), 0, 48000,
         {48000, 44100, 96000}, nullptr},
        {"no device", none, none, 0, 0, {0}, "[AudioIO] No input or output device available."},
        {"input preferred is shared", device(1, {44100, 48000}, 44100), device(2, {44100, 48000}, 48000), 0, 44100,
         {44100, 48000}, nullptr},
        {"output preferred is shared", device(1, {32000, 48000}, 44100), device(2, {48000, 96000}, 48000), 0, 48000,
         {48000, 32000, 96000}, nullptr},
        {"first shared input rate", device(1, {22050, 32000, 96000}, 22050), device(2, {96000, 32000}, 48000), 0,
         32000, {32000, 22050, 96000}, nullptr},
        {"nothing shared", device(1, {44100}, 44100), device(2, {48000}, 48000), 0, 44100, {44100, 48000},
         "[AudioIO] Could not find a common sample rate. Using preferred input sample rate."},
        {"a valid preferred rate goes first", device(1, {44100, 96000}, 44100, 96000), device(2, {44100, 96000}, 44100),
         96000, 44100, {96000, 44100}, nullptr},
        {"an invalid preferred rate is skipped", none, device(1, {48000}, 48000), 44100, 48000, {48000}, nullptr},
        {"a device without rates", none, device(1, {}, 48000, 48000), 48000, 48000, {48000}, nullptr},
    };
    // Each rate appears once, in the order preferred (only if valid), optimal, current, then the
    // devices' listed rates. In "first shared input rate" neither device's preferred rate is
    // listed by the other, so the optimal rate is 32000, the first input rate the output also
    // lists; the list then continues with 22050 and 96000 and skips repeats.
    for (const RateCase& c : cases) {
        test::CapturingLogDestination log(LogLevel::Warning);
        StreamParameters parameters;
        parameters.selectedInputDevice = c.input;
        parameters.selectedOutputDevice = c.output;
        parameters.preferredSampleRate = c.preferredSampleRate;
        EXPECT_EQ(parameters.getOptimalSampleRate(), c.optimal) << c.name;
        EXPECT_EQ(parameters.getValidSampleRates(), c.valid) << c.name;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << c.name;
        } else {
            EXPECT_TRUE(log.messages().empty()) << c.name;
        }
    }
}

// A rate is valid only with at least one device selected and never when it is 0; each selected
// device must list it, so a device with an empty rate list rejects every rate, even its own
// preferred one.
TEST(StreamParameters, ARateIsValidOnlyWhenEveryPresentDeviceListsIt) {
    StreamParameters parameters;
    EXPECT_FALSE(parameters.isValidSampleRate(48000));
    parameters.selectedOutputDevice = device(1, {44100, 48000}, 48000);
    EXPECT_TRUE(parameters.isValidSampleRate(44100));
    EXPECT_FALSE(parameters.isValidSampleRate(0));
    parameters.selectedInputDevice = device(2, {48000}, 48000);
    EXPECT_FALSE(parameters.isValidSampleRate(44100));
    EXPECT_TRUE(parameters.isValidSampleRate(48000));
    parameters.selectedInputDevice = device(2, {}, 48000);
    EXPECT_FALSE(parameters.isValidSampleRate(48000));
}

// With no preferred size the block is 10 ms, rate / 100 rounded down: 22050 gives 220. A preferred
// size of 256 holds when its preferred rate is 0 or equals the rate; at 48000 against a preferred
// 44100 it falls back to 480.
TEST(StreamParameters, TheBlockIsThePreferredSizeAtThePreferredRateElseTenMilliseconds) {
    struct Case {
        unsigned int preferredBufferSize;
        unsigned int preferredSampleRate;
        unsigned int rate;
        unsigned int frames;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 48000, 480},
                                           {0, 0, 44100, 441},
                                           {0, 0, 22050, 220},
                                           {256, 44100, 44100, 256},
                                           {256, 44100, 48000, 480},
                                           {256, 0, 48000, 256},
                                           {256, 0, 96000, 256}}) {
        StreamParameters parameters;
        parameters.preferredBufferSize = c.preferredBufferSize;
        parameters.preferredSampleRate = c.preferredSampleRate;
        EXPECT_EQ(parameters.getPreferredBufferSizeForSampleRate(c.rate), c.frames)
            << c.preferredBufferSize << " " << c.preferredSampleRate << " " << c.rate;
    }
}

TEST(StreamParameters, FromMapUpdatesOnlyThePresentKeysAndTheTextFormIsExact) {
    StreamParameters parameters;
    parameters.fromMap(TSAnyMap());
    EXPECT_EQ(parameters.toString(), "Input device: No input device selected.\n\nOutput device: No output device "
                                     "selected.\n\nInput channels: 0\nOutput channels: 0\nPreferred buffer size: 0\n"
                                     "Preferred sample rate: 0\n");

    // Set directly, so the next fromMap shows that fields without a key keep their values.
    parameters.preferredBufferSize = 128;
    parameters.fromMap(TSAnyMap(R"({"selectedOutputDevice": {"id": 4, "name": "Out", "outputChannels": 2},
                                    "numberOfOutputChannels": 1, "preferredSampleRate": 48000})"));
    EXPECT_EQ(parameters.selectedOutputDevice.id, 4u);
    EXPECT_EQ(parameters.numberOfOutputChannels, 1u);
    EXPECT_EQ(parameters.preferredBufferSize, 128u);
    // The channel counts at the end come from numberOfInputChannels and numberOfOutputChannels,
    // not from the device, so the output count prints 1 while the device has 2.
    EXPECT_EQ(parameters.toString(), "Input device: No input device selected.\n\nOutput device: \n Device ID: 4\n"
                                     " Device name: Out\n Input channels: 0\n Output channels: 2\n Default input: 0\n"
                                     " Default output: 0\n Supported sample rates: \n Current sample rate: 0\n"
                                     " Preferred sample rate: 0\n\nInput channels: 0\nOutput channels: 1\n"
                                     "Preferred buffer size: 128\nPreferred sample rate: 48000\n");

    // A device that is not a map throws; keys applied before it stay applied.
    EXPECT_ANY_THROW(parameters.fromMap(TSAnyMap(R"({"selectedInputDevice": {"id": 9}, "selectedOutputDevice": 5})")));
    EXPECT_EQ(parameters.selectedInputDevice.id, 9u);
    EXPECT_EQ(parameters.selectedOutputDevice.id, 4u);
}

} // namespace
} // namespace tessaron
