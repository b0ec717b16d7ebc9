#pragma once

namespace tessaron {

// The kind of a Generator; the numbers are part of the interface (GeneratorNode takes them).
enum class GeneratorType : int {
    None = 0,  // a Generator subclass that names no kind of its own
    Impulse = 1,
    Sawtooth = 2,
    Sine = 3,
    Square = 4,
    Triangle = 5,
    WhiteNoise = 6,
};

} // namespace tessaron
