#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/Generator.h"

#include <atomic>

namespace tessaron {

// +1 for the first duty-cycle fraction of each period (its end included), -1 for the rest.
class TESSARON_API SquareGenerator : public Generator {
public:
    explicit SquareGenerator(float frequency);
    SquareGenerator(const SquareGenerator& other);
    SquareGenerator& operator=(const SquareGenerator& other);

    // Stored limited to [0, 1]; a control thread may set it while the audio thread generates.
    void setDutyCycle(float dutyCycle);
    float getDutyCycle() const { return dutyCycle.load(); }

protected:
    void generateRawSamples(float* samples, unsigned int numberOfFrames, unsigned int sampleRate) override;

private:
    float generateSample() override;
    float sampleAt(double fraction) const;

    std::atomic<float> dutyCycle{0.5f};
};

} // namespace tessaron
