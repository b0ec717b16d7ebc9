/*
 * Unit tests for AudioIO on the Dummy API, backed by a ScriptedAudioSystem. The tests set that
 * system's devices, refused rates and busy flag, and drive its streams block by block with
 * runBlock. The fixture lists a one-input Microphone and a two-output Speakers, and the Recorder
 * callback copies what each block handed it. The tests cover channel padding, parameter
 * completion, refusals and their codes, sample-rate fallback, stable device IDs, callback failure
 * and status logging, and device listing inside an event emission.
 */
#include "tessaron/engine/AudioIO.h"

#include "tessaron/core/EventEmitter.h"

#include "support/CapturingLogDestination.h"
#include "support/ScriptedAudioSystem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::ScriptedAudioSystem;

// What the callback saw of its last block; it writes 0.5 into every output channel it gets.
struct Recorder {
    unsigned int blocks = 0;
    unsigned int inputChannels = 0;
    unsigned int outputChannels = 0;
    unsigned int frames = 0;
    unsigned int sampleRate = 0;
    // Input contents are copied each block so that they can be compared after the callback has
    // returned; output pointers are kept to check which buffers the callback was given.
    std::vector<std::vector<float>> inputs;
    std::vector<float*> outputPointers;
    bool throwing = false;

    static void callback(float** in, unsigned int nIn, float** out, unsigned int nOut, unsigned int frames,
                         unsigned int rate, void* user) {
        auto& self = *static_cast<Recorder*>(user);
        ++self.blocks;
        self.inputChannels = nIn;
        self.outputChannels = nOut;
        self.frames = frames;
        self.sampleRate = rate;
        self.inputs.assign(nIn, {});
        for (unsigned int c = 0; c < nIn; ++c) {
            self.inputs[c].assign(in[c], in[c] + frames);
        }
        self.outputPointers.assign(out, out + nOut);
        if (self.throwing) {
            for (unsigned int f = 0; f < frames; ++f) {
                // Writing into channel 0 before throwing lets the test check that output a failed
                // block left behind does not reach the device.
                out[0][f] = 0.25f;
            }
            throw std::runtime_error("boom");
        }
        for (unsigned int c = 0; c < nOut; ++c) {
            for (unsigned int f = 0; f < frames; ++f) {
                out[c][f] = 0.5f;
            }
        }
    }
};

class AudioIOTest : public ::testing::Test {
protected:
    AudioIOTest() {
        system.addDevice("Microphone", 1, 0, {48000}, 48000);
        system.addDevice("Speakers", 0, 2, {44100, 48000}, 48000);
    }

    // The factory routes the AudioIO to the scripted system, and every AudioIO made here reports
    // to the one fixture Recorder.
    std::unique_ptr<AudioIO> makeIO(const StreamParameters& parameters = {}) {
        return std::make_unique<AudioIO>(AudioAPI::Dummy, parameters, &Recorder::callback, &recorder, system.factory());
    }

    SystemAudioDevice deviceNamed(AudioIO& io, const std::string& name) {
        for (const SystemAudioDevice& device : io.getAudioDevices().value()) {
            if (device.name == name) {
                return device;
            }
        }
        // ADD_FAILURE records the failure but lets the test go on, so a default device comes back
        // and later ID comparisons fail visibly too.
        ADD_FAILURE() << "no device " << name;
        return {};
    }

    ScriptedAudioSystem system;
    Recorder recorder;
};

