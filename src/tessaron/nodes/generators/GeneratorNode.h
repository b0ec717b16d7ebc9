#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"
#include "tessaron/dsp/GeneratorType.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

#include <memory>

namespace tessaron {

// Any of the six generator kinds (at 440 Hz) in every channel of its output, for hosts that build
// nodes in code. Properties "frequency", "amplitude" (unchecked) and "dutyCycle" (the square
// kind's, limited to [0, 1]; other kinds answer 0 and ignore a new value). It takes whatever
// format the graph negotiates downstream.
//
// Threads: the properties reach the generator's atomics only; produce runs on the audio thread.
class TESSARON_API GeneratorNode : public SingleBusAudioSourceNode {
public:
    // A kind outside 1 to 6 throws std::invalid_argument.
    explicit GeneratorNode(GeneratorType kind);
    ~GeneratorNode() override;

    using SingleBusAudioSourceNode::produce;
    using SingleBusAudioSourceNode::setBusFormats;
    // Accepts any format and leaves it as it is.
    bool setBusFormat(AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool produce(AudioBus& output) override;

private:
    float getDutyCycle() const;
    void setDutyCycle(float value);

    std::unique_ptr<Generator> generator;
};

} // namespace tessaron
