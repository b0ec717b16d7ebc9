/*
 * Shared negotiation and copying for nodes that lay N inputs side by side in one output.
 * negotiateMerger fixes the formats in one direction: from the inputs when any of them is set, and
 * from the output otherwise. mergeBuses then maps each output channel back to one input bus and
 * one channel of that bus.
 */
#include "tessaron/nodes/channels/BusMerging.h"

#include "tessaron/nodes/NodeSupport.h"

#include <cstring>

namespace tessaron::nodes {

bool negotiateMerger(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats,
                     unsigned int channelsPerInput) {
    // For example, 3 stereo inputs give 2 x 3 = 6 output channels.
    const unsigned int mergedChannels = channelsPerInput * inputBusFormats.getNumberOfBuses();
    AudioBusFormat& output = outputBusFormats.getBusFormat(0);
    if (inputBusFormats.isPartlySet()) {
        if (!AudioBusFormatList::matchBusFormats(inputBusFormats)) {
            return false;
        }
        // Once matchBusFormats has succeeded, input 0 is read as the format the inputs share.
        const AudioBusFormat& input = inputBusFormats.getBusFormat(0);
        if (input.numberOfChannels != channelsPerInput) {
            return false;
        }
        output = AudioBusFormat(input.sampleRate, mergedChannels, input.numberOfFrames);
        return true;
    }
    // Only the direction from the output is left. It needs an output with exactly the merged
    // channel count.
    if (!output.isSet() || output.numberOfChannels != mergedChannels) {
        return false;
    }
    for (unsigned int i = 0; i < inputBusFormats.getNumberOfBuses(); ++i) {
        inputBusFormats.getBusFormat(i) = AudioBusFormat(output.sampleRate, channelsPerInput, output.numberOfFrames);
    }
    return true;
}

void mergeBuses(const AudioBusList& inBuses, const AudioBusList& outBuses, unsigned int channelsPerInput) {
    AudioBuffer<float>* output = outBuses.getBus(0).getBuffer();
    if (output == nullptr) {
        return;
    }
    const unsigned int frames = output->getNumberOfFrames();
    for (unsigned int c = 0; c < output->getNumberOfChannels(); ++c) {
        // With stereo inputs, output channel 3 comes from bus 3 / 2 = 1, channel 3 % 2 = 1.
        const unsigned int bus = c / channelsPerInput;
        const float* in =
            bus < inBuses.getNumberOfBuses() ? inputChannel(inBuses.getBus(bus), c % channelsPerInput, frames) : nullptr;
        float* out = output->getWritePointer(c);
        if (in != nullptr) {
            std::memcpy(out, in, sizeof(float) * frames);
        } else {
            std::memset(out, 0, sizeof(float) * frames);
        }
    }
}

} // namespace tessaron::nodes
