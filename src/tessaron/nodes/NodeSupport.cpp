/*
 * Implements the helpers the built-in nodes share: bus-count validation on top of
 * readFiniteNumber, pairwise bus-format matching, copying and clearing buses only when the output
 * is connected, bounds-checked channel lookup, and catalogue records.
 */
#include "tessaron/nodes/NodeSupport.h"

#include "tessaron/core/FiniteNumber.h"

#include <stdexcept>
#include <string>

namespace tessaron::nodes {

unsigned int readBusCount(const TSAnyMap& configuration, const std::string& key, unsigned int defaultValue) {
    const unsigned int count = readFiniteNumber<unsigned int>(configuration, key, defaultValue);
    // The range check runs after conversion and also covers defaultValue: a configured 0 or 65
    // throws, and so would a default outside 1..64 when the key is absent.
    if (count < minBusCount || count > maxBusCount) {
        throw std::out_of_range("Bus count '" + key + "' must be between " + std::to_string(minBusCount) + " and " +
                                std::to_string(maxBusCount) + ".");
    }
    return count;
}

bool matchBusPairs(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    // Unequal counts are refused before the loop, which indexes both lists with the same i.
    if (inputBusFormats.getNumberOfBuses() != outputBusFormats.getNumberOfBuses()) {
        return false;
    }
    for (unsigned int i = 0; i < inputBusFormats.getNumberOfBuses(); ++i) {
        if (!AudioBusFormat::matchBusFormats(inputBusFormats.getBusFormat(i), outputBusFormats.getBusFormat(i))) {
            return false;
        }
    }
    return true;
}

void copyBus(const AudioBus& input, const AudioBus& output) {
    if (output.isConnected()) {
        output.copyFrom(input);
    }
}

void clearBus(const AudioBus& output) {
    if (output.isConnected()) {
        output.clear();
    }
}

bool silenceUnlessConnected(const AudioBus& input, const AudioBus& output) {
    if (input.isConnected() && output.isConnected()) {
        return true;
    }
    // Only the output is handled here, and clearBus leaves a disconnected output untouched.
    clearBus(output);
    return false;
}

const float* inputChannel(const AudioBus& input, unsigned int channel, unsigned int frames) {
    const AudioBuffer<float>* buffer = input.getBuffer();
    // All three checks come before getReadPointer, so a non-null result has at least frames
    // samples; for example, a 256-frame buffer asked for 512 frames answers null.
    if (buffer == nullptr || channel >= buffer->getNumberOfChannels() || buffer->getNumberOfFrames() < frames) {
        return nullptr;
    }
    return buffer->getReadPointer(channel);
}

NodeTypeInfo builtInNodeType(const char* type, const char* displayName, const char* description,
                             std::initializer_list<const char*> categories, const TSAnyMap& configuration) {
    NodeTypeInfo info;
    info.nameSpace = "Tessaron";
    info.type = type;
    info.displayName = displayName;
    info.description = description;
    // The categories are copied in the order given, into the record's own container.
    info.categories.assign(categories.begin(), categories.end());
    info.configuration = configuration;
    return info;
}

} // namespace tessaron::nodes
