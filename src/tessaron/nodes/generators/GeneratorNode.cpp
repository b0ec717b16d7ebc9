/*
 * Implements a source node around one generator picked by kind at construction. Its three float
 * properties forward to the generator through lambdas that capture this, and produce hands the bus
 * to the shared produceGenerated step. The duty cycle is reached through a downcast guarded by the
 * generator's reported type, so only the square kind stores it.
 */
#include "tessaron/nodes/generators/GeneratorNode.h"

#include "tessaron/core/Logger.h"
#include "tessaron/dsp/ImpulseGenerator.h"
#include "tessaron/dsp/SawtoothGenerator.h"
#include "tessaron/dsp/SineGenerator.h"
#include "tessaron/dsp/SquareGenerator.h"
#include "tessaron/dsp/TriangleGenerator.h"
#include "tessaron/dsp/WhiteNoiseGenerator.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/generators/GeneratedOutput.h"

#include <stdexcept>
#include <string>

namespace tessaron {

namespace {

constexpr float defaultFrequency = 440.0f;

// Every kind but white noise is built at the default frequency; the white noise generator takes no
// frequency.
std::unique_ptr<Generator> createGenerator(GeneratorType kind) {
    switch (kind) {
    case GeneratorType::Impulse:
        return std::make_unique<ImpulseGenerator>(defaultFrequency);
    case GeneratorType::Sawtooth:
        return std::make_unique<SawtoothGenerator>(defaultFrequency);
    case GeneratorType::Sine:
        return std::make_unique<SineGenerator>(defaultFrequency);
    case GeneratorType::Square:
        return std::make_unique<SquareGenerator>(defaultFrequency);
    case GeneratorType::Triangle:
        return std::make_unique<TriangleGenerator>(defaultFrequency);
    case GeneratorType::WhiteNoise:
        return std::make_unique<WhiteNoiseGenerator>();
    // An unlisted value, such as a cast from 7, is logged and thrown, so construction fails before
    // any property is registered.
    default: {
        const std::string message =
            "[GeneratorNode] Unknown generator type: " + std::to_string(static_cast<int>(kind));
        Logger::error(message);
        throw std::invalid_argument(message);
    }
    }
}

} // namespace

// The generator is made in the member initializer, so it already exists when the property lambdas
// that dereference it are registered.
GeneratorNode::GeneratorNode(GeneratorType kind) : generator(createGenerator(kind)) {
    type = "GeneratorNode";
    registerFloatProperty(
        *this, "frequency", "The frequency of the generated signal in Hz.", {0.0f, 22000.0f, defaultFrequency},
        [this] { return generator->getFrequency(); }, [this](float value) { generator->setFrequency(value); });
    registerFloatProperty(
        *this, "amplitude", "The amplitude of the generated signal.", {0.0f, 1.0f, 1.0f},
        [this] { return generator->getAmplitude(); }, [this](float value) { generator->setAmplitude(value); });
    registerFloatProperty(
        *this, "dutyCycle", "The duty cycle of the generated signal. Only used by square wave generator.",
        {0.0f, 1.0f, 0.5f}, [this] { return getDutyCycle(); }, [this](float value) { setDutyCycle(value); });
}

GeneratorNode::~GeneratorNode() = default;

float GeneratorNode::getDutyCycle() const {
    // Non-square kinds answer 0 rather than a stored value.
    if (generator->getType() != GeneratorType::Square) {
        return 0.0f;
    }
    // The static_cast depends on getType reporting Square only for the SquareGenerator that
    // createGenerator builds for that kind.
    return static_cast<const SquareGenerator&>(*generator).getDutyCycle();
}

void GeneratorNode::setDutyCycle(float value) {
    // For any other kind the value is dropped, not kept for later.
    if (generator->getType() == GeneratorType::Square) {
        static_cast<SquareGenerator&>(*generator).setDutyCycle(value);
    }
}

// The format is taken as negotiated; the generator reads channels and rate from the buffer it is
// given.
bool GeneratorNode::setBusFormat(AudioBusFormat&) { return true; }

bool GeneratorNode::produce(AudioBus& output) { return produceGenerated(*generator, output); }

} // namespace tessaron