TEST_F(AudioIOTest, MissingDeviceChannelsArePaddedWithZeroedScratchThatTheCallbackCannotLeakThrough) {
    StreamParameters parameters;
    parameters.numberOfInputChannels = 3;
    parameters.numberOfOutputChannels = 4;
    auto io = makeIO();
    // Three inputs and four outputs are asked for while the devices give one and two, so one input
    // and two outputs must be padded.
    ASSERT_EQ(io->openStream(true, true, parameters), AudioNoError);
    ScriptedAudioSystem::Stream* stream = system.findStream("Speakers");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->inputDevice, "Microphone");
    EXPECT_EQ(stream->outputChannels, 2u);
    EXPECT_EQ(stream->inputChannels, 1u);

    for (int block = 0; block < 2; ++block) {
        // Only one device input channel exists, so 480 values fill exactly one block of 480
        // frames, which is 10 ms at 48 kHz.
        stream->input.assign(480, 0.75f);
        ASSERT_TRUE(system.runBlock(*stream, 480));
        EXPECT_EQ(recorder.inputChannels, 3u);
        EXPECT_EQ(recorder.outputChannels, 4u);
        EXPECT_EQ(recorder.sampleRate, 48000u);
        EXPECT_EQ(recorder.inputs[0], std::vector<float>(480, 0.75f));
        // Padding reads as silence, also after the callback wrote into it the block before.
        EXPECT_EQ(recorder.inputs[1], std::vector<float>(480, 0.0f));
        EXPECT_EQ(recorder.inputs[2], std::vector<float>(480, 0.0f));
        // Real channels reach the callback as the stream's own buffers, not copies, which is why
        // their pointers match.
        EXPECT_EQ(recorder.outputPointers[0], stream->outputChannel(0));
        EXPECT_EQ(recorder.outputPointers[1], stream->outputChannel(1));
        // 960 = 480 frames × 2 device channels; the 0.5 the callback wrote into the two padded
        // outputs never lands in the stream.
        EXPECT_EQ(stream->output, std::vector<float>(960, 0.5f));
    }
    EXPECT_EQ(io->getSampleRate(), 48000u);
    // The reported buffer size is the block size the stream actually ran, 480.
    EXPECT_EQ(io->getBufferSize(), 480u);
}

TEST_F(AudioIOTest, SetupCompletesDevicesAndChannelsAndEmptiesADirectionNotAsked) {
    auto io = makeIO();
    const SystemAudioDevice speakers = deviceNamed(*io, "Speakers");
    EXPECT_EQ(io->getCurrentOutputDevice()->id, speakers.id);
    // With empty parameters, setup fills the counts from the default devices: 2 outputs from
    // Speakers and 1 input from Microphone.
    EXPECT_EQ(io->getStreamParameters().numberOfOutputChannels, 2u);
    EXPECT_EQ(io->getStreamParameters().numberOfInputChannels, 1u);
    EXPECT_EQ(io->getInputDevices().value().size(), 1u);
    EXPECT_EQ(io->getOutputDevices().value().size(), 1u);
    EXPECT_EQ(io->getAudioAPI(), AudioAPI::Dummy);

    StreamParameters stale;
    // ID 999 matches no device, so setup falls back to the default output and takes its channel
    // count, not the stale 64.
    stale.selectedOutputDevice.id = 999;
    stale.selectedOutputDevice.outputChannels = 64;
    test::CapturingLogDestination log;
    ASSERT_EQ(io->setupStreamParameters(false, true, stale), AudioNoError);
    EXPECT_TRUE(log.contains("[AudioIO] Default output device ID: " + std::to_string(speakers.id)));
    EXPECT_EQ(io->getCurrentOutputDevice(), speakers);
    EXPECT_EQ(io->getStreamParameters().numberOfOutputChannels, 2u);
    // Input was not asked for, so setup clears the input device and sets its channel count to 0.
    EXPECT_FALSE(io->getCurrentInputDevice().has_value());
    EXPECT_EQ(io->getStreamParameters().numberOfInputChannels, 0u);
}

TEST_F(AudioIOTest, RefusalsAnswerTheirCodesAndOpenNothing) {
    struct Case {
        const char* name;
        bool input;
        bool output;
        unsigned int outputChannels;
        unsigned int preferredBufferSize;
        int code;
    };
    auto io = makeIO();
    // The 4294967295 case is the largest unsigned int, so the channel check is tested where an
    // added count could wrap around.
    for (const Case& c : std::vector<Case>{{"neither direction", false, false, 0, 0, AudioInvalidParameter},
                                           {"129 channels", false, true, 129, 0, AudioInvalidParameter},
                                           {"4294967295 channels", false, true, 4294967295u, 0, AudioInvalidParameter},
                                           {"a 48001-frame block", false, true, 2, 48001, AudioInvalidParameter}}) {
        StreamParameters parameters;
        parameters.numberOfOutputChannels = c.outputChannels;
        parameters.preferredBufferSize = c.preferredBufferSize;
        EXPECT_EQ(io->openStream(c.input, c.output, parameters), c.code) << c.name;
        EXPECT_FALSE(io->isStreamOpen()) << c.name;
    }
    // No rate was ever attempted, which shows that every refusal came before the audio system was
    // touched.
    EXPECT_TRUE(system.attemptedRates.empty());
    EXPECT_EQ(AudioIO::errorTypeToString(AudioInvalidParameter), "An invalid parameter was passed to a function");

    // With no devices left, setup and open both answer AudioNoDevicesFound, and no stream is left
    // open.
    system.devices.clear();
    EXPECT_EQ(io->setupStreamParameters(true, true, {}), AudioNoDevicesFound);
    EXPECT_EQ(io->openStream(false, true, {}), AudioNoDevicesFound);
    EXPECT_EQ(system.numberOfOpenStreams(), 0u);
}

