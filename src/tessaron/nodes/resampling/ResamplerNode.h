#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

namespace tessaron {

// A mono processor whose input and output run at two sample rates, with block lengths in the
// same ratio (441 frames at 44100 Hz pair with 480 at 48000 Hz). Negotiation gives the undecided
// side its rate and length from the configured rates; each block is converted linearly.
//
// Configuration: "inputSampleRate" and "outputSampleRate" (0, the default, leaves a rate to the
// input bus); other keys are logged and skipped. The setters are for configuration time.
//
// Blocks run on the audio thread: no allocation, no lock.
class TESSARON_API ResamplerNode : public SingleBusAudioProcessorNode {
public:
    ResamplerNode();
    explicit ResamplerNode(const TSAnyMap& configuration);
    ~ResamplerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    unsigned int getInputSampleRate() const { return inputSampleRate; }
    void setInputSampleRate(unsigned int sampleRate) { inputSampleRate = sampleRate; }
    unsigned int getOutputSampleRate() const { return outputSampleRate; }
    void setOutputSampleRate(unsigned int sampleRate) { outputSampleRate = sampleRate; }

    // frames x outputRate / inputRate, in single precision.
    static float getNumberOfFrames(unsigned int inputRate, unsigned int frames, unsigned int outputRate);

    // From the set side to the other; logs and refuses stereo, a rate that contradicts its
    // setting, a missing rate and a block length that would not be whole.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Copies at equal rates, converts otherwise; the output frames the conversion does not
    // reach are zeroed. Always true.
    bool process(AudioBus& input, AudioBus& output) override;

private:
    unsigned int inputSampleRate = 0;
    unsigned int outputSampleRate = 0;
    Resampler converter;
};

} // namespace tessaron
