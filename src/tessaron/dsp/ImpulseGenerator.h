#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

namespace tessaron {

// 1.0 on the first sample of each period (where the phase wrapped since the last sample, and on the
// very first sample), 0.0 otherwise.
class TESSARON_API ImpulseGenerator : public Generator {
public:
    explicit ImpulseGenerator(float frequency);

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;
    float sampleAt(double fraction);

    // Where in its period the previous sample lay; a whole period before any sample, so that the
    // first sample is an impulse.
    double lastFraction = 1.0;
};

} // namespace tessaron
