/*
 * The produce step shared by generator nodes: the generator writes straight into the output bus
 * buffer, but only when it is connected.
 */
#include "tessaron/nodes/generators/GeneratedOutput.h"

namespace tessaron {

bool produceGenerated(Generator& generator, AudioBus& output) {
    if (output.isConnected()) {
        generator.generate(*output.getBuffer());
    }
    return true;
}

} // namespace tessaron
