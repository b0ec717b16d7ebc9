/*
 * Helpers shared by the three subgraph nodes. readBusCount runs in their constructors before the
 * base class allocates buses, and buildInnerGraph runs after it. fits guards every block before
 * the inner graph is processed. fillUnsetFormats serves negotiation for the sink and source,
 * clearConnected and passThrough write the outputs of a refused block, and visitNodesOf exposes
 * the inner graph's nodes.
 */
#include "tessaron/nodes/structure/SubgraphSupport.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"
#include "tessaron/graph/AudioNode.h"
#include "tessaron/graph/GraphIONodeSupport.h"
#include "tessaron/graph/GraphNestingScope.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessaron::subgraph {

namespace {
// The graph's own bound, so that an inner graph can always match its node.
constexpr unsigned int maxBusCount = 64;
} // namespace

unsigned int readBusCount(const TSAnyMap& configuration, const char* key) {
    // A missing key gives 1 and zero passes, giving a node with none of those buses; 65 throws
    // "must be between 0 and 64, got 65."
    const unsigned int count = readFiniteNumber<unsigned int>(configuration, key, 1u);
    if (count > maxBusCount) {
        throw std::runtime_error(std::string("Configuration key '") + key + "' must be between 0 and " +
                                 std::to_string(maxBusCount) + ", got " + std::to_string(count) + ".");
    }
    return count;
}

std::unique_ptr<AudioGraph> buildInnerGraph(TessaronObject& owner, const TSAnyMap& configuration,
                                            const char* className, std::initializer_list<const char*> busCountKeys) {
    std::unique_ptr<AudioGraph> graph;
    for (const auto& [key, value] : configuration) {
        if (key == "graph") {
            // The depth of the graph this node goes into; the inner graph lies one below it.
            const unsigned int depth = GraphNestingScope::current();
            // With maxNestingDepth 16, a node being built at depth 15 still gets its graph, at
            // depth 16; one at depth 16 throws.
            if (depth >= maxNestingDepth) {
                throw std::runtime_error(std::string(className) + ": subgraphs nest at most " +
                                         std::to_string(maxNestingDepth) + " levels deep.");
            }
            // While the factory builds, the scope reports depth + 1, so subgraph nodes inside the
            // inner configuration check themselves against the deeper level; the previous depth
            // returns when the block ends.
            const GraphNestingScope level(depth + 1);
            graph = TessaronObjectFactory::createGraph(TSAny::convert<TSAnyMap>(value), &owner);
            if (!graph) {
                Logger::error(std::string("[") + className + "] Could not create graph.");
                throw std::runtime_error(std::string("Could not create graph in ") + className + ".");
            }
            // The result of start is dropped: a graph that did not start is still kept, and fits
            // refuses every block while it is not running.
            static_cast<void>(graph->start());
            continue;
        }
        // Captured by an init-capture: clang 14 cannot capture a structured binding.
        const bool isBusCount = std::any_of(busCountKeys.begin(), busCountKeys.end(),
                                            [&name = key](const char* countKey) { return name == countKey; });
        // Unknown keys are only logged, so the node is still built; the key passes through logSafe
        // before it reaches the log.
        if (!isBusCount) {
            Logger::error(std::string("[") + className + "] Unknown parameter: " + logSafe(key));
        }
    }
    return graph;
}

bool fits(const AudioGraph* graph, std::optional<unsigned int> inputs, std::optional<unsigned int> outputs) {
    // The null check comes first, because the later checks dereference the graph.
    if (graph == nullptr || !graph->isRunning()) {
        return false;
    }
    // For example, a processor with 2 inputs over a graph whose input node has 1 output fails
    // here.
    if (inputs && graph->getInputNode().getNumberOfOutputs() != *inputs) {
        return false;
    }
    return !outputs || graph->getOutputNode().getNumberOfInputs() == *outputs;
}

bool fillUnsetFormats(AudioBusFormatList& busFormats) {
    const unsigned int count = busFormats.getNumberOfBuses();
    const AudioBusFormat* reference = nullptr;
    // The search stops at the first set format; the second loop writes only unset entries, so the
    // reference keeps pointing at an unchanged format.
    for (unsigned int i = 0; i < count && reference == nullptr; ++i) {
        if (busFormats.getBusFormat(i).isSet()) {
            reference = &busFormats.getBusFormat(i);
        }
    }
    // Nothing is set yet, so there is nothing to compare or copy and negotiation succeeds.
    if (reference == nullptr) {
        return true;
    }
    for (unsigned int i = 0; i < count; ++i) {
        AudioBusFormat& format = busFormats.getBusFormat(i);
        if (!format.isSet()) {
            format = *reference;
        }
    }
    // For example, with bus 0 unset, bus 1 at 48 kHz and bus 2 at 44.1 kHz, bus 0 takes bus 1's
    // format and then this check fails on bus 2's rate.
    return graphio::haveCommonRateAndFrames(busFormats);
}

void visitNodesOf(const AudioGraph* graph, const std::function<void(Node&)>& visit) {
    if (graph == nullptr) {
        return;
    }
    // Held for the walk: another thread may remove a member meanwhile.
    for (const std::shared_ptr<AudioNode>& node : graph->getNodeHolders()) {
        visit(*node);
    }
}

void clearConnected(const AudioBusList& buses) {
    const unsigned int count = buses.getNumberOfBuses();
    for (unsigned int i = 0; i < count; ++i) {
        const AudioBus& bus = buses.getBus(i);
        if (bus.isConnected()) {
            bus.clear();
        }
    }
}

void passThrough(const AudioBusList& inputs, const AudioBusList& outputs) {
    const unsigned int count = outputs.getNumberOfBuses();
    for (unsigned int i = 0; i < count; ++i) {
        const AudioBus& output = outputs.getBus(i);
        if (!output.isConnected()) {
            continue;
        }
        // For example, with 2 inputs and 3 connected outputs, outputs 0 and 1 copy their inputs
        // and output 2 is cleared.
        if (i < inputs.getNumberOfBuses()) {
            output.copyFrom(inputs.getBus(i));  // clears when that input has no buffer
        } else {
            output.clear();
        }
    }
}

} // namespace tessaron::subgraph
