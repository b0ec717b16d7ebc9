/*
 * Builds the text of a createEngine command by string concatenation. node and connection produce
 * JSON objects, and append joins them with commas. gainGraphCommand lists the Gain nodes and then
 * wires them as the shape asks, calling fanIn to add Mixer levels for FanIn. Gain IDs are the
 * engine ID plus g and a number; Mixer IDs use m and a number.
 */
#include "support/GainGraphCommand.h"

#include <algorithm>
#include <vector>

namespace tessaron::test {

namespace {

constexpr unsigned int mixerInputs = 64;

// The configuration text is inserted raw, and its key is left out when the text is empty.
std::string node(const std::string& id, const std::string& type, const std::string& configuration = "") {
    return R"({"type":")" + type + R"(","objectID":")" + id + '"' +
           (configuration.empty() ? "" : R"(,"configuration":)" + configuration) + '}';
}

std::string connection(const std::string& source, const std::string& destination, const std::string& extra = "") {
    return R"({"sourceNode":")" + source + R"(","destinationNode":")" + destination + '"' + extra + '}';
}

void append(std::string& list, const std::string& element) {
    list += (list.empty() ? "" : ",") + element;
}

// The Mixers that fan the level's nodes in, 64 at a time, level after level; the last level's one
// node feeds the output.
void fanIn(const std::string& prefix, std::vector<std::string> level, std::string& nodes,
                   std::string& connections) {
    unsigned int mixers = 0;
    while (level.size() > 1) {
        std::vector<std::string> next;
        // For example, 130 gains give Mixers m1 and m2 of 64 inputs each and m3 of 2. The next
        // level gives m4 of 3 inputs, which feeds the output. The counter runs across levels, so
        // Mixer IDs never repeat.
        for (std::size_t first = 0; first < level.size(); first += mixerInputs) {
            const std::string mixer = prefix + "m" + std::to_string(++mixers);
            const std::size_t end = std::min(level.size(), first + mixerInputs);
            append(nodes, node(mixer, "Tessaron.Mixer",
                               R"({"numberOfInputs":)" + std::to_string(end - first) + "}"));
            for (std::size_t i = first; i < end; ++i) {
                append(connections, connection(level[i], mixer));
            }
            next.push_back(mixer);
        }
        level = std::move(next);
    }
    // A single gain skips the Mixers and feeds the output itself. Zero gains leave the level empty
    // and add nothing.
    if (!level.empty()) {
        append(connections, connection(level.front(), "outputNode"));
    }
}

} // namespace

std::string gainGraphCommand(const std::string& engineID, GainGraphShape shape, unsigned int gains) {
    std::string nodes;
    std::string connections;
    std::vector<std::string> ids;
    for (unsigned int i = 1; i <= gains; ++i) {
        ids.push_back(engineID + "g" + std::to_string(i));
    }
    const bool reversed = shape == GainGraphShape::ReversedChain;
    for (unsigned int i = 0; i < gains; ++i) {
        // ReversedChain lists the nodes from the last gain down to the first.
        append(nodes, node(ids[reversed ? gains - 1 - i : i], "Tessaron.Gain"));
    }
    switch (shape) {
    case GainGraphShape::Loose:
        break;
    case GainGraphShape::Chain:
    case GainGraphShape::ReversedChain: {
        std::vector<std::string> links;
        // With zero gains the only link runs from input straight to output.
        std::string previous = "inputNode";
        for (const std::string& id : ids) {
            links.push_back(connection(previous, id));
            previous = id;
        }
        links.push_back(connection(previous, "outputNode"));
        if (reversed) {
            // Reversing the whole list puts the output link first and the input link last.
            std::reverse(links.begin(), links.end());
        }
        for (const std::string& link : links) {
            append(connections, link);
        }
        break;
    }
    case GainGraphShape::FanIn:
        for (const std::string& id : ids) {
            // Every gain names bus 0 of the input, so all of them are fed from that one bus.
            append(connections, connection("inputNode", id, R"(,"sourceBusIndex":0)"));
        }
        fanIn(engineID, ids, nodes, connections);
        break;
    }
    // The graph is mono, in blocks of at most 256 frames, and the node and connection lists go in
    // as built.
    return R"({"id":1,"jsonrpc":"2.0","method":"createEngine","params":{"config":{"type":"Tessaron.Manual",)"
           R"("objectID":")" + engineID + R"(","configuration":{"graph":{"objectID":"main","maxNumberOfChannels":1,)"
           R"("maxNumberOfFrames":256,"nodes":[)" + nodes + R"(],"connections":[)" + connections + "]}}}}}";
}

} // namespace tessaron::test
