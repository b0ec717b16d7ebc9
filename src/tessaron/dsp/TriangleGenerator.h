#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

namespace tessaron {

// 0 -> 1 (at pi / 2) -> -1 (at 3 pi / 2) -> 0, computed in double precision.
class TESSARON_API TriangleGenerator : public Generator {
public:
    explicit TriangleGenerator(float frequency);

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;
};

} // namespace tessaron
