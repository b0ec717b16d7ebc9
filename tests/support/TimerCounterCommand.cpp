/*
 * Builds the JSON-RPC text by plain string concatenation. The command creates a Manual engine
 * whose graph joins Timer "tick" events to Counter "increment" actions, through either one shared
 * Timer or one Timer per Counter.
 */
#include "support/TimerCounterCommand.h"

namespace tessaron::test {

std::string timerCounterCommand(const std::string& engineID, TimerCounterShape shape, unsigned int counters) {
    const bool fanOut = shape == TimerCounterShape::FanOut;
    std::string nodes;
    std::string connections;
    const auto addNode = [&nodes](const std::string& type, const std::string& id) {
        // A comma goes before every node except the first, so the nodes array stays valid JSON.
        nodes += std::string(nodes.empty() ? "" : ",") + R"({"type":")" + type + R"(","objectID":")" + id + R"("})";
    };
    if (fanOut) {
        addNode("Tessaron.Timer", engineID + "t");
    }
    for (unsigned int i = 1; i <= counters; ++i) {
        // For example, with engineID "e" and three counters, FanOut uses timer "et" for each pair
        // while Pairs makes "et1", "et2" and "et3". The counters are "ec1" to "ec3" either way.
        const std::string timer = engineID + "t" + (fanOut ? "" : std::to_string(i));
        const std::string counter = engineID + "c" + std::to_string(i);
        if (!fanOut) {
            addNode("Tessaron.Timer", timer);
        }
        addNode("Tessaron.Counter", counter);
        // Each connection runs from a timer's "/events/tick" to its counter's
        // "/actions/increment", and is comma-joined the same way as the nodes.
        connections += std::string(connections.empty() ? "" : ",") + R"({"source":")" + timer +
                       R"(/events/tick","destination":")" + counter + R"(/actions/increment"})";
    }
    // IDs are inserted without JSON escaping, so engineID must hold no quotes or backslashes. Zero
    // counters give an empty dataConnections array, and FanOut still lists its one Timer.
    return R"({"id":1,"jsonrpc":"2.0","method":"createEngine","params":{"config":{"type":"Tessaron.Manual",)"
           R"("objectID":")" + engineID + R"(","configuration":{"graph":{"objectID":"main","maxNumberOfChannels":1,)"
           R"("maxNumberOfFrames":256,"nodes":[)" + nodes + R"(],"dataConnections":[)" + connections + "]}}}}}";
}

} // namespace tessaron::test
