#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

namespace tessaron {

// Rises from 0 to 1 over the first half period, jumps to -1 and rises back to 0.
class TESSARON_API SawtoothGenerator : public Generator {
public:
    explicit SawtoothGenerator(float frequency);

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;
};

} // namespace tessaron
