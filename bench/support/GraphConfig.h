#pragma once

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"

#include <optional>
#include <string>

namespace tessaron::bench {

// Builds a graph configuration node by node for benchmarks that run built-in nodes through an
// engine: the graph has one output bus, the given channel count and maximum block size.
class GraphConfig {
public:
    GraphConfig(unsigned int maxChannels, unsigned int maxFrames);

    void addNode(const std::string& id, const std::string& type, const TSAnyMap& configuration = {});
    // An absent bus index takes the lowest free bus.
    void connect(const std::string& source, const std::string& destination,
                 std::optional<unsigned int> destinationBus = std::nullopt);

    TSAnyMap map() const;

private:
    unsigned int maxChannels;
    unsigned int maxFrames;
    TSAnyVector nodes;
    TSAnyVector connections;
};

} // namespace tessaron::bench
