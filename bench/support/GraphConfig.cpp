/*
 * Collects node and connection entries in the order they are added. map() wraps them in a graph
 * configuration with no inputs, one output and the given maximum channels and frames.
 */
#include "support/GraphConfig.h"

#include "tessaron/core/TSAny.h"

namespace tessaron::bench {

GraphConfig::GraphConfig(unsigned int maxChannels, unsigned int maxFrames)
    : maxChannels(maxChannels), maxFrames(maxFrames) {}

void GraphConfig::addNode(const std::string& id, const std::string& type, const TSAnyMap& configuration) {
    // Every node entry carries a "config" key, holding an empty map when no configuration is
    // given.
    nodes.push_back(TSAny(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(type)}, {"config", TSAny(configuration)}}));
}

void GraphConfig::connect(const std::string& source, const std::string& destination,
                          std::optional<unsigned int> destinationBus) {
    TSAnyMap connection{{"sourceNode", TSAny(source)}, {"destinationNode", TSAny(destination)}};
    // Without a bus index the entry has no "destinationBusIndex" key, and the engine chooses the
    // bus.
    if (destinationBus) {
        connection.set("destinationBusIndex", TSAny(*destinationBus));
    }
    connections.push_back(TSAny(connection));
}

TSAnyMap GraphConfig::map() const {
    return TSAnyMap{{"numberOfInputs", TSAny(0u)},
                    {"numberOfOutputs", TSAny(1u)},
                    {"maxNumberOfChannels", TSAny(maxChannels)},
                    {"maxNumberOfFrames", TSAny(maxFrames)},
                    {"nodes", TSAny(nodes)},
                    {"connections", TSAny(connections)}};
}

} // namespace tessaron::bench
