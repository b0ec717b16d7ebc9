#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"
#include "tessaron/nodes/structure/Pipe.h"

namespace tessaron {

// Writes each block of its input into the Pipe it owns, for PipeSourceNodes that name the pipe.
// The pipe lives as long as the node, registered under a generated name ("pipe1", ...) from
// construction. Property "pipeID": the pipe's name; setting it renames the pipe unless the name
// is taken, in which case nothing changes and the set still succeeds.
//
// Blocks run on the audio thread, the one that also runs the sources reading the pipe (see Pipe):
// no allocation, no lock.
class TESSARON_API PipeSinkNode : public SingleBusAudioSinkNode {
public:
    PipeSinkNode();
    // The configuration is not read.
    explicit PipeSinkNode(const TSAnyMap& configuration);
    ~PipeSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    Pipe& getPipe() { return pipe; }

    // The pipe takes the format; always true.
    bool setBusFormat(AudioBusFormat& input) override;
    // Pipe::write.
    bool consume(AudioBus& input) override;

private:
    Pipe pipe;
};

} // namespace tessaron
