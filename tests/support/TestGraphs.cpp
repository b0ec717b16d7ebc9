/*
 * Builds a chain of pass-through nodes too large for the graph to start, together with the failure
 * text that tests expect.
 */
#include "support/TestGraphs.h"

#include "tessaron/core/TSAnyVector.h"

#include <string>

namespace tessaron::test {

const char* const graphThatCannotStartFailure =
    "Could not start audio graph because its buffers would take 281 MiB, more than 256 MiB.";

TSAnyMap graphThatCannotStart() {
    TSAnyMap graph(R"({"maxNumberOfChannels": 64, "maxNumberOfFrames": 192000})");
    TSAnyVector nodes;
    TSAnyVector connections;
    std::string previous = "inputNode";
    // Each id gets a connection from the previous one, starting at inputNode; outputNode gets a
    // connection but no node entry, giving five nodes and six connections, which at 64 × 192000
    // four-byte samples each come to about 281.25 MiB.
    for (const std::string id : {"p1", "p2", "p3", "p4", "p5", "outputNode"}) {
        if (id != "outputNode") {
            nodes.push_back(TSAny(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Passthrough")}}));
        }
        connections.push_back(TSAny(TSAnyMap{{"sourceNode", TSAny(previous)}, {"destinationNode", TSAny(id)}}));
        previous = id;
    }
    graph.set("nodes", TSAny(nodes));
    graph.set("connections", TSAny(connections));
    return graph;
}

} // namespace tessaron::test
