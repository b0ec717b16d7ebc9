#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"
#include "tessaron/nodes/structure/PipeRegistry.h"

#include <atomic>
#include <string>

namespace tessaron {

class Pipe;

// Reads the block of the pipe named by its property "pipeID" (empty at first) onto its output.
// The name is looked up in PipeRegistry at every use, so the pipe may be created later, and a
// renamed pipe is followed only when "pipeID" changes too. Until the pipe exists (or while the
// name is empty) the source refuses negotiation, and with it the graph's: the whole graph refuses
// every block, negotiating again at each, not just this output. Once negotiated, a block that
// brings nothing (the pipe gone or renamed, a format the pipe does not carry, nothing written since
// the last read) leaves the output silent and answers false; an empty name also logs
// "[PipeSourceNode] Pipe ID is not set.", once until "pipeID" is set again.
//
// Threads: the pipe's writer and readers must run on one thread (see Pipe). "pipeID" may change on
// a control thread while blocks run; the audio thread reads the name and the pipe inside one
// PipeRegistry::ReadScope, and a replaced name is freed only after the readers that could hold it
// are gone. Blocks allocate nothing and take no lock.
class TESSARON_API PipeSourceNode : public SingleBusAudioSourceNode {
public:
    PipeSourceNode();
    // The configuration is not read.
    explicit PipeSourceNode(const TSAnyMap& configuration);
    ~PipeSourceNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Control thread.
    std::string getPipeID() const;
    void setPipeID(const std::string& pipeID);

    // The pipe takes the format; false without a pipe.
    bool setBusFormat(AudioBusFormat& output) override;
    bool produce(AudioBus& output) override;

private:
    Pipe* findPipe(const PipeRegistry::ReadScope& scope) const;

    // Replaced whole by setPipeID; read inside a ReadScope.
    std::atomic<const std::string*> pipeID;
    // Set by the first use that finds the name empty, cleared by setPipeID.
    mutable std::atomic<bool> notSetLogged{false};
};

} // namespace tessaron
