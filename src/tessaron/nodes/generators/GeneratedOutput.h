#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/dsp/Generator.h"

namespace tessaron {

// The output of a generator node: one generated sample per frame in every channel of the bus, at
// the buffer's sample rate; an unconnected output is left alone. Always true.
// Runs on the audio thread: no allocation, no lock.
bool produceGenerated(Generator& generator, AudioBus& output);

} // namespace tessaron