TEST_F(AudioIOTest, ARefusedRateIsLoggedAndTheNextRateOpens) {
    // Refusing 48000 forces a fallback: the default rate is tried first, then the device's other
    // rate, 44100.
    system.refusedRates = {48000};
    auto io = makeIO();
    test::CapturingLogDestination log;
    ASSERT_EQ(io->openStream(false, true, {}), AudioNoError);
    EXPECT_EQ(system.attemptedRates, (std::vector<unsigned int>{48000, 44100}));
    EXPECT_TRUE(log.contains("[AudioIO] Failed to open stream with sample rate: 48000, error: Scripted refusal of 48000 Hz."));
    // 441 frames is 10 ms at 44100 Hz, the same duration as the 480 frames seen at 48000 Hz.
    EXPECT_TRUE(log.contains("[AudioIO] Successfully opened stream. Sample rate: 44100. Buffer size: 441"));
    EXPECT_EQ(io->getSampleRate(), 44100u);

    // Closing twice is harmless, and the same AudioIO opens again.
    io->closeStream();
    io->closeStream();
    EXPECT_EQ(system.numberOfOpenStreams(), 0u);
    system.refusedRates = {48000, 44100};
    // When every rate is refused, the open answers AudioInvalidParameter and logs the last
    // refusal's text.
    EXPECT_EQ(io->openStream(false, true, {}), AudioInvalidParameter);
    EXPECT_TRUE(log.contains("[AudioIO] Failed to open stream: Scripted refusal of 44100 Hz."));
    system.refusedRates.clear();
    EXPECT_EQ(io->openStream(false, true, {}), AudioNoError);
    // Opening while a stream is already open answers AudioInvalidUse.
    EXPECT_EQ(io->openStream(false, true, {}), AudioInvalidUse);
}

TEST_F(AudioIOTest, DeviceIDsStayWithTheirDevicesWhenTheListChanges) {
    auto io = makeIO();
    const unsigned int microphone = deviceNamed(*io, "Microphone").id;
    const unsigned int speakers = deviceNamed(*io, "Speakers").id;
    // Real devices get nonzero IDs, and each device gets its own.
    EXPECT_NE(microphone, 0u);
    EXPECT_NE(microphone, speakers);

    // A new device first in the list shifts every index, not the IDs.
    system.devices.insert(system.devices.begin(), system.devices.back());
    system.devices.front().name = "Headphones";
    const unsigned int headphones = deviceNamed(*io, "Headphones").id;
    EXPECT_EQ(deviceNamed(*io, "Microphone").id, microphone);
    EXPECT_EQ(deviceNamed(*io, "Speakers").id, speakers);
    EXPECT_NE(headphones, microphone);
    EXPECT_NE(headphones, speakers);

    // The selected device is opened at its current index; a removed device's ID is not reused.
    StreamParameters parameters;
    parameters.selectedOutputDevice.id = speakers;
    // The device is chosen by ID, and the stream is still opened on Speakers even though its index
    // has shifted.
    ASSERT_EQ(io->openStream(false, true, parameters), AudioNoError);
    EXPECT_NE(system.findStream("Speakers"), nullptr);
    io->closeStream();
    system.removeDevice("Headphones");
    system.addDevice("Monitor", 0, 2, {48000}, 48000);
    const unsigned int monitor = deviceNamed(*io, "Monitor").id;
    // The new device gets an ID different from every earlier one, including the ID of the removed
    // Headphones.
    EXPECT_TRUE(monitor != microphone && monitor != speakers && monitor != headphones);
}

