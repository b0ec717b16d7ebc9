#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

namespace tessaron {

// The single-precision sine of the phase: starts at 0 and rises.
class TESSARON_API SineGenerator : public Generator {
public:
    explicit SineGenerator(float frequency);

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;
};

} // namespace tessaron
