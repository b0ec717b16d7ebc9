/*
 * Implements a mono rate converter between two buses. Negotiation takes whichever side is already
 * set, checks it against the configured rates, and derives the other side's rate and length from
 * the rate ratio. process then converts each block with the converter, or copies it when the rates
 * agree, and zeroes whatever the conversion leaves unwritten.
 */
#include "tessaron/nodes/resampling/ResamplerNode.h"

#include "tessaron/audio/Fractions.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessaron {

namespace {
constexpr unsigned int resamplerChannels = 2;
// Converter scratch is sized for 2 channels of 48000 frames, though only mono is negotiated.
constexpr unsigned int resamplerFrames = 48000;
} // namespace

ResamplerNode::ResamplerNode() : converter(resamplerChannels, resamplerFrames) { type = "ResamplerNode"; }

ResamplerNode::ResamplerNode(const TSAnyMap& configuration) : ResamplerNode() {
    for (const auto& [key, value] : configuration) {
        if (key == "inputSampleRate") {
            // Zero is kept as well and means the rate follows the bus.
            setInputSampleRate(requireFiniteNumber<unsigned int>(key, value));
        } else if (key == "outputSampleRate") {
            setOutputSampleRate(requireFiniteNumber<unsigned int>(key, value));
        } else {
            Logger::error("[ResamplerNode] Unknown configuration key: " + logSafe(key));
        }
    }
}

ResamplerNode::~ResamplerNode() = default;

NodeTypeInfo ResamplerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Resampler", "Resampler",
                                  "Resamples audio between two audio nodes running with different sample rates. "
                                  "At least one of the input and output sample rate settings has to be set.",
                                  {category::audioProcessing, category::utility});
}

float ResamplerNode::getNumberOfFrames(unsigned int inputRate, unsigned int frames, unsigned int outputRate) {
    // Example: 441 frames from 44100 to 48000 Hz give 480.
    return static_cast<float>(frames) * static_cast<float>(outputRate) / static_cast<float>(inputRate);
}

namespace {

// One direction of the negotiation: from the set format (rate setting `ownRate`) to the other
// side (rate setting `otherRate`). The texts name the sides.
bool deriveFormat(const AudioBusFormat& from, AudioBusFormat& to, unsigned int ownRate, unsigned int otherRate,
                  const char* fromSide, const char* fromSetting, const char* toSide) {
    // Checked first, so stereo is refused whatever the rates are.
    if (from.numberOfChannels != 1) {
        Logger::error(std::string("[ResamplerNode] ") + fromSide + " number of channels must be 1 (mono).");
        return false;
    }
    // A setting of 0 accepts the bus rate as it is.
    if (ownRate != 0 && ownRate != from.sampleRate) {
        Logger::error(std::string("[ResamplerNode] ") + fromSide + " bus sample rate must match " + fromSetting +
                      " setting " + std::to_string(ownRate) + ".");
        return false;
    }
    // The other side has no bus rate yet, so only its setting can supply one.
    if (otherRate == 0) {
        Logger::error(std::string("[ResamplerNode] ") + toSide + " sample rate must be defined.");
        return false;
    }
    const float frames = ResamplerNode::getNumberOfFrames(from.sampleRate, from.numberOfFrames, otherRate);
    // Example: 100 frames from 44100 to 48000 Hz give about 108.84 and are refused; 441 frames
    // give exactly 480.
    if (hasFractionalPart(frames)) {
        Logger::error(std::string("[ResamplerNode] ") + toSide + " number of frames cannot have fractional part.");
        return false;
    }
    to = AudioBusFormat(otherRate, 1, static_cast<unsigned int>(std::ceil(frames)));
    return true;
}

} // namespace

bool ResamplerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (input.isSet()) {
        // A set input wins; the output is then derived even if it was set as well.
        return deriveFormat(input, output, inputSampleRate, outputSampleRate, "Input", "inputSampleRate", "Output");
    }
    if (output.isSet()) {
        return deriveFormat(output, input, outputSampleRate, inputSampleRate, "Output", "outputSampleRate", "Input");
    }
    // With neither side set, there is nothing to derive from.
    return false;
}

bool ResamplerNode::process(AudioBus& input, AudioBus& output) {
    AudioBuffer<float>* out = output.buffer;
    if (out == nullptr) {
        // With no output buffer there is nothing to write, and the answer is still true.
        return true;
    }
    const AudioBuffer<float>* in = input.buffer;
    // Equal rates need no conversion, and a missing input leaves it to copyFrom to decide the
    // output.
    if (in == nullptr || in->getSampleRate() == out->getSampleRate()) {
        output.copyFrom(input);
        return true;
    }
    const unsigned int generated = converter.process(*in, *out, in->getSampleRate(), out->getSampleRate());
    float* samples = out->getWritePointer(0);
    // min keeps the fill from starting past the buffer's end when the converter reports more
    // frames than the buffer holds.
    std::fill(samples + std::min(generated, out->getNumberOfFrames()), samples + out->getNumberOfFrames(), 0.0f);
    return true;
}

} // namespace tessaron