TEST_F(AudioIOTest, AThrowingCallbackLeavesSilenceAndAReportedStatusIsLoggedSparingly) {
    auto io = makeIO();
    ASSERT_EQ(io->openStream(false, true, {}), AudioNoError);
    ScriptedAudioSystem::Stream* stream = system.findStream("Speakers");
    // Capturing from Warning level is enough to see both the callback failure and the underflow
    // reports.
    test::CapturingLogDestination log(LogLevel::Warning);
    recorder.throwing = true;
    ASSERT_TRUE(system.runBlock(*stream, 480));
    // The output is all zeros, not the 0.25 that the callback wrote before throwing.
    EXPECT_EQ(stream->output, std::vector<float>(960, 0.0f));
    EXPECT_TRUE(log.contains("[AudioIO] Stream callback failed: boom"));
    recorder.throwing = false;

    log.clear();
    for (int block = 0; block < 12; ++block) {
        // Twelve blocks report status 2, yet the expected log holds only two lines: the first
        // report and the tenth, which carries the running count.
        ASSERT_TRUE(system.runBlock(*stream, 480, 2));
    }
    ASSERT_TRUE(system.runBlock(*stream, 480, 3));  // both flags: neither message
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"[AudioIO] Stream output underflow detected.",
                                                         "[AudioIO] Stream output underflow detected. (10 times so far)"}));
}

// Inside an emission a listing never waits for another thread's, nor takes the listing's turn
// once there is a list: it answers the last list (so listeners that ask at every block leave the
// turn to a control thread), and before there is one, while the devices are busy, the error that
// says a listing is under way. Outside an emission it lists.
TEST_F(AudioIOTest, AListingInsideAnEmissionAnswersTheLastListOrSaysOneIsUnderWay) {
    // Lists the output devices inside an EmissionTail scope and returns either the error message
    // or the device names joined by semicolons.
    const auto namesInside = [](AudioIO& io) {
        const EventEmitter::EmissionTail emission;
        const Result<std::vector<SystemAudioDevice>> listed = io.getOutputDevices();
        if (listed.isError()) {
            return listed.error().message;
        }
        std::string names;
        for (const SystemAudioDevice& device : listed.value()) {
            names += device.name + ";";
        }
        return names;
    };
    system.busy = true;
    std::unique_ptr<AudioIO> io;
    {
        // The AudioIO is built inside an emission while the devices are busy, so it has no device
        // list yet, and the first listing inside gets the under-way error.
        const EventEmitter::EmissionTail emission;
        io = makeIO();
    }
    EXPECT_EQ(namesInside(*io),
              "Could not list the audio devices: A device listing or stream change is under way on another thread");
    // Outside an emission the listing goes ahead even while busy is set.
    EXPECT_EQ(io->getOutputDevices().value().size(), 1u);
    system.addDevice("Headphones", 0, 2, {48000}, 48000);
    // Headphones has been added, but a listing inside an emission still answers the last list
    // without listing again.
    EXPECT_EQ(namesInside(*io), "Speakers;");
    system.busy = false;
    EXPECT_EQ(namesInside(*io), "Speakers;");
    // A listing outside the emission picks up Headphones, and later listings inside answer that
    // new list.
    EXPECT_EQ(io->getOutputDevices().value().size(), 2u);
    EXPECT_EQ(namesInside(*io), "Speakers;Headphones;");
}

TEST(AudioIOErrorTexts, CodesOutsideTheTableHaveTheirOwnText) {
    EXPECT_EQ(AudioIO::errorTypeToString(AudioNoError), "No error");
    EXPECT_EQ(AudioIO::errorTypeToString(AudioDeviceDisconnect), "A device in use was disconnected");
    EXPECT_EQ(AudioIO::errorTypeToString(AudioThreadError), "A thread error occurred");
    EXPECT_EQ(AudioIO::errorTypeToString(AudioDevicesBusy),
              "A device listing or stream change is under way on another thread");
    // 13 and -1 are not in the error table, so both get the generic text.
    EXPECT_EQ(AudioIO::errorTypeToString(13), "Unknown error code");
    EXPECT_EQ(AudioIO::errorTypeToString(-1), "Unknown error code");
    EXPECT_EQ(AudioIO::getApiName(AudioAPI::Jack), "jack");
    EXPECT_EQ(AudioIO::getApiName(AudioAPI::Wasapi), "wasapi");
}

} // namespace
} // namespace tessaron
